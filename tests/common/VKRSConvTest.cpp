/*
 * Tests the VKRSConv encoding helpers with table-driven gtest cases: names picked by the low four
 * bits of an encoding number, byte-order-mark detection in memory and in files, whole-buffer
 * detection with its text report, conversion to UTF-8, and the bit and byte utilities. Each table
 * row runs under SCOPED_TRACE, so a failure names its input. Only the file test uses shared state,
 * a temporary folder.
 */
#include "VKRSConv.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "TestSupport.h"

using namespace velkor;

namespace {

// The cast turns values above 127 into negative chars, but the stored bytes keep their value, so
// 0xEF is stored as the byte 0xEF.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// Only the low four bits count. 28 is 0x1C, whose low bits are 12, so it gets the same name as 12.
// 30 masks to 14, which has an empty name, and 0xFFFFFFF0 masks to 0.
TEST(VKRSConvNames, LowFourBitsSelectTheName) {
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {0, "UTF8"},   {1, "UTF16BE"},  {2, "UTF16LE"},      {3, "UTF32BE"}, {4, "UTF32LE"},
        {5, "UTF7"},   {6, "UTF1"},     {7, "UTF_EBCDIC"},   {8, "SCSU"},    {9, "BOCU1"},
        {10, "UNKNOWN_8BIT"}, {11, "ASCII"}, {12, "WINDOWS_LATIN/CP_ACP"}, {13, "OEM"},
        {14, ""},      {15, ""},        {28, "WINDOWS_LATIN/CP_ACP"}, {30, ""},
        {0xFFFFFFF0u, "UTF8"},
    };
    for (const auto& [number, name] : cases) {
        SCOPED_TRACE(number);
        EXPECT_EQ(std::string(VKRSConvEncodingName(number)), name);
    }
}

TEST(VKRSConvBOM, DetectBOMFirstRowWins) {
    struct Case {
        std::string head; // at least four bytes
        bool found;
        int encoding;
        size_t length;
    };
    // The FF FE 00 00 row shares its first two bytes with the row before it and still gives
    // UTF16LE with length 2, so the first matching row decides. On no match the outputs keep their
    // presets of -1 and 99.
    const std::vector<Case> cases = {
        {bytes({0xEF, 0xBB, 0xBF, 0x41}), true, UTF8, 3},
        {bytes({0xFE, 0xFF, 0x00, 0x41}), true, UTF16BE, 2},
        {bytes({0xFF, 0xFE, 0x41, 0x00}), true, UTF16LE, 2},
        {bytes({0xFF, 0xFE, 0x00, 0x00}), true, UTF16LE, 2},
        {bytes({0x00, 0x00, 0xFE, 0xFF}), true, UTF32BE, 4},
        {bytes({0x2B, 0x2F, 0x76, 0x38}), true, UTF7, 3},
        {bytes({0xF7, 0x64, 0x4C, 0x00}), true, UTF1, 3},
        {bytes({0xDD, 0x73, 0x66, 0x73}), true, UTF_EBCDIC, 4},
        {bytes({0x0E, 0xFE, 0xFF, 0x00}), true, SCSU, 3},
        {bytes({0xFB, 0xEE, 0x28, 0x00}), true, BOCU1, 3},
        {bytes({0x41, 0x42, 0x43, 0x44}), false, -1, 99},
        {bytes({0xEF, 0xBB, 0x00, 0x00}), false, -1, 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.head));
        int encoding = -1;
        size_t length = 99;
        EXPECT_EQ(VKRSConvDetectBOM(c.head.data(), encoding, length), c.found);
        EXPECT_EQ(encoding, c.encoding);
        EXPECT_EQ(length, c.length);
    }
}

TEST(VKRSConvBOM, DetectFileBOM) {
    testsupport::TempDir dir;
    struct Case {
        std::string content;
        bool found;
        int encoding;
        size_t length;
    };
    // The three-byte row holds a complete mark and is still not found, because a read of fewer
    // than four bytes fails. That leaves encoding at -1 and length at its preset 0.
    const std::vector<Case> cases = {
        {bytes({0xEF, 0xBB, 0xBF, 'x', 'y'}), true, UTF8, 3},
        {bytes({0xFF, 0xFE, 0x00, 0x00}), true, UTF16LE, 2},
        {bytes({0xEF, 0xBB, 0xBF}), false, -1, 0}, // fewer than four bytes
        {"plain", false, -1, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content));
        const std::string path = dir / ("f" + std::to_string(n++));
        testsupport::writeFile(path, c.content);
        int encoding = -1;
        size_t length = 0;
        EXPECT_EQ(VKRSConvDetectFileBOM(path, encoding, length), c.found);
        EXPECT_EQ(encoding, c.encoding);
        EXPECT_EQ(length, c.length);
    }
    int encoding = -1;
    size_t length = 0;
    EXPECT_FALSE(VKRSConvDetectFileBOM(dir / "missing", encoding, length));
}

