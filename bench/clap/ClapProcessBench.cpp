// The CLAP shell's own cost per block: the module's process call through the
// test host, minus the engine's time inside that same call (the stand-in's
// render clock). Counters: median and p99 of the shell's cost and of the
// whole call, the engine's median, and the shell's median as a share of the
// block. The time column is the whole call. The blocks are those of
// HostBlocks.h: note on / off pairs of one channel without and with ids, the
// blocks a host sends while a part plays, and a full table of held notes.
//
// Runs as root: the engine is registered in the system stores of a private
// /opt (a tmpfs in the process's own mount namespace).
#include "../BenchSupport.h"
#include "../HostBlocks.h"
#include "ClapTestHost.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using benchsupport::kBlockFrames;
using benchsupport::kBlockRate;

constexpr uint32_t kFrames = kBlockFrames;

// One input event of any type the benchmarks send.
union AnyEvent {
    clap_event_header_t header;
    clap_event_note_t note;
    clap_event_midi_t midi;
    clap_event_param_value_t param;
};

// Input events as a host keeps them: one array of events, get() an index
// into it, so the host's own work stays out of the shell's cost.
class PackedInput {
public:
    explicit PackedInput(std::vector<AnyEvent> events) : m_events(std::move(events)) {
        m_list.ctx = this;
        m_list.size = [](const clap_input_events_t* in) {
            return static_cast<uint32_t>(static_cast<const PackedInput*>(in->ctx)->m_events.size());
        };
        m_list.get = [](const clap_input_events_t* in, uint32_t index) -> const clap_event_header_t* {
            const auto& events = static_cast<const PackedInput*>(in->ctx)->m_events;
            return index < events.size() ? &events[index].header : nullptr;
        };
    }
    PackedInput(const PackedInput&) = delete;
    PackedInput& operator=(const PackedInput&) = delete;

    const clap_input_events_t* list() const { return &m_list; }

private:
    std::vector<AnyEvent> m_events;
    clap_input_events_t m_list{};
};

AnyEvent note(uint16_t type, uint32_t time, int32_t noteId, int16_t channel, int16_t key, double velocity) {
    AnyEvent e{};
    e.note = clap_test::makeNote(type, time, noteId, 0, channel, key, velocity);
    return e;
}

// One of the host's blocks: the pitch bend as a MIDI message, the parameter
// change as a value event.
std::unique_ptr<PackedInput> makeHostBlock(const std::vector<benchsupport::HostEvent>& block) {
    using benchsupport::HostEvent;
    std::vector<AnyEvent> events;
    events.reserve(block.size());
    for (const HostEvent& h : block) {
        const auto time = static_cast<uint32_t>(h.offset);
        AnyEvent e{};
        switch (h.kind) {
        case HostEvent::NoteOn:
        case HostEvent::NoteOff:
            e = note(h.kind == HostEvent::NoteOn ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, time, h.noteId, h.channel,
                     h.key, h.value);
            break;
        case HostEvent::PitchBend: {
            const auto bend = static_cast<uint32_t>(h.value * 16383.0);
            e.midi = clap_test::makeMidi(time, 0, static_cast<uint8_t>(0xE0 | h.channel), bend & 0x7F, bend >> 7);
            break;
        }
        case HostEvent::Parameter:
            e.param = clap_test::makeParamValue(time, benchsupport::kHostParameter, h.value);
            break;
        }
        events.push_back(e);
    }
    return std::make_unique<PackedInput>(std::move(events));
}

struct Rig {
    std::unique_ptr<clap_test::ClapModule> module;
    clap_test::TestHost host;
    benchsupport::RenderClock renderClock = nullptr;
    std::map<std::pair<int, int>, std::vector<std::unique_ptr<PackedInput>>> cycles;
    std::string error;

