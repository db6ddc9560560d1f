// The VST3 processor's own cost per block, at 0, 64 and 2048 events:
// PlugProcessor::process (parameter and event translation, the sort by
// offset, the engine render) minus the engine's time inside that same call
// (the stand-in's render clock). Counters: median and p99 of the
// processor's cost and of the whole call, the engine's median, and the
// processor's median as a share of the block. The time column is the whole
// call. Besides blocks of one channel's notes with a pitch-bend proxy change,
// the blocks of HostBlocks.h: note on / off pairs without and with ids (-1
// for none), the blocks a host sends while a part plays (the pitch bend and
// the parameter change as parameter points), and a full table of held notes.
//
// Runs as root: it gives itself a private /opt for the stores that name the
// stand-in engine.
#include "../BenchSupport.h"
#include "../HostBlocks.h"
#include "PlugProcessor.h"
#include "TestSupport.h"
#include "Vst3TestHost.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr int32 kFrames = benchsupport::kBlockFrames;

// One processor on the stand-in engine, kept for the whole run.
struct Rig {
    vst3host::TestHost host{"bench"};
    velkor::PlugProcessor* processor = nullptr;
    benchsupport::RenderClock renderClock = nullptr;

    Rig() {
        FUnknown* unknown = velkor::PlugProcessor::createInstance(nullptr);
        processor = static_cast<velkor::PlugProcessor*>(static_cast<IAudioProcessor*>(unknown));
        ProcessSetup setup{kRealtime, kSample32, kFrames, benchsupport::kBlockRate};
        if (processor->initialize(static_cast<IHostApplication*>(&host.application())) != kResultOk ||
            processor->setupProcessing(setup) != kResultOk) {
            std::fprintf(stderr, "the stand-in engine did not load\n");
            std::exit(1);
        }
        renderClock = benchsupport::renderClock();
        if (!renderClock) {
            std::fprintf(stderr, "the stand-in engine's render clock is not there\n");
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

// A block of `events` engine events: with any events at all, one pitch-bend
// proxy change in the middle of the block and note on / off pairs spread
// over it. The host hands the parameter change first and the notes in
// offset order, so the change arrives out of order.
void fill(vst3host::ProcessBlock& block, int events) {
    block.clearQueues();
    block.setFrames(kFrames);
    if (events <= 0) return;
    block.parameters().add(velkor::PlugProcessor::kPitchBendProxyBase, kFrames / 2, 0.6);
    const int notes = events - 1;
    for (int i = 0; i < notes; ++i) {
        const int32 offset = i * kFrames / notes;
        const auto key = int16_t(36 + (i / 2) % 48);
        block.events().add(i % 2 == 0 ? vst3host::noteOn(offset, key, 0.7f, i / 2) : vst3host::noteOff(offset, key, 0.0f, i / 2));
    }
}

void runBlock(benchmark::State& state) {
    Rig& r = rig();
    const int events = int(state.range(0));
    vst3host::ProcessBlock block(kFrames);
    fill(block, events);
    benchsupport::ShellCost cost(state, r.renderClock);
    for (auto _ : state) cost.measure([&] { r.processor->process(block.data()); });
    cost.report(events);
}

// Blocks whose events all fit in the engine's list.
void BM_Block(benchmark::State& state) { runBlock(state); }
BENCHMARK(BM_Block)->Arg(0)->Arg(64)->Arg(2048)->UseManualTime();

// One event past the engine's limit: every block drops one and logs "Too many events!".
void BM_BlockOverflow(benchmark::State& state) { runBlock(state); }
BENCHMARK(BM_BlockOverflow)->Arg(velkor::ENGINE_MAX_EVENTS + 1)->UseManualTime();

void fillHostBlock(vst3host::ProcessBlock& block, const std::vector<benchsupport::HostEvent>& events) {
    using benchsupport::HostEvent;
    block.clearQueues();
    block.setFrames(kFrames);
    for (const HostEvent& h : events) {
        const auto velocity = static_cast<float>(h.value);
        switch (h.kind) {
        case HostEvent::NoteOn:
            block.events().add(vst3host::noteOn(h.offset, h.key, velocity, h.noteId, h.channel));
            break;
        case HostEvent::NoteOff:
            block.events().add(vst3host::noteOff(h.offset, h.key, velocity, h.noteId, h.channel));
            break;
        case HostEvent::PitchBend:
            block.parameters().add(velkor::PlugProcessor::kPitchBendProxyBase + ParamID(h.channel), h.offset, h.value);
            break;
        case HostEvent::Parameter:
            block.parameters().add(benchsupport::kHostParameter, h.offset, h.value);
            break;
        }
    }
}

// The blocks of a cycle in turn. One cycle runs before the timing, so every
// release finds its note sounding.
void runCycle(benchmark::State& state, benchsupport::Pattern pattern) {
    Rig& r = rig();
    const int events = int(state.range(0));
    std::vector<std::unique_ptr<vst3host::ProcessBlock>> cycle;
    for (const auto& blockEvents : benchsupport::patternBlocks(pattern, events, kFrames)) {
        cycle.push_back(std::make_unique<vst3host::ProcessBlock>(kFrames));
        fillHostBlock(*cycle.back(), blockEvents);
    }
    for (const auto& block : cycle) r.processor->process(block->data());
    size_t next = 0;
    benchsupport::ShellCost cost(state, r.renderClock);
    for (auto _ : state) {
        vst3host::ProcessBlock& block = *cycle[next];
        next = (next + 1) % cycle.size();
        cost.measure([&] { r.processor->process(block.data()); });
    }
    cost.report(events);
}

void BM_PairBlocks(benchmark::State& state) { runCycle(state, benchsupport::Pattern::Pairs); }
BENCHMARK(BM_PairBlocks)->Arg(0)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

void BM_NoteIdBlocks(benchmark::State& state) { runCycle(state, benchsupport::Pattern::PairsWithIds); }
BENCHMARK(BM_NoteIdBlocks)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

void BM_HostBlocks(benchmark::State& state) { runCycle(state, benchsupport::Pattern::Host); }
BENCHMARK(BM_HostBlocks)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

void BM_HeldNotes(benchmark::State& state) { runCycle(state, benchsupport::Pattern::Held); }
BENCHMARK(BM_HeldNotes)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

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
