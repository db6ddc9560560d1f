// Level meter. process is rendering-thread code: no allocation, no lock, no
// file.
#include "AudioStatKeeper.h"

#include <cmath>

namespace velkor {

void AudioStatKeeper::process(const float* samples, int32_t frames, double sampleRate, double blockSeconds) {
    // Halves every 0.1 s worth of blocks.
    const double decay = frames > 0 && sampleRate > 0.0 ? std::pow(0.5, 1.0 / ((sampleRate / frames) * 0.1)) : 1.0;

    float peak = 0.0f;
    float peakSample = 0.0f;
    if (samples) {
        for (int32_t i = 0; i < frames; ++i) {
            const float magnitude = std::fabs(samples[i]);
            if (magnitude > peak) {
                peak = magnitude;
                peakSample = samples[i];
            }
        }
    }
    m_peakSample.store(peakSample, std::memory_order_relaxed);
    if (peak > 1.0001f) m_clip.store(1, std::memory_order_relaxed);

    m_level = peak > m_level ? peak : m_level * static_cast<float>(decay);
    if (m_level > m_levelMaximum.load(std::memory_order_relaxed))
        m_levelMaximum.store(m_level, std::memory_order_relaxed);

    if (peak > m_hold.load(std::memory_order_relaxed)) {
        m_hold.store(peak, std::memory_order_relaxed);
        m_holdTime = 0.0;
    }
    m_holdTime += blockSeconds;
    if (m_holdTime >= 1.0) m_hold.store(0.0f, std::memory_order_relaxed);

    m_ready.store(1, std::memory_order_release);
}

bool AudioStatKeeper::readAndReset(bool* clip, float* levelMaximum, float* hold, float* peakSample) {
    if (!m_ready.load(std::memory_order_acquire)) return false;
    if (clip) *clip = m_clip.load(std::memory_order_relaxed) != 0;
    if (levelMaximum) *levelMaximum = m_levelMaximum.load(std::memory_order_relaxed);
    if (hold) *hold = m_hold.load(std::memory_order_relaxed);
    if (peakSample) *peakSample = m_peakSample.load(std::memory_order_relaxed);
    m_clip.store(0, std::memory_order_relaxed);
    m_levelMaximum.store(0.0f, std::memory_order_relaxed);
    m_ready.store(0, std::memory_order_release);
    return true;
}

} // namespace velkor
