// The CLAP shell's own cost per block: the module's process call through the
// test host, minus the engine's time inside that same call (the stand-in's
// render clock). Counters: median and p99 of the shell's cost and of the
// whole call, the engine's median, and the shell's median as a share of the
// block. The time column is the whole call.
//
// Runs as root: the engine is registered in the system stores of a private
// /opt (a tmpfs in the process's own mount namespace).
#include "../BenchSupport.h"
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

// Input events as a host keeps them: one array of note events, get() an
// index into it, so the host's own work stays out of the shell's cost.
class PackedInput {
public:
    explicit PackedInput(std::vector<clap_event_note_t> events) : m_events(std::move(events)) {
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
    std::vector<clap_event_note_t> m_events;
    clap_input_events_t m_list{};
};

// Note on / note off pairs spread over the block.
std::unique_ptr<PackedInput> makeBlock(int count) {
    std::vector<clap_event_note_t> events;
    events.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto key = static_cast<int16_t>(36 + (i / 2) % 48);
        const auto offset = static_cast<uint32_t>(static_cast<uint64_t>(i) * kFrames / std::max(count, 1));
        const bool on = i % 2 == 0;
        events.push_back(clap_test::makeNote(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, offset, -1, 0, 0, key, 0.8));
    }
    return std::make_unique<PackedInput>(std::move(events));
}

struct Rig {
    std::unique_ptr<clap_test::ClapModule> module;
    clap_test::TestHost host;
    benchsupport::RenderClock renderClock = nullptr;
    std::map<int, std::unique_ptr<PackedInput>> blocks;
    std::string error;

    bool open() {
        module = clap_test::ClapModule::load(CLAP_MODULE_PATH, &error);
        if (!module) return false;
        if (!host.createPlugin(*module, module->descriptor(0)->id) || !host.init() ||
            !host.activate(kBlockRate, 1, kFrames) || !host.startProcessing())
            return fail("the plug-in did not start");
        renderClock = benchsupport::renderClock();
        if (!renderClock) return fail("the stand-in engine's render clock is not there");
        return true;
    }
    bool fail(const char* why) {
        error = why;
        return false;
    }
    const PackedInput& block(int count) {
        auto& b = blocks[count];
        if (!b) b = makeBlock(count);
        return *b;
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

void runBlock(benchmark::State& state, const clap_output_events_t* out) {
    Rig& rig = *g_rig;
    const int events = static_cast<int>(state.range(0));
    const PackedInput& block = rig.block(events);
    benchsupport::ShellCost cost(state, rig.renderClock);
    for (auto _ : state) cost.measure([&] { rig.host.processLists(kFrames, block.list(), out); });
    cost.report(events);
}

// No output list: ended notes have nowhere to go.
void BM_ClapBlock(benchmark::State& state) { runBlock(state, nullptr); }
BENCHMARK(BM_ClapBlock)->Arg(0)->Arg(64)->Arg(2048)->UseManualTime();

// With an output list: the notes released in one block are reported in the next.
void BM_ClapBlockNoteEnds(benchmark::State& state) {
    CountingOutput out;
    runBlock(state, &out.list);
    state.counters["note_ends_per_block"] =
        benchmark::Counter(static_cast<double>(out.pushed) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ClapBlockNoteEnds)->Arg(0)->Arg(64)->Arg(2048)->UseManualTime();

} // namespace

int main(int argc, char** argv) { return benchsupport::runWithRig(argc, argv, "bench_clap", g_rig); }
