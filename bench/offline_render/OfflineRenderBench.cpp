// The offline render factor at 512 frames and 48 kHz with the stand-in
// engine in the graph, a dense MIDI file playing into it.
//
// BM_OfflineBlockStep times the offline thread's block step (MIDI poll, the
// graph, the sample position) call by call, with the engine's time inside
// that same call read on the stand-in's render clock: median and p99 of the
// whole step, of the step without the engine (the back end's own cost) and
// of the engine, the means of the last two, blocks per second and the
// real-time factor (block duration / step time) at the median, at p99 and
// over the render's total time.
// recording:1 has the recorder writing the output into a WAV file, as an
// offline render does.
//
// BM_OfflineThread runs the real offline thread through the device manager
// and counts the blocks it renders in 50 ms from the file's start (a seek,
// as the user makes it while rendering runs): blocks per second and
// the real-time factor, median and p99 (the slow end) over the iterations,
// and the factor over all the iterations' blocks and time.
//
// Runs as root: the engine is registered in the system stores of a private
// /opt (a tmpfs in the process's own mount namespace).
#include "../BenchSupport.h"
#include "../DenseSong.h"

#include "DSPInfo.h"
#include "DeviceManager.h"
#include "GraphManager.h"
#include "Instance.h"
#include "OfflineThread.h"
#include "PlatformTools.h"
#include "SMPLModule.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrames = benchsupport::kBlockFrames;

using benchsupport::quantile;

// The engine manager's offline set-up, without audio devices.
struct Rig {
    testsupport::TempDir files;
    velkor::Instance instance;
    velkor::DeviceManager* manager = nullptr;
    velkor::GraphManager* graph = nullptr;
    benchsupport::RenderClock renderClock = nullptr;
    float** buffer = nullptr;
    std::string error;

    bool open() {
        instance.init();
        instance.resetStaticDSP(kRate, kFrames);
        instance.setOffline(true);
        manager = velkor::DeviceManager::instance();
        manager->addInstance(&instance);
        graph = velkor::GraphManager::instance();
        graph->setup(&instance, instance.getDSPInfo());
        auto* engine = new velkor::SMPLModule;
        engine->init(&instance, instance.getDSPInfo());
        graph->addInstrument(0, engine);
        graph->startModules();
        renderClock = benchsupport::renderClock();
        if (!renderClock) return fail("the stand-in engine's render clock is not there");
        testsupport::writeFile(files.path() + "/dense.mid", benchsupport::denseFile(64));
        if (!graph->loadMIDIFile(files.path() + "/dense.mid")) return fail("the MIDI file did not load");
        buffer = velkor::alloc_2d<float>(2, kFrames);
        return buffer || fail("no block buffer");
    }
    bool fail(const char* why) {
        error = why;
        return false;
    }
    // The file from its start, the engine quiet; a new recording when asked.
    void restart(bool record = false) {
        graph->stopRecording();
        graph->stopMIDIFile();
        graph->stopModules();
        graph->startModules();
        graph->seekMIDIFile(0.0f);
        graph->playMIDIFile();
        if (record) {
            graph->setRecordingFile(files.path() + "/take.wav", 0, 0, 32);
            graph->startRecording();
        }
    }
    ~Rig() {
        velkor::free_2d(buffer);
        if (graph) graph->stopRecording();
        if (graph) graph->stopModules();
        velkor::GraphManager::destroy();
        velkor::DeviceManager::destroy();
    }
};

Rig* g_rig = nullptr;

