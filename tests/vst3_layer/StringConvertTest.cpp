// UTF-8 / UTF-16 conversion and the fixed-size string helpers.
#include "vst3base/StringConvert.h"

#include <gtest/gtest.h>

#include <string>

using namespace Steinberg;
namespace SC = Steinberg::Vst::StringConvert;

namespace {

// convert turns a std::string into UTF-16 and a TChar pointer into UTF-8. A null pointer gives an
// empty string, and a unit count limits how much is read: 8 keeps only the first eight units.
TEST(StringConvert, RoundTripsEveryPlane)
{
    const std::string utf8 = "Reason \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9";  // é € and a keyboard emoji
    const std::u16string wide = SC::convert(utf8);
    EXPECT_EQ(wide, u"Reason \u00E9\u20AC\U0001F3B9");
    EXPECT_EQ(SC::convert(wide.c_str()), utf8);
    EXPECT_EQ(SC::convert(static_cast<const TChar*>(nullptr)), "");
    EXPECT_EQ(SC::convert(u"PreSonus VST3 Host", 8), "PreSonus");
}

// Each code point at the edges of the encodings, as its UTF-8 bytes and its
// UTF-16 units written out.
TEST(StringConvert, EachEncodingLengthGivesItsKnownBytesBothWays)
{
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string units;
    };
    // The rows sit at the edges of 1-, 2-, 3- and 4-byte UTF-8, on both sides of the surrogate
    // range D800 to DFFF, and at U+10FFFF, the last code point. Above U+FFFF a code point takes a
    // surrogate pair: U+10000 becomes D800 DC00.
    const Row rows[] = {
        {"U+0041", "\x41", {0x0041}},
        {"U+007F", "\x7F", {0x007F}},
        {"U+0080", "\xC2\x80", {0x0080}},
        {"U+00E9", "\xC3\xA9", {0x00E9}},
        {"U+07FF", "\xDF\xBF", {0x07FF}},
        {"U+0800", "\xE0\xA0\x80", {0x0800}},
        {"U+20AC", "\xE2\x82\xAC", {0x20AC}},
        {"U+D7FF", "\xED\x9F\xBF", {0xD7FF}},
        {"U+E000", "\xEE\x80\x80", {0xE000}},
        {"U+FFFD", "\xEF\xBF\xBD", {0xFFFD}},
        {"U+FFFF", "\xEF\xBF\xBF", {0xFFFF}},
        {"U+10000", "\xF0\x90\x80\x80", {0xD800, 0xDC00}},
        {"U+1F3B9", "\xF0\x9F\x8E\xB9", {0xD83C, 0xDFB9}},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9z", {u'a', 0x00E9, 0x20AC, 0xD83C, 0xDFB9, u'z'}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row is checked four ways: to UTF-16, back from a terminated string, back with an
        // explicit unit count, and into a buffer sized exactly.
        EXPECT_EQ(SC::convert(row.utf8), row.units);
        EXPECT_EQ(SC::convert(row.units.c_str()), row.utf8);
        EXPECT_EQ(SC::convert(row.units.c_str(), static_cast<int32>(row.units.size())), row.utf8);
        // Exactly the room it needs, and the terminator.
        std::u16string buffer(row.units.size() + 1, u'#');
        EXPECT_TRUE(SC::convert(row.utf8, buffer.data(), static_cast<int32>(buffer.size())));
        EXPECT_EQ(buffer, row.units + u'\0');
    }
}

