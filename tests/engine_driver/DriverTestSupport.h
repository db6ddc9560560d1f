// What the driver tests share: a run of the built engine_driver as a child
// in a private mount namespace, with the tap engine registered in the system
// stores on a tmpfs /opt and a throwaway HOME; its output, exit status and
// the engine's tap; readers for its output lines and the WAV files it makes.
#pragma once

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace drivertest {

// The rate and block of the driver's runs.
constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 512;

inline const std::string kDriver = ENGINE_DRIVER_PATH;
inline const std::string kTapEngine = TAP_ENGINE_PATH;
inline const std::string kDataDir = STANDIN_ENGINE_DATA_DIR;

// One event the engine received.
struct TapEvent {
    uint64_t block;
    int status, data1, data2, offset;
    bool operator==(const TapEvent&) const = default;
};

struct Tap {
    bool written = false;
    uint64_t blocks = 0;
    int frames = 0;
    std::vector<TapEvent> events;
};

struct DriverRun {
    int status = -1;
    std::string out;
    std::string err;
    Tap tap;
    std::string home;

    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    // The first output line of an operation; empty when none.
    std::string line(const std::string& op) const {
        for (const std::string& l : lines())
            if (l.rfind(op + " ", 0) == 0) return l;
        return {};
    }
};

struct RunOptions {
    bool fromStdin = false;                 // the script on standard input, not as an argument
    std::function<void()> enter;            // runs in the child before the driver starts
    std::string driver = kDriver;
    int timeoutSeconds = 120;
    // A signal sent to the driver once signalWhen answers true (asked while
    // it runs, in the child).
    int signal = 0;
    std::function<bool()> signalWhen;
    // Or once the driver's output has a line that starts with this text.
    std::string signalAfterLine;
    // A second signal, once thenSignalWhen answers true after the first.
    int thenSignal = 0;
    std::function<bool()> thenSignalWhen;
    // Asked again and again while the driver runs, in the child.
    std::function<void()> whileRunning;
    // Runs in the child once the driver has ended.
    std::function<void()> after;
};

inline Tap readTap(const std::string& path) {
    Tap tap;
    std::ifstream in(path);
    if (!in) return tap;
    tap.written = true;
    std::string word;
    in >> word >> tap.blocks >> word >> tap.frames;
    TapEvent e{};
    while (in >> word >> e.block >> e.status >> e.data1 >> e.data2 >> e.offset) tap.events.push_back(e);
    return tap;
}

namespace detail {
inline void writeStore(const std::string& folder, const nlohmann::json& content) {
    std::filesystem::create_directories(folder);
    testsupport::writeFile(folder + "/.config", content.dump());
}

inline bool hasLineStarting(const std::string& path, const std::string& start) {
    const std::string out = "\n" + testsupport::readFile(path);
    return out.find("\n" + start) != std::string::npos;
}

// The driver's exit status, or 124 when it outlived the time-out (then killed).
inline int spawnDriver(const RunOptions& options, const std::string& script, const std::string& outPath,
                       const std::string& errPath) {
    testsupport::SpawnOptions spawn;
    if (options.fromStdin) spawn.in = script;
    spawn.out = outPath;
    spawn.err = errPath;
    spawn.truncate = true;
    std::vector<std::string> argv = {options.driver};
    if (!options.fromStdin) argv.push_back(script);
    const pid_t pid = testsupport::spawn(argv, spawn);
    if (pid < 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
    int status = 0;
    bool signalled = false;
    bool followed = false;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return -1;
        if (options.whileRunning) options.whileRunning();
        if (options.signal && !signalled &&
            ((options.signalWhen && options.signalWhen()) ||
             (!options.signalAfterLine.empty() && hasLineStarting(outPath, options.signalAfterLine))))
            signalled = kill(pid, options.signal) == 0;
        else if (signalled && options.thenSignal && !followed && options.thenSignalWhen && options.thenSignalWhen())
            followed = kill(pid, options.thenSignal) == 0;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 124;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}
} // namespace detail

// Runs the driver on a script. The tap engine is the registered engine; the
// HOME is the run's own unless enter sets another. The driver sees the test
// process's own /dev/shm (that of the servers the test started), never the
// machine's, so no sound server of the machine is reached.
inline DriverRun runDriver(const std::string& script, const RunOptions& options = {}) {
    DriverRun run;
    if (!testsupport::privateSharedMemory()) {
        run.err = std::string("no private /dev/shm: ") + std::strerror(errno);
        return run;
    }
    testsupport::TempDir files;
    testsupport::TempDir home;
    const std::string scriptPath = files.file("script", script);
    const int status = testsupport::runInChild(
        [&] {
            if (!testsupport::mountTmpfs("/opt")) return 90;
            detail::writeStore("/opt/Velkor/orbitone DXQ", {{"base_dir", kDataDir}});
            detail::writeStore("/opt/Velkor/Sostra", {{"path", kTapEngine}});
            setenv("HOME", home.path().c_str(), 1);
            // The sound server's client keeps its runtime folder there, not in /tmp.
            setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
            unsetenv("DISPLAY");
            setenv("ENGINE_TAP_FILE", (files / "tap").c_str(), 1);
            if (options.enter) options.enter();
            const int driverStatus = detail::spawnDriver(options, scriptPath, files / "out", files / "err");
            if (options.after) options.after();
            return driverStatus;
        },
        true);
    run.status = status;
    run.out = testsupport::readFile(files / "out");
    run.err = testsupport::readFile(files / "err");
    run.tap = readTap(files / "tap");
    return run;
}

// In the child, before the driver starts: the driver runs with library preloaded.
inline void preload(const char* library) {
    setenv("LD_PRELOAD", library, 1);
    // A sanitized driver takes the preloaded library before its runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0").c_str(),
           1);
}

// The script lines that start an offline render of a MIDI file into a WAV
// file at 48000 Hz and 512 frames: rendering runs after the last of them.
// Without play, the file is loaded but not played.
inline std::string offlineRecordingScript(const std::string& song, const std::string& wav, bool play = true) {
    return "VE_ENGINE_INITIALIZE\n"
           "VE_ENGINE_AUDIODEVICE_SETTINGS 48000 512\n"
           "VE_ENGINE_OFFLINE_SET 1\n"
           "VE_ENGINE_INSTRUMENT_ADD\n"
           "VE_ENGINE_MIDI_LOAD : " + song + "\n"
           "VE_ENGINE_RECORDING_FILE_SET 0 32 0 : " + wav + "\n"
           "VE_ENGINE_RECORDING_START\n" +
           (play ? "VE_ENGINE_MIDI_PLAY\n" : "") +
           "VE_ENGINE_AUDIO_START\n";
}

// How many times what occurs in text.
inline size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// --- WAV files -------------------------------------------------------------------------

inline std::string le(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The 44 bytes a finished 32-bit float stereo file starts with.
inline std::string floatStereoHeader(uint32_t rate, uint32_t dataBytes) {
    return "RIFF" + le(36 + dataBytes, 4) + "WAVE" + "fmt " + le(16, 4) + le(3, 2) + le(2, 2) + le(rate, 4) +
           le(rate * 8, 4) + le(8, 2) + le(32, 2) + "data" + le(dataBytes, 4);
}

// The interleaved samples after a 44-byte header.
inline std::vector<float> samplesOf(const std::string& file) {
    std::vector<float> samples;
    if (file.size() < 44) return samples;
    samples.resize((file.size() - 44) / sizeof(float));
    std::memcpy(samples.data(), file.data() + 44, samples.size() * sizeof(float));
    return samples;
}

} // namespace drivertest
