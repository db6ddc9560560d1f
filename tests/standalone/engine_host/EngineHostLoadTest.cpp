// Loading and creating the engine through the system stores, against the
// stand-in engine: the call order and the create block, repeated loads, and
// each failure's log, console and box texts and the status the program ends
// with.
#include "EngineHostTestSupport.h"

#include <cstring>

namespace enginehosttest {
namespace {


TEST(EngineHostLoad, CreatesTheEngineInOrderWithTheStandaloneCreateBlock) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        testsupport::OutputCapture out(STDOUT_FILENO);
        auto module = session.loadModule();
        EXPECT_TRUE(boxesIn(out.finish()).empty());
        ASSERT_NE(module->engineInstance(), nullptr);

        Standin engine = Standin::attach();
        ASSERT_NE(engine.lib, nullptr);
        const std::vector<SostraTraceEntry> t = engine.trace();
        ASSERT_EQ(t.size(), 3u);

        EXPECT_EQ(t[0].opcode, ENGINE_GET_VERSION);
        EXPECT_EQ(t[0].handleKind, SOSTRA_HANDLE_NONE);
        EXPECT_EQ(t[0].index, ENGINE_VERSION_TEXT);
        EXPECT_NE(t[0].ptrA, nullptr);

        EXPECT_EQ(t[1].opcode, ENGINE_CREATE);
        EXPECT_EQ(t[1].handleKind, SOSTRA_HANDLE_NONE);
        EXPECT_EQ(t[1].ptrA, &module->createBlock());
        EXPECT_EQ(t[1].createValue1, 0);
        EXPECT_EQ(t[1].createValue2, 2);
        EXPECT_EQ(t[1].hostFormatWord, 0x084CFA90);
        EXPECT_EQ(t[1].interfaceWord, 0);
        EXPECT_STREQ(t[1].secondFolder, "");
        EXPECT_STREQ(t[1].text, kDataDir.c_str());
        EXPECT_EQ(t[1].result, 0);

        // The block as the engine reads it: four little-endian fields, then zeros.
        unsigned char bytes[sizeof(EngineCreateParams)];
        std::memcpy(bytes, t[1].ptrA, sizeof bytes);
        const unsigned char head[24] = {0, 0, 0, 0, 0, 0, 0, 0,  //
                                        2, 0, 0, 0, 0, 0, 0, 0,  //
                                        0x90, 0xFA, 0x4C, 0x08, 0, 0, 0, 0};
        EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0);
        const char* folder = nullptr;
        std::memcpy(&folder, bytes + 24, sizeof folder);
        EXPECT_EQ(folder, module->dataFolderBuffer());
        EXPECT_EQ(std::string(folder), kDataDir);
        for (size_t i = 32; i < sizeof bytes; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;

        EXPECT_EQ(t[2].opcode, ENGINE_SET_SAMPLE_RATE);
        EXPECT_EQ(t[2].handle, module->engineInstance());
        EXPECT_EQ(t[2].sampleRate, 44100);
        EXPECT_EQ(t[2].maxBlockSize, 512);
        EXPECT_EQ(t[2].extraB, 0);
        for (const SostraTraceEntry& e : t) EXPECT_EQ(e.result, 0) << "opcode " << e.opcode;

        // The load registers no callback; the editor does.
        EXPECT_EQ(engine.callbackCount(module->engineInstance()), 0);
        EXPECT_EQ(module->storeName(), "Velkor/orbitone DXQ");
        EXPECT_EQ(module->enginePath(), kEnginePath);

        const std::vector<LogLine> expected = {
            {"I:", "SMPLModule::init()"},
            {"I:", "Trying to dlopen: *" + kEnginePath + "*"},
            {"I:", kEnginePath + " Was not yet in memory"},
            {"I:", "fetched Version:1.4.0"},
        };
        EXPECT_EQ(session.lines(), expected);
        dlclose(engine.lib);
    });
}