    bool open() {
        module = clap_test::ClapModule::load(CLAP_MODULE_PATH, &error);
        return module && restart();
    }
    // A new plug-in instance, with no notes left sounding from earlier blocks.
    bool restart() {
        if (host.plugin()) {
            host.stopProcessing();
            host.destroy();
        }
        if (!host.createPlugin(*module, module->descriptor(0)->id) || !host.init() ||
            !host.activate(kBlockRate, 1, kFrames) || !host.startProcessing())
            return fail("the plug-in did not start");
        // The engine library is loaded again with each instance.
        renderClock = benchsupport::renderClock();
        if (!renderClock) return fail("the stand-in engine's render clock is not there");
        return true;
    }
    bool fail(const char* why) {
        error = why;
        return false;
    }
    // The cycle of blocks of one kind (a Pattern) with count events each.
    const std::vector<std::unique_ptr<PackedInput>>& cycle(int pattern, int count) {
        auto& cycle = cycles[{pattern, count}];
        if (cycle.empty())
            for (const auto& block : benchsupport::patternBlocks(benchsupport::Pattern(pattern), count, kFrames))
                cycle.push_back(makeHostBlock(block));
        return cycle;
    }
};

Rig* g_rig = nullptr;

// An output list that takes every event and only counts them, so the host's
// own work stays out of the shell's cost.
struct CountingOutput {
    clap_output_events_t list{};
    uint64_t pushed = 0;
    CountingOutput() {
        list.ctx = this;
        list.try_push = [](const clap_output_events_t* out, const clap_event_header_t*) {
            ++static_cast<CountingOutput*>(out->ctx)->pushed;
            return true;
        };
    }
};

// The blocks of a cycle in turn. One cycle runs before the timing, so every
// release finds its note sounding. With an output list, the notes released
// in one block are reported in the next.
void runCycle(benchmark::State& state, benchsupport::Pattern pattern, bool withOutput) {
    Rig& rig = *g_rig;
    if (!rig.restart()) return state.SkipWithError(rig.error.c_str());
    const int events = static_cast<int>(state.range(0));
    const auto& cycle = rig.cycle(static_cast<int>(pattern), events);
    CountingOutput out;
    const clap_output_events_t* list = withOutput ? &out.list : nullptr;
    for (const auto& block : cycle) rig.host.processLists(kFrames, block->list(), list);
    out.pushed = 0;
    size_t next = 0;
    benchsupport::ShellCost cost(state, rig.renderClock);
    for (auto _ : state) {
        const PackedInput& block = *cycle[next];
        next = (next + 1) % cycle.size();
        cost.measure([&] { rig.host.processLists(kFrames, block.list(), list); });
    }
    cost.report(events);
    if (withOutput)
        state.counters["note_ends_per_block"] =
            benchmark::Counter(static_cast<double>(out.pushed) / static_cast<double>(state.iterations()));
}

// Pairs without ids and no output list: ended notes have nowhere to go.
void BM_ClapBlock(benchmark::State& state) { runCycle(state, benchsupport::Pattern::Pairs, false); }
BENCHMARK(BM_ClapBlock)->Arg(0)->Arg(64)->Arg(2048)->UseManualTime();

void BM_ClapPairBlocks(benchmark::State& state) { runCycle(state, benchsupport::Pattern::Pairs, true); }
BENCHMARK(BM_ClapPairBlocks)->Arg(0)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

void BM_ClapNoteIdBlocks(benchmark::State& state) { runCycle(state, benchsupport::Pattern::PairsWithIds, true); }
BENCHMARK(BM_ClapNoteIdBlocks)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

void BM_ClapHostBlocks(benchmark::State& state) { runCycle(state, benchsupport::Pattern::Host, true); }
BENCHMARK(BM_ClapHostBlocks)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

void BM_ClapHeldNotes(benchmark::State& state) { runCycle(state, benchsupport::Pattern::Held, true); }
BENCHMARK(BM_ClapHeldNotes)->Arg(64)->Arg(512)->Arg(2048)->UseManualTime();

} // namespace

int main(int argc, char** argv) { return benchsupport::runWithRig(argc, argv, "bench_clap", g_rig); }
