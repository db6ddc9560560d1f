/*
 * Table-driven checks of samplesToNextBar and samplesToNextBeat, which turn a tempo, a position
 * and bar start in quarters, a time signature and a sample rate into whole samples to the next bar
 * line and to the next quarter, the latter capped by the bar line.
 */
#include "TransportMath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using velkor::transport::samplesToNextBar;
using velkor::transport::samplesToNextBeat;

namespace {

// Example row: position 0.5 with barStart 10 sits 2.5 quarters into a 4/4 bar, so 36000 samples to
// the bar and 12000 to the beat.
struct Case {
    const char* what;
    double tempo, position, barStart;
    int32_t numerator, denominator;
    double rate;
    // At 130 BPM and 44100 Hz a quarter is 20353.85 samples, so 1.5 and 0.5 quarters give 30530.77
    // and 10176.92, expected truncated as 30530 and 10176.
    int32_t toBar, toBeat;
};

// 120 BPM at 48000 Hz: 24000 samples per quarter.
const Case kCases[] = {
    {"at the bar start", 120, 0, 0, 4, 4, 48000, 0, 0},
    {"on a beat inside the bar", 120, 1, 0, 4, 4, 48000, 72000, 0},
    {"between beats", 120, 1.5, 0, 4, 4, 48000, 60000, 12000},
    {"one beat past the bar end", 120, 5, 0, 4, 4, 48000, 72000, 0},
    {"exactly one bar past", 120, 8, 0, 4, 4, 48000, 0, 0},
    {"before the bar start", 120, 0.5, 10, 4, 4, 48000, 36000, 12000},
    {"a whole bar before", 120, -4, 0, 4, 4, 48000, 96000, 0},
    {"3/4", 120, 1, 0, 3, 4, 48000, 48000, 0},
    {"3/4, beat capped by bar end", 120, 2.5, 0, 3, 4, 48000, 12000, 12000},
    {"5/8, bar end before the next quarter", 120, 2.25, 0, 5, 8, 48000, 6000, 6000},
    {"6/8", 120, 1, 0, 6, 8, 48000, 48000, 0},
    {"denominator 0 counts as 4/4", 120, 1, 0, 4, 0, 48000, 72000, 0},
    {"numerator 0 counts as 4/4", 120, 1, 0, 0, 4, 48000, 72000, 0},
    {"negative numerator counts as 4/4", 120, 1, 0, -3, 4, 48000, 72000, 0},
    {"truncated, not rounded", 130, 2.5, 0, 4, 4, 44100, 30530, 10176},
    {"tempo 0", 0, 1.5, 0, 4, 4, 48000, 0, 0},
    {"rate 0", 120, 1.5, 0, 4, 4, 0, 0, 0},
    {"capped at int32", 1e-9, 1.5, 0, 4, 4, 48000, std::numeric_limits<int32_t>::max(),
     std::numeric_limits<int32_t>::max()},
};

} // namespace

TEST(TransportMath, SamplesToNextBarAndBeat) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(samplesToNextBar(c.tempo, c.position, c.barStart, c.numerator, c.denominator, c.rate), c.toBar);
        EXPECT_EQ(samplesToNextBeat(c.tempo, c.position, c.barStart, c.numerator, c.denominator, c.rate), c.toBeat);
    }
}

// 1e12 + 1 folds to one quarter into a 4/4 bar, hence 72000; infinity and NaN expect 0.
TEST(TransportMath, PositionFarFromTheBarFoldsWithoutLooping) {
    EXPECT_EQ(samplesToNextBar(120, 1e12 + 1, 0, 4, 4, 48000), 72000);
    EXPECT_EQ(samplesToNextBar(120, std::numeric_limits<double>::infinity(), 0, 4, 4, 48000), 0);
    EXPECT_EQ(samplesToNextBar(120, std::numeric_limits<double>::quiet_NaN(), 0, 4, 4, 48000), 0);
}
