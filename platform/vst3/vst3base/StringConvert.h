// UTF-8 / UTF-16 conversions and fixed-size UTF-16 string helpers.
#pragma once

#include "vst3abi/Types.h"

#include <string>
#include <string_view>

namespace Steinberg {

// Length of a zero-terminated UTF-16 text (0 for null).
int32 strlen16(const TChar* text);
// Copies at most dstCount - 1 code units of src and terminates dst.
void strncpy16(TChar* dst, const TChar* src, int32 dstCount);
// Widens each byte of src to one code unit (no decoding), at most
// dstCount - 1 of them, and terminates dst.
void str8ToStr16(TChar* dst, const char8* src, int32 dstCount);

namespace Vst::StringConvert {

// Malformed UTF-8 bytes become U+FFFD.
std::u16string convert(std::string_view utf8);
// Zero-terminated UTF-16; unpaired surrogates become U+FFFD. Null gives "".
std::string convert(const TChar* utf16);
// At most maxUnits code units of utf16 (stops earlier at a zero).
std::string convert(const TChar* utf16, int32 maxUnits);
// Writes utf8 as zero-terminated UTF-16 into dst (room for dstCount code
// units); a longer text is cut at a character boundary. False when cut or
// when dst has no room.
bool convert(std::string_view utf8, TChar* dst, int32 dstCount);

} // namespace Vst::StringConvert
} // namespace Steinberg
