// The cost of one block's MIDI poll (velkor::MIDIDevice::pollInput) with 0,
// 1 and 8 opened inputs of the stand-in PortMidi, four short messages
// waiting on each, delivered into the drivers' rings. The messages are
// queued and the rings emptied outside the timed call. Counters: median and
// p99 of the poll ("shell"; no engine runs here) and its median as a share
// of a 512-frame block at 48 kHz.
#include "../BenchSupport.h"

#include "MIDIDeviceFactory.h"
#include "MIDIDeviceRegistry.h"
#include "MIDIDriver.h"
#include "PortMidiStandin.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kMessagesPerInput = 4;

uint64_t noEngine() {
    return 0;
}

void BM_PollInput(benchmark::State& state) {
    const int inputs = static_cast<int>(state.range(0));
    pmStandinReset();
    for (int i = 0; i < inputs; ++i) pmStandinAddDevice("Bench In", 1);
    velkor::MIDIDevice::Factory::instance()->enumerate();
    std::vector<std::unique_ptr<MIDIDriver>> drivers;
    for (int i = 0; i < inputs; ++i) {
        drivers.push_back(std::make_unique<MIDIDriver>(i));
        if (!drivers.back()->isOpen()) state.SkipWithError("an input did not open");
    }

    benchsupport::ShellCost cost(state, noEngine);
    int note = 0;
    for (auto _ : state) {
        for (int i = 0; i < inputs; ++i)
            for (int m = 0; m < kMessagesPerInput; ++m) pmStandinPushShort(i, 0x90, note++ & 0x7F, 100);
        cost.measure([] { velkor::MIDIDevice::pollInput(); });
        for (auto& driver : drivers) {
            uint8_t status, data1, data2;
            while (driver->readMessage(status, data1, data2)) benchmark::DoNotOptimize(status);
        }
    }
    cost.report(inputs * kMessagesPerInput);

    drivers.clear();
    MIDIDeviceRegistry::shutdown();
    pmStandinReset();
}
BENCHMARK(BM_PollInput)->Arg(0)->Arg(1)->Arg(8)->UseManualTime();

} // namespace

BENCHMARK_MAIN();