TEST(EngineHostLoad, RepeatedLoadsReuseTheMappedLibrary) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto first = session.loadModule();
        Standin engine = Standin::attach();
        ASSERT_NE(engine.lib, nullptr);

        // Another instrument: the library is found in memory, a second instance made.
        engine.reset();
        auto second = session.loadModule();
        EXPECT_NE(second->engineInstance(), nullptr);
        EXPECT_NE(second->engineInstance(), first->engineInstance());
        EXPECT_EQ(engine.opcodes(), (std::vector<int32_t>{ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_SET_SAMPLE_RATE}));
        EXPECT_EQ(engine.instanceCount(), 2);

        // init again on a bound module: only the sample rate goes out again.
        engine.reset();
        session.instance.resetStaticDSP(48000, 256);
        void* instance = first->engineInstance();
        EXPECT_TRUE(first->init(&session.instance, session.settings()));
        EXPECT_EQ(first->engineInstance(), instance);
        const std::vector<SostraTraceEntry> t = engine.trace();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].opcode, ENGINE_GET_VERSION);
        EXPECT_EQ(t[1].opcode, ENGINE_SET_SAMPLE_RATE);
        EXPECT_EQ(t[1].handle, instance);
        EXPECT_EQ(t[1].sampleRate, 48000);
        EXPECT_EQ(t[1].maxBlockSize, 256);
        EXPECT_EQ(engine.instanceCount(), 2);

        const std::string warning = kEnginePath + " WAS STILL IN MEMORY?";
        const std::vector<LogLine> expected = {
            {"I:", "SMPLModule::init()"},
            {"I:", "Trying to dlopen: *" + kEnginePath + "*"},
            {"I:", kEnginePath + " Was not yet in memory"},
            {"I:", "fetched Version:1.4.0"},
            {"I:", "SMPLModule::init()"},
            {"I:", "Trying to dlopen: *" + kEnginePath + "*"},
            {"W:", warning},
            {"I:", "fetched Version:1.4.0"},
        };
        std::vector<LogLine> lines = session.lines();
        // Drop the instance's own lines around the settings change.
        std::erase_if(lines, [](const LogLine& l) { return l.message.rfind("Instance::", 0) == 0 ||
                                                          l.message.rfind("with ", 0) == 0; });
        ASSERT_GE(lines.size(), expected.size());
        EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + static_cast<long>(expected.size())), expected);
        EXPECT_EQ(std::vector<LogLine>(lines.begin() + static_cast<long>(expected.size()), lines.end()),
                  (std::vector<LogLine>{{"I:", "SMPLModule::init()"},
                                        {"I:", "Trying to dlopen: *" + kEnginePath + "*"},
                                        {"W:", warning},
                                        {"I:", "fetched Version:1.4.0"}}));
        dlclose(engine.lib);
    });
}

// Engine steps whose failure the load survives.
TEST(EngineHostLoad, SurvivesAFirstFailedCreationAndIgnoredResults) {
    struct Case {
        const char* name;
        int32_t opcode;
        int32_t mode;
        std::vector<int32_t> opcodes;
        std::vector<LogLine> afterDlopen;  // from the "WAS STILL IN MEMORY?" warning on
    };
    const std::string warning = kEnginePath + " WAS STILL IN MEMORY?";
    const std::vector<Case> cases = {
        {"creation fails once", ENGINE_CREATE, SOSTRA_FAIL_ONCE,
         {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_CREATE, ENGINE_SET_SAMPLE_RATE},
         {{"W:", warning},
          {"I:", "fetched Version:1.4.0"},
          {"E:", "Engine creation failed!"},
          {"I:", "found the file in the current directory : " + kDataDir}}},
        {"version refused", ENGINE_GET_VERSION, SOSTRA_FAIL_STICKY,
         {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_SET_SAMPLE_RATE},
         {{"W:", warning}, {"I:", "fetched Version:"}}},
        {"sample rate refused", ENGINE_SET_SAMPLE_RATE, SOSTRA_FAIL_STICKY,
         {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_SET_SAMPLE_RATE},
         {{"W:", warning}, {"I:", "fetched Version:1.4.0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        EXPECT_IN_CHILD([&] {
            Session session(machine);
            Standin engine = Standin::load();
            ASSERT_NE(engine.lib, nullptr);
            engine.failOpcode(c.opcode, 77, c.mode);
            auto module = session.loadModule();
            EXPECT_EQ(engine.opcodes(), c.opcodes);
            ASSERT_NE(module->engineInstance(), nullptr);
            EXPECT_EQ(engine.instanceCount(), 1);
            EXPECT_EQ(linesFrom(session.lines(), warning), c.afterDlopen);

            // The module works normally (the engine then has its rate).
            engine.failOpcode(c.opcode, 0, SOSTRA_FAIL_OFF);
            session.instance.resetStaticDSP(44100, 512);
            module->setDSPInfo(session.settings());
            module->start();
            std::vector<MIDIEvent16> events = {midi(0x90, 60, 100, 0)};
            Stereo out(512);
            module->processEvents(&events, nullptr, out.channels, 512, 0);
            EXPECT_EQ(Stereo::firstSound(out.left), 0u);
            dlclose(engine.lib);
        });
    }
}

TEST(EngineHostLoad, AVersionTextFillingTheBufferIsCutToFit) {
    const std::string path = LONG_VERSION_ENGINE_PATH;
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine, {kDataDir, path});
        auto module = session.loadModule();
        EXPECT_NE(module->engineInstance(), nullptr);
        const std::vector<LogLine> expected = {
            {"I:", "SMPLModule::init()"},
            {"I:", "Trying to dlopen: *" + path + "*"},
            {"I:", path + " Was not yet in memory"},
            {"I:", "fetched Version:" + std::string(SMPLModule::kVersionCapacity - 1, 'V')},
        };
        EXPECT_EQ(session.lines(), expected);
    });
}

