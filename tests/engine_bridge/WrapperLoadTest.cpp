// Loading the engine through the system stores, against the stand-in engine:
// call order and records, the log file, each failure's texts, and the
// module-wide log shared by instances and threads.
#include "WrapperTestSupport.h"

#include "Log.h"
#include "OutputCapture.h"

#include <sys/mount.h>

#include <atomic>
#include <thread>

namespace bridgetest {
namespace {


const std::string kNoEntryPath = NO_ENTRY_LIBRARY_PATH;
const std::string kModulePath = WRAPPER_MODULE_PATH;
const std::string kProductLine =
    "ProductId:1263621169(Sostra - orbitone DXQ) slots:2, url:https://velkoria.example/orbitone-dxq";

std::string withBackslashes(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string replaced(std::string text, const std::string& token, const std::string& value) {
    for (size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + value.size()))
        text.replace(pos, token.size(), value);
    return text;
}

// True when wanted appear in lines in this order (other lines between).
::testing::AssertionResult inOrder(const std::vector<LogLine>& lines, const std::vector<LogLine>& wanted) {
    size_t next = 0;
    for (const LogLine& l : lines)
        if (next < wanted.size() && l == wanted[next]) ++next;
    if (next == wanted.size()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure() << "missing from here on: " << wanted[next] << "\nlog:\n";
    for (const LogLine& l : lines) failure << "  " << l << "\n";
    return failure;
}

TEST(WrapperLoad, SendsTheEngineItsSetUpInOrderAndLogsIt) {
    struct Case {
        const char* name;
        int32_t word;
        bool presetCallback;
        const char* suffix;
    };
    const std::vector<Case> cases = {
        {"CLAP, generic callback", HOST_FORMAT_WORD_CLAP, false, "_CLAP"},
        {"VST3, preset callback", HOST_FORMAT_WORD_VST3, true, "_VST3"},
        // A version with the top bit set: the word is sign-extended.
        {"negative word", makeHostFormatWord(0xF001, HOST_FORMAT_PTEST), false, "_PTEST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        EXPECT_IN_CHILD([&] {
            // The data folder is stored Windows-style; the wrapper turns it around.
            prepare(machine, {withBackslashes(kDataDir), kEnginePath});
            CallbackRecorder recorder;
            testsupport::OutputCapture out(STDOUT_FILENO);
            auto wrapper = loadWrapper(c.presetCallback ? &recorder : nullptr, c.word);
            EXPECT_TRUE(boxesIn(out.finish()).empty());
            ASSERT_NE(wrapper->engineInstance(), nullptr);

            Standin engine = Standin::attach();
            ASSERT_NE(engine.lib, nullptr);
            const std::vector<SostraTraceEntry> t = engine.trace();
            ASSERT_EQ(t.size(), 6u);

            EXPECT_EQ(t[0].opcode, ENGINE_GET_VERSION);
            EXPECT_EQ(t[0].handleKind, SOSTRA_HANDLE_NONE);
            EXPECT_EQ(t[0].index, ENGINE_VERSION_DETAILS);

            EXPECT_EQ(t[1].opcode, ENGINE_CREATE);
            EXPECT_EQ(t[1].handleKind, SOSTRA_HANDLE_NONE);
            EXPECT_EQ(t[1].createValue1, 0);
            EXPECT_EQ(t[1].createValue2, 2);
            EXPECT_EQ(t[1].hostFormatWord, static_cast<int64_t>(c.word));
            EXPECT_EQ(t[1].interfaceWord, static_cast<int64_t>(ENGINE_INTERFACE_WORD));
            EXPECT_STREQ(t[1].text, kDataDir.c_str());
            EXPECT_STREQ(t[1].secondFolder, "/NOCLUE");
            EXPECT_EQ(t[1].result, 0);

            EXPECT_EQ(t[2].opcode, ENGINE_REQUEST);
            EXPECT_EQ(t[2].selector, ENGINE_GET_INFO);
            EXPECT_EQ(t[2].handle, wrapper->engineInstance());

            if (c.presetCallback) {
                EXPECT_EQ(t[3].opcode, ENGINE_REQUEST);
                EXPECT_EQ(t[3].selector, ENGINE_ADD_HOST_CALLBACK);
                EXPECT_EQ(t[3].callback, reinterpret_cast<void*>(&CallbackRecorder::callback));
                EXPECT_EQ(t[3].callbackUser, &recorder);
                EXPECT_EQ(t[3].callbackFlags, HOST_CALLBACK_FLAGS_CONTROLLER);
            } else {
                EXPECT_EQ(t[3].opcode, ENGINE_SET_HOST_CALLBACK);
                EXPECT_EQ(t[3].callback, reinterpret_cast<void*>(&ZUNOWrapper::staticHostCallback));
                EXPECT_EQ(t[3].callbackUser, wrapper.get());
                EXPECT_EQ(t[3].callbackFlags, HOST_CALLBACK_FLAGS_GENERIC);
            }
            EXPECT_EQ(t[3].handle, wrapper->engineInstance());

            EXPECT_EQ(t[4].opcode, ENGINE_REQUEST);
            EXPECT_EQ(t[4].selector, ENGINE_GET_CURRENT_PRODUCT);

            EXPECT_EQ(t[5].opcode, ENGINE_SET_SAMPLE_RATE);
            EXPECT_EQ(t[5].sampleRate, 44100);
            EXPECT_EQ(t[5].maxBlockSize, 1024);
            EXPECT_EQ(t[5].extraB, 0);
            for (const SostraTraceEntry& e : t) EXPECT_EQ(e.result, 0) << "opcode " << e.opcode;

            void* instance = wrapper->engineInstance();
            wrapper.reset();
            const std::vector<SostraTraceEntry> after = engine.trace();
            ASSERT_EQ(after.size(), 7u);
            EXPECT_EQ(after[6].opcode, ENGINE_DESTROY);
            EXPECT_EQ(after[6].handle, instance);
            EXPECT_EQ(engine.instanceCount(), 0);

            // One log in the product's user folder, named for format and host.
            const std::string logName = std::string("orbitone DXQ") + c.suffix + "_" + kHostBaseName + ".log";
            EXPECT_EQ(machine.productFiles(), std::vector<std::string>{logName});
            const std::vector<LogLine> lines = readLog(machine.logPath(c.suffix));
            ASSERT_GE(lines.size(), 3u);
            EXPECT_EQ(lines[1].message.rfind(machine.logPath(c.suffix) + " opened on: ", 0), 0u) << lines[1];
            const std::vector<LogLine> expected = {
                {"I:", "Trying to dlopen: *" + kEnginePath + "*"},
                {"I:", kEnginePath + " Was not yet in memory"},
                {"I:", "queried details: Sostra stand-in engine 1.4.0 for orbitone DXQ"},
                {"I:", "10400,Sostra stand-in engine,orbitone DXQ: 8 layers, 300 parameters, data folder " + kDataDir},
                {"I:", kProductLine},
                {"I:", "ZUNOWrapper::destroyEngine() calling dlclose(m_hEngineSO)"},
            };
            EXPECT_EQ(linesFrom(lines, "Trying to dlopen: "), expected);
        });
    }
}

TEST(WrapperLoad, EachFailureShowsAndLogsItsText) {
    // In texts, {p} stands for the engine path and {dlerror} for the system's
    // answer to loading it.
    struct Case {
        const char* name;
        bool baseDir;
        std::optional<std::string> enginePath;  // "{standin}", "{missing}", "{text}", "{noentry}", a text, or no key
        int32_t failOpcode;                     // with failSelector: injected into the stand-in, mapped first
        int32_t failSelector;
        bool presetCallback;
        bool loaded;
        std::vector<Box> boxes;
        std::vector<LogLine> lines;             // in this order; no log at all when empty and !loaded
        std::vector<int32_t> opcodes;           // engine calls of the load (stand-in rows)
    };
    constexpr int32_t kCode = 77;
    const std::string failedLoad = "init_internal**";
    const std::vector<Case> cases = {
        {"no install folder", false, "{standin}", 0, 0, false, false,
         {{kBoxTitle, "Can't find install directory, please reinstall"}}, {}, {}},
        {"no engine key", true, std::nullopt, 0, 0, false, false,
         {{"Sostra Engine", "Can't find Sostra Engine install directory, please reinstall product"},
          {kBoxTitle, "Velkor Engine configuration engine path is empty!"}},
         {{"E:", "init_internal*Velkor Engine configuration engine path is empty!*"}}, {}},
        {"empty engine path", true, "", 0, 0, false, false,
         {{kBoxTitle, "Velkor Engine configuration engine path is empty!"}},
         {{"E:", "init_internal*Velkor Engine configuration engine path is empty!*"}}, {}},
        {"missing library", true, "{missing}", 0, 0, false, false,
         {{kBoxTitle, "The engine was not found: {p}"}},
         {{"E:", "The engine was not found: {p}"}, {"E:", "init_internal*The engine was not found: {p}*"}}, {}},
        {"not a library", true, "{text}", 0, 0, false, false,
         {{kBoxTitle, "dlopen({p}) failed! dlerror :{dlerror}"}},
         {{"I:", "Trying to dlopen: *{p}*"},
          {"I:", "{p} Was not yet in memory"},
          {"E:", "init_internal*dlopen({p}) failed! dlerror :{dlerror}*"}},
         {}},
        {"no entry point", true, "{noentry}", 0, 0, false, false,
         {{kBoxTitle, "dlsym failed for sostraOpcode"}},
         {{"I:", "Trying to dlopen: *{p}*"}, {"E:", "init_internal*dlsym failed for sostraOpcode*"}}, {}},
        {"version refused", true, "{standin}", ENGINE_GET_VERSION, 0, false, false, {{kBoxTitle, ""}},
         {{"W:", "{p} WAS STILL IN MEMORY?"}, {"E:", "engine error:77"}, {"E:", failedLoad}},
         {ENGINE_GET_VERSION}},
        {"create refused", true, "{standin}", ENGINE_CREATE, 0, false, false, {{kBoxTitle, ""}},
         {{"I:", "queried details: Sostra stand-in engine 1.4.0 for orbitone DXQ"},
          {"E:", "engine error:77"},
          {"E:", failedLoad}},
         {ENGINE_GET_VERSION, ENGINE_CREATE}},
        {"info refused, load goes on", true, "{standin}", ENGINE_REQUEST, ENGINE_GET_INFO, false, true, {},
         {{"I:", "queried details: Sostra stand-in engine 1.4.0 for orbitone DXQ"},
          {"E:", "engine error:77"},
          {"I:", kProductLine}},
         {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_REQUEST, ENGINE_SET_HOST_CALLBACK, ENGINE_REQUEST,
          ENGINE_SET_SAMPLE_RATE}},
        {"generic callback refused", true, "{standin}", ENGINE_SET_HOST_CALLBACK, 0, false, false, {{kBoxTitle, ""}},
         {{"E:", "engine error:77"}, {"E:", failedLoad}},
         {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_REQUEST, ENGINE_SET_HOST_CALLBACK}},
        {"preset callback refused", true, "{standin}", ENGINE_REQUEST, ENGINE_ADD_HOST_CALLBACK, true, false,
         {{kBoxTitle, ""}},
         {{"E:", "engine error:77"}, {"E:", failedLoad}},
         {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_REQUEST, ENGINE_REQUEST}},
        {"product refused", true, "{standin}", ENGINE_REQUEST, ENGINE_GET_CURRENT_PRODUCT, false, false,
         {{kBoxTitle, ""}},
         {{"E:", "ENGINE_GET_CURRENT_PRODUCT engine error:77"}, {"E:", failedLoad}},
         {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_REQUEST, ENGINE_SET_HOST_CALLBACK, ENGINE_REQUEST}},
        {"sample rate refused", true, "{standin}", ENGINE_SET_SAMPLE_RATE, 0, false, false, {{kBoxTitle, ""}},
         {{"I:", kProductLine},
          {"E:", "engine error:77"},
          {"E:", failedLoad}},
         {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_REQUEST, ENGINE_SET_HOST_CALLBACK, ENGINE_REQUEST,
          ENGINE_SET_SAMPLE_RATE}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        std::string path;
        if (c.enginePath) {
            path = *c.enginePath;
            if (path == "{standin}") path = kEnginePath;
            else if (path == "{missing}") path = machine.home / "missing-engine.so";
            else if (path == "{text}") path = machine.home / "engine.so";
            else if (path == "{noentry}") path = kNoEntryPath;
        }
        testsupport::writeFile(machine.home / "engine.so", "not a shared library\n");
        // What the system answers for the text file (it never maps it).
        std::string dlerrorText;
        if (c.enginePath == "{text}" && !dlopen(path.c_str(), RTLD_NOW)) dlerrorText = dlerror();
        const auto fill = [&](const std::string& text) {
            return replaced(replaced(text, "{p}", path), "{dlerror}", dlerrorText);
        };

        EXPECT_IN_CHILD([&] {
            prepare(machine, {c.baseDir ? std::optional<std::string>(kDataDir) : std::nullopt,
                              c.enginePath ? std::optional<std::string>(path) : std::nullopt});
            Standin engine;
            if (c.failOpcode) {
                engine = Standin::load();
                ASSERT_NE(engine.lib, nullptr);
                if (c.failSelector) engine.failRequest(c.failSelector, kCode, SOSTRA_FAIL_STICKY);
                else engine.failOpcode(c.failOpcode, kCode, SOSTRA_FAIL_STICKY);
            }

            CallbackRecorder recorder;
            auto wrapper = std::make_unique<ZUNOWrapper>(HOST_FORMAT_WORD_CLAP, ENGINE_PARAMETER_COUNT);
            if (c.presetCallback)
                wrapper->setHostCallback(&CallbackRecorder::callback, &recorder, HOST_CALLBACK_FLAGS_CONTROLLER);
            testsupport::OutputCapture out(STDOUT_FILENO);
            EXPECT_EQ(wrapper->init_internal(44100, 1024, &productInfo(), false), c.loaded);
            std::vector<Box> expectedBoxes;
            for (const Box& b : c.boxes) expectedBoxes.push_back({fill(b.title), fill(b.text)});
            EXPECT_EQ(boxesIn(out.finish()), expectedBoxes);

            if (engine.lib) {
                EXPECT_EQ(engine.opcodes(), c.opcodes);
            }
            const bool created = std::find(c.opcodes.begin(), c.opcodes.end(), ENGINE_CREATE) != c.opcodes.end() &&
                                 c.failOpcode != ENGINE_CREATE;
            EXPECT_EQ(wrapper->engineInstance() != nullptr, created);

            wrapper.reset();
            // The destructor ends what the load left behind.
            if (engine.lib) {
                EXPECT_EQ(engine.instanceCount(), 0);
                if (created) {
                    EXPECT_EQ(engine.opcodes().back(), ENGINE_DESTROY);
                }
                dlclose(engine.lib);
            }
            if (!path.empty()) {
                EXPECT_FALSE(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "still mapped";
            }

            if (c.lines.empty() && !c.loaded) {
                EXPECT_FALSE(std::filesystem::exists(machine.productFolder())) << "a log was opened";
            } else {
                std::vector<LogLine> expectedLines;
                for (const LogLine& l : c.lines) expectedLines.push_back({l.level, fill(l.message)});
                EXPECT_TRUE(inOrder(readLog(machine.logPath("_CLAP")), expectedLines));
            }
            settleBoxes(machine);
        });
    }
}

TEST(WrapperLoad, SecondInstanceReusesTheMappedLibraryAndTheLog) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto first = loadWrapper();
        auto second = loadWrapper();
        ASSERT_NE(second->engineInstance(), nullptr);
        EXPECT_NE(second->engineInstance(), first->engineInstance());

        EXPECT_EQ(machine.productFiles(), std::vector<std::string>{"orbitone DXQ_CLAP_" + kHostBaseName + ".log"});
        const std::vector<LogLine> lines = readLog(machine.logPath("_CLAP"));
        EXPECT_EQ(countMessages(lines, machine.logPath("_CLAP") + " opened on: "), 1u);
        EXPECT_TRUE(inOrder(lines, {{"I:", "Trying to dlopen: *" + kEnginePath + "*"},
                                    {"I:", kEnginePath + " Was not yet in memory"},
                                    {"I:", "Trying to dlopen: *" + kEnginePath + "*"},
                                    {"W:", kEnginePath + " WAS STILL IN MEMORY?"}}));
        EXPECT_EQ(countMessages(lines, "ProductId:"), 2u);

        // Each instance holds its own reference on the library.
        first.reset();
        EXPECT_TRUE(Standin::isMapped());
        bool changed = true;
        second->setParameter(0, false, 0.25f);
        EXPECT_FLOAT_EQ(second->getParameter(0, false, &changed), 0.25f);
        second.reset();
        EXPECT_FALSE(Standin::isMapped());
    });
}

TEST(WrapperLoad, InstancesInitialisingAtOnceShareOneLog) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        constexpr int kThreads = 4;
        std::vector<std::unique_ptr<ZUNOWrapper>> wrappers;
        for (int i = 0; i < kThreads; ++i)
            wrappers.push_back(std::make_unique<ZUNOWrapper>(HOST_FORMAT_WORD_CLAP, ENGINE_PARAMETER_COUNT));
        std::atomic<int> ready{0};
        std::atomic<int> loaded{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                if (wrappers[i]->init_internal(44100, 1024, &productInfo(), false)) loaded.fetch_add(1);
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(loaded.load(), kThreads);

        EXPECT_EQ(machine.productFiles(), std::vector<std::string>{"orbitone DXQ_CLAP_" + kHostBaseName + ".log"});
        const std::vector<LogLine> lines = readLog(machine.logPath("_CLAP"));
        EXPECT_EQ(countMessages(lines, machine.logPath("_CLAP") + " opened on: "), 1u);
        EXPECT_EQ(countMessages(lines, "Trying to dlopen: *"), static_cast<size_t>(kThreads));
        EXPECT_EQ(countMessages(lines, "ProductId:"), static_cast<size_t>(kThreads));
    });
}

