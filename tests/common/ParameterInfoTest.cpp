#include "ParameterInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

using velkor::ParameterInfo;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The format pointer sits at an unaligned offset; read it by value.
const char* formatOf(const ParameterInfo& info) {
    return info.format;
}

struct Shape {
    int32_t type;
    float minimum;
    float maximum;
    float offset;
    float factor;
};

void applyShape(ParameterInfo& info, const Shape& s) {
    info.type = s.type;
    info.minimum = s.minimum;
    info.maximum = s.maximum;
    info.offset = s.offset;
    info.factor = s.factor;
}

std::string describe(const Shape& s, float in) {
    return "type " + std::to_string(s.type) + " range " + std::to_string(s.minimum) + ".." +
           std::to_string(s.maximum) + " offset " + std::to_string(s.offset) + " factor " +
           std::to_string(s.factor) + " in " + std::to_string(in);
}

struct ConversionCase {
    Shape shape;
    float in;
    float out;
};

void expectConversion(const ConversionCase& c, void (ParameterInfo::*convert)(float&) const) {
    SCOPED_TRACE(describe(c.shape, c.in));
    ParameterInfo info;
    applyShape(info, c.shape);
    float v = c.in;
    (info.*convert)(v);
    EXPECT_FLOAT_EQ(c.out, v);
}

} // namespace

TEST(ParameterInfoTest, FreshRecordHoldsResetDefaults) {
    ParameterInfo info;
    unsigned char bytes[sizeof(ParameterInfo)];
    std::memcpy(bytes, &info, sizeof bytes);
    uint32_t tag;
    int32_t aux;
    float factor;
    std::memcpy(&tag, bytes + 0, 4);
    std::memcpy(&aux, bytes + 48, 4);
    std::memcpy(&factor, bytes + 28, 4);
    EXPECT_EQ(2121u, tag);
    EXPECT_EQ(-1, aux);
    EXPECT_EQ(1.0f, factor);
    EXPECT_EQ(0, info.type);
    EXPECT_EQ(0, info.displayMode);
    EXPECT_EQ(0.0f, info.minimum);
    EXPECT_EQ(1.0f, info.maximum);
    EXPECT_EQ(nullptr, info.name);
    EXPECT_EQ(nullptr, info.list);
    EXPECT_EQ(nullptr, formatOf(info));
}

TEST(ParameterInfoTest, Pack01) {
    const ConversionCase cases[] = {
        {{0, 20, 220, 0, 1}, 70, 0.25f},
        {{0, 20, 220, 0, 1}, 220, 1.0f},
        {{1, 0, 10, 0, 1}, 5, 0.5f},
        {{3, 0, 2, 0, 1}, 1, 0.5f},
        {{0, 3, 3, 0, 1}, 7, 7},     // empty range: unchanged
        {{1, 5, 2, 0, 1}, 4, 4},     // inverted range: unchanged
        {{2, 0, 1, 0, 1}, 0.3f, 1},
        {{2, 0, 1, 0, 1}, 0, 0},
        {{2, 0, 1, 2, 5}, 2, 0},     // equals the offset
        {{2, 0, 1, 2, 5}, 5, 1},
        {{4, 0, 10, 0, 1}, 5, 5},    // types 4 and above are not packed
        {{5, 0, 10, 0, 1}, 5, 5},
        {{6, 0, 10, 0, 1}, 5, 5},
    };
    for (const auto& c : cases) expectConversion(c, &ParameterInfo::pack01);
}

TEST(ParameterInfoTest, Unpack01) {
    const ConversionCase cases[] = {
        {{0, 20, 220, 0, 1}, 1.0f, 220},
        {{0, 20, 220, 0, 1}, 0.25f, 70},
        {{1, 0, 10, 0, 1}, 0.44f, 4},
        {{1, 0, 10, 0, 1}, 0.45f, 5},
        {{1, -5, 5, 0, 1}, 0.0f, -5},
        {{3, 0, 2, 0, 1}, 0.74f, 1},
        {{3, 0, 2, 0, 1}, 0.76f, 2},
        {{4, 0, 10, 0, 1}, 0.33f, 3.3f},
        {{5, 10, 20, 0, 1}, 0.5f, 15},
        {{0, 3, 3, 0, 1}, 0.5f, 0.5f}, // empty range: unchanged
        {{1, 3, 3, 0, 1}, 0.5f, 0.5f},
        {{3, 2, 0, 0, 1}, 0.5f, 0.5f},
        {{4, 2, 2, 0, 1}, 0.5f, 0.5f},
        {{2, 0, 1, 0, 1}, 0, 0},
        {{2, 0, 1, 0, 1}, 0.7f, 1},
        {{2, 0, 1, 2, 5}, 0, 2},       // zero gives the offset, else the factor
        {{2, 0, 1, 2, 5}, 1, 5},
        {{2, 0, 0, 2, 5}, 1, 5},       // booleans ignore the range
        {{6, 0, 10, 0, 1}, 0.5f, 0.5f},
    };
    for (const auto& c : cases) expectConversion(c, &ParameterInfo::unpack01);
}

