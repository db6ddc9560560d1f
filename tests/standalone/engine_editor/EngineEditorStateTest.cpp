// The state loaded when the editor opens: the command-line file, the user
// default, the data folder's default, and every file that must not reach
// the engine (special files, oversize files, short reads, no user folder).
#include "EngineEditorTestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace editortest {
namespace {


// What one case has at hand.
struct Env {
    std::string userFolder;   // the product's user folder
    std::string dataFolder;
    std::string files;        // a folder for command-line files
    std::string home;
    std::map<std::string, std::string> states;  // "A", "B", "C": distinct engine states
};

struct Case {
    const char* name;
    // Writes the files; answers the program arguments (after the program name).
    std::function<std::vector<std::string>(Env&)> arrange;
    const char* loaded;        // the state the engine received ("A", "B", "C"), "" for none
    bool result;
    bool noUserDefaultLine;    // the information line is logged
    bool errorLine;            // an error line is logged
    bool opensFile = false;    // the argument went to ENGINE_OPEN_FILE
};

std::string userDefault(const Env& e) { return e.userFolder + "/" + kStateName; }
std::string dataDefault(const Env& e) { return e.dataFolder + "/" + kStateName; }

// A regular file whose reported size is larger than what a read returns.
std::string shortReadFile() {
    for (const char* p : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled",
                          "/sys/power/state", "/sys/kernel/profiling"}) {
        struct stat st {};
        if (::stat(p, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            testsupport::readFile(p).size() < static_cast<size_t>(st.st_size))
            return p;
    }
    return {};
}

TEST(EngineEditorState, LoadsTheChosenStateAndNothingElse) {
    const std::string shortRead = shortReadFile();
    const std::vector<Case> cases = {
        {"user default",
         [](Env& e) {
             testsupport::writeFile(userDefault(e), e.states["A"]);
             testsupport::writeFile(dataDefault(e), e.states["B"]);
             return std::vector<std::string>{};
         },
         "A", true, false, false},
        {"data folder default",
         [](Env& e) {
             testsupport::writeFile(dataDefault(e), e.states["B"]);
             return std::vector<std::string>{};
         },
         "B", true, true, false},
        {"no default anywhere", [](Env&) { return std::vector<std::string>{}; }, "", false, true, false},
        {"state file on the command line",
         [](Env& e) {
             testsupport::writeFile(userDefault(e), e.states["A"]);
             testsupport::writeFile(e.files + "/mine.sostra", e.states["C"]);
             return std::vector<std::string>{e.files + "/mine.sostra"};
         },
         "C", true, false, false},
        // A file the engine refuses is told, and the default loads instead.
        {"another file on the command line is opened by the engine",
         [](Env& e) {
             testsupport::writeFile(userDefault(e), e.states["A"]);
             testsupport::writeFile(e.files + "/song.mid", "MThd");
             return std::vector<std::string>{e.files + "/song.mid"};
         },
         "A", true, false, true, true},
        {"a special file on the command line never reaches the engine",
         [](Env& e) {
             testsupport::writeFile(userDefault(e), e.states["A"]);
             EXPECT_EQ(::mkfifo((e.files + "/pipe.mid").c_str(), 0644), 0);
             return std::vector<std::string>{e.files + "/pipe.mid"};
         },
         "A", true, false, true},
        {"a missing command-line file is told, and the default loads",
         [](Env& e) {
             testsupport::writeFile(userDefault(e), e.states["A"]);
             return std::vector<std::string>{e.files + "/gone.sostra"};
         },
         "A", true, false, true},
        {"an empty argument is ignored",
         [](Env& e) {
             testsupport::writeFile(userDefault(e), e.states["A"]);
             return std::vector<std::string>{""};
         },
         "A", true, false, false},
        {"no user folder",
         [](Env& e) {
             testsupport::writeFile(dataDefault(e), e.states["B"]);
             // .config is a file: the user folder cannot be made.
             std::filesystem::remove_all(e.home + "/.config");
             testsupport::writeFile(e.home + "/.config", "");
             return std::vector<std::string>{};
         },
         "B", true, true, true},
        {"a folder named like a state file",
         [](Env& e) {
             std::filesystem::create_directories(e.files + "/folder.sostra");
             return std::vector<std::string>{e.files + "/folder.sostra"};
         },
         "", false, true, true},
        {"a pipe as the user default",
         [](Env& e) {
             EXPECT_EQ(::mkfifo(userDefault(e).c_str(), 0644), 0);
             return std::vector<std::string>{};
         },
         "", false, false, true},
        {"a user default larger than any state",
         [](Env& e) {
             testsupport::writeFile(userDefault(e), e.states["A"]);
             std::filesystem::resize_file(userDefault(e), ENGINE_MAX_STATE_SIZE + 1);
             return std::vector<std::string>{};
         },
         "", false, false, true},
        // An empty file holds no state: refused, as any state file is.
        {"an empty user default",
         [](Env& e) {
             testsupport::writeFile(userDefault(e), "");
             testsupport::writeFile(dataDefault(e), e.states["B"]);
             return std::vector<std::string>{};
         },
         "", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        DataFolder data;
        testsupport::TempDir files;
        EXPECT_IN_CHILD([&] {
            // A special file that blocks a reader must not hang the test.
            ::alarm(60);
            Stores stores;
            stores.baseDir = data.path();
            Session session(machine, stores);
            auto module = session.loadModule();
            StateMaker maker(*module);
            ASSERT_GE(maker.index, 0);
            Env env;
            env.home = machine.home.path();
            env.userFolder = machine.productFolder();
            env.dataFolder = data.path();
            env.files = files.path();
            env.states["A"] = maker.state(0.25f);
            env.states["B"] = maker.state(0.5f);
            env.states["C"] = maker.state(0.75f);
            const std::string initial = maker.state(1.0f);
            ASSERT_EQ(std::set<std::string>({env.states["A"], env.states["B"], env.states["C"], initial}).size(), 4u);
            std::filesystem::create_directories(env.userFolder);

            std::vector<std::string> args{"orbitone-DXQ-standalone"};
            for (const std::string& a : c.arrange(env)) args.push_back(a);
            setAppArguments(args);
            Standin engine = Standin::attach();
            engine.reset();

            EXPECT_EQ(module->loadDefaultState(), c.result);
            EXPECT_EQ(appArgumentQueries(), 1);

            const std::vector<SostraTraceEntry> sets = engine.calls(ENGINE_SET_STATE);
            const std::vector<SostraTraceEntry> opens = engine.calls(ENGINE_OPEN_FILE);
            const std::string expected = *c.loaded ? env.states[c.loaded] : std::string();
            if (expected.empty()) {
                EXPECT_TRUE(sets.empty());
                EXPECT_EQ(maker.current(), initial);
            } else {
                ASSERT_EQ(sets.size(), 1u);
                EXPECT_EQ(sets[0].handle, module->engineInstance());
                EXPECT_EQ(sets[0].stateSize, static_cast<int32_t>(expected.size()));
                EXPECT_EQ(sets[0].result, 0);
                // Byte for byte what the file holds.
                EXPECT_EQ(maker.current(), expected);
            }
            if (c.opensFile) {
                ASSERT_EQ(opens.size(), 1u);
                EXPECT_EQ(opens[0].handle, module->engineInstance());
                EXPECT_EQ(std::string(opens[0].text), args[1]);
            } else {
                EXPECT_TRUE(opens.empty());
            }
            const std::vector<LogLine> lines = session.lines();
            EXPECT_EQ(hasLine(lines, {"I:", kNoUserDefaultLine}), c.noUserDefaultLine);
            const bool errors = std::any_of(lines.begin(), lines.end(), [](const LogLine& l) { return l.level == "E:"; });
            EXPECT_EQ(errors, c.errorLine);
        });
    }

    // A file that reports more bytes than a read gives changed while it was
    // read: it is refused, and nothing of it reaches the engine.
    if (shortRead.empty()) GTEST_SKIP() << "no sysfs file that reads short here";
    Machine machine;
    DataFolder data;
    testsupport::TempDir files;
    EXPECT_IN_CHILD([&] {
        Stores stores;
        stores.baseDir = data.path();
        Session session(machine, stores);
        auto module = session.loadModule();
        const std::string link = files / "short.sostra";
        ASSERT_EQ(::symlink(shortRead.c_str(), link.c_str()), 0);
        setAppArguments({"orbitone-DXQ-standalone", link});
        Standin engine = Standin::attach();
        engine.reset();
        // There is no default to load either.
        EXPECT_FALSE(module->loadDefaultState());
        EXPECT_TRUE(engine.calls(ENGINE_SET_STATE).empty());
    });
}

} // namespace
} // namespace editortest
