// UTF-8 / UTF-16 conversion and the fixed-size string helpers.
#include "vst3base/StringConvert.h"

#include <gtest/gtest.h>

#include <string>

using namespace Steinberg;
namespace SC = Steinberg::Vst::StringConvert;

namespace {

TEST(StringConvert, RoundTripsEveryPlane)
{
    const std::string utf8 = "Reason \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9";  // é € and a keyboard emoji
    const std::u16string wide = SC::convert(utf8);
    EXPECT_EQ(wide, u"Reason \u00E9\u20AC\U0001F3B9");
    EXPECT_EQ(SC::convert(wide.c_str()), utf8);
    EXPECT_EQ(SC::convert(static_cast<const TChar*>(nullptr)), "");
    EXPECT_EQ(SC::convert(u"PreSonus VST3 Host", 8), "PreSonus");
}

TEST(StringConvert, MalformedInputBecomesReplacementCharacters)
{
    struct Row {
        const char* name;
        std::string utf8;
        std::u16string wide;
    };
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
    EXPECT_EQ(SC::convert(loneHigh), "R\xEF\xBF\xBDx");
    EXPECT_EQ(SC::convert(loneLow), "\xEF\xBF\xBDR");
    // A pair split by the unit limit is not joined with what lies beyond.
    const char16_t pair[] = {0xD83C, 0xDFB9, 0};
    EXPECT_EQ(SC::convert(pair, 1), "\xEF\xBF\xBD");
}

TEST(StringConvert, FixedBuffersAreCutCleanlyAndTerminated)
{
    TChar buffer[4];
    EXPECT_TRUE(SC::convert("abc", buffer, 4));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_FALSE(SC::convert("abcd", buffer, 4));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // The emoji needs two units; only one is left, so it is left out whole.
    EXPECT_FALSE(SC::convert("ab\xF0\x9F\x8E\xB9", buffer, 4));
    EXPECT_EQ(std::u16string(buffer), u"ab");
    EXPECT_FALSE(SC::convert("x", buffer, 0));

    // Bytes widened one per unit, without decoding.
    TChar title[6];
    str8ToStr16(title, "L\xC3\xA9on!", 6);
    EXPECT_EQ(std::u16string(title), std::u16string({u'L', 0xC3, 0xA9, u'o', u'n'}));
    EXPECT_EQ(strlen16(title), 5);
    TChar copy[3];
    strncpy16(copy, title, 3);
    EXPECT_EQ(std::u16string(copy), std::u16string({u'L', 0xC3}));
    strncpy16(copy, nullptr, 3);
    EXPECT_EQ(copy[0], 0);
}

} // namespace