TEST(ParameterInfoTest, PackAndUnpackBool) {
    const ConversionCase packCases[] = {
        {{2, 0, 1, 0, 1}, 0.3f, 1},
        {{2, 0, 1, 0, 1}, 0, 0},
        {{2, 0, 1, -1, 1}, -1, 0},
        {{2, 0, 1, -1, 1}, 0, 1},
        {{0, 0, 10, 0, 1}, 7, 7},
        {{1, 0, 10, 0, 1}, 7, 7},
        {{3, 0, 10, 0, 1}, 0, 0},
    };
    for (const auto& c : packCases) expectConversion(c, &ParameterInfo::packBool);

    const ConversionCase unpackCases[] = {
        {{2, 0, 1, 0, 1}, 0, 0},
        {{2, 0, 1, 0, 1}, 0.2f, 1},
        {{2, 0, 1, 3, 9}, 0, 3},
        {{2, 0, 1, 3, 9}, 1, 9},
        {{0, 0, 10, 3, 9}, 0, 0},
        {{1, 0, 10, 3, 9}, 1, 1},
    };
    for (const auto& c : unpackCases) expectConversion(c, &ParameterInfo::unpackBool);
}

TEST(ParameterInfoTest, DisplayModeKeywords) {
    const struct {
        const char* text;
        int32_t mode;
    } cases[] = {
        {"cformatoffsetfactor", 1}, {"cformat", 1},           {"onoffcenter", 2},
        {"onoffzero", 3},           {"stereopan", 4},         {"linear2db", 5},
        {"linear2dbconcave", 6},    {"float2midi7", 7},       {"float2midi14", 8},
        {"list", 9},                {"onoffvalue", 10},       {"cformatfactoroffset", 11},
        {"fixedstring", 12},        {"Linear2dB", 0},         {"", 0},
        {nullptr, 0},               {"list ", 0},             {"cform", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(c.mode, ParameterInfo::getDisplayModeFromText(c.text));
    }
}

TEST(ParameterInfoTest, CombineModes) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{1, "Replace"}, {2, "Offset"}, {4, "Accum"}, {8, "Scale"},
                 {0, "before"},  {3, "before"}, {16, "before"}, {-1, "before"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        std::string text = "before";
        ParameterInfo::getCombineModeText(c.code, text);
        EXPECT_EQ(c.text, text);
    }
    EXPECT_EQ((std::vector<int32_t>{1, 2, 4, 8}), velkor::listCombineModes());
    EXPECT_EQ((std::vector<int32_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}), velkor::listBitValues());
}

TEST(ParameterInfoTest, InitSetsFieldsAndCopiesName) {
    ParameterInfo info;
    info.setFormat("%f");
    info.setList("a|b");
    info.displayMode = 5;
    info.flags = 3;
    info.factor = 4;
    info.offset = 2;
    info.auxIndex = 9;
    const char* source = "Cutoff";
    info.init(source, 1, -2, 8, 3, 7, 0xBEEF);
    EXPECT_EQ(2121u, info.tag);
    EXPECT_EQ(1, info.type);
    EXPECT_EQ(7, info.auxByte);
    EXPECT_EQ(0xBEEF, info.auxWord);
    EXPECT_EQ(-2.0f, info.minimum);
    EXPECT_EQ(8.0f, info.maximum);
    EXPECT_EQ(3.0f, info.defaultValue);
    EXPECT_EQ(0, info.displayMode);
    EXPECT_EQ(0, info.flags);
    EXPECT_EQ(1.0f, info.factor);
    EXPECT_EQ(0.0f, info.offset);
    EXPECT_EQ(-1, info.auxIndex);
    EXPECT_EQ(nullptr, info.list);
    EXPECT_EQ(nullptr, formatOf(info));
    ASSERT_NE(nullptr, info.name);
    EXPECT_NE(source, info.name);
    EXPECT_STREQ("Cutoff", info.name);

    for (const char* empty : {static_cast<const char*>(nullptr), ""}) {
        info.init(empty, 0, 0, 1, 0);
        EXPECT_EQ(nullptr, info.name);
    }
}

TEST(ParameterInfoTest, TextSetters) {
    ParameterInfo info;
    info.setName("Gain");
    EXPECT_STREQ("Gain", info.name);
    info.setName("");
    EXPECT_EQ(nullptr, info.name);
    info.setName("Pan");
    info.setName(nullptr);
    EXPECT_EQ(nullptr, info.name);

    const std::string longest(ParameterInfo::kMaxFormatLength - 1, 'x');
    const std::string tooLong(ParameterInfo::kMaxFormatLength, 'x');
    info.setFormat(longest.c_str());
    ASSERT_NE(nullptr, formatOf(info));
    EXPECT_EQ(longest, formatOf(info));
    info.setFormat(tooLong.c_str());
    EXPECT_EQ(nullptr, formatOf(info));
    info.setFormat("%f");
    info.setFormat("");
    EXPECT_EQ(nullptr, formatOf(info));
}

