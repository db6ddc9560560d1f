// The offline render factor through the engine manager's entry, as the
// standalone program drives it: a dense MIDI file (16 channels, three
// minutes) played into the stand-in engine and recorded to a WAV file at
// 48 kHz and 512 frames. The render is timed from VE_ENGINE_AUDIO_START
// until VE_ENGINE_RECORDING_ISRECORDING reads 0 (polled every millisecond);
// the fixed costs (initialise, instrument add, shut-down) are reported
// apart. One whole session per iteration.
//
// Runs as root: the engine is registered in the system stores of a private
// /opt (a tmpfs in the process's own mount namespace).
#include "../BenchSupport.h"

#include "EngineManager.h"
#include "SmfWriter.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 48000;
constexpr int kChannels = 16;
constexpr int kMinutes = 3;

// Eighth notes at 120 beats a minute, four voices on each of 16 channels.
std::string denseFile() {
    smf::Track track;
    track.tempo(0, 500000).timeSignature(0, 4, 2);
    const int steps = kMinutes * 60 * 2 * 2;
    for (int step = 0; step < steps; ++step) {
        for (int channel = 0; channel < kChannels; ++channel)
            for (int v = 0; v < 4; ++v) track.on(0, channel, 36 + (step * 5 + v * 7 + channel) % 60, 90);
        bool first = true;
        for (int channel = 0; channel < kChannels; ++channel)
            for (int v = 0; v < 4; ++v) {
                track.off(first ? 240 : 0, channel, 36 + (step * 5 + v * 7 + channel) % 60, 0);
                first = false;
            }
    }
    track.endOfTrack(0);
    return smf::file(0, 480, {track});
}

struct Rig {
    testsupport::TempDir files;
    std::string song;
    std::string wav;
    std::string error;

    bool open() {
        song = files.file("dense.mid", denseFile());
        wav = files / "render.wav";
        return true;
    }
};

Rig* g_rig = nullptr;

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int op(int code, void* ptr = nullptr, int i1 = 0, int i2 = 0, int i3 = 0) {
    return engineManagerOpcode(code, ptr, nullptr, i1, i2, i3, 0.0f);
}

void BM_OfflineRenderThroughTheEntry(benchmark::State& state) {
    Rig& rig = *g_rig;
    std::vector<std::string> arguments{"bench_engine_manager"};
    double initMs = 0, addMs = 0, shutdownMs = 0, renderS = 0, audioS = 0;
    int sessions = 0;
    for (auto _ : state) {
        std::filesystem::remove(rig.wav);
        op(VE_ENGINE_APP_ARGUMENTS_SET, &arguments);
        auto t0 = Clock::now();
        op(VE_ENGINE_INITIALIZE);
        initMs += msSince(t0);
        op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, kRate, benchsupport::kBlockFrames);
        op(VE_ENGINE_OFFLINE_SET, nullptr, 1);
        t0 = Clock::now();
        op(VE_ENGINE_INSTRUMENT_ADD);
        addMs += msSince(t0);
        if (op(VE_ENGINE_MIDI_LOAD, rig.song.data()) != 0 ||
            op(VE_ENGINE_RECORDING_FILE_SET, rig.wav.data(), 0, 32, 0) != 0 || op(VE_ENGINE_RECORDING_START) != 0 ||
            op(VE_ENGINE_MIDI_PLAY) != 0) {
            op(VE_ENGINE_SHUTDOWN);
            state.SkipWithError("the back end refused the render's set-up");
            return;
        }

        t0 = Clock::now();
        if (op(VE_ENGINE_AUDIO_START) != 0) {
            op(VE_ENGINE_SHUTDOWN);
            state.SkipWithError("offline audio did not start");
            return;
        }
        int recording = 1;
        while (recording != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            op(VE_ENGINE_RECORDING_ISRECORDING, &recording);
        }
        const double seconds = msSince(t0) / 1000.0;
        state.SetIterationTime(seconds);
        renderS += seconds;
        op(VE_ENGINE_AUDIO_STOP);

        t0 = Clock::now();
        op(VE_ENGINE_SHUTDOWN);
        shutdownMs += msSince(t0);
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(rig.wav, ec);
        audioS += ec || bytes < 44 ? 0.0 : static_cast<double>(bytes - 44) / (8.0 * kRate);
        ++sessions;
    }
    if (sessions == 0) return;
    state.counters["audio_s"] = audioS / sessions;
    state.counters["render_s"] = renderS / sessions;
    state.counters["render_factor"] = renderS > 0 ? audioS / renderS : 0.0;
    state.counters["initialize_ms"] = initMs / sessions;
    state.counters["instrument_add_ms"] = addMs / sessions;
    state.counters["shutdown_ms"] = shutdownMs / sessions;
}
BENCHMARK(BM_OfflineRenderThroughTheEntry)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return benchsupport::runWithRig(argc, argv, "bench_engine_manager", g_rig); }