TEST(EngineHostLoad, EachFailureEndsTheProgramWithItsTexts) {
    // {p} is the engine path, {dlerror} the system's answer to loading it.
    struct Case {
        const char* name;
        std::optional<std::string> baseDir;      // "{data}": the stand-in's data folder
        std::optional<std::string> enginePath;   // "{standin}", "{missing}", "{text}", "{noentry}"
        int32_t failOpcode;                      // sticky failure injected into the mapped stand-in
        std::vector<LogLine> lines;              // the whole log from "SMPLModule::init()"
        std::string err;                         // standard error
        std::vector<Box> boxes;
        std::vector<int32_t> opcodes;
    };
    const std::string tooLong(2048, 'd');
    const std::string dlopenLines = "Can't load engine from : {p}\ndlerror():{dlerror}\n";
    const std::vector<LogLine> tryLines = {{"I:", "SMPLModule::init()"},
                                           {"I:", "Trying to dlopen: *{p}*"},
                                           {"I:", "{p} Was not yet in memory"}};
    const auto withTail = [&](std::vector<LogLine> lines, const std::vector<LogLine>& tail) {
        lines.insert(lines.end(), tail.begin(), tail.end());
        return lines;
    };
    const LogLine cannotLoad = {"E:", "Can't load engine from : {p} dlerror():{dlerror}"};
    const std::string noDataFolder =
        "The data folder is not configured: /opt/Velkor/orbitone DXQ/.config holds no \"base_dir\". Please re-install.";
    const std::string dataFolderTooLong =
        "The data folder in /opt/Velkor/orbitone DXQ/.config is too long: at most 2047 bytes fit. Please re-install.";
    const std::string noEngine =
        "The Sostra engine is not configured: /opt/Velkor/Sostra/.config holds no \"path\". Please re-install.";
    const std::vector<Case> cases = {
        {"no data folder", std::nullopt, "{standin}", 0,
         {{"I:", "SMPLModule::init()"}, {"E:", "Can't get base_dir from registry"}}, "", {{kTitle, noDataFolder}}, {}},
        {"data folder too long", tooLong, "{standin}", 0,
         {{"I:", "SMPLModule::init()"}, {"E:", "base_dir from registry is too long: 2048 bytes, at most 2047 fit"}},
         "", {{kTitle, dataFolderTooLong}}, {}},
        {"no engine path", "{data}", std::nullopt, 0,
         {{"I:", "SMPLModule::init()"}, {"E:", "Can't get engine path from registry"}}, "", {{kTitle, noEngine}}, {}},
        {"missing library", "{data}", "{missing}", 0, withTail(tryLines, {cannotLoad}), dlopenLines,
         {{kTitle, kMissingEngineBox}}, {}},
        {"text file as library", "{data}", "{text}", 0, withTail(tryLines, {cannotLoad}), dlopenLines,
         {{kTitle, kMissingEngineBox}}, {}},
        {"no sostraOpcode", "{data}", "{noentry}", 0, withTail(tryLines, {cannotLoad}), dlopenLines,
         {{kTitle, kMissingEngineBox}}, {}},
        {"creation fails twice", "{data}", "{standin}", ENGINE_CREATE,
         {{"I:", "SMPLModule::init()"},
          {"I:", "Trying to dlopen: *{p}*"},
          {"W:", "{p} WAS STILL IN MEMORY?"},
          {"I:", "fetched Version:1.4.0"},
          {"E:", "Engine creation failed!"},
          {"E:", "Engine creation failed again, giving up"}},
         "", {}, {ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_CREATE}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        testsupport::writeFile(machine.home / "engine.so", "not a shared library\n");
        std::string path;
        if (c.enginePath) {
            path = *c.enginePath;
            if (path == "{standin}") path = kEnginePath;
            else if (path == "{missing}") path = machine.home / "missing-engine.so";
            else if (path == "{text}") path = machine.home / "engine.so";
            else if (path == "{noentry}") path = kNoEntryPath;
        }
        const std::string error = c.enginePath == "{standin}" ? "" : dlopenError(path);
        const auto fill = [&](std::string text) {
            using Token = std::pair<std::string, std::string>;
            for (const auto& [token, value] : {Token{"{p}", path}, Token{"{dlerror}", error}})
                for (size_t pos = text.find(token); pos != std::string::npos;
                     pos = text.find(token, pos + value.size()))
                    text.replace(pos, token.size(), value);
            return text;
        };
        Stores stores{c.baseDir == "{data}" ? std::optional<std::string>(kDataDir) : c.baseDir,
                      c.enginePath ? std::optional<std::string>(path) : std::nullopt};

        const InitOutcome outcome = runInit(machine, stores, c.failOpcode != 0, [&](Standin& engine) {
            engine.failOpcode(c.failOpcode, 77, SOSTRA_FAIL_STICKY);
        });

        EXPECT_EQ(outcome.status, SMPLModule::kLoadFailureStatus);
        EXPECT_FALSE(outcome.returned);
        std::vector<LogLine> lines;
        for (const LogLine& l : c.lines) lines.push_back({l.level, fill(l.message)});
        EXPECT_EQ(outcome.lines, lines);
        EXPECT_EQ(outcome.err, fill(c.err));
        EXPECT_EQ(boxesIn(outcome.out), c.boxes);
        // The box was really started, and outlived the program.
        EXPECT_EQ(finishedBoxes(machine, c.boxes.size()), c.boxes);
        EXPECT_EQ(outcome.opcodes, c.opcodes);
        if (!error.empty()) {
            EXPECT_NE(error.find(path), std::string::npos) << error;
        }
    }
}

TEST(EngineHostLoad, ADataFolderOfTheLargestSizeThatFitsIsHandedOverWhole) {
    Machine machine;
    // A real folder whose path is exactly 2047 bytes long.
    std::string folder = machine.home.path();
    while (folder.size() + 101 < 2000) {
        folder += '/';
        folder.append(100, 'f');
    }
    folder += '/';
    folder.append(2047 - folder.size(), 'g');
    ASSERT_EQ(folder.size(), 2047u);
    std::filesystem::create_directories(folder);

    const InitOutcome outcome = runInit(machine, {folder, kEnginePath});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.returned);
    EXPECT_EQ(outcome.opcodes, (std::vector<int32_t>{ENGINE_GET_VERSION, ENGINE_CREATE, ENGINE_SET_SAMPLE_RATE}));

    EXPECT_IN_CHILD([&] {
        Session session(machine, {folder, kEnginePath});
        auto module = session.loadModule();
        EXPECT_EQ(std::string(module->dataFolderBuffer()), folder);
        EXPECT_EQ(std::string(module->createBlock().dataFolder), folder);
        // The engine took the whole folder (it names it in its info text).
        Standin engine = Standin::attach();
        EngineInfoBlock info;
        ASSERT_EQ(engine.op(module->engineInstance(), ENGINE_REQUEST, &info, nullptr, nullptr, ENGINE_GET_INFO, 0.0f,
                            0, 0),
                  0);
        const std::string text(info.secondText, strnlen(info.secondText, sizeof info.secondText));
        EXPECT_NE(text.find("data folder " + folder.substr(0, 64)), std::string::npos) << text;
        dlclose(engine.lib);
    });
}

} // namespace
} // namespace enginehosttest
