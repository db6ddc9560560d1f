/*
 * Builds the audio settings from a requested rate and block size, falling back to defaults for
 * unsupported values. From the chosen pair it precomputes the derived periods and a quarter-sine
 * fade table. The static helpers expose the fixed rate list the constructor checks against.
 */
#include "DSPInfo.h"

#include <cmath>
#include <numbers>

namespace velkor {

namespace {
constexpr uint32_t kSupportedRates[] = {22050, 44100, 48000, 64000, 88200, 96000, 192000};
// 6 ms, as the single-precision constant it has always been.
constexpr double kFadeSeconds = static_cast<double>(0.006f);
} // namespace

bool DSPInfo::isSupportedSampleRate(uint32_t sampleRate) {
    for (uint32_t rate : kSupportedRates)
        if (rate == sampleRate) return true;
    return false;
}

void DSPInfo::getSupportedSampleRates(std::vector<int>& rates) {
    for (uint32_t rate : kSupportedRates) rates.push_back(static_cast<int>(rate));
}

DSPInfo::DSPInfo(uint32_t sampleRate, uint32_t blockSize) {
    const uint32_t rate = isSupportedSampleRate(sampleRate) ? sampleRate : kDefaultSampleRate;
    // A block size of 0 would make the reciprocal infinite.
    const uint32_t block = blockSize >= kMinBlockSize && blockSize <= kMaxBlockSize ? blockSize : kDefaultBlockSize;

    m_sampleRate = rate;
    m_sampleRateInt = rate;
    m_samplePeriod = 1.0 / m_sampleRate;
    m_blockSize = block;
    m_blockDuration = block * m_samplePeriod;
    m_blockReciprocal = static_cast<double>(1.0f / static_cast<float>(block));
    m_nyquist = m_sampleRate / 2.0;
    m_framePeriodRatio = (1000.0 / 60.0) * m_samplePeriod;

    // At 48000 Hz this is 48000 × 0.006000000052 ≈ 288.0000025, truncated to 288 entries with step
    // 1/288. The lowest rate, 22050, still gives 132 entries, so the step never divides by zero.
    m_fadeLength = static_cast<uint32_t>(m_sampleRate * kFadeSeconds);
    m_fadeTable = std::make_unique<double[]>(m_fadeLength);
    const double step = 1.0 / m_fadeLength;
    for (uint32_t i = 0; i < m_fadeLength; ++i) m_fadeTable[i] = std::sin(i * step * (std::numbers::pi / 2.0));
}

DSPInfo::~DSPInfo() = default;

} // namespace velkor
