// The user data of an audio device's PortAudio stream: the device while
// the two are linked. A stream that cannot be closed (its server died, its
// close failed) is unlinked and left open with its link, so that a late
// callback renders silence instead of reaching a device that is gone. A
// callback marks the link while it is inside; whoever unlinks the device
// waits for that mark to clear (sleeping between looks: the callback never
// wakes anyone) before the device may go. The callbacks run on PortAudio's
// callback thread: they never allocate, wait or log.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "PlatformTools.h"

namespace velkor {

class AudioDevice;

struct StreamLink {
    StreamLink(AudioDevice* linked, int32_t outputChannels) : device(linked), channels(outputChannels) {}

    // Silence on every output channel; the stream is asked to end.
    int silence(void* output, unsigned long frames) const {
        if (auto** out = static_cast<float**>(output))
            for (int32_t c = 0; c < channels; ++c)
                if (out[c]) std::memset(out[c], 0, frames * sizeof(float));
        return paAbort;
    }

    // Callback thread: the linked device with the link marked as entered,
    // or null (unmarked) once unlinked. Every non-null result is followed
    // by leave().
    AudioDevice* enter() {
        inside.store(true, std::memory_order_seq_cst);
        AudioDevice* linked = device.load(std::memory_order_seq_cst);
        if (!linked) inside.store(false, std::memory_order_release);
        return linked;
    }
    void leave() { inside.store(false, std::memory_order_release); }

    // Unlinks the device and waits up to boundMs for a callback still inside
    // it; false when one outlived the bound (the device must then stay).
    // Never on the callback thread.
    bool unlink(uint32_t boundMs) {
        device.store(nullptr, std::memory_order_seq_cst);
        return waitUntil([this] { return !inside.load(std::memory_order_seq_cst); }, static_cast<int>(boundMs));
    }

    static void streamFinished(void* userData) {
        static_cast<StreamLink*>(userData)->finished.store(true, std::memory_order_release);
    }

    std::atomic<AudioDevice*> device;
    const int32_t channels;
    std::atomic<bool> finished{false};
    // Set while a callback runs inside the linked device.
    std::atomic<bool> inside{false};
};

} // namespace velkor
