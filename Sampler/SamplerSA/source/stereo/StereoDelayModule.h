// A stereo delay line over a power-of-two ring. processAudio runs on the
// rendering thread (no allocation, no lock, no file); setDelay, initialize
// and stop only while no block runs.
#pragma once

#include "Module.h"

namespace velkor {

class StereoDelayModule : public Module {
public:
    // Largest ring, in frames.
    static constexpr int32_t kMaxRingSize = 1 << 20;

    StereoDelayModule();
    ~StereoDelayModule() override;

    void initialize() override;
    void start() override {}
    // Clears the ring.
    void stop() override;
    void processAudio(float** in, float** out, uint32_t frames, bool accumulate) override;

    // Frames; the ring grows when it cannot hold the delay.
    void setDelay(int32_t frames);
    int32_t getDelay() const { return m_delay; }
    int32_t ringSize() const { return m_ringSize; }

private:
    // A zeroed ring holding more than the delay (none past kMaxRingSize).
    void rebuild();
    static int32_t sizeFor(int32_t delay);

    int32_t m_delay = 0;
    int32_t m_writeIndex = 0;
    int32_t m_mask = 0;
    int32_t m_ringSize = 0;
    float** m_ring = nullptr;
};

} // namespace velkor
