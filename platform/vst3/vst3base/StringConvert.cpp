/*
 * Bridges UTF-8 std::string and UTF-16 TChar text. The plain helpers copy or widen code units
 * without decoding, while the StringConvert functions decode one encoding into code points and
 * re-encode them in the other. decodeUtf8 and appendUtf16 serve the UTF-8 to UTF-16 direction and
 * appendUtf8 the reverse; both directions turn malformed input into U+FFFD instead of failing.
 */
#include "vst3base/StringConvert.h"

namespace Steinberg {

int32 strlen16(const TChar* text)
{
    if (!text)
        return 0;
    int32 n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

void strncpy16(TChar* dst, const TChar* src, int32 dstCount)
{
    if (!dst || dstCount <= 0)
        return;
    int32 i = 0;
    if (src)
        for (; i < dstCount - 1 && src[i] != 0; ++i)
            dst[i] = src[i];
    // i is at most dstCount - 1, so dstCount = 1 gives an empty string, and a null src also gives
    // one.
    dst[i] = 0;
}

void str8ToStr16(TChar* dst, const char8* src, int32 dstCount)
{
    if (!dst || dstCount <= 0)
        return;
    int32 i = 0;
    if (src)
        for (; i < dstCount - 1 && src[i] != 0; ++i)
            dst[i] = static_cast<TChar>(static_cast<uint8>(src[i]));
    dst[i] = 0;
}

namespace Vst::StringConvert {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one character at s[i], advancing i; malformed input gives U+FFFD
// and advances by one byte.
char32_t decodeUtf8(std::string_view s, size_t& i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // i + extra is the index of the last continuation byte, so it has to lie inside s.
    if (i + extra >= s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is decoded again
            // as a new start.
            ++i;
            return kReplacement;
        }
        // For C3 A9: cp starts as 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms (C0 80 gives 0, below min 0x80), values past U+10FFFF and encoded
    // surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

void appendUtf16(std::u16string& out, char32_t cp)
{
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // For U+1F600: cp becomes 0xF600, high = 0xD800 + 0x3D = 0xD83D, low = 0xDC00 + 0x200 =
        // 0xDE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string convert(std::string_view utf8)
{
    std::u16string out;
    // Each UTF-8 sequence yields no more code units than it has bytes, so this reserve is enough.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();)
        appendUtf16(out, decodeUtf8(utf8, i));
    return out;
}

std::string convert(const TChar* utf16, int32 maxUnits)
{
    std::string out;
    if (!utf16)
        return out;
    for (int32 i = 0; i < maxUnits && utf16[i] != 0; ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // The low half is read only within maxUnits; a terminating zero also fails the range
            // test.
            const char32_t low = (i + 1 < maxUnits) ? char32_t(utf16[i + 1]) : 0;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                // The next unit is not consumed, so it is decoded on its own.
                cp = kReplacement;
            }
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string convert(const TChar* utf16)
{
    // With INT32_MAX as the limit, only the terminating zero ends the text.
    return convert(utf16, INT32_MAX);
}

bool convert(std::string_view utf8, TChar* dst, int32 dstCount)
{
    if (!dst || dstCount <= 0)
        return false;
    // The whole text is converted first, then trimmed to the buffer.
    const std::u16string wide = convert(utf8);
    size_t n = wide.size();
    bool whole = true;
    if (n > size_t(dstCount - 1)) {
        n = size_t(dstCount - 1);
        // Never leave the first half of a surrogate pair at the end.
        if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF)
            --n;
        whole = false;
    }
    for (size_t i = 0; i < n; ++i)
        dst[i] = wide[i];
    dst[n] = 0;
    return whole;
}

} // namespace Vst::StringConvert
} // namespace Steinberg