TEST(StringConvert, MalformedInputBecomesReplacementCharacters)
{
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string wide;
    };
    // Each bad byte here gives its own U+FFFD. The overlong C0 AF gives two, the encoded surrogate
    // three, and the sequence past U+10FFFF four. The sequence cut off at the end of the text
    // gives two.
    const Row rows[] = {
        {"lone continuation", "a\x80z", u"a\uFFFDz"},
        {"cut sequence", "a\xE2\x82", u"a\uFFFD\uFFFD"},
        {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SC::convert(row.utf8), row.wide);
    }
    // Unpaired surrogates in UTF-16.
    const char16_t loneHigh[] = {u'R', 0xD83C, u'x', 0};
    const char16_t loneLow[] = {0xDF39, u'R', 0};
    // An unpaired surrogate becomes EF BF BD, the UTF-8 form of U+FFFD, and the units around it
    // are kept.
    EXPECT_EQ(SC::convert(loneHigh), "R\xEF\xBF\xBDx");
    EXPECT_EQ(SC::convert(loneLow), "\xEF\xBF\xBDR");
    // A pair split by the unit limit is not joined with what lies beyond.
    const char16_t pair[] = {0xD83C, 0xDFB9, 0};
    // A count of 1 stops after the high unit, so that unit stands alone and is replaced.
    EXPECT_EQ(SC::convert(pair, 1), "\xEF\xBF\xBD");

    const std::string replacement = "\xEF\xBF\xBD";
    struct Lone {
        const char* name;
        std::u16string units;
        std::string utf8;
    };
    // In "two highs, then a pair" only the first high is lone; the second pairs with the low and
    // becomes U+10000.
    const Lone lones[] = {
        {"high at the end", {u'a', 0xD800}, "a" + replacement},
        {"low at the start", {0xDC00, u'a'}, replacement + "a"},
        {"two highs, then a pair", {0xD800, 0xD800, 0xDC00}, replacement + "\xF0\x90\x80\x80"},
        {"low before high", {0xDC00, 0xD800}, replacement + replacement},
        {"high before a plain unit", {0xDBFF, u'z'}, replacement + "z"},
    };
    for (const Lone& lone : lones) {
        SCOPED_TRACE(lone.name);
        EXPECT_EQ(SC::convert(lone.units.c_str()), lone.utf8);
    }
}

TEST(StringConvert, FixedBuffersAreCutCleanlyAndTerminated)
{
    TChar buffer[4];
    // A room of 4 holds three units and the terminator. "abcd" does not fit, so false is returned
    // and the buffer keeps what fitted, terminated.
    EXPECT_TRUE(SC::convert("abc", buffer, 4));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_FALSE(SC::convert("abcd", buffer, 4));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // The emoji needs two units; only one is left, so it is left out whole.
    EXPECT_FALSE(SC::convert("ab\xF0\x9F\x8E\xB9", buffer, 4));
    EXPECT_EQ(std::u16string(buffer), u"ab");
    // A room of zero cannot even hold the terminator, so the call fails.
    EXPECT_FALSE(SC::convert("x", buffer, 0));

    // Cut at the buffer's size, never inside a character's units.
    struct Cut {
        const char* name;
        std::string utf8;
        int32 room;
        std::u16string kept;
        bool whole;
    };
    // whole is the expected return value, true only when all the text fitted. kept is what the
    // buffer holds before the terminator.
    const Cut cuts[] = {
        {"empty text, room for the terminator", "", 1, u"", true},
        {"room for the terminator only", "a", 1, u"", false},
        {"two-byte character cut off", "a\xC3\xA9", 2, u"a", false},
        {"three-byte character fits", "a\xE2\x82\xAC", 3, {u'a', 0x20AC}, true},
        {"pair fits exactly", "\xF0\x9F\x8E\xB9", 3, {0xD83C, 0xDFB9}, true},
        {"pair left out whole", "\xF0\x9F\x8E\xB9", 2, u"", false},
        {"second pair left out whole", "\xF0\x9F\x8E\xB9\xF0\x9F\x8E\xB9", 4, {0xD83C, 0xDFB9}, false},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        // One '#' past the room lets the check below prove that nothing was written beyond it.
        std::u16string out(static_cast<size_t>(cut.room) + 1, u'#');
        EXPECT_EQ(SC::convert(cut.utf8, out.data(), cut.room), cut.whole);
        // Terminated after what is kept; nothing written beyond the room.
        EXPECT_EQ(out.substr(0, cut.kept.size() + 1), cut.kept + u'\0');
        EXPECT_EQ(out[static_cast<size_t>(cut.room)], u'#');
    }

    // Bytes widened one per unit, without decoding.
    TChar title[6];
    // Each byte is widened to one unit, so the two bytes of é become 0xC3 and 0xA9. With a count
    // of 6 the sixth unit goes to the terminator, which drops the '!'.
    str8ToStr16(title, "L\xC3\xA9on!", 6);
    EXPECT_EQ(std::u16string(title), std::u16string({u'L', 0xC3, 0xA9, u'o', u'n'}));
    EXPECT_EQ(strlen16(title), 5);
    TChar copy[3];
    // A count of 3 copies two units and terminates. A null source leaves an empty string.
    strncpy16(copy, title, 3);
    EXPECT_EQ(std::u16string(copy), std::u16string({u'L', 0xC3}));
    strncpy16(copy, nullptr, 3);
    EXPECT_EQ(copy[0], 0);
}

} // namespace