TEST(WrapperLoad, NoUserFolderOpensNoLog) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        // A HOME under which no folder can be made.
        const std::string blocked = machine.home / "not-a-folder";
        testsupport::writeFile(blocked, "");
        setenv("HOME", blocked.c_str(), 1);
        // Should a log still be made, it must not land on the machine's root.
        ASSERT_EQ(mount("none", "/", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
        auto wrapper = loadWrapper();
        EXPECT_NE(wrapper->engineInstance(), nullptr);
        EXPECT_EQ(g_pluginStream.load(), nullptr);
    });
}

// --- the module's log across module unload ---------------------------------------------

struct Module {
    void* lib = nullptr;
    void* (*create)(int32_t) = nullptr;
    int (*init)(void*) = nullptr;
    void (*log)(void*, const char*) = nullptr;
    void (*destroy)(void*) = nullptr;

    static Module open() {
        Module m;
        m.lib = dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m.lib) return m;
        m.create = reinterpret_cast<decltype(m.create)>(dlsym(m.lib, "bridgeModule_create"));
        m.init = reinterpret_cast<decltype(m.init)>(dlsym(m.lib, "bridgeModule_init"));
        m.log = reinterpret_cast<decltype(m.log)>(dlsym(m.lib, "bridgeModule_log"));
        m.destroy = reinterpret_cast<decltype(m.destroy)>(dlsym(m.lib, "bridgeModule_destroy"));
        return m;
    }
};

