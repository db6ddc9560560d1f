/*
 * Tests the MIDI value helpers. They join and split 14-bit values across two 7-bit bytes, convert
 * float or double to clamped 7-bit and 14-bit values, and format a three-byte message as text into
 * a caller's buffer. Each test runs a table of inputs against expected outputs under SCOPED_TRACE,
 * and also checks null pointers and short buffers.
 */
#include "MIDIValues.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr double kDoubleNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kDoubleInf = std::numeric_limits<double>::infinity();

} // namespace

// The bytes are not masked: the result is lsb + 128 × msb, so {0xFF, 0x02} gives 255 + 256 = 511
// and {0, 0xFF} gives 32640.
TEST(MIDIValuesTest, Midi14FromBytesJoinsUnmaskedBytes) {
    const struct {
        uint8_t lsb, msb;
        int32_t value;
    } cases[] = {
        {0, 0, 0}, {127, 127, 16383}, {0, 64, 8192}, {1, 1, 129}, {0xFF, 0x02, 511}, {0, 0xFF, 32640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lsb) + " " + std::to_string(c.msb));
        EXPECT_EQ(c.value, velkor::midi14FromBytes(c.lsb, c.msb));
    }
}

// Only the low 14 bits are split. 16384 gives 0, 0; -1 has all 14 low bits set and gives 127, 127;
// 0x7FFFC001 & 0x3FFF is 1, giving 1, 0.
TEST(MIDIValuesTest, Midi14ToBytesSplitsLow14Bits) {
    const struct {
        int32_t value;
        uint8_t lsb, msb;
    } cases[] = {
        {16383, 127, 127}, {16384, 0, 0}, {8192, 0, 64}, {129, 1, 1}, {0, 0, 0}, {-1, 127, 127}, {0x7FFFC001, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Both outputs start at 0xAA, so a byte the call failed to write would show.
        uint8_t lsb = 0xAA, msb = 0xAA;
        velkor::midi14ToBytes(c.value, &lsb, &msb);
        EXPECT_EQ(c.lsb, lsb);
        EXPECT_EQ(c.msb, msb);
        // Joining the split bytes gives back the value masked to 14 bits.
        EXPECT_EQ(c.value & 0x3FFF, velkor::midi14FromBytes(lsb, msb));
    }
    // Null output pointers are accepted; the call only has to return.
    velkor::midi14ToBytes(100, nullptr, nullptr);
}

TEST(MIDIValuesTest, SevenBitConversionsClamp) {
    // Both precisions: in range floor(127 x + 0.5); outside it clamped, never
    // wrapped (a velocity just above 1 must not turn into 0, a note-off).
    const struct {
        double x;
        int32_t value;
    } cases[] = {
        {1.0, 127},   {0.5, 64},     {0.0, 0},      {0.996, 126}, {0.997, 127}, {1.0 / 127, 1},
        {0.0039, 0},  {1.003, 127},  {1.005, 127},  {1.5, 127},   {-0.1, 0},    {-0.003, 0},
        {-0.004, 0},  {1e30, 127},   {-1e30, 0},    {kDoubleInf, 127},  {-kDoubleInf, 0},   {kDoubleNaN, 0},
    };
    // Each value is checked in both precisions; the float is the double rounded first, and both
    // must agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const float f = static_cast<float>(c.x);
        EXPECT_EQ(c.value, velkor::floatToMIDI7(&f));
        EXPECT_EQ(c.value, velkor::doubleToMIDI7(&c.x));
    }
    // Every 7-bit value v must come back from v / 127 in both precisions.
    for (int v = 0; v <= 127; ++v) {
        const double x = v / 127.0;
        const float f = static_cast<float>(x);
        EXPECT_EQ(v, velkor::doubleToMIDI7(&x));
        EXPECT_EQ(v, velkor::floatToMIDI7(&f));
    }
    EXPECT_EQ(0, velkor::floatToMIDI7(nullptr));
    EXPECT_EQ(0, velkor::doubleToMIDI7(nullptr));
}