TEST(VKRSConvDetect, DetectEncoding) {
    struct Case {
        std::string data;
        int encoding;
        size_t bomLength;
        std::string report;
    };
    // With fewer than four bytes no mark is looked for, so EF BB BF is judged as content and
    // reported at offset 0 as 239. The four-byte 2B 2F 76 38 row, a mark for VKRSConvDetectBOM,
    // gives ASCII with mark length 0 here. A lone 0xE9 that is not valid UTF-8 falls back to
    // WINDOWS_LATIN.
    const std::vector<Case> cases = {
        {bytes({0xEF, 0xBB, 0xBF, 0x41, 0x42}), UTF8, 3, ""},
        {bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), UTF16LE, 2, ""},
        {bytes({0xFF, 0xFE, 0x00, 0x00, 0x41}), UTF16LE, 2, ""},
        // Short blocks are not checked for a mark.
        {bytes({0xEF, 0xBB, 0xBF}), UTF8, 0, "Binary detected! off:0 = 239 brute force detected UTF-8!\n"},
        {bytes({0x2B, 0x2F, 0x76, 0x38}), ASCII, 0, ""},
        {"caf" + bytes({0xC3, 0xA9}), UTF8, 0, "Binary detected! off:3 = 195 brute force detected UTF-8!\n"},
        {bytes({0x41, 0xE9, 0x42}), WINDOWS_LATIN, 0,
         "Binary detected! off:1 = 233 Exhausted heuristics! Will use WINDOWS LATIN encoding!\n"},
        {"plain ascii text", ASCII, 0, ""},
        {"", ASCII, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.data));
        const auto* data = reinterpret_cast<const uint8_t*>(c.data.data());
        // 77 is a sentinel, because every row expects bom to be overwritten, with 0 when no mark
        // is taken.
        size_t bom = 77;
        std::string report = "";
        EXPECT_EQ(VKRSConvDetectEncoding(data, c.data.size(), bom, &report), c.encoding);
        EXPECT_EQ(bom, c.bomLength);
        EXPECT_EQ(report, c.report);

        bom = 77;
        // A null report pointer must give the same encoding and mark length.
        EXPECT_EQ(VKRSConvDetectEncoding(data, c.data.size(), bom, nullptr), c.encoding);
        EXPECT_EQ(bom, c.bomLength);
    }
}

TEST(VKRSConvConvert, ToUTF8ByEncoding) {
    struct Case {
        std::string in;
        int encoding;
        std::string out;
    };
    // WINDOWS_LATIN maps each byte to the code point of the same value, so 0xA9 becomes C2 A9 and
    // 0xFF becomes C3 BF. UTF16LE and the unknown encoding 99 pass bytes through unchanged.
    const std::vector<Case> cases = {
        {bytes({0xA9}), WINDOWS_LATIN, bytes({0xC2, 0xA9})},
        {"caf" + bytes({0xE9, 0xFF}), WINDOWS_LATIN, "caf" + bytes({0xC3, 0xA9, 0xC3, 0xBF})},
        {bytes({0x01}), OEM, bytes({0xE2, 0x98, 0xBA})},
        {bytes({0x82}), OEM, bytes({0xC3, 0xA9})},
        {"A~" + bytes({0x7F, 0x1F, 0xFF}), OEM, "A~" + bytes({0x7F, 0xE2, 0x96, 0xBC, 0xC2, 0xA0})},
        {bytes({0xFF, 0xFE, 0x41, 0x00}), UTF16LE, bytes({0xFF, 0xFE, 0x41, 0x00})},
        {bytes({0xC3, 0x28}), UTF8, bytes({0xC3, 0x28})}, // not validated
        {bytes({0xE9}), 99, bytes({0xE9})},
        {"", WINDOWS_LATIN, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in) + " as " + VKRSConvEncodingName(c.encoding));
        EXPECT_EQ(VKRSConvToUTF8(c.in, c.encoding), c.out);
        EXPECT_EQ(VKRSConvToUTF8(c.in.size(), c.in.data(), c.encoding), c.out);
        // The C-string overload gets only a pointer, so its input ends at the first zero byte.
        // Rows with embedded zeros are therefore checked through the other two forms only.
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(VKRSConvToUTF8(c.in.c_str(), c.encoding), c.out);
        }
    }
    // Embedded zero bytes survive the length form.
    EXPECT_EQ(VKRSConvToUTF8(3, "a\0b", UTF8), std::string("a\0b", 3));
    // A null pointer or a zero length gives an empty string, also when a null pointer comes with
    // length 5.
    EXPECT_EQ(VKRSConvToUTF8(static_cast<const char*>(nullptr), UTF8), "");
    EXPECT_EQ(VKRSConvToUTF8(0, "abc", UTF8), "");
    EXPECT_EQ(VKRSConvToUTF8(5, nullptr, OEM), "");
    EXPECT_EQ(VKRSConvUTF8_TO_UTF8("\xC3\xA9"), "\xC3\xA9");
}

