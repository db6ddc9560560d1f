// What the benchmarks share: a machine of their own on which the stand-in
// engine is registered, and the split of a shell's process call into the
// engine's time (the stand-in's render clock, read around the call) and the
// shell's own.
#pragma once

#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace benchsupport {

// Enters a private mount namespace with a tmpfs /opt holding the system
// stores that name the stand-in engine, and points HOME at home (for the
// log). False when the namespace or the tmpfs cannot be had (needs root).
inline bool privateMachine(const testsupport::TempDir& home) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !testsupport::mountTmpfs("/opt"))
        return false;
    std::filesystem::create_directories("/opt/Velkor/orbitone DXQ");
    std::filesystem::create_directories("/opt/Velkor/Sostra");
    testsupport::writeFile("/opt/Velkor/orbitone DXQ/.config",
                           nlohmann::json{{"base_dir", STANDIN_ENGINE_DATA_DIR}}.dump());
    testsupport::writeFile("/opt/Velkor/Sostra/.config", nlohmann::json{{"path", STANDIN_ENGINE_PATH}}.dump());
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("DISPLAY");
    return true;
}

// The blocks the benchmarks run: 512 frames at 48 kHz.
inline constexpr int kBlockFrames = 512;
inline constexpr double kBlockRate = 48000.0;
inline constexpr double kBlockNs = kBlockFrames / kBlockRate * 1e9;

using RenderClock = uint64_t (*)();

// The render clock of the stand-in engine the code under test mapped; null
// while it is not mapped.
inline RenderClock renderClock() {
    void* lib = dlopen(STANDIN_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (!lib) return nullptr;
    return reinterpret_cast<RenderClock>(dlsym(lib, "sostraTest_renderNanos"));
}

// Nearest rank on the sorted samples.
template <class T>
double quantile(std::vector<T> samples, double q) {
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return static_cast<double>(samples[std::min(rank, samples.size() - 1)]);
}

// Per-iteration times of one benchmark run, reserved before the loop.
class ShellCost {
public:
    ShellCost(benchmark::State& state, RenderClock clock) : m_state(state), m_clock(clock) {
        const auto n = static_cast<size_t>(state.max_iterations);
        m_whole.reserve(n);
        m_engine.reserve(n);
        m_shell.reserve(n);
    }

    // Times one process call: the whole call on the steady clock, the
    // engine's part on the render clock read just outside it.
    template <class Call>
    void measure(Call&& call) {
        using Clock = std::chrono::steady_clock;
        const uint64_t e0 = m_clock();
        const auto t0 = Clock::now();
        call();
        const auto t1 = Clock::now();
        const uint64_t e1 = m_clock();
        const auto whole = static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        const auto engine = static_cast<int64_t>(e1 - e0);
        const int64_t shell = whole - engine;
        m_whole.push_back(whole);
        m_engine.push_back(engine);
        m_shell.push_back(shell);
        m_state.SetIterationTime(static_cast<double>(whole) * 1e-9);
    }

    // Median and p99 of the shell's cost and of the whole call, the
    // engine's median (all ns per block), and the shell's median as a
    // percentage of the block's duration.
    void report(int events) {
        const double shellMedian = quantile(m_shell, 0.5);
        m_state.counters["events"] = events;
        m_state.counters["shell_median_ns"] = shellMedian;
        m_state.counters["shell_p99_ns"] = quantile(m_shell, 0.99);
        m_state.counters["whole_median_ns"] = quantile(m_whole, 0.5);
        m_state.counters["whole_p99_ns"] = quantile(m_whole, 0.99);
        m_state.counters["engine_median_ns"] = quantile(m_engine, 0.5);
        m_state.counters["shell_pct_of_block"] = shellMedian / kBlockNs * 100.0;
    }

private:
    benchmark::State& m_state;
    RenderClock m_clock;
    std::vector<int64_t> m_whole, m_engine, m_shell;
};

// The main of a benchmark that needs the stand-in engine: a private
// machine, a rig opened on it (Rig: open() -> bool, error text) and handed to
// the benchmarks through global while they run. prepare(rig) runs before
// open.
template <class Rig, class Prepare>
int runWithRig(int argc, char** argv, const char* name, Rig*& global, Prepare prepare) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    testsupport::TempDir home;
    if (!privateMachine(home)) {
        std::fprintf(stderr, "%s needs root for a private /opt\n", name);
        return 1;
    }
    auto rig = std::make_unique<Rig>();
    prepare(*rig);
    if (!rig->open()) {
        std::fprintf(stderr, "%s: %s\n", name, rig->error.c_str());
        return 1;
    }
    global = rig.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    global = nullptr;
    return 0;
}

template <class Rig>
int runWithRig(int argc, char** argv, const char* name, Rig*& global) {
    return runWithRig(argc, argv, name, global, [](Rig&) {});
}

} // namespace benchsupport
