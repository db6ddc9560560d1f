// Text encodings: names, byte-order marks, conversion to UTF-8 and a guess
// of a byte block's encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "VKRString.h"

namespace velkor {

// Passed around as a plain int; only the low four bits select a name.
enum VKRSConvEncoding : int {
    UTF8 = 0,
    UTF16BE = 1,
    UTF16LE = 2,
    UTF32BE = 3,
    UTF32LE = 4,
    UTF7 = 5,
    UTF1 = 6,
    UTF_EBCDIC = 7,
    SCSU = 8,
    BOCU1 = 9,
    UNKNOWN_8BIT = 10,
    ASCII = 11,
    WINDOWS_LATIN = 12, // ISO-8859-1
    OEM = 13,           // code page 437
};

const char* VKRSConvEncodingName(uint32_t encoding);

// WINDOWS_LATIN and OEM are converted; every other encoding returns the text
// unchanged. A null pointer or zero length gives "".
std::string VKRSConvToUTF8(const std::string& text, int encoding);
std::string VKRSConvToUTF8(size_t length, const char* bytes, int encoding);
std::string VKRSConvToUTF8(const char* text, int encoding);

// A copy of a UTF-8 text.
std::string VKRSConvUTF8_TO_UTF8(const std::string& text);

// UTF-16 without surrogate pairs: a high surrogate ends the conversion.
std::string VKRSConvCrudeUTF16_TO_UTF8(const std::u16string& units);
// Zero-terminated units; null gives "".
std::string VKRSConvCrudeUTF16_TO_UTF8(const uint16_t* units);
// Zero-terminated values, each cut to its low 16 bits; null gives "".
std::string VKRSConvCrudeUTF32_TO_UTF8(const uint32_t* values);

// bytes must hold at least four bytes. The first matching mark wins.
bool VKRSConvDetectBOM(const char* bytes, int& encoding, size_t& bomLength);
// Looks at the file's first four bytes; false when it has fewer.
bool VKRSConvDetectFileBOM(const vkrstring& path, int& encoding, size_t& bomLength);
// A BOM (blocks over 4 bytes), else ASCII, UTF8 or WINDOWS_LATIN by a
// heuristic; report (may be null) receives the reasoning.
int VKRSConvDetectEncoding(const uint8_t* data, size_t length, size_t& bomLength, std::string* report);

// Byte-order helpers.
uint8_t reverseBits(uint8_t value);
void byteSwap16Array(uint16_t* values, size_t count);
void byteSwap32Array(uint32_t* values, size_t count);

} // namespace velkor
