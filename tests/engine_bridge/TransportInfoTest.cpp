#include "TransportInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace velkor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kMaxSamples = std::numeric_limits<int32_t>::max();

// 120 bpm, 4/4, 48000 Hz, 480-frame blocks (0.02 quarters), playing at
// quarter 1 of the bar at 0, loop 0..8 active.
TransportInfo playingRecord() {
    TransportInfo t;
    t.initialise();
    t.playing = 1;
    t.ppqPosition = 1.0;
    t.barStartPpq = 0.0;
    t.loopStartPpq = 0.0;
    t.loopEndPpq = 8.0;
    t.loopActive = 1;
    EXPECT_TRUE(t.update(480, nullptr, nullptr, true, 48000.0));
    return t;
}

// The per-block fields written by update after validation.
std::string perBlockBytes(const TransportInfo& t) {
    const auto* bytes = reinterpret_cast<const char*>(&t);
    return std::string(bytes + 88, 2) + std::string(bytes + 92, 4) + std::string(bytes + 104, 8);
}

// Step-by-step reference for ordinary values: walk the bar length until the
// remainder lies within one bar.
int32_t walkedSamplesToNextBar(double tempo, double position, double barStart, int32_t numerator,
                               int32_t denominator, double sampleRate) {
    const double beatsPerSecond = tempo / 60.0;
    const double length = numerator * 4.0 / denominator;
    double r = 0.0;
    if (barStart != position) {
        r = barStart + length - position;
        while (r < 0) r += length;
        while (r > length) r -= length;
    }
    const double samples = std::trunc(r * sampleRate / beatsPerSecond);
    return samples < 0 ? 0 : int32_t(samples);
}

TEST(TransportInfo, InitialStateOfTheShells) {
    TransportInfo dirty;
    std::memset(static_cast<void*>(&dirty), 0x5A, sizeof(dirty));
    dirty.initialise();

    TransportInfo expected;
    expected.tempo = 120.0;
    expected.numerator = 4;
    expected.denominator = 4;
    expected.sampleRate = 44100.0;
    expected.blockSize = 256;
    expected.barLength = 4.0;
    expected.blockLengthPpq = 120.0 * (1.0 / 60.0) / 44100.0 * 256;
    expected.barInBlock = 1;
    EXPECT_EQ(std::memcmp(&dirty, &expected, sizeof(TransportInfo)), 0);
    EXPECT_EQ(dirty.nextBarSamples, 0);
}

struct ValidateCase {
    const char* name;
    std::function<void(TransportInfo&)> change;
    double rate;
    int32_t code;
    uint8_t loopActiveAfter;
};