void BM_OfflineBlockStep(benchmark::State& state) {
    Rig& rig = *g_rig;
    const bool record = state.range(0) != 0;
    rig.restart(record);
    // The first block may warm up what the engine keeps.
    velkor::OfflineThread::renderBlock(&rig.instance, rig.buffer, kFrames);
    std::vector<double> whole;
    std::vector<double> own;
    std::vector<double> engine;
    whole.reserve(static_cast<size_t>(state.max_iterations));
    own.reserve(static_cast<size_t>(state.max_iterations));
    engine.reserve(static_cast<size_t>(state.max_iterations));
    int blocks = 0;
    for (auto _ : state) {
        // Start the file over before it ends (12000 blocks).
        if (++blocks % 10000 == 0) {
            state.PauseTiming();
            rig.restart(record);
            state.ResumeTiming();
        }
        using Clock = std::chrono::steady_clock;
        const uint64_t e0 = rig.renderClock();
        const auto t0 = Clock::now();
        velkor::OfflineThread::renderBlock(&rig.instance, rig.buffer, kFrames);
        const auto t1 = Clock::now();
        const uint64_t e1 = rig.renderClock();
        const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count());
        whole.push_back(ns);
        engine.push_back(static_cast<double>(e1 - e0));
        own.push_back(ns - engine.back());
        state.SetIterationTime(ns * 1e-9);
    }
    if (record) rig.graph->stopRecording();
    const double median = quantile(whole, 0.5);
    const double p99 = quantile(whole, 0.99);
    const auto mean = [](const std::vector<double>& samples) {
        double sum = 0.0;
        for (double ns : samples) sum += ns;
        return samples.empty() ? 0.0 : sum / static_cast<double>(samples.size());
    };
    const double total = mean(whole) * static_cast<double>(whole.size());
    state.counters["step_median_ns"] = median;
    state.counters["step_p99_ns"] = p99;
    state.counters["step_without_engine_median_ns"] = quantile(own, 0.5);
    state.counters["step_without_engine_p99_ns"] = quantile(own, 0.99);
    // Costs paid every few blocks (a gathered write) show here, not in the median.
    state.counters["step_without_engine_mean_ns"] = mean(own);
    state.counters["engine_median_ns"] = quantile(engine, 0.5);
    state.counters["engine_p99_ns"] = quantile(engine, 0.99);
    state.counters["engine_mean_ns"] = mean(engine);
    state.counters["blocks_per_s_median"] = median > 0 ? 1e9 / median : 0.0;
    state.counters["blocks_per_s_p99"] = p99 > 0 ? 1e9 / p99 : 0.0;
    state.counters["realtime_factor_median"] = median > 0 ? benchsupport::kBlockNs / median : 0.0;
    state.counters["realtime_factor_p99"] = p99 > 0 ? benchsupport::kBlockNs / p99 : 0.0;
    state.counters["realtime_factor_total"] =
        total > 0 ? benchsupport::kBlockNs * static_cast<double>(whole.size()) / total : 0.0;
}
BENCHMARK(BM_OfflineBlockStep)->Arg(0)->Arg(1)->ArgName("recording")->UseManualTime();

void BM_OfflineThread(benchmark::State& state) {
    Rig& rig = *g_rig;
    rig.restart();
    rig.manager->setOffline(&rig.instance, true);
    if (!rig.manager->playStopRequest(&rig.instance, true)) {
        state.SkipWithError("the offline thread did not start");
        rig.manager->setOffline(&rig.instance, false);
        return;
    }
    std::vector<double> rates;
    double blocksTotal = 0.0;
    double secondsTotal = 0.0;
    for (auto _ : state) {
        rig.graph->seekMIDIFile(0.0f);
        rig.graph->playMIDIFile();
        const int64_t p0 = rig.manager->getSamplePosition(&rig.instance);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t p1 = rig.manager->getSamplePosition(&rig.instance);
        const auto t1 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        rates.push_back(static_cast<double>(p1 - p0) / kFrames / seconds);
        blocksTotal += static_cast<double>(p1 - p0) / kFrames;
        secondsTotal += seconds;
    }
    rig.manager->playStopRequest(&rig.instance, false);
    rig.manager->setOffline(&rig.instance, false);
    const double blocksPerSecondOfAudio = static_cast<double>(kRate) / kFrames;
    const double median = quantile(rates, 0.5);
    // The slow end: the rate 99 % of the iterations reached.
    const double p99 = quantile(rates, 0.01);
    state.counters["blocks_per_s_median"] = median;
    state.counters["blocks_per_s_p99"] = p99;
    state.counters["realtime_factor_median"] = median / blocksPerSecondOfAudio;
    state.counters["realtime_factor_p99"] = p99 / blocksPerSecondOfAudio;
    state.counters["realtime_factor_total"] =
        secondsTotal > 0.0 ? blocksTotal / secondsTotal / blocksPerSecondOfAudio : 0.0;
}
BENCHMARK(BM_OfflineThread)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return benchsupport::runWithRig(argc, argv, "bench_offline_render", g_rig); }
