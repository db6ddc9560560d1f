// The user data of an audio device's PortAudio stream: the device while
// the two are linked. A stream that cannot be closed (its server died, its
// close failed) is unlinked and left open with its link, so that a late
// callback renders silence instead of reaching a device that is gone. The
// callbacks run on PortAudio's callback thread: they never allocate, wait
// or log.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <cstring>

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

    static void streamFinished(void* userData) {
        static_cast<StreamLink*>(userData)->finished.store(true, std::memory_order_release);
    }

    std::atomic<AudioDevice*> device;
    const int32_t channels;
    std::atomic<bool> finished{false};
};

} // namespace velkor
