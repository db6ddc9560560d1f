// The streamer's cost on the rendering thread (one 512-frame stereo block
// copied into the current buffer, with a buffer change every 187 blocks)
// and the rate at which the streamer thread writes a recording to a file.
#include "AudioFileTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRate = 48000;
constexpr uint32_t kChannels = 2;
constexpr size_t kBlockSamples = 512 * kChannels;

double quantile(std::vector<int64_t> values, double q) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
    return static_cast<double>(values[at]);
}

// Waits (outside the measured time) until the streamer has handed a buffer
// back, as it would have within the 10 ms of real time a block lasts.
void waitForBuffer() {
    while (velkor::IORequest::pooledWriteRequests() == 0) std::this_thread::yield();
}

void BM_RenderingThreadBlock(benchmark::State& state) {
    audiofiletest::TempDir dir;
    velkor::Streamer* streamer = velkor::Streamer::instance();
    auto* file = velkor::StreamedAudioFileWrite::create(dir / "take.wav", 0, 0, kRate, 32, kChannels);
    const std::vector<float> block = audiofiletest::block(0, kBlockSamples);
    std::vector<int64_t> times;
    times.reserve(static_cast<size_t>(state.max_iterations));
    {
        velkor::RealtimeThreadScope realtime;
        for (auto _ : state) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(file->write(block.data(), block.size(), false));
            const auto t1 = Clock::now();
            const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
            times.push_back(ns);
            state.SetIterationTime(static_cast<double>(ns) * 1e-9);
            waitForBuffer();
        }
    }
    state.counters["median_ns"] = quantile(times, 0.5);
    state.counters["p99_ns"] = quantile(times, 0.99);
    state.counters["max_ns"] = times.empty() ? 0.0 : static_cast<double>(*std::max_element(times.begin(), times.end()));
    state.counters["dropped_samples"] = static_cast<double>(file->droppedSamples());
    streamer->closeFile(file, false);
    audiofiletest::endStreamer();
}
BENCHMARK(BM_RenderingThreadBlock)->UseManualTime()->Iterations(200000);

// Seconds of recording written from the first block to the finalized file
// (die() returns after the last write and the close).
void BM_SustainedWriteRate(benchmark::State& state) {
    const auto seconds = static_cast<size_t>(state.range(0));
    const size_t blocks = seconds * kRate / 512;
    const std::vector<float> block = audiofiletest::block(0, kBlockSamples);
    uint64_t bytes = 0, dropped = 0;
    for (auto _ : state) {
        audiofiletest::TempDir dir;
        const std::string path = dir / "take.wav";
        velkor::Streamer* streamer = velkor::Streamer::instance();
        auto* file = velkor::StreamedAudioFileWrite::create(path, 0, 0, kRate, 32, kChannels);
        for (size_t b = 0; b < blocks; ++b) {
            if (!file->write(block.data(), block.size(), false)) ++dropped;
            waitForBuffer();
        }
        streamer->closeFile(file, false);
        audiofiletest::endStreamer();
        bytes += audiofiletest::fileSize(path);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["dropped_blocks"] = static_cast<double>(dropped);
}
BENCHMARK(BM_SustainedWriteRate)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
