// What the engine host tests share: the wrapper tests' private machine
// (system stores on a tmpfs /opt, a temporary HOME, a recording zenity), a
// log per test, a loaded module bound to an instance, and a runner for an
// init that may end the program.
#pragma once

#include "WrapperTestSupport.h"

#include "DSPInfo.h"
#include "Instance.h"
#include "Log.h"
#include "SMPLModule.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace enginehosttest {

using namespace bridgetest;
using namespace velkor;

inline const std::string kNoEntryPath = NO_ENTRY_LIBRARY_PATH;
inline const std::string kTitle = "Velkoria, Inc orbitone DXQ";
inline const std::string kMissingEngineBox = "Cannot find Sostra engine component, please re-install";

// The log lines of one test from the module's first line on ("I:", "W:",
// "E:" lines only: the closing at-sign is left out).
inline std::vector<LogLine> moduleLines(const std::string& logPath) {
    std::vector<LogLine> lines;
    for (const LogLine& l : linesFrom(readLog(logPath), "SMPLModule::init()"))
        if (!l.level.empty()) lines.push_back(l);
    return lines;
}

// A test's process inside EXPECT_IN_CHILD: the machine prepared, a log open, the
// instance initialised (44100 Hz, 512 frames).
struct Session {
    Machine& machine;
    std::string logPath;
    ConsoleLogger logger;
    Instance instance;

    explicit Session(Machine& m, const Stores& stores = {}) : machine(m), logPath(m.home / "standalone.log") {
        prepare(machine, stores);
        logger.open(logPath);
        instance.init();
    }
    DSPInfo* settings() { return instance.getDSPInfo(); }
    // A module whose init came back (a failing one ends the process).
    std::unique_ptr<SMPLModule> loadModule() {
        auto module = std::make_unique<SMPLModule>();
        EXPECT_TRUE(module->init(&instance, settings()));
        return module;
    }
    std::vector<LogLine> lines() const { return moduleLines(logPath); }
};

// --- an init that may end the program ------------------------------------------------

// What a child that ran init left behind.
struct InitOutcome {
    int status = -1;                  // the child's exit status
    bool returned = false;            // init came back
    std::string out;                  // standard output
    std::string err;                  // standard error
    std::vector<LogLine> lines;       // from "SMPLModule::init()" on
    std::vector<int32_t> opcodes;     // the engine's trace, when it was mapped
};

namespace detail {
inline std::string g_traceFile;

// The engine's trace as it stands, one opcode a line; run at exit too.
inline void dumpTrace() {
    Standin engine = Standin::attach();
    std::string text;
    if (engine.lib)
        for (int32_t code : engine.opcodes()) text += std::to_string(code) + "\n";
    testsupport::writeFile(g_traceFile, text);
}

inline void redirect(int fd, const std::string& path) {
    const int file = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (file >= 0) {
        ::dup2(file, fd);
        ::close(file);
    }
}
} // namespace detail

// Runs init in a child of its own (private mounts). arrange runs before it,
// with the stand-in mapped by the test when mapFirst is set (to inject
// failures); a returning init ends the child with status 0.
inline InitOutcome runInit(Machine& machine, const Stores& stores, bool mapFirst = false,
                           const std::function<void(Standin&)>& arrange = {}) {
    testsupport::TempDir files;
    const int status = testsupport::runInChild(
        [&] {
            // A child inherits the test's failures so far: look only at new ones.
            const bool failedBefore = ::testing::Test::HasFailure();
            prepare(machine, stores);
            if (!failedBefore && ::testing::Test::HasFailure()) return 90;
            std::fflush(nullptr);
            detail::redirect(STDOUT_FILENO, files / "out");
            detail::redirect(STDERR_FILENO, files / "err");
            detail::g_traceFile = files / "trace";
            // Left to the end of the process: nothing of the test's writes
            // into the log once the module has ended the program.
            auto* logger = new ConsoleLogger;
            logger->open(files / "log");
            Standin engine;
            if (mapFirst) {
                engine = Standin::load();
                if (!engine.lib) return 91;
                if (arrange) arrange(engine);
            }
            std::atexit(&detail::dumpTrace);
            auto* instance = new Instance;
            instance->init();
            auto* module = new SMPLModule;
            module->init(instance, instance->getDSPInfo());
            testsupport::writeFile(files / "returned", "");
            detail::dumpTrace();
            return 0;
        },
        true);
    InitOutcome outcome;
    outcome.status = status;
    outcome.returned = std::filesystem::exists(files / "returned");
    outcome.out = testsupport::readFile(files / "out");
    outcome.err = testsupport::readFile(files / "err");
    outcome.lines = moduleLines(files / "log");
    std::istringstream trace(testsupport::readFile(files / "trace"));
    for (std::string line; std::getline(trace, line);) outcome.opcodes.push_back(std::stoi(line));
    return outcome;
}

// The zenity runs of a box shown by a process that has ended since: waits
// until each has finished, so nothing writes into the machine afterwards.
inline std::vector<Box> finishedBoxes(Machine& machine, size_t expected) {
    std::vector<Box> boxes;
    if (expected > 0 && !machine.zenity.waitForRuns(expected)) return boxes;
    for (const auto& run : machine.zenity.runs()) {
        machine.zenity.waitForEvent("end " + std::to_string(run.pid));
        Box box;
        for (const std::string& arg : run.args) {
            if (arg.rfind("--text=", 0) == 0) box.text = arg.substr(7);
            else if (arg.rfind("--title=", 0) == 0) box.title = arg.substr(8);
        }
        boxes.push_back(box);
    }
    return boxes;
}

// The system's answer when the path is loaded, or its entry point looked up.
inline std::string dlopenError(const std::string& path) {
    dlerror();
    if (void* lib = dlopen(path.c_str(), RTLD_NOW)) {
        dlerror();
        const bool found = dlsym(lib, ENGINE_ENTRY_SYMBOL) != nullptr;
        const char* text = found ? nullptr : dlerror();
        std::string error = text ? text : "";
        dlclose(lib);
        return error;
    }
    const char* text = dlerror();
    return text ? text : "";
}

inline MIDIEvent16 midi(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset) {
    MIDIEvent16 e;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    e.sampleOffset = offset;
    return e;
}

// One stereo block of output.
struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
    float* channels[2];
    explicit Stereo(size_t frames) : left(frames, 0.5f), right(frames, 0.5f), channels{left.data(), right.data()} {}
    // Index of the first non-zero sample of a channel; size when silent.
    static size_t firstSound(const std::vector<float>& samples) {
        for (size_t i = 0; i < samples.size(); ++i)
            if (samples[i] != 0.0f) return i;
        return samples.size();
    }
};

} // namespace enginehosttest
