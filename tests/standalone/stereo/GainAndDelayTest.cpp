// Gain stage ramps and accumulation; the delay line.
#include "DSPInfo.h"
#include "Log.h"
#include "RealtimeProbe.h"
#include "StereoDelayModule.h"
#include "StereoGainModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Two channel buffers with a pointer array for the stage calls. get() refills the pointers on
// every call. After a Pair is assigned from another, the copied array still points into the other
// object's vectors, so only a fresh get() gives this object's own buffers.
struct Pair {
    explicit Pair(size_t frames, float value = 0.0f) : left(frames, value), right(frames, value) {}
    std::vector<float> left, right;
    float* ptr[2] = {};
    float** get() {
        ptr[0] = left.data();
        ptr[1] = right.data();
        return ptr;
    }
};

TEST(StereoGain, NewStageFadesInOverItsFirstBlockThenHolds) {
    velkor::DSPInfo info(48000, 512);
    velkor::StereoGainModule gain;
    // A new stage's current gain starts at 0 while its target, getGain(), is already 1.
    ASSERT_TRUE(gain.init(nullptr, &info));
    EXPECT_EQ(gain.getGain(), 1.0f);

    Pair in(512, 1.0f), out(512);
    gain.processAudio(in.get(), out.get(), 512, false);
    // Frame i is scaled by i/512: 0 for frame 0, 1/512 for frame 1, and 511/512 for the last. The
    // gain reaches 1 only after the block.
    EXPECT_EQ(out.left[0], 0.0f);
    EXPECT_FLOAT_EQ(out.left[1], 1.0f / 512);
    for (size_t i = 0; i < 512; ++i) {
        EXPECT_NEAR(out.left[i], i / 512.0, 1e-5) << i;
        EXPECT_EQ(out.left[i], out.right[i]) << "both channels share the frame's gain at " << i;
    }
    gain.processAudio(in.get(), out.get(), 512, false);
    for (size_t i = 0; i < 512; ++i) EXPECT_NEAR(out.left[i], 1.0, 1e-5) << i;
}

// The ramp as the stage defines it, frame by frame in float, for any gains.
void referenceRamp(float& current, float target, uint32_t block, const Pair& in, Pair& out, bool accumulate) {
    // The step is (target − current) / block, computed in double and rounded to float once. Each
    // frame uses the gain before adding the step. For 0 to 1 over 512 frames, the step is 1/512,
    // which is exact in float.
    const float step = static_cast<float>(static_cast<double>(target - current) * (1.0 / block));
    for (size_t i = 0; i < in.left.size(); ++i) {
        const float l = current * in.left[i];
        const float r = in.right[i] * current;
        out.left[i] = accumulate ? out.left[i] + l : l;
        out.right[i] = accumulate ? out.right[i] + r : r;
        current += step;
    }
}

// A stage whose gain no longer moves (the ramp done, or a step too small
// to change it, as after a block of 480 or 441 frames) runs apart from the
// ramp: bit for bit what the ramp gives, block after block.
TEST(StereoGain, SettledGainGivesTheRampsOwnBits) {
    for (uint32_t frames : {512u, 480u, 441u, 64u}) {
        for (bool accumulate : {false, true}) {
            SCOPED_TRACE(std::to_string(frames) + (accumulate ? " accumulating" : ""));
            velkor::DSPInfo info(48000, frames);
            velkor::StereoGainModule gain;
            gain.init(nullptr, &info);
            float current = 0.0f;
            for (int block = 0; block < 4; ++block) {
                // Blocks 0 and 1 ramp toward 1. The target changes to 0.3 at the start of block 2,
                // so both a ramp in progress and a settled gain are checked.
                if (block == 2) gain.setGain(0.3f);
                const float target = block >= 2 ? 0.3f : 1.0f;
                // out and expected are prefilled with 0.125, so the accumulating runs add onto a
                // known value.
                Pair in(frames), out(frames, 0.125f), expected(frames, 0.125f);
                for (uint32_t i = 0; i < frames; ++i) {
                    // The phase continues from block to block through i + block*frames, so each
                    // block gets new samples.
                    in.left[i] = std::sin(0.01f * static_cast<float>(i + block * frames)) * 1.7f;
                    in.right[i] = std::cos(0.013f * static_cast<float>(i + block * frames));
                }
                gain.processAudio(in.get(), out.get(), frames, accumulate);
                referenceRamp(current, target, frames, in, expected, accumulate);
                // Exact equality: the stage's gain must match the reference bit for bit, not only
                // to within a tolerance.
                ASSERT_EQ(gain.currentGain(), current) << "block " << block;
                for (uint32_t i = 0; i < frames; ++i) {
                    ASSERT_EQ(out.left[i], expected.left[i]) << "block " << block << " frame " << i;
                    ASSERT_EQ(out.right[i], expected.right[i]) << "block " << block << " frame " << i;
                }
            }
        }
    }
}

