/*
 * Checks that DSPInfo derives its timing values and a quarter-sine fade table from a requested
 * sample rate and block size, falling back to 44100 Hz for an unsupported rate and to 512 frames
 * for a block size outside 16 to 8192. Each test builds a DSPInfo directly and compares every
 * accessor with values the test computes itself; the supported-rate list and the offline flag are
 * checked on their own.
 */
#include "DSPInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using velkor::DSPInfo;

namespace {

// requestedRate is what the constructor gets; rate and fadeLength are what DSPInfo must end up
// with, e.g. 88200 Hz × 6 ms = 529.2 gives 529 entries.
struct RateCase {
    uint32_t requestedRate;
    uint32_t blockSize;
    uint32_t rate;
    uint32_t fadeLength;
};

// Every supported rate with its 6 ms table length, and rates that fall back.
const RateCase kRateCases[] = {
    {22050, 512, 22050, 132},  {44100, 512, 44100, 264},   {48000, 512, 48000, 288},
    {64000, 512, 64000, 384},  {88200, 512, 88200, 529},   {96000, 512, 96000, 576},
    {192000, 512, 192000, 1152}, {50000, 256, 44100, 264}, {0, 128, 44100, 264},
    {44101, 64, 44100, 264},   {4294967295u, 1024, 44100, 264},
};

} // namespace

TEST(DSPInfo, DerivesEveryValueFromRateAndBlockSize) {
    for (const RateCase& c : kRateCases) {
        SCOPED_TRACE(::testing::Message() << c.requestedRate << " Hz, " << c.blockSize << " frames");
        DSPInfo info(c.requestedRate, c.blockSize);
        EXPECT_EQ(info.sampleRate(), static_cast<double>(c.rate));
        EXPECT_EQ(info.sampleRateInt(), c.rate);
        EXPECT_DOUBLE_EQ(info.samplePeriod(), 1.0 / c.rate);
        EXPECT_EQ(info.blockSize(), c.blockSize);
        EXPECT_DOUBLE_EQ(info.blockDuration(), c.blockSize / static_cast<double>(c.rate));
        // The reciprocal is computed in float and widened, so it is compared exactly with the
        // float result, not with 1.0 / blockSize.
        EXPECT_EQ(info.blockReciprocal(), static_cast<double>(1.0f / static_cast<float>(c.blockSize)));
        EXPECT_DOUBLE_EQ(info.nyquist(), c.rate / 2.0);
        EXPECT_DOUBLE_EQ(info.framePeriodRatio(), (1000.0 / 60.0) / c.rate);
        EXPECT_FALSE(info.isOffline());

        const uint32_t n = info.fadeLength();
        ASSERT_EQ(n, c.fadeLength);
        ASSERT_NE(info.fadeTable(), nullptr);
        // The table starts at 0 and rises strictly, entry i being sin(i / n × π/2), so the last
        // entry stays below 1.
        EXPECT_EQ(info.fadeTable()[0], 0.0);
        const double last = info.fadeTable()[n - 1];
        EXPECT_DOUBLE_EQ(last, std::sin((n - 1) * (1.0 / n) * std::numbers::pi / 2.0));
        EXPECT_LT(last, 1.0);
        for (uint32_t i = 1; i < n; ++i) ASSERT_GT(info.fadeTable()[i], info.fadeTable()[i - 1]) << i;
    }
}

TEST(DSPInfo, FadeTableAt48kHzIsAQuarterSine) {
    DSPInfo info(48000, 512);
    ASSERT_EQ(info.fadeLength(), 288u);
    EXPECT_EQ(info.fadeTable()[0], 0.0);
    // Index 144 is half of 288, so its entry is sin(π/4).
    EXPECT_DOUBLE_EQ(info.fadeTable()[144], std::sin(0.5 * std::numbers::pi / 2.0));
    EXPECT_DOUBLE_EQ(info.fadeTable()[287], std::sin(287.0 / 288.0 * std::numbers::pi / 2.0));
}

// A block size the rendering could not use (0 made the reciprocal infinite)
// becomes the default, as an unknown rate does.
TEST(DSPInfo, BlockSizeOutsideTheUsableRangeBecomesTheDefault) {
    const struct {
        uint32_t requested;
        uint32_t stored;
    } cases[] = {{0, 512}, {1, 512}, {15, 512}, {16, 16}, {17, 17}, {8192, 8192}, {8193, 512}, {4294967295u, 512}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        DSPInfo info(22050, c.requested);
        // Sizes 16 through 8192 are kept and the rest here become 512; the duration follows the
        // stored size, not the requested one.
        EXPECT_EQ(info.blockSize(), c.stored);
        EXPECT_TRUE(std::isfinite(info.blockReciprocal()));
        EXPECT_EQ(info.blockReciprocal(), static_cast<double>(1.0f / static_cast<float>(c.stored)));
        EXPECT_DOUBLE_EQ(info.blockDuration(), c.stored / 22050.0);
    }
}

TEST(DSPInfo, SupportedRatesAreAppendedInOrder) {
    std::vector<int> rates{7};
    // Rates are appended after what the vector already holds, so the leading 7 stays.
    DSPInfo::getSupportedSampleRates(rates);
    EXPECT_EQ(rates, (std::vector<int>{7, 22050, 44100, 48000, 64000, 88200, 96000, 192000}));
}

TEST(DSPInfo, OfflineFlagIsWritable) {
    DSPInfo info(48000, 256);
    info.setOffline(true);
    EXPECT_TRUE(info.isOffline());
    info.setOffline(false);
    EXPECT_FALSE(info.isOffline());
}
