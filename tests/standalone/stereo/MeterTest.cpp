// Level meters: peak, clip, decaying level, held peak and the read-out.
#include "AudioStatKeeper.h"
#include "Log.h"
#include "RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 48000;
// 480 / 48000 = 0.01 s per block, so ten blocks make one tenth of a second.
constexpr int32_t kFrames = 480; // 100 blocks per second
constexpr double kBlockSeconds = kFrames / kRate;

TEST(AudioStatKeeper, ClippingBlockThenDecayByHalfEveryTenthSecond) {
    velkor::AudioStatKeeper meter;
    std::vector<float> loud(kFrames, -1.5f), silent(kFrames, 0.0f);
    meter.process(loud.data(), kFrames, kRate, kBlockSeconds);
    bool clip = false;
    float maximum = 0, hold = 0, peak = 0;
    ASSERT_TRUE(meter.readAndReset(&clip, &maximum, &hold, &peak));
    EXPECT_TRUE(clip);
    // maximum and hold are magnitudes (1.5), while peak keeps the sample's sign (−1.5).
    EXPECT_EQ(maximum, 1.5f);
    EXPECT_EQ(hold, 1.5f);
    EXPECT_EQ(peak, -1.5f);
    EXPECT_EQ(meter.level(), 1.5f);

    for (int b = 0; b < 10; ++b) meter.process(silent.data(), kFrames, kRate, kBlockSeconds);
    // Halving every 0.1 s: 10 silent blocks are 0.1 s, giving 0.75, and 20 blocks give 0.375.
    EXPECT_NEAR(meter.level(), 0.75, 1e-5);
    for (int b = 0; b < 10; ++b) meter.process(silent.data(), kFrames, kRate, kBlockSeconds);
    EXPECT_NEAR(meter.level(), 0.375, 1e-5);
    ASSERT_TRUE(meter.readAndReset(&clip, &maximum, &hold, &peak));
    EXPECT_FALSE(clip) << "cleared by the previous read";
    // The highest level since the last read is the one after the first silent block: 1.5 decayed
    // over 0.01 s, which is 1.5·0.5^0.1.
    EXPECT_NEAR(maximum, 1.5 * std::pow(0.5, 0.1), 1e-5) << "the highest level since the read";
    EXPECT_EQ(peak, 0.0f);
}

TEST(AudioStatKeeper, ReadWithoutNewBlockWritesNothing) {
    velkor::AudioStatKeeper meter;
    bool clip = true;
    float maximum = 7, hold = 7, peak = 7;
    // false when no block has been measured since the last read, and the outputs keep their
    // prefilled 7s.
    EXPECT_FALSE(meter.readAndReset(&clip, &maximum, &hold, &peak)) << "nothing measured yet";
    std::vector<float> block(kFrames, 0.25f);
    meter.process(block.data(), kFrames, kRate, kBlockSeconds);
    EXPECT_TRUE(meter.readAndReset(&clip, &maximum, &hold, &peak));
    clip = true;
    maximum = hold = peak = 7;
    EXPECT_FALSE(meter.readAndReset(&clip, &maximum, &hold, &peak));
    EXPECT_TRUE(clip);
    EXPECT_EQ(maximum, 7.0f);
    EXPECT_EQ(hold, 7.0f);
    EXPECT_EQ(peak, 7.0f);
}

// 41 small samples with some set apart.
std::vector<float> longBlock(std::initializer_list<std::pair<int, float>> set) {
    std::vector<float> samples(41);
    // Background samples alternate in sign with a magnitude of 0.01·(i % 7), at most 0.06. Any
    // value set to 0.3 or more is therefore the peak.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 ? -0.01f : 0.01f) * static_cast<float>(i % 7);
    for (const auto& [at, value] : set) samples[static_cast<size_t>(at)] = value;
    return samples;
}

TEST(AudioStatKeeper, PeakSampleAndClipThreshold) {
    struct Case {
        std::vector<float> samples;
        float peakSample;
        bool clip;
    };
    const Case cases[] = {
        {{0.5f, -0.5f}, 0.5f, false},      // first of equal magnitudes wins
        {{-0.25f, 0.5f, -0.75f}, -0.75f, false},
        {{1.0001f, 0.0f}, 1.0001f, false}, // the threshold itself does not clip
        {{0.0f, -1.0002f}, -1.0002f, true},
        {{}, 0.0f, false},
        // A NaN is never the peak; infinities are.
        {{NAN, 0.5f}, 0.5f, false},
        {{0.25f, -NAN, -0.75f, NAN}, -0.75f, false},
        {{0.5f, -INFINITY, 3.0f}, -INFINITY, true},
        {{1e-40f, -2e-40f, 2e-40f}, -2e-40f, false},
        {{-0.0f, 0.0f}, 0.0f, false},
        // Ties past the first few samples: the earliest still wins.
        {longBlock({{17, -0.9f}, {18, 0.9f}, {40, -0.9f}}), -0.9f, false},
        {longBlock({{2, 0.3f}, {36, 0.6f}, {38, -0.6f}}), 0.6f, false},
    };
    for (const Case& c : cases) {
        velkor::AudioStatKeeper meter;
        meter.process(c.samples.data(), static_cast<int32_t>(c.samples.size()), kRate, kBlockSeconds);
        bool clip = false;
        float maximum = 0, hold = 0, peak = 9;
        ASSERT_TRUE(meter.readAndReset(&clip, &maximum, &hold, &peak));
        EXPECT_EQ(peak, c.peakSample);
        EXPECT_EQ(clip, c.clip);
    }
}

TEST(AudioStatKeeper, HeldPeakDropsAfterOneSecond) {
    velkor::AudioStatKeeper meter;
    std::vector<float> loud(kFrames, 0.8f), soft(kFrames, 0.1f);
    meter.process(loud.data(), kFrames, kRate, kBlockSeconds);
    // The loud block plus 98 soft blocks make 99 blocks of 0.01 s, which is 0.99 s, still under
    // one second.
    for (int b = 1; b < 99; ++b) meter.process(soft.data(), kFrames, kRate, kBlockSeconds);
    EXPECT_EQ(meter.hold(), 0.8f);
    // 0.99 + 0.05 = 1.04 s since the loud block, so the held 0.8 is dropped to 0.
    meter.process(soft.data(), kFrames, kRate, 0.05); // reaches one second
    EXPECT_EQ(meter.hold(), 0.0f);
    meter.process(soft.data(), kFrames, kRate, kBlockSeconds);
    EXPECT_EQ(meter.hold(), 0.1f) << "the next block's peak sets it again";
}

TEST(AudioStatKeeper, ProcessNeverAllocatesNorWaits) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    velkor::AudioStatKeeper meter;
    // Every sample is 1.5, so each block clips: the clipping path is also checked for allocations
    // and blocking locks.
    std::vector<float> block(kFrames, 1.5f);
    velkor::RealtimeThreadScope realtime;
    rtprobe::arm();
    for (int b = 0; b < 50; ++b) meter.process(block.data(), kFrames, kRate, kBlockSeconds);
    const rtprobe::Counts counts = rtprobe::disarm();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
}

} // namespace