TEST(WrapperModule, UnloadClosesTheLogSoTheNextSessionKeepsNoCopy) {
    struct Case {
        const char* name;
        bool unload;                 // a clean host session unloads the module
        bool closed;                 // the log ends with "@"
        size_t filesAfterSecondRun;  // the log, plus a dated copy of an unclosed one
    };
    const std::vector<Case> cases = {
        {"clean session", true, true, 1},
        {"session ending without unload", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        const auto session = [&] {
            prepare(machine);
            Module module = Module::open();
            ASSERT_NE(module.lib, nullptr) << dlerror();
            void* wrapper = module.create(HOST_FORMAT_WORD_CLAP);
            EXPECT_EQ(module.init(wrapper), 1);
            module.destroy(wrapper);
            if (c.unload) {
                EXPECT_EQ(dlclose(module.lib), 0);
            }
        };
        ASSERT_IN_CHILD(session);
        const std::string text = testsupport::readFile(machine.logPath("_CLAP"));
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back() == '@', c.closed);

        ASSERT_IN_CHILD(session);
        EXPECT_EQ(machine.productFiles().size(), c.filesAfterSecondRun);
    }
}

void* g_lateWrapper = nullptr;
Module g_lateModule;

TEST(WrapperModule, LinesAfterTheModuleLogClosedAreDropped) {
    Machine machine;
    const int status = testsupport::runInChild(
        [&] {
            // Registered before the module is loaded, so it runs after the
            // module's own exit-time clean-up, with an instance still alive.
            std::atexit([] {
                g_lateModule.log(g_lateWrapper, "after the module closed its log");
                g_lateModule.destroy(g_lateWrapper);
            });
            prepare(machine, {kDataDir, std::nullopt});
            // The module's boxes go to the console: none outlives the process.
            if (!machine.zenity.disable("zenity") || !machine.zenity.disable("kdialog")) return 1;
            g_lateModule = Module::open();
            if (!g_lateModule.lib || ::testing::Test::HasFailure()) return 1;
            {
                testsupport::OutputCapture out(STDOUT_FILENO);
                g_lateWrapper = g_lateModule.create(HOST_FORMAT_WORD_CLAP);
                g_lateModule.init(g_lateWrapper);  // no engine: the log is open, the instance inert
                g_lateModule.log(g_lateWrapper, "before exit");
            }
            std::exit(0);
        },
        true);
    EXPECT_EQ(status, 0);
    const std::string text = testsupport::readFile(machine.logPath("_CLAP"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '@');
    const std::vector<LogLine> lines = readLog(machine.logPath("_CLAP"));
    EXPECT_TRUE(hasLine(lines, {"I:", "before exit"}));
    EXPECT_EQ(countMessages(lines, "after the module closed its log"), 0u);
}

} // namespace
} // namespace bridgetest