TEST(ParameterInfoTest, SetListDerivesRangeFromItems) {
    const struct {
        const char* text;
        bool stored;
        float maximum;
    } cases[] = {
        {"Saw|Square|Noise", true, 2},
        {"a|", true, 1},       // a trailing bar gives an empty second item
        {"|", true, 1},
        {"a||b|c", true, 3},
        {"Single", false, 7},  // range unchanged
        {"", false, 7},
        {nullptr, false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        ParameterInfo info;
        info.minimum = 3;
        info.maximum = 7;
        info.setList("old|list");
        info.minimum = 3;
        info.maximum = 7;
        info.setList(c.text);
        if (c.stored) {
            ASSERT_NE(nullptr, info.list);
            EXPECT_NE(c.text, info.list);
            EXPECT_STREQ(c.text, info.list);
            EXPECT_EQ(0.0f, info.minimum);
        } else {
            EXPECT_EQ(nullptr, info.list);
            EXPECT_EQ(3.0f, info.minimum);
        }
        EXPECT_EQ(c.maximum, info.maximum);
    }
}

TEST(ParameterInfoTest, ResetKeepsNameClearFreesIt) {
    ParameterInfo info;
    info.init("Drive", 1, 0, 10, 5, 1, 2);
    info.setList("a|b|c");
    info.setFormat("%.1f");
    info.displayMode = 9;
    info.flags = 0x13;
    info.factor = 3;
    info.offset = 1;
    info.auxIndex = 4;

    info.reset();
    EXPECT_EQ(2121u, info.tag);
    EXPECT_EQ(0, info.type);
    EXPECT_EQ(0, info.displayMode);
    EXPECT_EQ(0, info.flags);
    EXPECT_EQ(0, info.auxByte);
    EXPECT_EQ(0, info.auxWord);
    EXPECT_EQ(0.0f, info.minimum);
    EXPECT_EQ(1.0f, info.maximum);
    EXPECT_EQ(0.0f, info.defaultValue);
    EXPECT_EQ(1.0f, info.factor);
    EXPECT_EQ(0.0f, info.offset);
    EXPECT_EQ(-1, info.auxIndex);
    EXPECT_EQ(nullptr, info.list);
    EXPECT_EQ(nullptr, formatOf(info));
    EXPECT_STREQ("Drive", info.name);

    info.setList("a|b");
    info.clear();
    EXPECT_EQ(nullptr, info.name);
    EXPECT_EQ(nullptr, info.list);
    EXPECT_EQ(1.0f, info.maximum);
}

TEST(ParameterInfoTest, AssignAndCopiesDuplicateTexts) {
    ParameterInfo source;
    source.init("Wave", 3, 0, 0, 1, 9, 300);
    source.setList("Saw|Square|Noise");
    source.setFormat("%.2f");
    source.displayMode = 9;
    source.flags = 0x11;
    source.factor = 2;
    source.offset = 0.5f;
    source.auxIndex = 12;
    source.minimum = 5; // a list's range is derived again on copy
    source.maximum = 50;

    auto expectCopy = [&](const ParameterInfo& copy) {
        EXPECT_EQ(source.tag, copy.tag);
        EXPECT_EQ(3, copy.type);
        EXPECT_EQ(9, copy.displayMode);
        EXPECT_EQ(0x11, copy.flags);
        EXPECT_EQ(9, copy.auxByte);
        EXPECT_EQ(300, copy.auxWord);
        EXPECT_EQ(1.0f, copy.defaultValue);
        EXPECT_EQ(2.0f, copy.factor);
        EXPECT_EQ(0.5f, copy.offset);
        EXPECT_EQ(12, copy.auxIndex);
        EXPECT_EQ(0.0f, copy.minimum);
        EXPECT_EQ(2.0f, copy.maximum);
        ASSERT_NE(nullptr, copy.name);
        ASSERT_NE(nullptr, copy.list);
        ASSERT_NE(nullptr, formatOf(copy));
        EXPECT_NE(source.name, copy.name);
        EXPECT_NE(source.list, copy.list);
        EXPECT_NE(formatOf(source), formatOf(copy));
        EXPECT_STREQ("Wave", copy.name);
        EXPECT_STREQ("Saw|Square|Noise", copy.list);
        EXPECT_STREQ("%.2f", formatOf(copy));
    };

    {
        SCOPED_TRACE("copy constructor");
        ParameterInfo copy(source);
        expectCopy(copy);
    }
    {
        SCOPED_TRACE("assign over held texts");
        ParameterInfo target;
        target.init("Old", 0, 0, 1, 0);
        target.setList("x|y");
        target.setFormat("%g");
        target.assign(source);
        expectCopy(target);
        const ParameterInfo& same = target;
        target = same; // self-assignment keeps the texts
        expectCopy(target);
    }
    {
        SCOPED_TRACE("assignment operator");
        ParameterInfo target;
        target = source;
        expectCopy(target);
    }
}

TEST(ParameterInfoTest, AssignSkipsOverlongFormatOfEngineRecord) {
    // An engine record may carry any format; the copy refuses an over-long one.
    const std::string tooLong(ParameterInfo::kMaxFormatLength, 'f');
    std::vector<char> formatText(tooLong.begin(), tooLong.end());
    formatText.push_back(0);
    char single[] = "Only";
    ParameterInfo engineRecord;
    engineRecord.format = formatText.data();
    engineRecord.list = single;
    ParameterInfo copy(engineRecord);
    EXPECT_EQ(nullptr, formatOf(copy));
    EXPECT_EQ(nullptr, copy.list);
    engineRecord.format = nullptr; // not ours to free
    engineRecord.list = nullptr;
}

TEST(ParameterInfoTest, AssignParameterMap) {
    std::map<uint16_t, ParameterInfo> source;
    source[3].init("Three", 1, 0, 3, 1);
    source[700].init("SevenHundred", 0, -1, 1, 0);
    source[700].setFormat("%.3f");

    std::map<uint16_t, ParameterInfo> target;
    target[3].init("Stale", 2, 0, 1, 1);
    target[3].setList("p|q");
    target[9].init("Untouched", 0, 0, 1, 0);

    velkor::assignParameterMap(target, source);
    ASSERT_EQ(3u, target.size());
    EXPECT_STREQ("Three", target[3].name);
    EXPECT_EQ(1, target[3].type);
    EXPECT_EQ(3.0f, target[3].maximum);
    EXPECT_EQ(nullptr, target[3].list);
    EXPECT_STREQ("SevenHundred", target[700].name);
    EXPECT_STREQ("%.3f", formatOf(target[700]));
    EXPECT_NE(formatOf(source[700]), formatOf(target[700]));
    EXPECT_EQ(-1.0f, target[700].minimum);
    EXPECT_STREQ("Untouched", target[9].name);
}

namespace {

struct DisplayCase {
    int32_t type;
    int32_t mode;
    float value;
    const char* format;             // nullptr: none
    const char* list;               // nullptr: none
    float offset;
    float factor;
    std::optional<std::string> text; // nullopt: nothing written
};

const DisplayCase kDisplayCases[] = {
    // Mode 0, by type.
    {0, 0, 0.5f, nullptr, nullptr, 0, 1, "0.500000"},
    {0, 0, -1234.5f, nullptr, nullptr, 0, 1, "-1234.500000"},
    {1, 0, 2.5f, nullptr, nullptr, 0, 1, "3"},
    {1, 0, 2.49f, nullptr, nullptr, 0, 1, "2"},
    {1, 0, -2.6f, nullptr, nullptr, 0, 1, "-3"},
    {1, 0, 1e30f, nullptr, nullptr, 0, 1, "2147483647"},
    {1, 0, -1e30f, nullptr, nullptr, 0, 1, "-2147483648"},
    {1, 0, kInf, nullptr, nullptr, 0, 1, "2147483647"},
    {1, 0, kNaN, nullptr, nullptr, 0, 1, "0"},
    {2, 0, 0.0f, nullptr, nullptr, 0, 1, "False"},
    {2, 0, 0.2f, nullptr, nullptr, 0, 1, "True"},
    {3, 0, 1.4f, nullptr, "Saw|Square|Noise", 0, 1, "Square"},
    {3, 0, 1.5f, nullptr, "Saw|Square|Noise", 0, 1, "Noise"},
    {3, 0, -0.4f, nullptr, "Saw|Square|Noise", 0, 1, "Saw"},
    {3, 0, 2.5f, nullptr, "Saw|Square|Noise", 0, 1, std::nullopt},
    {3, 0, -0.6f, nullptr, "Saw|Square|Noise", 0, 1, std::nullopt},
    {3, 0, 1e30f, nullptr, "Saw|Square|Noise", 0, 1, std::nullopt},
    {3, 0, kNaN, nullptr, "Saw|Square|Noise", 0, 1, "Saw"},
    {3, 0, 1.0f, nullptr, nullptr, 0, 1, "1.000000"},
    {4, 0, 0.25f, nullptr, nullptr, 0, 1, "0.250000"},
    {5, 0, 3.0f, nullptr, nullptr, 0, 1, "3.000000"},
    {6, 0, 0.5f, nullptr, nullptr, 0, 1, std::nullopt},
    {-1, 0, 0.5f, nullptr, nullptr, 0, 1, std::nullopt},
    // Mode 1: format of (offset + value) * factor.
    {0, 1, 0.5f, "%.2f Hz", nullptr, 1, 2, "3.00 Hz"},
    {0, 1, 0.25f, "%%%+07.1lf%%", nullptr, 0, 100, "%+0025.0%"},
    {0, 1, 1.0f, "%e", nullptr, 0, 1, "1.000000e+00"},
    {0, 1, 2.0f, "%G", nullptr, 0, 1, "2"},
    {0, 1, 0.5f, "[%-6.3g]", nullptr, 0, 1, "[0.5   ]"},
    {0, 1, 0.5f, "%#.0f", nullptr, 0, 1, "0."},
    {0, 1, 0.5f, "%a", nullptr, 0, 1, "0x1p-1"},
    {0, 1, 0.5f, nullptr, nullptr, 1, 2, "0.500000"},
    // Mode 1: unsafe formats fall back to "%f" of the value.
    {0, 1, 0.5f, "%s", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%d", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%n", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%f %f", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%f%s", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%*f", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%.*f", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%Lf", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%hf", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%llf", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%1$f", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%9999f", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%.9999f", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "no conversion", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "100%%", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "trailing %", nullptr, 1, 2, "0.500000"},
    {0, 1, 0.5f, "%'f", nullptr, 1, 2, "0.500000"},
    // Mode 11: format of factor * value + offset.
    {0, 11, 0.5f, "%.1f", nullptr, 1, 2, "2.0"},
    {0, 11, 0.5f, "%.1f ms", nullptr, -1, 10, "4.0 ms"},
    {0, 11, 0.5f, nullptr, nullptr, 1, 2, "0.500000"},
    {0, 11, 0.5f, "%p", nullptr, 1, 2, "0.500000"},
    // Modes 2, 3, 10: on and off.
    {0, 2, 0.49f, nullptr, nullptr, 0, 1, "Off"},
    {0, 2, 0.5f, nullptr, nullptr, 0, 1, "On"},
    {0, 3, 0.0f, nullptr, nullptr, 0, 1, "Off"},
    {0, 3, 0.01f, nullptr, nullptr, 0, 1, "On"},
    {0, 10, 0.25f, nullptr, nullptr, 0.25f, 1, "Off"},
    {0, 10, 0.0f, nullptr, nullptr, 0.25f, 1, "On"},
    // Mode 4: stereo pan.
    {0, 4, 0.25f, nullptr, nullptr, 0, 1, " 50% L"},
    {0, 4, 0.0f, nullptr, nullptr, 0, 1, "100% L"},
    {0, 4, 0.5f, nullptr, nullptr, 0, 1, "C"},
    {0, 4, 0.495f, nullptr, nullptr, 0, 1, "C"},
    {0, 4, 0.52f, nullptr, nullptr, 0, 1, "  4% R"},
    {0, 4, 1.0f, nullptr, nullptr, 0, 1, "100% R"},
    // Modes 5 and 6: decibels.
    {0, 5, 0.0f, nullptr, nullptr, 0, 1, "-oo dB"},
    {0, 5, 0.0000009f, nullptr, nullptr, 0, 1, "-oo dB"},
    {0, 5, 0.5f, nullptr, nullptr, 0, 1, " -6 dB"},
    {0, 5, 1.0f, nullptr, nullptr, 0, 1, "0 dB"},
    {0, 5, 2.0f, nullptr, nullptr, 0, 1, " +6 dB"},
    {0, 5, 0.001f, nullptr, nullptr, 0, 1, "-60 dB"},
    {0, 6, 0.0f, nullptr, nullptr, 0, 1, "-oo dB"},
    {0, 6, 0.5f, nullptr, nullptr, 0, 1, "-12 dB"},
    {0, 6, 0.999995f, nullptr, nullptr, 0, 1, "0 dB"},
    // Modes 7 and 8: MIDI values.
    {0, 7, 0.5f, nullptr, nullptr, 0, 1, "064"},
    {0, 7, 1.0f, nullptr, nullptr, 0, 1, "127"},
    {0, 7, 1.005f, nullptr, nullptr, 0, 1, "127"},
    {0, 7, -0.1f, nullptr, nullptr, 0, 1, "000"},
    {0, 8, 0.0f, nullptr, nullptr, 0, 1, "08192"},
    {0, 8, 1.0f, nullptr, nullptr, 0, 1, "16383"},
    {0, 8, -1.0f, nullptr, nullptr, 0, 1, "00000"},
    // Mode 9: an item of the format text.
    {0, 9, 0.0f, "A|B|C|D", nullptr, 0, 1, "A"},
    {0, 9, 0.3f, "A|B|C|D", nullptr, 0, 1, "B"},
    {0, 9, 0.5f, "A|B|C|D", nullptr, 0, 1, "C"},
    {0, 9, 1.0f, "A|B|C|D", nullptr, 0, 1, "D"},
    {0, 9, 7.0f, "A|B|C|D", nullptr, 0, 1, "D"},
    {0, 9, -5.0f, "A|B|C|D", nullptr, 0, 1, "A"},
    {0, 9, kInf, "A|B|C|D", nullptr, 0, 1, "D"},
    {0, 9, kNaN, "A|B|C|D", nullptr, 0, 1, "A"},
    {0, 9, 1.0f, "A|", nullptr, 0, 1, ""},
    {0, 9, 0.5f, "Only", nullptr, 0, 1, "0.500000"},
    {0, 9, 0.5f, nullptr, nullptr, 0, 1, "0.500000"},
    // Mode 12: the format text itself.
    {0, 12, 0.5f, "Fixed %d text", nullptr, 0, 1, "Fixed %d text"},
    {0, 12, 0.5f, nullptr, nullptr, 0, 1, ""},
    {0, 12, 0.5f, "", nullptr, 0, 1, ""},
    // Modes outside 0 .. 12.
    {0, 13, 0.5f, "%f", nullptr, 0, 1, std::nullopt},
    {0, -1, 0.5f, "%f", nullptr, 0, 1, std::nullopt},
};

// Builds a record that points at the case's texts without owning them, as an
// engine record would (also allows texts setFormat would refuse).
struct BorrowedTexts {
    ParameterInfo info;
    std::string format;
    std::string list;
    explicit BorrowedTexts(const DisplayCase& c) : format(c.format ? c.format : ""), list(c.list ? c.list : "") {
        info.type = c.type;
        info.displayMode = c.mode;
        info.offset = c.offset;
        info.factor = c.factor;
        info.format = c.format ? format.data() : nullptr;
        info.list = c.list ? list.data() : nullptr;
    }
    ~BorrowedTexts() {
        info.format = nullptr;
        info.list = nullptr;
    }
};

std::string caseName(const DisplayCase& c) {
    return "type " + std::to_string(c.type) + " mode " + std::to_string(c.mode) + " value " +
           std::to_string(c.value) + " format " + (c.format ? c.format : "(none)") + " list " +
           (c.list ? c.list : "(none)");
}

// The case's text read into a 128-byte buffer filled with '#' (its last
// byte 0): the expected text, or the buffer untouched when there is none.
void expectDisplayText(const ParameterInfo& info, const DisplayCase& c) {
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    buffer[sizeof buffer - 1] = 0;
    const std::string untouched(buffer);
    info.toString(buffer, c.value, sizeof buffer);
    if (c.text)
        EXPECT_EQ(*c.text, buffer);
    else
        EXPECT_EQ(untouched, buffer);
}

} // namespace

TEST(ParameterInfoTest, DisplayTexts) {
    for (const auto& c : kDisplayCases) {
        SCOPED_TRACE(caseName(c));
        BorrowedTexts record(c);
        expectDisplayText(record.info, c);
    }
}

TEST(ParameterInfoTest, DisplayTextsStayInsideEveryBufferSize) {
    // Every case at every buffer size: the text is cut to size - 1 characters
    // and terminated; nothing is written at or past the given size.
    constexpr char kGuard = '#';
    for (const auto& c : kDisplayCases) {
        SCOPED_TRACE(caseName(c));
        BorrowedTexts record(c);
        const size_t full = c.text ? c.text->size() : 0;
        for (size_t size = 0; size <= full + 2; ++size) {
            SCOPED_TRACE("size " + std::to_string(size));
            char buffer[160];
            std::memset(buffer, kGuard, sizeof buffer);
            record.info.toString(buffer, c.value, size);
            for (size_t i = size; i < sizeof buffer; ++i) ASSERT_EQ(kGuard, buffer[i]) << "byte " << i;
            if (size == 0) continue;
            if (!c.text) {
                for (size_t i = 0; i < size; ++i) ASSERT_EQ(kGuard, buffer[i]);
                continue;
            }
            const size_t kept = std::min(full, size - 1);
            EXPECT_EQ(c.text->substr(0, kept), std::string(buffer, kept));
            EXPECT_EQ(0, buffer[kept]);
        }
    }
}

TEST(ParameterInfoTest, DisplayTextIntoNullBufferIsIgnored) {
    // Every case into no buffer, at a size that would fit its text: nothing
    // is written, and the record gives its text as before.
    for (const auto& c : kDisplayCases) {
        SCOPED_TRACE(caseName(c));
        BorrowedTexts record(c);
        record.info.toString(nullptr, c.value, 128);
        expectDisplayText(record.info, c);
    }
}

namespace {

// A record with texts of its own, for reading texts back.
struct Described {
    int32_t type;
    int32_t mode;
    float minimum;
    float maximum;
    const char* format;  // nullptr: none
    const char* list;    // nullptr: none
    float offset = 0.0f;
    float factor = 1.0f;
};

ParameterInfo describedRecord(const Described& d) {
    ParameterInfo info;
    info.init("p", d.type, d.minimum, d.maximum, d.minimum);
    info.displayMode = d.mode;
    info.offset = d.offset;
    info.factor = d.factor;
    info.setFormat(d.format);
    if (d.list) info.setList(d.list);
    return info;
}

std::string describedName(const Described& d) {
    return "type " + std::to_string(d.type) + " mode " + std::to_string(d.mode) + " range " +
           std::to_string(d.minimum) + ".." + std::to_string(d.maximum) + " format " +
           (d.format ? d.format : "(none)") + " list " + (d.list ? d.list : "(none)");
}

std::string textOf(const ParameterInfo& info, float value) {
    char buffer[256] = {};
    info.toString(buffer, value, sizeof buffer);
    return buffer;
}

// Shapes as an engine describes its parameters, each display mode at least once.
const Described kDescribed[] = {
    {0, 0, 0.0f, 1.0f, nullptr, nullptr},
    {5, 0, 0.0f, 1.0f, nullptr, nullptr},
    {1, 0, 1.0f, 32.0f, nullptr, nullptr},
    {2, 0, 0.0f, 1.0f, nullptr, nullptr},
    {3, 0, 0.0f, 0.0f, nullptr, "Square|Pulse 25%|Saw|Triangle"},
    {1, 1, 0.0f, 24.0f, "%.0f st", nullptr},
    {0, 1, -100.0f, 100.0f, "%+.1f ct", nullptr},
    {0, 1, 0.01f, 1.0f, "%.0f ms", nullptr, 0.0f, 1000.0f},
    {0, 1, 0.0f, 0.9f, "%.0f %%", nullptr, 0.0f, 100.0f},
    {0, 1, 0.0f, 5.0f, "%.3f s", nullptr},
    {0, 1, 0.0f, 1.0f, "%s", nullptr},  // unsafe: "%f" of the value
    {1, 11, -24.0f, 24.0f, "%+.0f st", nullptr},
    {0, 11, 0.0f, 1.0f, "%.1f ms", nullptr, -1.0f, 10.0f},
    {2, 2, 0.0f, 1.0f, nullptr, nullptr},
    {0, 2, 0.0f, 1.0f, nullptr, nullptr},
    {2, 3, 0.0f, 1.0f, nullptr, nullptr},
    {2, 10, 0.0f, 1.0f, nullptr, nullptr},
    {0, 10, 0.0f, 1.0f, nullptr, nullptr, 0.25f, 1.0f},
    {0, 4, 0.0f, 1.0f, nullptr, nullptr},
    {0, 5, 0.0f, 1.0f, nullptr, nullptr},
    {0, 6, 0.0f, 1.0f, nullptr, nullptr},
    {0, 7, 0.0f, 1.0f, nullptr, nullptr},
    {0, 8, -1.0f, 1.0f, nullptr, nullptr},
    {0, 9, 0.0f, 1.0f, "Soft|Linear|Hard", nullptr},
    {0, 9, 0.0f, 1.0f, "Only", nullptr},
    {4, 12, 1.0f, 65535.0f, "LFSR", nullptr},
};

} // namespace

// Every text a record shows reads back to a value within its range that
// shows the same text: across each range (whole values for integers and
// lists), at the thresholds where a text changes, and for every case of the
// display table.
TEST(ParameterInfoTest, EveryDisplayTextReadsBackToAValueShowingIt) {
    for (const Described& d : kDescribed) {
        SCOPED_TRACE(describedName(d));
        const ParameterInfo info = describedRecord(d);
        std::vector<float> values;
        for (int i = 0; i <= 1000; ++i) values.push_back(d.minimum + (d.maximum - d.minimum) * float(i) / 1000.0f);
        // Thresholds: the pan's centre, the last decibels before -oo and 0,
        // the negative zero of a signed format.
        for (float v : {0.4875f, 0.4899f, 0.49f, 0.5101f, 0.51f, 0.000001f, 0.00000106f, 0.99999f, 0.999999f,
                        -0.04f, -0.0f, 0.0004f})
            if (v >= d.minimum && v <= d.maximum) values.push_back(v);
        const bool whole = d.type == ParameterInfo::kTypeInteger || d.type == ParameterInfo::kTypeList;
        for (float v : values) {
            if (whole) v = std::floor(v + 0.5f);  // the values stepped parameters take
            const std::string text = textOf(info, v);
            SCOPED_TRACE("value " + std::to_string(v) + " text \"" + text + "\"");
            float back = -12345.0f;
            ASSERT_TRUE(info.fromString(text.c_str(), back));
            EXPECT_EQ(text, textOf(info, back));
            if (d.type != ParameterInfo::kTypeBoolean && d.mode != ParameterInfo::kDisplayFixedString) {
                EXPECT_GE(back, d.minimum);
                EXPECT_LE(back, d.maximum);
            }
        }
    }
    // The display table's records have no range to keep to.
    for (const auto& c : kDisplayCases) {
        if (!c.text || c.text->empty()) continue;
        SCOPED_TRACE(caseName(c));
        BorrowedTexts record(c);
        record.info.minimum = record.info.maximum = 0.0f;
        float back = 0.0f;
        ASSERT_TRUE(record.info.fromString(c.text->c_str(), back));
        EXPECT_EQ(*c.text, textOf(record.info, back));
    }
}

TEST(ParameterInfoTest, TextsReadToTheValuesTheyName) {
    const Described pan{0, 4, 0.0f, 1.0f, nullptr, nullptr};
    const Described decibels{0, 5, 0.0f, 1.0f, nullptr, nullptr};
    const Described delay{0, 1, 0.01f, 1.0f, "%.0f ms", nullptr, 0.0f, 1000.0f};
    const Described transpose{1, 11, -24.0f, 24.0f, "%+.0f st", nullptr};
    const Described voices{1, 0, 1.0f, 32.0f, nullptr, nullptr};
    const Described wave{3, 0, 0.0f, 0.0f, nullptr, "Square|Pulse 25%|Saw"};
    const Described curve{0, 9, 0.0f, 1.0f, "Soft|Linear|Hard", nullptr};
    const Described offValue{2, 10, 0.0f, 1.0f, nullptr, nullptr, 0.25f, 2.0f};
    const Described seed{4, 12, 1.0f, 65535.0f, "LFSR", nullptr};
    struct Case {
        const Described& shape;
        const char* text;
        float before;
        float value;
    };
    const Case cases[] = {
        {pan, "C", 0.0f, 0.5f},
        {pan, " 50% L", 0.0f, 0.25f},
        {pan, "50% R", 0.0f, 0.75f},  // typed without the padding
        {decibels, "-oo dB", 1.0f, 0.0f},
        {decibels, "0 dB", 0.0f, 1.0f},
        {delay, "300 ms", 0.0f, 0.3f},
        {delay, "5000 ms", 0.0f, 1.0f},  // beyond the range: its end
        {delay, "0 ms", 0.5f, 0.01f},
        {transpose, "+7 st", 0.0f, 7.0f},
        {transpose, "-3.4 st", 0.0f, -3.0f},  // a whole number of steps
        {voices, "7.6", 0.0f, 8.0f},
        {voices, " 12 ", 0.0f, 12.0f},
        {wave, "Pulse 25%", 0.0f, 1.0f},
        {curve, "Linear", 0.0f, 1.0f / 3.0f},
        {offValue, "Off", 1.0f, 0.25f},
        {offValue, "On", 0.25f, 2.0f},
        {seed, "LFSR", 123.0f, 123.0f},  // every value shows it: kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describedName(c.shape) + " text \"" + c.text + "\"");
        const ParameterInfo info = describedRecord(c.shape);
        float value = c.before;
        ASSERT_TRUE(info.fromString(c.text, value));
        EXPECT_NEAR(c.value, value, 1e-5f);
    }
}

// Texts not of the display's form are refused and leave the value alone:
// words in another case or with blanks, other items, numbers without their
// unit or beyond what a float holds, and anything for an unknown mode.
TEST(ParameterInfoTest, TextsNotOfTheDisplayFormAreRefused) {
    const Described toggle{2, 2, 0.0f, 1.0f, nullptr, nullptr};
    const Described boolean{2, 0, 0.0f, 1.0f, nullptr, nullptr};
    const Described pan{0, 4, 0.0f, 1.0f, nullptr, nullptr};
    const Described decibels{0, 6, 0.0f, 1.0f, nullptr, nullptr};
    const Described tune{0, 1, -100.0f, 100.0f, "%+.1f ct", nullptr};
    const Described plain{0, 0, 0.0f, 1.0f, nullptr, nullptr};
    const Described wave{3, 0, 0.0f, 0.0f, nullptr, "Square|Saw"};
    const Described curve{0, 9, 0.0f, 1.0f, "Soft|Linear|Hard", nullptr};
    const Described seed{4, 12, 1.0f, 65535.0f, "LFSR", nullptr};
    const Described unknownMode{0, 13, 0.0f, 1.0f, "%f", nullptr};
    const Described unknownType{6, 0, 0.0f, 1.0f, nullptr, nullptr};
    struct Case {
        const Described& shape;
        const char* text;
    };
    const Case cases[] = {
        {toggle, nullptr}, {toggle, ""}, {toggle, "on"}, {toggle, "ON"}, {toggle, " On"}, {toggle, "On "},
        {toggle, "Of"}, {toggle, "1"}, {toggle, "garbage"}, {boolean, "true"}, {boolean, "On"},
        {pan, "c"}, {pan, "-5% L"}, {pan, "5%"}, {pan, "5% X"}, {decibels, "-6"}, {decibels, "-6dB"},
        {decibels, "-oo"}, {decibels, "1e999 dB"}, {tune, "+5.0"}, {tune, "+5.0 cents"}, {tune, "x+5.0 ct"},
        {tune, "nan ct"}, {tune, "inf ct"}, {plain, "0.5 dB"}, {plain, "0.5x"}, {plain, "nan"}, {plain, "1e999"},
        {plain, "   "}, {wave, "saw"}, {wave, "Saw "}, {wave, "Noise"}, {curve, "Medium"}, {curve, "0.5"},
        {seed, "LFSR2"}, {seed, "lfsr"}, {unknownMode, "0.5"}, {unknownType, "0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describedName(c.shape) + " text " + (c.text ? "\"" + std::string(c.text) + "\"" : "null"));
        const ParameterInfo info = describedRecord(c.shape);
        float value = 0.75f;
        EXPECT_FALSE(info.fromString(c.text, value));
        EXPECT_EQ(0.75f, value);
    }
}
