// Level meter. process is rendering-thread code: no allocation, no lock, no
// file.
#include "AudioStatKeeper.h"

#include <cmath>
#include <cstring>

namespace velkor {

namespace {

constexpr uint32_t kMagnitudeMask = 0x7FFFFFFFu;
constexpr uint32_t kInfinityBits = 0x7F800000u;

inline uint32_t magnitudeBits(const float* sample) {
    uint32_t bits;
    std::memcpy(&bits, sample, sizeof bits);
    return bits & kMagnitudeMask;
}

// The largest |sample| of the block and the first sample that has it, with
// its sign. For numbers the order of the magnitudes is the order of their
// bits without the sign, so both passes are integer reductions the
// compiler vectorizes; a block holding a NaN takes the float loop, which
// never picks a NaN.
void findPeak(const float* samples, int32_t frames, float* peak, float* peakSample) {
    *peak = 0.0f;
    *peakSample = 0.0f;
    if (!samples || frames <= 0) return;
    const auto n = static_cast<size_t>(frames);
    uint32_t largest = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t bits = magnitudeBits(samples + i);
        largest = bits > largest ? bits : largest;
    }
    if (largest > kInfinityBits) {
        for (size_t i = 0; i < n; ++i) {
            const float magnitude = std::fabs(samples[i]);
            if (magnitude > *peak) {
                *peak = magnitude;
                *peakSample = samples[i];
            }
        }
        return;
    }
    if (largest == 0) return;
    // 32-bit indices: a 32-bit minimum vectorizes where a 64-bit one does not.
    int32_t first = frames;
    for (int32_t i = 0; i < frames; ++i) {
        const int32_t candidate = magnitudeBits(samples + i) == largest ? i : frames;
        first = candidate < first ? candidate : first;
    }
    *peakSample = samples[first];
    *peak = std::fabs(*peakSample);
}

} // namespace

void AudioStatKeeper::process(const float* samples, int32_t frames, double sampleRate, double blockSeconds) {
    // Halves every 0.1 s worth of blocks; kept while the block stays the same.
    if (frames != m_decayFrames || sampleRate != m_decayRate) {
        m_decay = frames > 0 && sampleRate > 0.0 ? std::pow(0.5, 1.0 / ((sampleRate / frames) * 0.1)) : 1.0;
        m_decayFrames = frames;
        m_decayRate = sampleRate;
    }
    const double decay = m_decay;

    float peak = 0.0f;
    float peakSample = 0.0f;
    findPeak(samples, frames, &peak, &peakSample);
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
