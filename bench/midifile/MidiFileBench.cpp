// Loading a MIDI file of about a million events, and the largest file the
// model accepts: the time of load plus finalize plus freeing the model, per
// iteration on the wall clock and on the thread's CPU clock (median and p99
// per event; the first load apart, as it alone finds no pages freed by an
// earlier one), and the heap and arena bytes the loaded model holds per
// event. The files are generated once into a temp folder. Each comes warm
// (its pages cached by the load before) and cold: before each cold
// iteration the file's pages are dropped from the page cache
// (POSIX_FADV_DONTNEED after a sync; cold_resident_pages counts those still
// cached, 0 when the drop worked, as it does not on tmpfs). And a 2 GiB file
// of 64 KiB text events, whose bodies are skipped.
#include "../BenchSupport.h"
#include "MIDIFile.h"
#include "SmfWriter.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kTracks = 4;
constexpr int kPairsPerTrack = 125'000; // note on + note off: 1,000,000 events
constexpr int kDivision = 480;
constexpr size_t kSkippedTexts = 32768;

// Four tracks of notes with controllers every so often, tempo and meter changes.
struct GeneratedFile {
    std::string dir;
    std::string path;
    size_t events = 0;

    GeneratedFile() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/midifile-bench-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        dir = tmpl;
        path = dir + "/million.mid";
        std::vector<smf::Track> tracks(kTracks);
        for (int t = 0; t < kTracks; ++t) {
            smf::Track& track = tracks[t];
            if (t == 0) track.timeSignature(0, 4, 2).tempo(0, 500000);
            for (int i = 0; i < kPairsPerTrack; ++i) {
                const int key = 36 + (i * 7 + t * 5) % 48;
                track.on(i == 0 ? 0 : 60, t, key, 1 + (i % 127)).off(60, t, key, 64);
                events += 2;
                if (t == 0 && i % 4096 == 4095) track.tempo(0, 400000 + (i % 7) * 10000).timeSignature(0, 3 + i % 3, 2);
            }
            track.endOfTrack(0);
        }
        std::ofstream(path, std::ios::binary) << smf::file(1, kDivision, tracks);
    }
    ~GeneratedFile() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const GeneratedFile& generated() {
    static GeneratedFile file;
    return file;
}

long maxRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

size_t heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

int64_t cpuNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Drops the file's pages from the page cache; the pages still cached after.
size_t dropFromCache(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    size_t resident = 0;
    const off_t size = lseek(fd, 0, SEEK_END);
    void* mapped = size > 0 ? mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (mapped != MAP_FAILED) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> pages((static_cast<size_t>(size) + page - 1) / page);
        if (mincore(mapped, static_cast<size_t>(size), pages.data()) == 0)
            for (unsigned char p : pages) resident += p & 1;
        munmap(mapped, static_cast<size_t>(size));
    }
    close(fd);
    return resident;
}

// Loads, finalizes and frees the file at path once per iteration; cold:
// its pages dropped from the cache before each.
void loadRepeatedly(benchmark::State& state, const std::string& path, size_t events, bool cold = false) {
    using Clock = std::chrono::steady_clock;
    const long rssBefore = maxRssKb();
    std::vector<int64_t> wall, cpu;
    wall.reserve(static_cast<size_t>(state.max_iterations));
    cpu.reserve(static_cast<size_t>(state.max_iterations));
    size_t held = 0;
    size_t resident = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            resident = std::max(resident, dropFromCache(path));
            state.ResumeTiming();
        }
        const size_t heapBefore = heapBytes();
        const auto w0 = Clock::now();
        const int64_t c0 = cpuNanos();
        auto model = std::make_unique<velkor::MIDIFile>(path);
        if (!model->load()) {
            state.SkipWithError("the generated file did not load");
            return;
        }
        model->finalize();
        benchmark::DoNotOptimize(model->mergedEvents().size());
        const int64_t c1 = cpuNanos();
        const auto w1 = Clock::now();
        held = heapBytes() - heapBefore + model->arenaMappedBytes();
        const auto w2 = Clock::now();
        const int64_t c2 = cpuNanos();
        model.reset();
        const int64_t c3 = cpuNanos();
        const auto w3 = Clock::now();
        const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>((w1 - w0) + (w3 - w2)).count();
        wall.push_back(ns);
        cpu.push_back((c1 - c0) + (c3 - c2));
        state.SetIterationTime(static_cast<double>(ns) * 1e-9);
    }
    const double n = static_cast<double>(events);
    state.counters["events"] = n;
    state.counters["first_ns_per_event"] = wall.empty() ? 0.0 : static_cast<double>(wall.front()) / n;
    state.counters["median_ns_per_event"] = benchsupport::quantile(wall, 0.5) / n;
    state.counters["p99_ns_per_event"] = benchsupport::quantile(wall, 0.99) / n;
    state.counters["cpu_median_ns_per_event"] = benchsupport::quantile(cpu, 0.5) / n;
    state.counters["cpu_p99_ns_per_event"] = benchsupport::quantile(cpu, 0.99) / n;
    state.counters["median_ms"] = benchsupport::quantile(wall, 0.5) * 1e-6;
    state.counters["p99_ms"] = benchsupport::quantile(wall, 0.99) * 1e-6;
    state.counters["heap_bytes_per_event"] = static_cast<double>(held) / n;
    state.counters["heap_mb"] = static_cast<double>(held) * 1e-6;
    state.counters["peak_rss_growth_bytes_per_event"] = static_cast<double>(maxRssKb() - rssBefore) * 1024.0 / n;
    if (cold) state.counters["cold_resident_pages"] = static_cast<double>(resident);
}

void BM_LoadMillionEvents(benchmark::State& state) {
    const GeneratedFile& file = generated();
    loadRepeatedly(state, file.path, file.events);
}
BENCHMARK(BM_LoadMillionEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(25);

void BM_LoadMillionEventsCold(benchmark::State& state) {
    const GeneratedFile& file = generated();
    loadRepeatedly(state, file.path, file.events, true);
}
BENCHMARK(BM_LoadMillionEventsCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(25);

// As many notes as the model accepts, in 16 tracks.
const std::string& largestFile() {
    static const std::string path = [] {
        const std::string p = generated().dir + "/largest.mid";
        std::ofstream(p, std::ios::binary) << smf::denseFile(velkor::MIDIFile::kMaxEvents);
        return p;
    }();
    return path;
}

void BM_LoadLargestFile(benchmark::State& state) {
    loadRepeatedly(state, largestFile(), static_cast<size_t>(velkor::MIDIFile::kMaxEvents));
}
BENCHMARK(BM_LoadLargestFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_LoadLargestFileCold(benchmark::State& state) {
    loadRepeatedly(state, largestFile(), static_cast<size_t>(velkor::MIDIFile::kMaxEvents), true);
}
BENCHMARK(BM_LoadLargestFileCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

// 2 GiB of 64 KiB text events, their bodies holes of a sparse file: loads at
// the speed of reading (the events, 3 stored, count as the 32768 texts).
const std::string& skippedTextsFile() {
    static const std::string path = [] {
        const std::string p = generated().dir + "/texts.mid";
        if (smf::writeTextEvents(p, kSkippedTexts, 65536) < 0) std::abort();
        return p;
    }();
    return path;
}

void BM_LoadSkippedTextEvents(benchmark::State& state) {
    loadRepeatedly(state, skippedTextsFile(), kSkippedTexts);
}
BENCHMARK(BM_LoadSkippedTextEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
