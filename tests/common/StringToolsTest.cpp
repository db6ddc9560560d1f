#include "StringTools.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

using namespace velkor;

namespace {

using Items = std::vector<std::string>;

TEST(StringToolsSplit, SplitStringAtSeparator) {
    struct Case {
        std::string text;
        std::string separator;
        Items items;
    };
    const std::vector<Case> cases = {
        {"a|b|c", "|", {"a", "b", "c"}},
        {"a|b|", "|", {"a", "b", ""}},
        {"|a", "|", {"", "a"}},
        {"", "|", {""}},
        {"abc", "|", {"abc"}},
        {"||", "|", {"", "", ""}},
        {"a::b::::c", "::", {"a", "b", "", "c"}},
        {"a:::b", "::", {"a", ":b"}},
        {"abc", "", {"abc"}}, // an empty separator splits nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.text + "' at '" + c.separator + "'");
        Items items;
        splitString(c.text, c.separator, items);
        EXPECT_EQ(items, c.items);

        Items viewItems;
        splitString(c.text.data(), c.text.size(), c.separator.data(), c.separator.size(), viewItems);
        EXPECT_EQ(viewItems, c.items);

        std::wstring wtext(c.text.begin(), c.text.end());
        std::wstring wsep(c.separator.begin(), c.separator.end());
        std::vector<std::wstring> wideItems;
        splitString(wtext, wsep, wideItems);
        ASSERT_EQ(wideItems.size(), c.items.size());
        for (size_t i = 0; i < c.items.size(); ++i)
            EXPECT_EQ(wideItems[i], std::wstring(c.items[i].begin(), c.items[i].end()));
    }
}

TEST(StringToolsSplit, SplitStringAppends) {
    Items items = {"old"};
    splitString("a|b", "|", items);
    EXPECT_EQ(items, (Items{"old", "a", "b"}));
    splitString("c", "|", items);
    EXPECT_EQ(items, (Items{"old", "a", "b", "c"}));
    splitString("x|y", "|", items);
    EXPECT_EQ(items, (Items{"old", "a", "b", "c", "x", "y"}));
}

TEST(StringToolsSplit, SplitLines) {
    struct Case {
        std::string text;
        bool skipEmpty;
        Items lines;
        bool result;
    };
    const std::vector<Case> cases = {
        {"a\r\n\r\nb", false, {"a", "", "b"}, true},
        {"a\r\n\r\nb", true, {"a", "b"}, true},
        {"a\rb\nc", false, {"a", "b", "c"}, true},
        {"a\r\rb", false, {"a", "", "b"}, true},
        {"a\n", false, {"a", ""}, true},
        {"a\n", true, {"a"}, true},
        {"\n\n", true, {}, false},
        {"\n", false, {"", ""}, true},
        {"", false, {}, true},
        {"single", true, {"single"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + (c.skipEmpty ? " skip" : " keep"));
        Items lines = {"stale"};
        EXPECT_EQ(splitLines(c.text, lines, c.skipEmpty), c.result);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(StringToolsReplace, ReplaceAllAndEscapeXML) {
    struct Case {
        std::string text, from, to, expected;
    };
    const std::vector<Case> cases = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"aaaa", "aa", "b", "bb"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "x", "y", "abc"},
        {"-x-", "-", "--", "--x--"},
        {"", "a", "b", ""},
        {"abc", "", "z", "abc"},
        {"abab", "ab", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " / " + c.from + " -> " + c.to);
        std::string out = "stale";
        replaceAll(c.text, c.from, c.to, out);
        EXPECT_EQ(out, c.expected);

        std::wstring wout;
        auto w = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };
        replaceAll(w(c.text), w(c.from), w(c.to), wout);
        EXPECT_EQ(wout, w(c.expected));
    }
    std::string same = "x.y.z";
    replaceAll(same, ".", "::", same);
    EXPECT_EQ(same, "x::y::z");

    const std::string escaped = escapeXML("<a href=\"x&y\">'t'</a>");
    EXPECT_EQ(escaped, "&lt;a href=&quot;x&amp;y&quot;&gt;&apos;t&apos;&lt;/a&gt;");
    EXPECT_EQ(escapeXML("&lt;"), "&amp;lt;");
}

TEST(StringToolsConvert, DoubleToText) {
    struct Case {
        double value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {2.0, "2.0"},
        {-3.0, "-3.0"},
        {0.0, "0.0"},
        {0.5, "0.500000"},
        {-1.25, "-1.250000"},
        {0x1p-30, "9.3132257461547852e-10"},
        {-0x1p-20, "-9.5367431640625000e-07"},
        {3e12, "3000000000000.0"},
        {1.5e12, "1500000000000.0"},
        {1.25e12 + 0.5, "1.2500000000005000e+12"},
        {1e300, "1.0000000000000001e+300"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(doubleToText(c.value, true), c.text);
        EXPECT_EQ(doubleToText(c.value, false), c.text);
    }
    EXPECT_EQ(doubleToText(std::numeric_limits<double>::infinity(), false), "inf");
}

// Engine records hold names in fixed fields: a full field has no NUL, and the
// text must stop at its end, not run into the next field.
TEST(StringToolsConvert, FixedFieldTextStopsAtNulOrFieldEnd) {
    struct Record {
        char name[4];
        char next[4];
    };
    const Record full{{'a', 'b', 'c', 'd'}, {'x', 'y', 'z', '\0'}};
    EXPECT_EQ("abcd", fixedFieldText(full.name));
    EXPECT_EQ("ab", fixedFieldText(full.name, 2));
    const Record shortName{{'a', '\0', 'c', 'd'}, {}};
    EXPECT_EQ("a", fixedFieldText(shortName.name));
    const Record empty{};
    EXPECT_EQ("", fixedFieldText(empty.name));
}

TEST(StringToolsConvert, CaseSlashesTrimAndBreaks) {
    std::string out;
    toLowerCase("MiXeD 123 \xC3\x89", out);
    EXPECT_EQ(out, "mixed 123 \xC3\x89");
    toUpperCase("MiXeD 123", out);
    EXPECT_EQ(out, "MIXED 123");

    backslashesToSlashes(std::string("C:\\a\\b/c"), out);
    EXPECT_EQ(out, "C:/a/b/c");
    backslashesToSlashes("x\\y", out);
    EXPECT_EQ(out, "x/y");
    backslashesToSlashes(static_cast<const char*>(nullptr), out);
    EXPECT_EQ(out, "");
    std::wstring wout;
    backslashesToSlashes(std::wstring(L"a\\b"), wout);
    EXPECT_EQ(wout, L"a/b");

    struct Case {
        void (*fn)(const std::string&, std::string&);
        const char* name;
        std::string in, expected;
    };
    const std::vector<Case> cases = {
        {trimWhitespace, "trimWhitespace", "\t x y \r", "x y"},
        {trimWhitespace, "trimWhitespace", "\x01\n", ""},
        {trimWhitespace, "trimWhitespace", "\xC3\xA9 ", "\xC3\xA9"},
        {trimTrailingSpaces, "trimTrailingSpaces", " a\t", " a\t"},
        {trimTrailingSpaces, "trimTrailingSpaces", " a  ", " a"},
        {trimTrailingSpaces, "trimTrailingSpaces", "   ", ""},
        {trimLeadingSpaces, "trimLeadingSpaces", "  a ", "a "},
        {trimLeadingSpaces, "trimLeadingSpaces", "\ta", "\ta"},
        {trimLeadingSpaces, "trimLeadingSpaces", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + testing::PrintToString(c.in));
        c.fn(c.in, out);
        EXPECT_EQ(out, c.expected);
    }

    std::string text = "a\r\nb\rc\nd";
    removeLineBreaks(text);
    EXPECT_EQ(text, "abcd");
    std::wstring wtext = L"\na\r\n";
    removeLineBreaks(wtext);
    EXPECT_EQ(wtext, L"a");
}

TEST(StringToolsFiles, ReadKeyValueFile) {
    testsupport::TempDir dir;
    const std::string path = dir / "os-release";
    testsupport::writeFile(path,
                           " NAME = x y \n"
                           "# COMMENT=hidden\n"
                           "/SLASH=hidden\n"
                           "\n"
                           "no separator here\n"
                           "ID=debian\r\n"
                           "EMPTY=\r"
                           "URL=http://a=b\n"
                           "ID=second");
    std::map<std::string, std::string> values = {{"KEPT", "1"}};
    ASSERT_TRUE(readKeyValueFile(path, values, '=', true));
    const std::map<std::string, std::string> expected = {
        {"KEPT", "1"}, {"NAME", "x y"}, {"ID", "second"}, {"EMPTY", ""}, {"URL", "http://a=b"}};
    EXPECT_EQ(values, expected);

    std::map<std::string, std::string> withComments;
    ASSERT_TRUE(readKeyValueFile(path, withComments, '=', false));
    EXPECT_EQ(withComments["# COMMENT"], "hidden");
    EXPECT_EQ(withComments["/SLASH"], "hidden");

    // cpuinfo style: the last processor's values remain.
    const std::string cpu = dir / "cpuinfo";
    testsupport::writeFile(cpu, "processor\t: 0\nmodel name\t: First\n\nprocessor\t: 1\nmodel name\t: Second\n");
    std::map<std::string, std::string> cpuValues;
    ASSERT_TRUE(readKeyValueFile(cpu, cpuValues, ':', false));
    EXPECT_EQ(cpuValues["processor"], "1");
    EXPECT_EQ(cpuValues["model name"], "Second");

    std::map<std::string, std::string> none;
    EXPECT_FALSE(readKeyValueFile(dir / "missing", none, '=', true));
    EXPECT_TRUE(none.empty());
}

TEST(StringToolsFiles, ReadTextLinesAndFile) {
    testsupport::TempDir dir;
    const std::string path = dir / "text";
    testsupport::writeFile(path, "one\r\ntwo\rthree\n\nlast");

    std::vector<std::string> lines = {"before"};
    ASSERT_TRUE(readTextLines(path, lines));
    EXPECT_EQ(lines, (Items{"before", "one", "two", "three", "", "last"}));

    std::string text = ">";
    ASSERT_TRUE(readTextFile(path, text));
    EXPECT_EQ(text, ">one\ntwo\nthree\n\nlast\n");

    const std::string empty = dir / "empty";
    testsupport::writeFile(empty, "");
    lines.clear();
    text.clear();
    EXPECT_TRUE(readTextLines(empty, lines));
    EXPECT_TRUE(readTextFile(empty, text));
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(text.empty());

    EXPECT_FALSE(readTextLines(dir / "missing", lines));
    EXPECT_FALSE(readTextFile(dir / "missing", text));

    // A folder cannot be read: the readers end instead of looping.
    readTextLines(dir.path(), lines);
    readTextFile(dir.path(), text);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(text.empty());
}

TEST(StringToolsRandom, SeededRangesAndDisable) {
    seedRandom(1234);
    std::vector<double> first;
    for (int i = 0; i < 200; ++i) first.push_back(random01());
    seedRandom(1234);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(random01(), first[i]);

    bool sawNegative = false;
    for (int i = 0; i < 1000; ++i) {
        const double u = random01();
        const double s = randomSigned();
        const float uf = random01f();
        const float sf = randomSignedf();
        ASSERT_TRUE(u >= 0.0 && u <= 1.0);
        ASSERT_TRUE(s >= -1.0 && s <= 1.0);
        ASSERT_TRUE(uf >= 0.0f && uf <= 1.0f);
        ASSERT_TRUE(sf >= -1.0f && sf <= 1.0f);
        sawNegative = sawNegative || s < 0.0;
    }
    EXPECT_TRUE(sawNegative);

    // Disabling is process-wide and for good: do it in a child.
    const int status = testsupport::runInChild([] {
        disableRandom();
        seedRandom(7);
        for (int i = 0; i < 100; ++i)
            if (random01() != 0.0 || randomSigned() != 0.0 || random01f() != 0.0f || randomSignedf() != 0.0f)
                return 1;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
