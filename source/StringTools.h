// String and text helpers: case and separator conversion, trimming,
// splitting and joining, XML escaping, text-file readers and random numbers.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "VKRString.h"

namespace velkor {

// out = in with every backslash made a slash. A null C string gives "".
void backslashesToSlashes(const std::string& in, std::string& out);
void backslashesToSlashes(const char* in, std::string& out);
void backslashesToSlashes(const std::wstring& in, std::wstring& out);

// Byte-wise tolower / toupper of a copy of in.
void toLowerCase(const std::string& in, std::string& out);
void toUpperCase(const std::string& in, std::string& out);

// Appends the pieces of text between separators to items: "a|b|" gives a, b
// and ""; a text without separator (or the empty text, into an empty list)
// gives itself. An empty separator splits nothing: text is appended whole.
void splitString(const std::string& text, const std::string& separator, std::vector<std::string>& items);
void splitString(const char* text, size_t textLength, const char* separator, size_t separatorLength,
                 std::vector<std::string>& items);
void splitString(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& items);

// Whole numbers as "%.1f", very large or small ones as "%.16e", others "%f".
std::string doubleToText(double value, bool commaToDot);

void trimLeadingSpaces(const std::string& in, std::string& out);  // 0x20 only
void trimTrailingSpaces(const std::string& in, std::string& out); // 0x20 only
void trimWhitespace(const std::string& in, std::string& out);     // bytes <= 0x20, both ends

// Removes every CR and LF in place.
void removeLineBreaks(std::string& text);
void removeLineBreaks(std::wstring& text);

// out = text with every occurrence of from replaced by to, left to right.
void replaceAll(const std::string& text, const std::string& from, const std::string& to, std::string& out);
void replaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to, std::wstring& out);

std::string escapeXML(const std::string& text);

// The text of a fixed-size field: up to its first NUL, at most room bytes.
std::string fixedFieldText(const char* field, size_t room);
template <size_t N> std::string fixedFieldText(const char (&field)[N]) { return fixedFieldText(field, N); }

// Clears lines and fills them from text split at LF, CR or CR LF; true when
// lines is not empty.
bool splitLines(const std::string& text, std::vector<std::string>& lines, bool skipEmpty);

// Append the file's lines (readTextLines) or its text with LF line ends
// (readTextFile); false only when the file cannot be opened.
bool readTextLines(const vkrstring& path, std::vector<std::string>& lines);
bool readTextFile(const vkrstring& path, std::string& text);

// key<separator>value lines, both sides trimmed; a later key replaces an
// earlier one. With skipComments, lines starting with '/' or '#' are skipped.
bool readKeyValueFile(const vkrstring& path, std::map<std::string, std::string>& values, char separator,
                      bool skipComments);

// rand()-based values: random01 in [0, 1], randomSigned in [-1, 1]; all four
// give 0 after disableRandom.
double random01();
double randomSigned();
float random01f();
float randomSignedf();
void seedRandom(int seed);
void disableRandom();

} // namespace velkor
