// Parameter objects: value conversions, texts and the container.
#include "vst3base/Parameter.h"
#include "vst3base/StringConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Formats a normalized value with the parameter's own toString and converts the String128 to UTF-8
// for comparison.
std::string text(const Parameter& p, ParamValue normalized)
{
    String128 s;
    p.toString(normalized, s);
    return StringConvert::convert(s);
}

TEST(ParameterValues, DiscreteConversionsFollowTheStepRule)
{
    struct Row {
        ParamValue normalized;
        int32 steps;
        int32 discrete;
    };
    // discrete = min(steps, floor(normalized * (steps + 1)))
    const Row rows[] = {{0.0, 1, 0}, {0.49, 1, 0}, {0.5, 1, 1}, {1.0, 1, 1}, {0.0, 4, 0},  {0.19, 4, 0},
                        {0.2, 4, 1}, {0.99, 4, 4}, {1.0, 4, 4}, {-3.0, 4, 0}, {7.0, 4, 4}, {0.5, 0, 0}};
    // Example: 0.2 with 4 steps gives floor(1.0) = 1, and 0.19 gives floor(0.95) = 0; -3.0 gives
    // 0, so negatives are clamped too, and 0 steps always gives 0.
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.normalized << " steps " << row.steps);
        EXPECT_EQ(normalizedToDiscrete(row.normalized, row.steps), row.discrete);
    }
    // 3 of 4 steps is 0.75; 9 is clamped to 1.0; with 0 steps the result is 0.0.
    EXPECT_DOUBLE_EQ(discreteToNormalized(3, 4), 0.75);
    EXPECT_DOUBLE_EQ(discreteToNormalized(9, 4), 1.0);
    EXPECT_DOUBLE_EQ(discreteToNormalized(1, 0), 0.0);
    // Every discrete value survives the round trip.
    for (int32 d = 0; d <= 7; ++d)
        EXPECT_EQ(normalizedToDiscrete(discreteToNormalized(d, 7), 7), d);
}

