// The audio settings every module reads: rate, block size and the values
// derived from them, all computed once by the constructor. Read without
// locks by the rendering threads; replaced as a whole only while no audio
// runs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace velkor {

class DSPInfo {
public:
    // A rate outside the supported list becomes 44100; a block size outside
    // kMinBlockSize..kMaxBlockSize becomes kDefaultBlockSize.
    DSPInfo(uint32_t sampleRate, uint32_t blockSize);
    virtual ~DSPInfo();
    DSPInfo(const DSPInfo&) = delete;
    DSPInfo& operator=(const DSPInfo&) = delete;

    static constexpr uint32_t kDefaultSampleRate = 44100;
    static constexpr uint32_t kDefaultBlockSize = 512;
    static constexpr uint32_t kMinBlockSize = 16;
    static constexpr uint32_t kMaxBlockSize = 8192;

    // Appends the supported rates, lowest first.
    static void getSupportedSampleRates(std::vector<int>& rates);
    static bool isSupportedSampleRate(uint32_t sampleRate);

    double sampleRate() const { return m_sampleRate; }
    uint32_t sampleRateInt() const { return m_sampleRateInt; }
    double samplePeriod() const { return m_samplePeriod; }
    uint32_t blockSize() const { return m_blockSize; }
    // Seconds.
    double blockDuration() const { return m_blockDuration; }
    // 1 / block size, in single precision.
    double blockReciprocal() const { return m_blockReciprocal; }
    double nyquist() const { return m_nyquist; }
    // (1000 / 60) / rate.
    double framePeriodRatio() const { return m_framePeriodRatio; }
    // A quarter-sine ramp over 6 ms: entry i = sin(i / N * pi / 2), from 0
    // up to one step short of 1.
    uint32_t fadeLength() const { return m_fadeLength; }
    const double* fadeTable() const { return m_fadeTable.get(); }

    bool isOffline() const { return m_offline != 0; }
    void setOffline(bool offline) { m_offline = offline ? 1 : 0; }

private:
    double m_sampleRate;
    uint32_t m_sampleRateInt;
    double m_samplePeriod;
    uint32_t m_blockSize;
    double m_blockDuration;
    double m_blockReciprocal;
    double m_nyquist;
    double m_framePeriodRatio;
    uint32_t m_fadeLength;
    std::unique_ptr<double[]> m_fadeTable;
    uint8_t m_offline = 0;
};

} // namespace velkor