TEST(VKRSConvConvert, OEMTableMatchesCodePage437) {
    iconv_t cd = iconv_open("UTF-8", "IBM437");
    // iconv_open returns (iconv_t)-1 when the system lacks the converter, and then the test is
    // skipped rather than failed.
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter";
    for (int b = 0x20; b <= 0xFF; ++b) {
        if (b == 0x7F) continue;
        char in[1] = {static_cast<char>(b)};
        // Eight bytes is more than any UTF-8 sequence needs, and the bytes produced are
        // sizeof(out) - outLeft.
        char out[8] = {};
        char* inp = in;
        char* outp = out;
        size_t inLeft = 1, outLeft = sizeof(out);
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), static_cast<size_t>(-1)) << b;
        EXPECT_EQ(VKRSConvToUTF8(1, in, OEM), std::string(out, sizeof(out) - outLeft)) << "byte " << b;
    }
    iconv_close(cd);
}

TEST(VKRSConvConvert, CrudeUTF16) {
    struct Case {
        std::u16string units;
        std::string out;
    };
    // Each unit is encoded on its own in one to three bytes, so 0x20AC splits as 0010 000010
    // 101100 into E2 82 AC. A low surrogate such as 0xDC00 is encoded like a character, while a
    // high surrogate ends the output.
    const std::vector<Case> cases = {
        {u"A", "A"},
        {{0x7F}, bytes({0x7F})},
        {{0x80}, bytes({0xC2, 0x80})},
        {{0x7FF}, bytes({0xDF, 0xBF})},
        {{0x800}, bytes({0xE0, 0xA0, 0x80})},
        {{0x20AC}, bytes({0xE2, 0x82, 0xAC})},
        {{0xDC00}, bytes({0xED, 0xB0, 0x80})},
        {{0xFFFF}, bytes({0xEF, 0xBF, 0xBF})},
        {{'a', 0xD83D, 0xDE00, 'b'}, "a"}, // a high surrogate ends the text
        {{0xDBFF}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.out));
        EXPECT_EQ(VKRSConvCrudeUTF16_TO_UTF8(c.units), c.out);
    }

    const uint16_t units[] = {'h', 0xE9, 0x20AC, 0};
    EXPECT_EQ(VKRSConvCrudeUTF16_TO_UTF8(units), "h\xC3\xA9\xE2\x82\xAC");
    // The pointer forms read up to a zero unit, and a null pointer gives an empty string.
    EXPECT_EQ(VKRSConvCrudeUTF16_TO_UTF8(static_cast<const uint16_t*>(nullptr)), "");

    // Values above 16 bits lose their high part.
    const uint32_t values[] = {'h', 0x1F600, 0x120AC, 0};
    // 0x1F600 keeps 0xF600, which is encoded EF 98 80, and 0x120AC keeps 0x20AC.
    EXPECT_EQ(VKRSConvCrudeUTF32_TO_UTF8(values), "h\xEF\x98\x80\xE2\x82\xAC");
    EXPECT_EQ(VKRSConvCrudeUTF32_TO_UTF8(nullptr), "");
}

TEST(VKRSConvBytes, ReverseAndSwap) {
    // 0x12 is 0001 0010, which reversed is 0100 1000, or 0x48.
    const std::vector<std::pair<uint8_t, uint8_t>> cases = {
        {0x00, 0x00}, {0x01, 0x80}, {0x0F, 0xF0}, {0x12, 0x48}, {0xA5, 0xA5}, {0xC0, 0x03}};
    for (const auto& [in, out] : cases) EXPECT_EQ(reverseBits(in), out) << int(in);
    // Over all 256 bytes, reversing twice restores the value and the count of set bits stays the
    // same.
    for (int b = 0; b < 256; ++b) {
        const uint8_t v = static_cast<uint8_t>(b);
        ASSERT_EQ(reverseBits(reverseBits(v)), v);
        ASSERT_EQ(__builtin_popcount(reverseBits(v)), __builtin_popcount(v));
    }

    // The swap is done in place on each element, so 0x0001 becomes 0x0100.
    uint16_t s[] = {0x1234, 0xFF00, 0x0001};
    byteSwap16Array(s, 3);
    EXPECT_EQ(s[0], 0x3412);
    EXPECT_EQ(s[1], 0x00FF);
    EXPECT_EQ(s[2], 0x0100);
    uint32_t w[] = {0x11223344, 0xAABBCCDD, 0x01020304};
    byteSwap32Array(w, 2); // the third stays
    EXPECT_EQ(w[0], 0x44332211u);
    EXPECT_EQ(w[1], 0xDDCCBBAAu);
    EXPECT_EQ(w[2], 0x01020304u);
}

} // namespace