TEST(StereoGain, AccumulateAddsOtherwiseOverwrites) {
    velkor::DSPInfo info(48000, 64);
    for (bool accumulate : {false, true}) {
        SCOPED_TRACE(accumulate);
        velkor::StereoGainModule gain;
        gain.init(nullptr, &info);
        Pair in(64, 0.5f), out(64, 0.25f);
        // The configured block is 64 frames, so this call ramps all the way to gain 1.
        gain.processAudio(in.get(), out.get(), 64, false); // reach the target
        out = Pair(64, 0.25f);
        in.right.assign(64, -0.5f);
        gain.processAudio(in.get(), out.get(), 64, accumulate);
        for (size_t i = 0; i < 64; ++i) {
            // At gain 1, accumulating gives 0.25 + 0.5 = 0.75 on the left and 0.25 − 0.5 = −0.25
            // on the right. Overwriting gives 0.5 and −0.5.
            EXPECT_NEAR(out.left[i], accumulate ? 0.75 : 0.5, 1e-6);
            EXPECT_NEAR(out.right[i], accumulate ? -0.25 : -0.5, 1e-6);
        }
    }
}

TEST(StereoGain, NewTargetIsApproachedOverTheConfiguredBlock) {
    velkor::DSPInfo info(48000, 512);
    velkor::StereoGainModule gain;
    gain.init(nullptr, &info);
    Pair in(512, 1.0f), out(512);
    gain.processAudio(in.get(), out.get(), 512, false);
    gain.setGain(0.5f);
    EXPECT_EQ(gain.getGain(), 0.5f);
    // Half a block covers half the way: the step is per configured block.
    gain.processAudio(in.get(), out.get(), 256, false);
    // The step is −0.5/512 per frame, so frame 255 is 1 − 255·0.5/512 ≈ 0.751. After 256 frames
    // the gain is 0.75.
    EXPECT_NEAR(out.left[255], 1.0 - 255 * 0.5 / 512, 1e-5);
    EXPECT_NEAR(gain.currentGain(), 0.75, 1e-5);
    // Each call steps a block's share of what remains.
    gain.processAudio(in.get(), out.get(), 256, false);
    // The step is recomputed from the 0.25 still remaining: 0.75 − 256·(0.25/512) = 0.625.
    EXPECT_NEAR(gain.currentGain(), 0.625, 1e-5);
}

TEST(StereoDelay, DelaysBothChannelsAndPassesThroughAtZero) {
    velkor::DSPInfo info(48000, 16);
    velkor::StereoDelayModule delay;
    delay.init(nullptr, &info);
    Pair in(16), out(16, 9.0f);
    for (size_t i = 0; i < 16; ++i) {
        in.left[i] = static_cast<float>(i + 1);
        in.right[i] = -static_cast<float>(i + 1);
    }
    delay.processAudio(in.get(), out.get(), 16, false);
    // With no delay, the input replaces the 9.0 prefill exactly.
    EXPECT_EQ(out.left, in.left);
    EXPECT_EQ(out.right, in.right);

    // Delays of a power of two included: the ring must hold more than the delay.
    for (int32_t frames : {1, 3, 4, 8}) {
        SCOPED_TRACE(frames);
        delay.setDelay(frames);
        // stop() comes after each setDelay. The first frames are expected to be zero, so samples
        // from the earlier block must not come out.
        delay.stop();
        EXPECT_GT(delay.ringSize(), frames);
        delay.processAudio(in.get(), out.get(), 16, false);
        for (int32_t i = 0; i < 16; ++i) {
            const float expected = i < frames ? 0.0f : in.left[i - frames];
            EXPECT_EQ(out.left[i], expected) << i;
            EXPECT_EQ(out.right[i], -expected) << i;
        }
    }
    Pair acc(16, 1.0f);
    delay.setDelay(0);
    delay.processAudio(in.get(), acc.get(), 16, true);
    // With no delay and accumulation, frame 3 is 1 + in.left[3] = 1 + 4 = 5.
    EXPECT_EQ(acc.left[3], 5.0f);
}

TEST(StereoStagesRealtime, GainAndDelayNeverAllocateNorWait) {
    // The probe cannot run under the address sanitizer, so the test is skipped there.
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    velkor::DSPInfo info(48000, 512);
    velkor::StereoGainModule gain;
    gain.init(nullptr, &info);
    velkor::StereoDelayModule delay;
    delay.init(nullptr, &info);
    delay.setDelay(100);
    Pair in(512, 0.5f), out(512);
    velkor::RealtimeThreadScope realtime;
    rtprobe::arm();
    for (int b = 0; b < 8; ++b) {
        // Alternates accumulating and overwriting blocks. The delay then writes back into in, so
        // each pass feeds on the last one.
        gain.processAudio(in.get(), out.get(), 512, b % 2 == 0);
        delay.processAudio(out.get(), in.get(), 512, false);
    }
    // Both counts cover only what happened between arm() and disarm().
    const rtprobe::Counts counts = rtprobe::disarm();
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
}

} // namespace