TEST(MIDIValuesTest, FourteenBitConversionsClamp) {
    const struct {
        double x;
        int32_t value;
    } cases[] = {
        {-1.0, 0},        {0.0, 8192},  {1.0, 16383},  {-2.0, 0},       {0.5, 12288},   {-0.5, 4096},
        {-0.00001, 8192}, {0.99995, 16383}, {1e30, 16383}, {-1e30, 0}, {kDoubleInf, 16383},  {-kDoubleInf, 0},
        {kDoubleNaN, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const float f = static_cast<float>(c.x);
        EXPECT_EQ(c.value, velkor::floatToMIDI14(&f));
        EXPECT_EQ(c.value, velkor::doubleToMIDI14(&c.x));
    }
    EXPECT_EQ(8192, velkor::floatToMIDI14(nullptr));
    EXPECT_EQ(8192, velkor::doubleToMIDI14(nullptr));
}

TEST(MIDIValuesTest, MessageTexts) {
    const struct {
        uint8_t message[3];
        bool zeroBased;
        std::optional<std::string> text; // nullopt: nothing written
    } cases[] = {
        {{0x80, 60, 64}, false, "Chn:  1 Note Off( 60):  64"},
        {{0x8F, 0xBC, 0xFF}, false, "Chn: 16 Note Off( 60): 127"},
        {{0x93, 60, 100}, false, "Chn:  4 Note On ( 60): 100"},
        {{0x93, 60, 100}, true, "Chn:  3 Note On ( 60): 100"},
        {{0x90, 61, 0}, false, "Chn:  1 Note Off( 61):   0"},
        {{0x90, 61, 0x80}, false, "Chn:  1 Note Off( 61):   0"},
        {{0xA2, 70, 5}, false, "Chn:  3 Aftertouch( 70):   5"},
        {{0xB0, 7, 127}, false, "Chn:  1 CC(  7): 127"},
        {{0xC5, 0x85, 99}, false, "Chn:  6 Program(  5)"},
        {{0xDF, 100, 99}, true, "Chn: 15 Channel Pressure: 100"},
        {{0xE0, 0x00, 0x40}, false, "Chn:  1 Pitch Bend:    0"},
        {{0xE0, 0x00, 0x40}, true, "Chn:  0 Pitch Bend:    0"},
        {{0xE0, 0x00, 0x00}, false, "Chn:  1 Pitch Bend: -8192"},
        {{0xE1, 0x7F, 0x7F}, false, "Chn:  2 Pitch Bend: 8191"},
        {{0xF1, 0x23, 0}, false, "MTC Qtr Frame:  35"},
        {{0xF2, 0x01, 0x02}, false, "Song Position Ptr:   257"},
        {{0xF3, 9, 0}, false, "Song Select:   9"},
        {{0xF6, 0, 0}, false, "Tune Request"},
        {{0xF8, 0, 0}, false, "Clock"},
        {{0xFA, 0, 0}, false, "Start"},
        {{0xFB, 0, 0}, false, "Continue"},
        {{0xFC, 0, 0}, false, "Stop"},
        {{0xFE, 0, 0}, false, "Active Sense"},
        {{0xFF, 0, 0}, false, "Reset"},
        {{0x00, 0, 0}, false, "????"},
        {{0x7F, 0, 0}, false, "????"},
        {{0xF0, 0, 0}, false, std::nullopt},
        {{0xF4, 0, 0}, false, std::nullopt},
        {{0xF5, 0, 0}, false, std::nullopt},
        {{0xF7, 0, 0}, false, std::nullopt},
        {{0xF9, 0, 0}, false, std::nullopt},
        {{0xFD, 0, 0}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        char name[16];
        std::snprintf(name, sizeof name, "%02X %02X %02X", c.message[0], c.message[1], c.message[2]);
        SCOPED_TRACE(std::string(name) + (c.zeroBased ? " zero-based" : ""));
        // Exactly 32 bytes, the smallest accepted size, with guard bytes after.
        char buffer[40];
        std::memset(buffer, '#', sizeof buffer);
        velkor::midiMessageToText(buffer, 32, c.message, c.zeroBased);
        // Byte 31 is zeroed in every case, even where no text is written, so such buffers read as
        // 31 untouched '#'.
        EXPECT_EQ(0, buffer[31]);
        // Nothing may be written at or beyond the given size.
        for (size_t i = 32; i < sizeof buffer; ++i) ASSERT_EQ('#', buffer[i]);
        if (c.text)
            EXPECT_EQ(*c.text, std::string(buffer));
        else
            EXPECT_EQ(std::string(31, '#'), std::string(buffer));
    }
}

// A size under 32, a null buffer or a null message writes nothing at all.
TEST(MIDIValuesTest, MessageTextNeedsA32ByteBuffer) {
    const uint8_t message[3] = {0x90, 60, 100};
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    velkor::midiMessageToText(buffer, 31, message, false);
    for (char ch : buffer) ASSERT_EQ('#', ch);
    velkor::midiMessageToText(buffer, 0, message, false);
    for (char ch : buffer) ASSERT_EQ('#', ch);
    velkor::midiMessageToText(nullptr, 64, message, false);
    velkor::midiMessageToText(buffer, sizeof buffer, nullptr, false);
    for (char ch : buffer) ASSERT_EQ('#', ch);
}
