// The graph manager's own cost per block: GraphManager::process minus the
// engine's time inside that same call (the stand-in's render clock), at
// 64, 512 and 4096 frames with 0, 64 and 1024 events a block from a MIDI
// input. Counters: median and p99 of the graph's cost ("shell") and of the
// whole call, the engine's median, and the graph's median as a share of the
// block. Then the offline render factor: seconds of audio written per wall
// second, a MIDI file playing and the recorder writing directly.
//
// Runs as root: the engine is registered in the system stores of a private
// /opt (a tmpfs in the process's own mount namespace).
#include "../BenchSupport.h"
#include "../DenseSong.h"

#include "DSPInfo.h"
#include "GraphManager.h"
#include "Instance.h"
#include "MIDIDeviceModule.h"
#include "SMPLModule.h"
#include "StereoFileOutputModule.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

// A MIDI input that hands the graph the same messages every block.
class SteadyInput : public velkor::MIDIDeviceModule {
public:
    SteadyInput() : velkor::MIDIDeviceModule("steady", 1, 1, 0, 0, "steady") {}
    void pullEvents(std::vector<velkor::MIDIEvent16>* events, uint32_t) override {
        events->insert(events->end(), block.begin(), block.end());
    }
    std::vector<velkor::MIDIEvent16> block;
};

// Note on / note off pairs spread over the block.
std::vector<velkor::MIDIEvent16> makeBlock(int count, int frames) {
    std::vector<velkor::MIDIEvent16> events(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        velkor::MIDIEvent16& e = events[static_cast<size_t>(i)];
        e.status = i % 2 == 0 ? 0x90 : 0x80;
        e.data1 = static_cast<uint8_t>(36 + (i / 2) % 48);
        e.data2 = 100;
        e.sampleOffset = static_cast<int32_t>(static_cast<int64_t>(i) * frames / std::max(count, 1));
    }
    return events;
}

struct Rig {
    testsupport::TempDir files;
    velkor::Instance instance;
    velkor::GraphManager graph;
    SteadyInput* input = nullptr;
    benchsupport::RenderClock renderClock = nullptr;
    std::vector<float> left, right;
    float* out[2] = {};
    std::string error;

    bool open() {
        instance.init();
        instance.resetStaticDSP(kRate, 512);
        graph.setup(&instance, instance.getDSPInfo());
        auto* engine = new velkor::SMPLModule;
        engine->init(&instance, instance.getDSPInfo());
        graph.addInstrument(0, engine);
        input = new SteadyInput;
        graph.addMIDIDevice(1, input, 0);
        graph.startModules();
        renderClock = benchsupport::renderClock();
        if (!renderClock) return fail("the stand-in engine's render clock is not there");
        if (!graph.loadMIDIFile(files.path() + "/dense.mid")) return fail("the MIDI file did not load");
        return true;
    }
    bool fail(const char* why) {
        error = why;
        return false;
    }
    // Audio stopped between benchmarks: new settings for every module.
    void settings(int frames, bool offline) {
        velkor::DSPInfo* info = instance.getDSPInfo();
        if (static_cast<int>(info->blockSize()) != frames || info->isOffline() != offline) {
            instance.resetStaticDSP(kRate, frames);
            instance.setOffline(offline);
            graph.setDSPInfo(instance.getDSPInfo());
        }
        left.assign(static_cast<size_t>(frames), 0.0f);
        right.assign(static_cast<size_t>(frames), 0.0f);
        out[0] = left.data();
        out[1] = right.data();
    }
};

Rig* g_rig = nullptr;

void BM_GraphBlock(benchmark::State& state) {
    Rig& rig = *g_rig;
    const int frames = static_cast<int>(state.range(0));
    const int events = static_cast<int>(state.range(1));
    rig.settings(frames, false);
    rig.input->block = makeBlock(events, frames);
    // The first block may warm up what the engine keeps.
    rig.graph.process(rig.out, frames);
    benchsupport::ShellCost cost(state, rig.renderClock);
    for (auto _ : state) cost.measure([&] { rig.graph.process(rig.out, frames); });
    cost.report(events);
    state.counters["frames"] = frames;
    // Against this block's duration, not the support's 512-frame one.
    const double blockNs = frames * 1e9 / kRate;
    state.counters["shell_pct_of_block"] = state.counters["shell_median_ns"].value / blockNs * 100.0;
    rig.input->block.clear();
    // Releases what the blocks left sounding.
    rig.graph.stopModules();
    rig.graph.startModules();
}
BENCHMARK(BM_GraphBlock)
    ->ArgsProduct({{64, 512, 4096}, {0, 64, 1024}})
    ->ArgNames({"frames", "events"})
    ->UseManualTime();

// Ten seconds of the dense file per iteration into a new WAV file.
void BM_OfflineRender(benchmark::State& state) {
    Rig& rig = *g_rig;
    const int frames = 512;
    rig.settings(frames, true);
    const int blocks = 10 * kRate / frames;
    double audioSeconds = 0.0;
    double wallSeconds = 0.0;
    int take = 0;
    for (auto _ : state) {
        const std::string path = rig.files.path() + "/take" + std::to_string(take++ % 2) + ".wav";
        rig.graph.setRecordingFile(path, 0, 0, 32);
        rig.graph.seekMIDIFile(0.0f);
        rig.graph.playMIDIFile();
        const auto t0 = std::chrono::steady_clock::now();
        rig.graph.startRecording();
        for (int b = 0; b < blocks; ++b) rig.graph.process(rig.out, frames);
        rig.graph.stopRecording();
        const auto t1 = std::chrono::steady_clock::now();
        rig.graph.stopMIDIFile();
        const double wall = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(wall);
        wallSeconds += wall;
        audioSeconds += static_cast<double>(blocks) * frames / kRate;
    }
    state.counters["render_factor"] = wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0;
}
BENCHMARK(BM_OfflineRender)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return benchsupport::runWithRig(argc, argv, "bench_graph", g_rig, [](Rig& rig) {
        testsupport::writeFile(rig.files.path() + "/dense.mid", benchsupport::denseFile(16));
    });
}
