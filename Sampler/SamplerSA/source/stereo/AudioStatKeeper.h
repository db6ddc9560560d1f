// The level meter of one output channel: peak, clip flag, a running level
// that follows peaks up and halves every 0.1 s down, and a peak held for a
// second. process runs on the rendering thread (no allocation, no lock, no
// file); readAndReset may run on any other thread and takes no lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace velkor {

class AudioStatKeeper {
public:
    AudioStatKeeper() = default;
    virtual ~AudioStatKeeper() = default;
    AudioStatKeeper(const AudioStatKeeper&) = delete;
    AudioStatKeeper& operator=(const AudioStatKeeper&) = delete;

    // One block of the channel; blockSeconds: the block's duration.
    void process(const float* samples, int32_t frames, double sampleRate, double blockSeconds);

    // The values gathered since the last read, then clears the clip flag,
    // the level maximum and the ready flag. False (nothing written) when no
    // block was measured since the last read.
    bool readAndReset(bool* clip, float* levelMaximum, float* hold, float* peakSample);

    float level() const { return m_level; }
    float hold() const { return m_hold.load(std::memory_order_relaxed); }
    double holdTime() const { return m_holdTime; }

private:
    std::atomic<uint8_t> m_clip{0};
    // Rendering thread only.
    float m_level = 0.0f;
    std::atomic<float> m_levelMaximum{0.0f};
    std::atomic<float> m_hold{0.0f};
    // Rendering thread only.
    double m_holdTime = 0.0;
    std::atomic<uint8_t> m_ready{0};
    std::atomic<float> m_peakSample{0.0f};
    // The decay per block for the block length and rate it was computed for.
    double m_decay = 1.0;
    int32_t m_decayFrames = 0;
    double m_decayRate = 0.0;
};

} // namespace velkor