TEST(TransportInfo, ValidationRules) {
    const ValidateCase cases[] = {
        {"stopped with nonsense", [](TransportInfo& t) { t.playing = 0; t.tempo = 0; t.denominator = 0; t.barStartPpq = 9; }, 0.0, 0, 1},
        {"zero rate", [](TransportInfo&) {}, 0.0, TRANSPORT_BAD_SAMPLE_RATE, 1},
        {"negative rate", [](TransportInfo&) {}, -48000.0, TRANSPORT_BAD_SAMPLE_RATE, 1},
        {"rate before tempo", [](TransportInfo& t) { t.tempo = 0; }, 0.0, TRANSPORT_BAD_SAMPLE_RATE, 1},
        {"zero tempo", [](TransportInfo& t) { t.tempo = 0; }, 48000.0, TRANSPORT_BAD_TEMPO, 1},
        {"negative tempo", [](TransportInfo& t) { t.tempo = -1; }, 48000.0, TRANSPORT_BAD_TEMPO, 1},
        {"zero numerator", [](TransportInfo& t) { t.numerator = 0; }, 48000.0, TRANSPORT_BAD_NUMERATOR, 1},
        {"negative numerator", [](TransportInfo& t) { t.numerator = -3; }, 48000.0, TRANSPORT_BAD_NUMERATOR, 1},
        {"zero denominator", [](TransportInfo& t) { t.denominator = 0; }, 48000.0, TRANSPORT_BAD_DENOMINATOR, 1},
        {"negative denominator", [](TransportInfo& t) { t.denominator = -4; }, 48000.0, TRANSPORT_BAD_DENOMINATOR, 1},
        {"bar after position", [](TransportInfo& t) { t.barStartPpq = 4; t.ppqPosition = 2; }, 48000.0, TRANSPORT_BAR_AFTER_POSITION, 1},
        {"past the bar skips loop checks", [](TransportInfo& t) { t.ppqPosition = 5; t.loopEndPpq = -1; }, 48000.0, 0, 1},
        {"inactive loop skips loop checks", [](TransportInfo& t) { t.loopActive = 0; t.loopEndPpq = -1; }, 48000.0, 0, 0},
        {"negative loop end", [](TransportInfo& t) { t.loopEndPpq = -1; }, 48000.0, TRANSPORT_BAD_LOOP_END, 1},
        {"negative loop start", [](TransportInfo& t) { t.loopStartPpq = -1; }, 48000.0, TRANSPORT_BAD_LOOP_START, 1},
        {"loop start after end", [](TransportInfo& t) { t.loopStartPpq = 8; t.loopEndPpq = 4; }, 48000.0, 0, 0},
        {"position after loop end", [](TransportInfo& t) { t.ppqPosition = 3; t.loopEndPpq = 2; }, 48000.0, 0, 0},
        {"loop starts after this block", [](TransportInfo& t) { t.loopStartPpq = 1.5; }, 48000.0, 0, 0},
        {"loop starts inside this block", [](TransportInfo& t) { t.loopStartPpq = 1.015625; }, 48000.0, 0, 1},
        {"loop holds the position", [](TransportInfo&) {}, 48000.0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportInfo quiet = playingRecord();
        c.change(quiet);
        TransportInfo noisy = quiet;
        const std::string before = perBlockBytes(quiet);

        std::string quietText = "untouched";
        EXPECT_EQ(quiet.update(480, nullptr, &quietText, true, c.rate), c.code == TRANSPORT_OK);
        EXPECT_EQ(quiet.validate(), c.code);
        EXPECT_EQ(quiet.loopActive, c.loopActiveAfter);
        EXPECT_EQ(quietText, "untouched");

        std::string noisyText = "untouched";
        noisy.update(480, nullptr, &noisyText, false, c.rate);
        if (c.code == TRANSPORT_OK) {
            EXPECT_EQ(noisyText, "untouched");
        } else {
            EXPECT_EQ(perBlockBytes(quiet), before);   // a failing record keeps the previous block's values
            char prefix[8];
            std::snprintf(prefix, sizeof(prefix), "%2d ppq:", c.code);
            EXPECT_EQ(noisyText.rfind(prefix, 0), 0u) << noisyText;
        }
    }
}

struct UpdateCase {
    const char* name;
    double tempo;
    int32_t numerator, denominator;
    double rate;
    int16_t frames;
    double barStart, position;
    uint8_t playing;
    double loopStart, loopEnd;
    uint8_t loopActive;
    int32_t samples;
    uint8_t barInBlock, loopEndInBlock;
    double barLength;
};

TEST(TransportInfo, UpdateComputesTheBlockFields) {
    const UpdateCase cases[] = {
        {"three quarters to the bar", 120, 4, 4, 48000, 480, 0, 1, 1, 0, 0, 0, 72000, 0, 0, 4},
        {"on the bar start", 120, 4, 4, 48000, 480, 4, 4, 1, 0, 0, 0, 0, 1, 0, 4},
        {"bar ends inside the block", 120, 4, 4, 48000, 480, 0, 3.9921875, 1, 0, 0, 0, 187, 1, 0, 4},
        {"past the bar end", 120, 4, 4, 48000, 480, 0, 5, 1, 0, 0, 0, 72000, 1, 0, 4},
        {"three-four past the bar end", 120, 3, 4, 48000, 480, 0, 4.5, 1, 0, 0, 0, 36000, 1, 0, 3},
        {"whole bars past the start", 120, 4, 4, 48000, 480, 0, 8, 1, 0, 0, 0, 0, 1, 0, 4},
        {"stopped before the bar", 120, 4, 4, 48000, 480, 0, -6, 0, 0, 0, 0, 48000, 0, 0, 4},
        {"stopped two bars before", 120, 4, 4, 48000, 480, 0, -4, 0, 0, 0, 0, 96000, 0, 0, 4},
        {"six-eight", 120, 6, 8, 48000, 480, 0, 1, 1, 0, 0, 0, 48000, 0, 0, 3},
        {"stopped, zero denominator", 120, 3, 0, 48000, 480, 0, 1, 0, 0, 0, 0, 72000, 0, 0, 4},
        {"stopped, zero numerator on the bar", 120, 0, 4, 48000, 480, 2, 2, 0, 0, 0, 0, 0, 1, 0, 0},
        {"stopped, zero numerator off the bar", 120, 0, 4, 48000, 480, 0, 1, 0, 0, 0, 0, 72000, 1, 0, 0},
        {"ninety bpm at 44100", 90, 4, 4, 44100, 256, 0, 0.5, 1, 0, 0, 0, 102900, 0, 0, 4},
        {"loop end inside the block", 120, 4, 4, 48000, 480, 0, 1.9921875, 1, 0, 2, 1, 48187, 0, 1, 4},
        {"on the loop start", 120, 4, 4, 48000, 480, 0, 1, 1, 1, 8, 1, 72000, 0, 1, 4},
        {"inactive loop", 120, 4, 4, 48000, 480, 0, 1.9921875, 1, 0, 2, 0, 48187, 0, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportInfo t;
        t.initialise();
        t.tempo = c.tempo;
        t.numerator = c.numerator;
        t.denominator = c.denominator;
        t.barStartPpq = c.barStart;
        t.ppqPosition = c.position;
        t.playing = c.playing;
        t.loopStartPpq = c.loopStart;
        t.loopEndPpq = c.loopEnd;
        t.loopActive = c.loopActive;
        ASSERT_TRUE(t.update(c.frames, nullptr, nullptr, true, c.rate));
        EXPECT_EQ(t.nextBarSamples, c.samples);
        EXPECT_EQ(t.barInBlock, c.barInBlock);
        EXPECT_EQ(t.loopEndInBlock, c.loopEndInBlock);
        EXPECT_EQ(t.barLength, c.barLength);
        EXPECT_EQ(t.blockSize, c.frames);
        EXPECT_EQ(t.sampleRate, c.rate);
        EXPECT_DOUBLE_EQ(t.blockLengthPpq, c.tempo / 60.0 / c.rate * c.frames);

        const auto free = samplesToNextBar(c.tempo, c.position, c.barStart, c.numerator, c.denominator, c.rate);
        EXPECT_EQ(free.first, c.samples);
        EXPECT_EQ(free.second, c.tempo / 60.0);
    }
}

TEST(TransportInfo, FarPositionsMatchTheStepwiseResult) {
    const struct { double position, barStart; int32_t numerator, denominator; } cases[] = {
        {1e7 + 0.25, 0, 4, 4},
        {4e6 + 1.5, 0, 3, 4},
        {12345678.125, 0, 7, 8},
        {-1e7 + 0.5, 0, 4, 4},
        {-3e6 - 0.375, 8, 5, 4},
        {1e6 + 0.75, 3, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        const int32_t walked = walkedSamplesToNextBar(120, c.position, c.barStart, c.numerator, c.denominator, 48000);
        EXPECT_EQ(samplesToNextBar(120, c.position, c.barStart, c.numerator, c.denominator, 48000).first, walked);

        TransportInfo t;
        t.initialise();
        t.ppqPosition = c.position;
        t.barStartPpq = c.barStart;
        t.numerator = c.numerator;
        t.denominator = c.denominator;
        t.playing = c.position >= c.barStart;
        ASSERT_TRUE(t.update(480, nullptr, nullptr, true, 48000));
        EXPECT_EQ(t.nextBarSamples, walked);
    }

    // A bar length that is not a binary fraction: the stepwise walk rounds at
    // every step, so allow one sample.
    EXPECT_NEAR(samplesToNextBar(120, 1000.3, 0, 4, 3, 48000).first,
                walkedSamplesToNextBar(120, 1000.3, 0, 4, 3, 48000), 1);

    // Positions no walk could finish: still within one bar.
    for (double position : {1e18, -1e18, 1e300, -1e300, 4.5e15 + 0.5}) {
        SCOPED_TRACE(position);
        const int32_t samples = samplesToNextBar(120, position, 0, 4, 4, 48000).first;
        EXPECT_GE(samples, 0);
        EXPECT_LE(samples, 96000);
    }
}

struct FaultCase {
    const char* name;
    double tempo, rate, position, barStart;
    int32_t denominator;
    uint8_t playing;
};

TEST(TransportInfo, DegenerateValuesGiveNoSamples) {
    const FaultCase cases[] = {
        {"NaN tempo", kNaN, 48000, 1, 0, 4, 0},
        {"NaN tempo while playing", kNaN, 48000, 1, 0, 4, 1},
        {"infinite tempo", kInf, 48000, 1, 0, 4, 0},
        {"infinite tempo while playing", kInf, 48000, 1, 0, 4, 1},
        {"zero tempo", 0, 48000, 1, 0, 4, 0},
        {"negative tempo", -120, 48000, 1, 0, 4, 0},
        {"NaN rate", 120, kNaN, 1, 0, 4, 0},
        {"infinite rate", 120, kInf, 1, 0, 4, 0},
        {"zero rate", 120, 0, 1, 0, 4, 0},
        {"negative rate", 120, -44100, 1, 0, 4, 0},
        {"NaN position", 120, 48000, kNaN, 0, 4, 0},
        {"infinite position", 120, 48000, kInf, 0, 4, 0},
        {"negative infinite position", 120, 48000, -kInf, 0, 4, 0},
        {"NaN bar start", 120, 48000, 1, kNaN, 4, 0},
        {"zero denominator and NaN tempo", kNaN, 48000, 1, 0, 0, 0},
        {"negative denominator and zero rate", 120, 0, 1, 0, -4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransportInfo t;
        t.initialise();
        t.tempo = c.tempo;
        t.ppqPosition = c.position;
        t.barStartPpq = c.barStart;
        t.denominator = c.denominator;
        t.playing = c.playing;
        t.nextBarSamples = 1234;
        ASSERT_TRUE(t.update(480, nullptr, nullptr, true, c.rate));
        EXPECT_EQ(t.nextBarSamples, 0);
        if (!(c.rate > 0) || !std::isfinite(c.rate)) {
            EXPECT_EQ(t.blockLengthPpq, 0.0);
        }
        EXPECT_EQ(samplesToNextBar(c.tempo, c.position, c.barStart, 4, c.denominator, c.rate).first, 0);
        EXPECT_EQ(samplesToNextBeat(c.tempo, c.position, c.barStart, 4, c.denominator, c.rate).first, 0);
    }

    // A vanishing tempo saturates instead of overflowing the sample count.
    EXPECT_EQ(samplesToNextBar(1e-9, 1, 0, 4, 4, 48000).first, kMaxSamples);
    EXPECT_EQ(samplesToNextBeat(1e-9, 0.5, 0, 4, 4, 48000).first, kMaxSamples);
}

TEST(TransportInfo, SamplesToNextBeat) {
    const struct {
        const char* name;
        double position, barStart;
        int32_t numerator, denominator;
        int32_t samples;
    } cases[] = {
        {"half a beat", 1.5, 0, 4, 4, 12000},
        {"on a beat", 2.0, 0, 4, 4, 0},
        {"bar ends before the next beat", 3.25, 0, 7, 8, 6000},
        {"zero denominator counts as four-four", 3.5, 0, 7, 0, 12000},
        {"past the bar end", 5.5, 0, 4, 4, 0},
        {"negative position", -0.75, -4, 4, 4, 18000},
        {"far position past the bar", 1e300, 0, 4, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = samplesToNextBeat(120, c.position, c.barStart, c.numerator, c.denominator, 48000);
        EXPECT_EQ(result.first, c.samples);
        EXPECT_EQ(result.second, 2.0);
    }
}

TEST(TransportInfo, DescribeWritesTheFailureLine) {
    TransportInfo t = playingRecord();
    t.barStartPpq = 4.0;
    t.ppqPosition = 2.0;
    t.samplePosition = 96000.0;
    t.loopActive = 0;

    std::string text = "old text";
    EXPECT_FALSE(t.update(480, nullptr, &text, false, 48000.0));
    EXPECT_EQ(text,
              " 7 ppq:  2.000000 L:  0.020000 D:    2.000000 bar:4.000000 (4/4) bpm:120.000000 play:1 loop:0 "
              "diff:0 sr:48000.000000 sl:  480 sp:96000.000000 ls:0.000000 le:8.000000");
    EXPECT_EQ(t.lastFailurePosition, 2.0);

    t.ppqPosition = 3.5;
    t.diff = 1;
    t.describe(TRANSPORT_BAD_LOOP_START, &text);
    EXPECT_EQ(text.substr(0, 46), "10 ppq:  3.500000 L:  0.020000 D:    1.500000 ");
    EXPECT_NE(text.find(" diff:1 "), std::string::npos);
    EXPECT_EQ(t.lastFailurePosition, 3.5);

    t.ppqPosition = 1e300;   // wide numbers are not cut
    t.describe(TRANSPORT_BAD_TEMPO, &text);
    EXPECT_GT(text.size(), 300u);
    EXPECT_NE(text.find(" le:8.000000"), std::string::npos);

    t.ppqPosition = 7.0;
    t.describe(TRANSPORT_BAD_TEMPO, nullptr);   // no text: only the position is kept
    EXPECT_EQ(t.lastFailurePosition, 7.0);
}

} // namespace
} // namespace velkor
