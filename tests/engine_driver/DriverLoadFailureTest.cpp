// Engine load failures at instrument add, through the driver: the program's
// exit status, its output, the standalone log from the module's first line,
// standard error and the message box; and a first failed engine create that
// the retry survives. Runs the driver as a child on the test's main thread.
#include "DriverTestSupport.h"

#include "FakeTool.h"
#include "LogReader.h"

#include <dlfcn.h>

#include <optional>

namespace drivertest {
namespace {

using testsupport::LogLine;

// The status the module ends the program with when the engine cannot be had.
constexpr int kLoadFailureStatus = 1;
const std::string kTitle = "Velkoria, Inc orbitone DXQ";
const std::string kMissingEngineBox = "Cannot find Sostra engine component, please re-install";
const std::string kScript = "VE_ENGINE_INITIALIZE\nVE_ENGINE_INSTRUMENT_ADD\nVE_ENGINE_SHUTDOWN\n";

std::string logPathIn(const std::string& home) {
    return home + "/.config/Velkor/orbitone DXQ/orbitone DXQ Standalone.log";
}

// The system's answer to loading a library that is not there.
std::string dlopenError(const std::string& path) {
    dlerror();
    if (void* lib = dlopen(path.c_str(), RTLD_NOW)) {
        dlclose(lib);
        return {};
    }
    const char* text = dlerror();
    return text ? text : "";
}

// The lines of the thread that ran the module's init, from its first line on
// (levelled lines "L:CPU:THREAD:TICKS:message" only).
std::vector<LogLine> moduleLines(const std::string& logPath) {
    std::vector<LogLine> lines;
    std::string thread;
    std::istringstream in(testsupport::readFile(logPath));
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 3 || (line.rfind("I:", 0) && line.rfind("W:", 0) && line.rfind("E:", 0))) continue;
        const size_t cpuEnd = line.find(':', 2);
        const size_t threadEnd = cpuEnd == std::string::npos ? cpuEnd : line.find(':', cpuEnd + 1);
        const size_t ticksEnd = threadEnd == std::string::npos ? threadEnd : line.find(':', threadEnd + 1);
        if (ticksEnd == std::string::npos) continue;
        const std::string lineThread = line.substr(cpuEnd + 1, threadEnd - cpuEnd - 1);
        const LogLine l{line.substr(0, 2), line.substr(ticksEnd + 1)};
        if (thread.empty() && l.message == "SMPLModule::init()") thread = lineThread;
        if (!thread.empty() && lineThread == thread) lines.push_back(l);
    }
    return lines;
}

TEST(DriverLoadFailure, InstrumentAddEndsOrRetriesWithTheModuleTexts) {
    const std::string missing = "/opt/nowhere/engine.so";
    const std::string error = dlopenError(missing);
    ASSERT_NE(error.find(missing), std::string::npos) << error;
    const std::vector<LogLine> tried = {{"I:", "SMPLModule::init()"},
                                        {"I:", "Trying to dlopen: *" + kTapEngine + "*"},
                                        {"I:", kTapEngine + " Was not yet in memory"},
                                        {"I:", "fetched Version:1.4.0"},
                                        {"E:", "Engine creation failed!"}};
    struct Case {
        const char* name;
        bool baseDir;
        std::string enginePath;
        const char* failCreate;          // ENGINE_TAP_FAIL_CREATE, null: none
        int status;
        std::string addLine;             // empty: the program ended inside the add
        std::vector<LogLine> lines;      // the whole log from "SMPLModule::init()" (a prefix when the run goes on)
        std::string err;                 // in standard error
        std::string box;                 // the box's text; empty: no box
    };
    const std::string noDataFolderBox =
        "The data folder is not configured: /opt/Velkor/orbitone DXQ/.config holds no \"base_dir\". Please re-install.";
    const std::vector<Case> cases = {
        {"no data folder", false, kTapEngine, nullptr, kLoadFailureStatus, "",
         {{"I:", "SMPLModule::init()"}, {"E:", "Can't get base_dir from registry"}}, "", noDataFolderBox},
        {"missing engine library", true, missing, nullptr, kLoadFailureStatus, "",
         {{"I:", "SMPLModule::init()"},
          {"I:", "Trying to dlopen: *" + missing + "*"},
          {"I:", missing + " Was not yet in memory"},
          {"E:", "Can't load engine from : " + missing + " dlerror():" + error}},
         "Can't load engine from : " + missing + "\ndlerror():" + error + "\n", kMissingEngineBox},
        {"creation fails twice", true, kTapEngine, "always", kLoadFailureStatus, "",
         [&] {
             std::vector<LogLine> l = tried;
             l.push_back({"E:", "Engine creation failed again, giving up"});
             return l;
         }(),
         "", ""},
        // The add answers "unhandled" (3) when it comes back.
        {"creation fails once", true, kTapEngine, "once", 0, "VE_ENGINE_INSTRUMENT_ADD 3",
         [&] {
             std::vector<LogLine> l = tried;
             l.push_back({"I:", "found the file in the current directory : " + kDataDir});
             return l;
         }(),
         "", ""},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir home;
        testsupport::FakeTool zenity;
        zenity.setSleepSeconds(0.2);
        RunOptions options;
        options.enter = [&] {
            if (!c.baseDir) detail::writeStore("/opt/Velkor/orbitone DXQ", nlohmann::json::object());
            detail::writeStore("/opt/Velkor/Sostra", {{"path", c.enginePath}});
            setenv("HOME", home.path().c_str(), 1);
            if (c.failCreate) setenv("ENGINE_TAP_FAIL_CREATE", c.failCreate, 1);
            if (!zenity.installAs("zenity")) _exit(91);
        };
        const DriverRun run = runDriver(kScript, options);

        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.line("VE_ENGINE_INITIALIZE"), "VE_ENGINE_INITIALIZE 0") << run.out;
        EXPECT_EQ(run.line("VE_ENGINE_INSTRUMENT_ADD"), c.addLine) << run.out;
        if (c.addLine.empty()) {
            EXPECT_EQ(run.line("VE_ENGINE_SHUTDOWN"), "") << "nothing runs after the failed add";
        } else {
            EXPECT_EQ(run.line("VE_ENGINE_SHUTDOWN"), "VE_ENGINE_SHUTDOWN 0");
        }

        const std::vector<LogLine> lines = moduleLines(logPathIn(home.path()));
        if (c.status == 0) {
            ASSERT_GE(lines.size(), c.lines.size());
            EXPECT_EQ(std::vector<LogLine>(lines.begin(), lines.begin() + static_cast<long>(c.lines.size())), c.lines);
        } else {
            EXPECT_EQ(lines, c.lines);
        }
        if (!c.err.empty()) {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }

        // The box was started with the product's title, and outlived the program.
        if (!c.box.empty()) {
            ASSERT_TRUE(zenity.waitForRuns(1));
        }
        const auto runs = zenity.runs();
        ASSERT_EQ(runs.size(), c.box.empty() ? 0u : 1u);
        for (const auto& r : runs) {
            EXPECT_TRUE(zenity.waitForEvent("end " + std::to_string(r.pid)));
            std::string title, text;
            for (const std::string& arg : r.args) {
                if (arg.rfind("--text=", 0) == 0) text = arg.substr(7);
                else if (arg.rfind("--title=", 0) == 0) title = arg.substr(8);
            }
            EXPECT_EQ(title, kTitle);
            EXPECT_EQ(text, c.box);
        }
    }
}

} // namespace
} // namespace drivertest
