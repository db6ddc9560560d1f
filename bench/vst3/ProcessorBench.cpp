// Per block, at 0, 64 and 2048 events: PlugProcessor::process (parameter and
// event translation, the sort by offset, the engine render) beside the
// engine's bare render of the same events, and the difference, which is the
// processor's own cost.
#include "../BenchSupport.h"
#include "PlugProcessor.h"
#include "TestSupport.h"
#include "Vst3TestHost.h"
#include "ZUNOWrapper.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kFrames = 512;

// One processor on the stand-in engine, kept for the whole run.
struct Rig {
    vst3host::TestHost host{"bench"};
    velkor::PlugProcessor* processor = nullptr;

    Rig() {
        FUnknown* unknown = velkor::PlugProcessor::createInstance(nullptr);
        processor = static_cast<velkor::PlugProcessor*>(static_cast<IAudioProcessor*>(unknown));
        ProcessSetup setup{kRealtime, kSample32, kFrames, 48000.0};
        if (processor->initialize(static_cast<IHostApplication*>(&host.application())) != kResultOk ||
            processor->setupProcessing(setup) != kResultOk) {
            std::fprintf(stderr, "the stand-in engine did not load\n");
            std::exit(1);
        }
    }
    ~Rig() {
        processor->terminate();
        processor->release();
    }
};

Rig& rig() {
    static Rig instance;
    return instance;
}

// Pairs of note on and off on one key, spread over the block; the host hands
// them in offset order and the parameter changes first.
void fill(vst3host::ProcessBlock& block, int events) {
    block.clearQueues();
    block.setFrames(kFrames);
    block.parameters().add(12064, kFrames / 2, 0.6);
    for (int i = 0; i < events; ++i) {
        const int32 offset = events > 0 ? i * kFrames / events : 0;
        const auto key = int16_t(36 + (i / 2) % 48);
        block.events().add(i % 2 == 0 ? vst3host::noteOn(offset, key, 0.7f, i / 2) : vst3host::noteOff(offset, key, 0.0f, i / 2));
    }
}

// Events as the processor hands them to the engine, for the bare render.
std::unique_ptr<velkor::EngineEventList> translated(int events) {
    auto list = std::make_unique<velkor::EngineEventList>();
    velkor::EngineEvent bend;
    bend.kind = velkor::EVENT_MIDI_BYTES;
    bend.midi[0] = 0xE0;
    bend.midi[2] = 0x4C;
    bend.midiValid = 1;
    bend.sampleOffset = kFrames / 2;
    for (int i = 0; i < events; ++i) {
        const int32 offset = i * kFrames / events;
        if (offset >= bend.sampleOffset && bend.midiValid == 1) {
            list->addEvent(bend);
            bend.midiValid = 2;
        }
        velkor::EngineEvent e;
        e.kind = i % 2 == 0 ? velkor::EVENT_NOTE_ON : velkor::EVENT_NOTE_OFF;
        e.id = 36 + (i / 2) % 48;
        e.value = i % 2 == 0 ? 0.7f : 0.0f;
        e.noteId = i / 2;
        e.sampleOffset = offset;
        list->addEvent(e);
    }
    if (bend.midiValid == 1) list->addEvent(bend);
    return list;
}

// Each iteration runs the process call and then the engine's bare render of
// the same events, each timed, so both meet the engine in the same state.
void BM_Block(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Rig& r = rig();
    const int events = int(state.range(0));
    vst3host::ProcessBlock block(kFrames);
    fill(block, events);
    const auto list = translated(events);
    velkor::RenderRequest request;
    request.events = list.get();
    request.outputs = block.outputBus(0).channelBuffers32;
    request.transport = r.processor->m_transport;
    request.frames = kFrames;
    double processNs = 0.0;
    double renderNs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        r.processor->process(block.data());
        const auto t1 = Clock::now();
        r.processor->m_wrapper->render(&request);
        const auto t2 = Clock::now();
        const double p = std::chrono::duration<double, std::nano>(t1 - t0).count();
        const double e = std::chrono::duration<double, std::nano>(t2 - t1).count();
        processNs += p;
        renderNs += e;
        state.SetIterationTime((p - e) * 1e-9 > 0.0 ? (p - e) * 1e-9 : 0.0);
    }
    const double n = double(state.iterations());
    state.counters["process_ns"] = processNs / n;
    state.counters["bare_render_ns"] = renderNs / n;
    state.counters["own_ns"] = (processNs - renderNs) / n;
}

// Time column: the processor's own cost (process minus the bare render).
BENCHMARK(BM_Block)->Arg(0)->Arg(64)->Arg(2048)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    testsupport::TempDir home;
    if (!benchsupport::privateMachine(home)) {
        std::fprintf(stderr, "bench_vst3 needs root for a private mount namespace\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
