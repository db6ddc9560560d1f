// The gain stage of an instrument slot and of the master output: a stereo
// pair scaled by a gain that ramps linearly to its target over one block.
// processAudio runs on the rendering thread: it never allocates, never
// waits and never touches a file.
#pragma once

#include "Module.h"

namespace velkor {

class StereoGainModule : public Module {
public:
    StereoGainModule();
    ~StereoGainModule() override;

    void processAudio(float** in, float** out, uint32_t frames, bool accumulate) override;

    // The target gain, reached over the next block.
    void setGain(float gain) { m_targetGain = gain; }
    float getGain() const { return m_targetGain; }
    float currentGain() const { return m_currentGain; }

private:
    float m_currentGain = 0.0f;
    float m_targetGain = 1.0f;
};

} // namespace velkor
