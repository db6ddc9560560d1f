// Pa_OpenStream and Pa_CloseStream of the test executable; see the header.
// The watched callback runs on PortAudio's callback thread: it waits only
// while a test holds it, and never allocates.
#include "StreamCloseFailure.h"

#include "Threads.h"

#include <dlfcn.h>

#include <atomic>

namespace {

struct Watch {
    std::atomic<bool> armed{false};
    PaStreamCallback* callback = nullptr;
    int channels = 0;
    bool nonInterleaved = false;
    std::atomic<bool> held{false};
    std::atomic<bool> late{false};
    std::atomic<int> inFlight{0};
    std::atomic<uint64_t> lateCalls{0};
    std::atomic<uint64_t> silentAborts{0};
};

Watch g_watch;
std::atomic<bool> g_refuse{false};
std::atomic<int> g_leftInside{0};
std::atomic<PaStream*> g_refused{nullptr};

template <class F> F next(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_NEXT, name)); }

// Bounds a hold a test never ends: it fails on what it sees.
constexpr int kHoldLimitMs = 60000;

bool silent(const void* output, unsigned long frames) {
    if (!output) return true;
    const auto allZero = [](const float* samples, unsigned long count) {
        for (unsigned long i = 0; i < count; ++i)
            if (samples[i] != 0.0f) return false;
        return true;
    };
    if (!g_watch.nonInterleaved)
        return allZero(static_cast<const float*>(output), frames * static_cast<unsigned long>(g_watch.channels));
    for (int c = 0; c < g_watch.channels; ++c)
        if (!allZero(static_cast<const float* const*>(output)[c], frames)) return false;
    return true;
}

int watchedCallback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* timeInfo,
                    PaStreamCallbackFlags flags, void* userData) {
    // Counted in flight before the hold is read, so that a refused close
    // sees every callback that passed it.
    for (;;) {
        g_watch.inFlight.fetch_add(1);
        if (!g_watch.held.load()) break;
        g_watch.inFlight.fetch_sub(1);
        (void)testsupport::eventually([] { return !g_watch.held.load(); }, kHoldLimitMs);
    }
    const bool late = g_watch.late.load();
    const int result = g_watch.callback(input, output, frames, timeInfo, flags, userData);
    if (late) {
        g_watch.lateCalls.fetch_add(1);
        if (result == paAbort && silent(output, frames)) g_watch.silentAborts.fetch_add(1);
    }
    g_watch.inFlight.fetch_sub(1);
    return result;
}

} // namespace

namespace closefailure {
void watchNextStream() { g_watch.armed = true; }
void refuseCloses(bool on, int leftInside) {
    g_leftInside = leftInside;
    g_refuse = on;
}
PaStream* refusedStream() { return g_refused.load(); }
void releaseCallbacks() {
    g_watch.late = true;
    g_watch.held = false;
}
LateCallbacks lateCallbacks() { return {g_watch.lateCalls.load(), g_watch.silentAborts.load()}; }
} // namespace closefailure

extern "C" PaError Pa_OpenStream(PaStream** stream, const PaStreamParameters* input, const PaStreamParameters* output,
                                 double sampleRate, unsigned long framesPerBuffer, PaStreamFlags streamFlags,
                                 PaStreamCallback* callback, void* userData) {
    using Open = PaError (*)(PaStream**, const PaStreamParameters*, const PaStreamParameters*, double, unsigned long,
                             PaStreamFlags, PaStreamCallback*, void*);
    static const Open real = next<Open>("Pa_OpenStream");
    if (!callback || !g_watch.armed.exchange(false))
        return real(stream, input, output, sampleRate, framesPerBuffer, streamFlags, callback, userData);
    g_watch.callback = callback;
    g_watch.channels = output ? output->channelCount : 0;
    g_watch.nonInterleaved = output && (output->sampleFormat & paNonInterleaved);
    return real(stream, input, output, sampleRate, framesPerBuffer, streamFlags, &watchedCallback, userData);
}

extern "C" PaError Pa_CloseStream(PaStream* stream) {
    using Close = PaError (*)(PaStream*);
    static const Close real = next<Close>("Pa_CloseStream");
    if (!g_refuse.load()) return real(stream);
    // No callback of the watched stream runs from here until the test lets them.
    g_watch.held = true;
    (void)testsupport::eventually([] { return g_watch.inFlight.load() <= g_leftInside.load(); }, kHoldLimitMs);
    g_refused = stream;
    return paInternalError;
}
