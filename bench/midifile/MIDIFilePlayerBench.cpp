// The player's rendering cost on the audio thread: processBlock plus
// takeEvents at 512 frames, 48000 Hz, 120 BPM, for a given number of file
// events per block (per event in the counters; 0 events gives the cost of
// an empty block).
#include "DSPInfo.h"
#include "MIDIFilePlayer.h"
#include "SmfWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A division of 750 makes one block 16 ticks: 2 beats/s * 512/48000 s.
constexpr int kDivision = 750;
constexpr int kTicksPerBlock = 16;
constexpr int kBlocks = 1500; // 8 bars of 4/4

// eventsPerBlock events in every block: note-ons and note-offs in pairs,
// spread over the block's ticks and the channels.
std::string playerFile(int eventsPerBlock) {
    smf::Track track;
    track.timeSignature(0, 4, 2).tempo(0, 500000);
    uint32_t lastTick = 0;
    const long total = static_cast<long>(eventsPerBlock) * kBlocks;
    for (long i = 0; i + 1 < total; i += 2) {
        const auto tick = static_cast<uint32_t>(i * kTicksPerBlock / eventsPerBlock);
        const int channel = static_cast<int>(i / 2 % 16);
        const int key = static_cast<int>(36 + i / 32 % 48);
        track.on(tick - lastTick, channel, key, 100).off(0, channel, key, 0);
        lastTick = tick;
    }
    track.endOfTrack(static_cast<uint32_t>(kBlocks * kTicksPerBlock) - lastTick);
    return smf::file(0, kDivision, {track});
}

void BM_PlayerProcessBlock(benchmark::State& state) {
    const int eventsPerBlock = static_cast<int>(state.range(0));
    const char* base = std::getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/player-bench-XXXXXX";
    if (!mkdtemp(dir.data())) {
        state.SkipWithError("no temp folder");
        return;
    }
    const std::string path = dir + "/player.mid";
    std::ofstream(path, std::ios::binary) << playerFile(eventsPerBlock);

    velkor::DSPInfo settings(48000, 512);
    velkor::MIDIFilePlayer player;
    player.init(nullptr, &settings);
    if (!player.load(path)) {
        state.SkipWithError("the file did not load");
        return;
    }
    player.play();
    std::vector<velkor::MIDIEvent16> events;
    events.reserve(velkor::MIDIFilePlayer::kPendingCapacity);
    int64_t taken = 0;
    for (auto _ : state) {
        player.processBlock();
        player.takeEvents(&events);
        taken += static_cast<int64_t>(events.size());
        events.clear();
        if (!player.isPlaying()) {
            state.PauseTiming();
            player.seek(0.0);
            player.play();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(taken);
    state.counters["events_per_block"] =
        benchmark::Counter(static_cast<double>(taken) / static_cast<double>(state.iterations()));
    if (taken > 0)
        state.counters["time_per_event"] = benchmark::Counter(static_cast<double>(taken),
                                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

} // namespace

BENCHMARK(BM_PlayerProcessBlock)->Arg(0)->Arg(8)->Arg(64)->Arg(512);