TEST(ParameterValues, PlainParameterClampsAndFormats)
{
    // Title, id, units and default normalized value; the flags default to kCanAutomate alone.
    Parameter p(u"Cutoff", 12, u"Hz", 0.25);
    EXPECT_EQ(p.getInfo().id, 12u);
    EXPECT_EQ(std::u16string(p.getInfo().title), u"Cutoff");
    EXPECT_EQ(std::u16string(p.getInfo().units), u"Hz");
    EXPECT_DOUBLE_EQ(p.getInfo().defaultNormalizedValue, 0.25);
    EXPECT_EQ(p.getInfo().flags, ParameterInfo::kCanAutomate);
    EXPECT_DOUBLE_EQ(p.getNormalized(), 0.25);

    // 2.0 is clamped to 1.0; the result is true when the stored value changed.
    EXPECT_TRUE(p.setNormalized(2.0));
    EXPECT_DOUBLE_EQ(p.getNormalized(), 1.0);
    EXPECT_FALSE(p.setNormalized(1.0));  // unchanged
    // NaN is refused and the value stays at 1.0.
    EXPECT_FALSE(p.setNormalized(std::nan("")));
    EXPECT_DOUBLE_EQ(p.getNormalized(), 1.0);
    EXPECT_TRUE(p.setNormalized(-1.0));
    EXPECT_DOUBLE_EQ(p.getNormalized(), 0.0);

    // A parameter without steps prints its normalized value with four decimals.
    EXPECT_EQ(text(p, 0.5), "0.5000");
    ParamValue v = -1;
    // Leading spaces and any text after the number are skipped.
    EXPECT_TRUE(p.fromString(u"  0.75 dB", v));
    EXPECT_DOUBLE_EQ(v, 0.75);
    // "+3" parses as 3 and is then clamped to 1.0.
    EXPECT_TRUE(p.fromString(u"+3", v));
    EXPECT_DOUBLE_EQ(v, 1.0);
    EXPECT_FALSE(p.fromString(u"loud", v));
    EXPECT_FALSE(p.fromString(nullptr, v));

    // Title, id, no units, default 0.0, one step, and the flags; one step makes it an Off/On
    // toggle.
    Parameter toggle(u"Bypass", 9000, nullptr, 0.0, 1, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    EXPECT_EQ(text(toggle, 0.0), "Off");
    EXPECT_EQ(text(toggle, 1.0), "On");
    EXPECT_EQ(toggle.getInfo().flags, 0x10001);
    // A toggle reads its own words back, exactly, and numbers as before; a
    // parameter without one step reads no words.
    const struct {
        // Which parameter to read with, the typed text, whether it must be read, and the expected
        // normalized value.
        const Parameter& parameter;
        const char16_t* typed;
        bool read;
        double value;
    } typed[] = {
        {toggle, u"On", true, 1.0},   {toggle, u"Off", true, 0.0}, {toggle, u"0.8", true, 0.8},
        {toggle, u"on", false, 0.0},  {toggle, u"OFF", false, 0.0}, {toggle, u" On", false, 0.0},
        {toggle, u"On ", false, 0.0}, {toggle, u"O", false, 0.0},   {toggle, u"", false, 0.0},
        {p, u"On", false, 0.0},       {p, u"Off", false, 0.0},
        // A number cut by a decimal comma or a thousands separator, or none.
        {p, u"0,5", false, 0.0},      {p, u"1,000", false, 0.0}, {p, u"0.5, 1", true, 0.5},
        {p, u"0.5,", true, 0.5},      {p, u"+-1", false, 0.0},   {p, u"+0.25", true, 0.25},
        {p, u"inf", false, 0.0},      {p, u"-infinity", false, 0.0},
    };
    for (const auto& t : typed) {
        SCOPED_TRACE(StringConvert::convert(t.typed));
        // v is reset each row so a refused read can be checked to leave it untouched.
        v = -1;
        EXPECT_EQ(t.parameter.fromString(t.typed, v), t.read);
        EXPECT_DOUBLE_EQ(v, t.read ? t.value : -1.0);
    }
    EXPECT_FALSE(toggle.fromString(nullptr, v));
}

TEST(ParameterValues, RangeParameterMapsPlainValues)
{
    // Continuous: -24..24 dB.
    RangeParameter gain(u"Gain", 3, u"dB", -24.0, 24.0, 6.0);
    // (6 - -24) / 48 = 30/48 = 0.625, used both as the default and as the starting value.
    EXPECT_DOUBLE_EQ(gain.getInfo().defaultNormalizedValue, 0.625);
    EXPECT_DOUBLE_EQ(gain.getNormalized(), 0.625);
    EXPECT_DOUBLE_EQ(gain.toPlain(0.5), 0.0);
    EXPECT_DOUBLE_EQ(gain.toNormalized(-24.0), 0.0);
    EXPECT_DOUBLE_EQ(gain.toNormalized(48.0), 1.0);  // clamped
    // 0.75 gives -24 + 36 = 12; a continuous range prints four decimals.
    EXPECT_EQ(text(gain, 0.75), "12.0000");
    ParamValue v = -1;
    ASSERT_TRUE(gain.fromString(u"-12", v));
    // -12 is 12 dB above the minimum: 12/48 = 0.25.
    EXPECT_DOUBLE_EQ(v, 0.25);

    // Integer: 1..8 with 7 steps.
    RangeParameter voices(u"Voices", 4, nullptr, 1.0, 8.0, 4.0, 7);
    // With 7 steps each integer from 1 to 8 has its own normalized value, and the text prints it
    // without decimals.
    EXPECT_EQ(voices.getInfo().stepCount, 7);
    for (int plain = 1; plain <= 8; ++plain) {
        SCOPED_TRACE(plain);
        const ParamValue n = voices.toNormalized(plain);
        EXPECT_DOUBLE_EQ(voices.toPlain(n), plain);
        EXPECT_EQ(text(voices, n), std::to_string(plain));
    }
    ASSERT_TRUE(voices.fromString(u"5", v));
    EXPECT_DOUBLE_EQ(voices.toPlain(v), 5.0);
    // 99 is above the range and reads as 8, the maximum.
    ASSERT_TRUE(voices.fromString(u"99", v));
    EXPECT_DOUBLE_EQ(voices.toPlain(v), 8.0);

    // An empty range divides by nothing.
    RangeParameter flat(u"Flat", 5, nullptr, 2.0, 2.0, 2.0);
    // With equal ends, toNormalized answers 0.0 and toPlain answers the minimum.
    EXPECT_DOUBLE_EQ(flat.toNormalized(2.0), 0.0);
    EXPECT_DOUBLE_EQ(flat.toPlain(0.7), 2.0);
}

TEST(ParameterValues, StringListParameterHasOneStepPerExtraEntry)
{
    StringListParameter wave(u"Wave", 7);
    EXPECT_EQ(wave.getInfo().flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsList);
    // With no entries the text is empty.
    EXPECT_EQ(text(wave, 0.5), "");  // no entries yet
    for (const char16_t* entry : {u"Sine", u"Saw", u"Square"})
        wave.appendString(entry);
    // Three entries give stepCount 2, so index i is at i/2: 0.0, 0.5 and 1.0.
    EXPECT_EQ(wave.getInfo().stepCount, 2);
    EXPECT_EQ(text(wave, 0.0), "Sine");
    EXPECT_EQ(text(wave, 0.5), "Saw");
    EXPECT_EQ(text(wave, 1.0), "Square");
    ParamValue v = -1;
    ASSERT_TRUE(wave.fromString(u"Square", v));
    EXPECT_DOUBLE_EQ(v, 1.0);
    // Entry names are matched case-sensitively.
    EXPECT_FALSE(wave.fromString(u"square", v));
    // The plain value of an entry is its index.
    EXPECT_DOUBLE_EQ(wave.toPlain(0.5), 1.0);
    EXPECT_DOUBLE_EQ(wave.toNormalized(1.0), 0.5);
    EXPECT_TRUE(wave.replaceString(1, u"Tri"));
    // Index 3 is past the three entries, so the replace is refused.
    EXPECT_FALSE(wave.replaceString(3, u"None"));
    EXPECT_EQ(text(wave, 0.5), "Tri");

    // An entry longer than a String128 holds shows cut, and its cut text
    // reads back; a full String128 without a terminator is read no further.
    StringListParameter names(u"Names", 8);
    // exact fits with its terminator; longer and longest are cut to 127 units, and longer's cut
    // form differs from exact.
    const std::u16string exact(127, u'a'), longer = std::u16string(127, u'b') + u"c", longest(300, u'd');
    for (const std::u16string& entry : {exact, longer, longest})
        names.appendString(entry.c_str());
    for (const ParamValue n : {0.0, 0.5, 1.0}) {
        SCOPED_TRACE(n);
        String128 shown;
        names.toString(n, shown);
        // The cut text shown for each entry reads back to that entry's own normalized value.
        ASSERT_TRUE(names.fromString(shown, v));
        EXPECT_DOUBLE_EQ(v, n);
    }
    String128 full;
    std::fill(std::begin(full), std::end(full), u'a');
    v = -1;
    // Its first 127 units equal the first entry, yet it is refused and v stays -1.
    EXPECT_FALSE(names.fromString(full, v));
    EXPECT_DOUBLE_EQ(v, -1.0);
}

TEST(ParameterContainer, KeepsOrderFindsByIdAndRefusesDuplicates)
{
    ParameterContainer container;
    // Title, units, step count, default, flags and id; the container returns the parameter it
    // created.
    Parameter* bypass = container.addParameter(u"Bypass", nullptr, 1, 0.0,
                                               ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass, 9000);
    ASSERT_NE(bypass, nullptr);
    Parameter* first = container.addParameter(new RangeParameter(u"Gain", 0, nullptr, 0.0, 10.0));
    ASSERT_NE(first, nullptr);
    // A second parameter with id 9000 is refused with nullptr, as is a null parameter.
    EXPECT_EQ(container.addParameter(new Parameter(u"Again", 9000)), nullptr);
    EXPECT_EQ(container.addParameter(static_cast<Parameter*>(nullptr)), nullptr);

    EXPECT_EQ(container.getParameterCount(), 2);
    // Index order is the order of addition; indices past either end answer nullptr.
    EXPECT_EQ(container.getParameterByIndex(0), bypass);
    EXPECT_EQ(container.getParameterByIndex(1), first);
    EXPECT_EQ(container.getParameterByIndex(2), nullptr);
    EXPECT_EQ(container.getParameterByIndex(-1), nullptr);
    EXPECT_EQ(container.getParameter(9000), bypass);
    EXPECT_EQ(container.getParameter(0), first);
    // Lookup is by id, not by index: id 1 does not exist.
    EXPECT_EQ(container.getParameter(1), nullptr);
    EXPECT_EQ(std::u16string(bypass->getInfo().title), u"Bypass");

    // removeAll empties both the index order and the id lookup.
    container.removeAll();
    EXPECT_EQ(container.getParameterCount(), 0);
    EXPECT_EQ(container.getParameter(9000), nullptr);
}

} // namespace
