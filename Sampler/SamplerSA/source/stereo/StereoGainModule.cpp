// Gain stage. Rendering thread only in processAudio: no allocation, no
// lock, no file.
#include "StereoGainModule.h"

#include "DSPInfo.h"

namespace velkor {

StereoGainModule::StereoGainModule() : Module(2, 2) {}

StereoGainModule::~StereoGainModule() = default;

namespace {

// Separate loops without a carried gain, so the compiler vectorizes them.
void applyConstant(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames, float gain,
                   bool accumulate) {
    if (accumulate) {
        for (uint32_t i = 0; i < frames; ++i) outL[i] += gain * inL[i];
        for (uint32_t i = 0; i < frames; ++i) outR[i] += inR[i] * gain;
    } else {
        for (uint32_t i = 0; i < frames; ++i) outL[i] = gain * inL[i];
        for (uint32_t i = 0; i < frames; ++i) outR[i] = inR[i] * gain;
    }
}

} // namespace

void StereoGainModule::processAudio(float** in, float** out, uint32_t frames, bool accumulate) {
    if (!in || !out || !in[0] || !in[1] || !out[0] || !out[1]) return;
    // The ramp spans the configured block, whatever this call's length.
    const double reciprocal =
        m_dspInfo ? m_dspInfo->blockReciprocal() : (frames ? 1.0 / static_cast<double>(frames) : 0.0);
    const float step = static_cast<float>(static_cast<double>(m_targetGain - m_currentGain) * reciprocal);
    float gain = m_currentGain;
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    if (gain + step == gain) {
        // No ramp (or one too small to move the gain): every frame gets the
        // same gain, as the ramp loop would give it.
        applyConstant(inL, inR, outL, outR, frames, gain, accumulate);
        return;
    }
    if (accumulate) {
        for (uint32_t i = 0; i < frames; ++i) {
            outL[i] += gain * inL[i];
            outR[i] += inR[i] * gain;
            gain += step;
        }
    } else {
        for (uint32_t i = 0; i < frames; ++i) {
            outL[i] = gain * inL[i];
            outR[i] = inR[i] * gain;
            gain += step;
        }
    }
    m_currentGain = gain;
}

} // namespace velkor
