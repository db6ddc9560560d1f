// Loading a MIDI file of about a million events: the time of load plus
// finalize (per event in the counters), and the heap the loaded model holds
// per event. The file is generated once into a temp folder.
#include "MIDIFile.h"
#include "SmfWriter.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kTracks = 4;
constexpr int kPairsPerTrack = 125'000; // note on + note off: 1,000,000 events
constexpr int kDivision = 480;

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

void BM_LoadMillionEvents(benchmark::State& state) {
    const GeneratedFile& file = generated();
    const long rssBefore = maxRssKb();
    size_t heapPerModel = 0;
    for (auto _ : state) {
        const size_t heapBefore = mallinfo2().uordblks;
        velkor::MIDIFile model(file.path);
        if (!model.load()) {
            state.SkipWithError("the generated file did not load");
            return;
        }
        model.finalize();
        heapPerModel = mallinfo2().uordblks - heapBefore;
        benchmark::DoNotOptimize(model.mergedEvents().size());
    }
    const double events = static_cast<double>(file.events);
    state.counters["events"] = events;
    state.counters["ns_per_event"] =
        benchmark::Counter(events, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["heap_bytes_per_event"] = static_cast<double>(heapPerModel) / events;
    state.counters["peak_rss_growth_bytes_per_event"] = static_cast<double>(maxRssKb() - rssBefore) * 1024.0 / events;
}
BENCHMARK(BM_LoadMillionEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
