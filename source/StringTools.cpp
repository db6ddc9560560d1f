/*
 * Small free functions over std::string and std::wstring. The template helpers in the anonymous
 * namespace do splitting, joining and line-break removal once for both character types, and the
 * public overloads only convert their arguments and forward to them. The file readers open the
 * path with std::ifstream and feed each line from readLine into a vector, a string or a
 * key-to-value map. The random helpers share the process-wide rand() state with seedRandom and one
 * flag that disableRandom sets for good.
 */
#include "StringTools.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "PlatformTools.h"

namespace velkor {

namespace {
template <class Str>
void splitInto(const Str& text, const Str& separator, std::vector<Str>& items) {
    // An empty separator would match at every position without moving start forward, so the text
    // is taken whole instead.
    if (separator.empty()) {
        items.push_back(text);
        return;
    }
    const size_t before = items.size();
    size_t start = 0;
    size_t found = text.find(separator, start);
    // For "a|b|" with "|": matches at 1 and 3 give "a" and "b", start ends at 4, and the tail
    // pushed below is "".
    while (found != Str::npos) {
        items.push_back(text.substr(start, found - start));
        start = found + separator.size();
        found = text.find(separator, start);
    }
    if (!text.empty()) items.push_back(text.substr(start));
    // Only an empty text gets here with nothing pushed: into an empty list it adds one empty item,
    // into a non-empty list nothing.
    if (items.empty() && before == 0) items.push_back(text);
}

template <class Str>
void replaceInto(const Str& text, const Str& from, const Str& to, Str& out) {
    if (from.empty()) {
        out = text;
        return;
    }
    // Joins the pieces with to between them: "a-b-" split at "-" gives "a", "b" and "", so with to
    // = "X" the result is "aXbX".
    std::vector<Str> items;
    splitInto(text, from, items);
    Str result;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) result += to;
        result += items[i];
    }
    // result is built apart from text and only then moved into out, so text and out may be the
    // same string, as escapeXML passes them.
    out = std::move(result);
}

template <class Str>
void removeBreaks(Str& text) {
    // Compacts in place: w never passes r, so each kept character is written at or before the
    // place it was read from.
    size_t w = 0;
    for (size_t r = 0; r < text.size(); ++r) {
        if (text[r] == '\r' || text[r] == '\n') continue;
        text[w++] = text[r];
    }
    text.resize(w);
}
} // namespace

void backslashesToSlashes(const std::string& in, std::string& out) {
    out = in;
    for (char& c : out)
        if (c == '\\') c = '/';
}

void backslashesToSlashes(const char* in, std::string& out) {
    std::string copy = in ? std::string(in) : std::string();
    backslashesToSlashes(copy, out);
}

void backslashesToSlashes(const std::wstring& in, std::wstring& out) {
    out = in;
    for (wchar_t& c : out)
        if (c == L'\\') c = L'/';
}

void toLowerCase(const std::string& in, std::string& out) {
    out = in;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void toUpperCase(const std::string& in, std::string& out) {
    out = in;
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void splitString(const std::string& text, const std::string& separator, std::vector<std::string>& items) {
    splitInto(text, separator, items);
}

void splitString(const char* text, size_t textLength, const char* separator, size_t separatorLength,
                 std::vector<std::string>& items) {
    const std::string t = text ? std::string(text, textLength) : std::string();
    const std::string s = separator ? std::string(separator, separatorLength) : std::string();
    splitInto(t, s, items);
}

void splitString(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& items) {
    splitInto(text, separator, items);
}

std::string doubleToText(double value, bool commaToDot) {
    char buffer[128];
    const double magnitude = std::fabs(value);
    // Only values an int64 can hold are checked for being whole.
    const bool whole = std::isfinite(value) && magnitude < 9223372036854775808.0 &&
                       std::fabs(value - static_cast<double>(static_cast<int64_t>(value))) <= 2.220446049250313e-16;
    // Examples: 3.0 gives "3.0"; 0.25 gives "0.250000"; 1e13 + 0.5 is not whole and at least 1e12,
    // so it gives "1.0000000000000500e+13". Zero counts as whole and never reaches the small
    // branch.
    if (whole)
        std::snprintf(buffer, sizeof(buffer), "%.1f", value);
    else if (magnitude >= 1e12 || magnitude <= 1e-6)
        std::snprintf(buffer, sizeof(buffer), "%.16e", value);
    else
        std::snprintf(buffer, sizeof(buffer), "%f", value);
    std::string text(buffer);
    // snprintf follows the locale's decimal mark, so under a comma locale it writes one;
    // commaToDot turns it back into a dot.
    if (commaToDot)
        for (char& c : text)
            if (c == ',') c = '.';
    return text;
}

void trimLeadingSpaces(const std::string& in, std::string& out) {
    const size_t first = in.find_first_not_of(' ');
    // An empty or all-space input has no non-space character and gives an empty out.
    out = first == std::string::npos ? std::string() : in.substr(first);
}

void trimTrailingSpaces(const std::string& in, std::string& out) {
    const size_t last = in.find_last_not_of(' ');
    out = last == std::string::npos ? std::string() : in.substr(0, last + 1);
}

void trimWhitespace(const std::string& in, std::string& out) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    size_t first = 0;
    size_t last = in.size();
    while (first < last && blank(in[first])) ++first;
    while (last > first && blank(in[last - 1])) --last;
    // first never passes last, so an all-blank input of n bytes ends with first == last == n and
    // gives the empty string.
    out = in.substr(first, last - first);
}

void removeLineBreaks(std::string& text) { removeBreaks(text); }
void removeLineBreaks(std::wstring& text) { removeBreaks(text); }

void replaceAll(const std::string& text, const std::string& from, const std::string& to, std::string& out) {
    replaceInto(text, from, to, out);
}

void replaceAll(const std::wstring& text, const std::wstring& from, const std::wstring& to, std::wstring& out) {
    replaceInto(text, from, to, out);
}

std::string fixedFieldText(const char* field, size_t room) {
    // strnlen never reads past room bytes, so a field filled to its end without a NUL yields all
    // room bytes.
    return std::string(field, strnlen(field, room));
}

std::string escapeXML(const std::string& text) {
    std::string out = text;
    // & goes first so the & of each entity added afterwards is not escaped again: "<" gives
    // "&lt;", not "&amp;lt;".
    replaceAll(out, "&", "&amp;", out);
    replaceAll(out, "<", "&lt;", out);
    replaceAll(out, ">", "&gt;", out);
    replaceAll(out, "\"", "&quot;", out);
    replaceAll(out, "'", "&apos;", out);
    return out;
}

bool splitLines(const std::string& text, std::vector<std::string>& lines, bool skipEmpty) {
    lines.clear();
    if (text.empty()) return true;
    std::string current;
    // Without skipEmpty, "a\n" gives "a" and then a final "", because the push after the loop runs
    // even for an empty current.
    auto endLine = [&]() {
        if (!current.empty() || !skipEmpty) lines.push_back(current);
        current.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            endLine();
        } else if (c == '\r') {
            endLine();
            // CR LF is one line end; anything else after CR starts the next line
            // and is handled as itself (so CR CR is two line ends).
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty() || !skipEmpty) lines.push_back(current);
    // With skipEmpty, a text of only line ends, such as "\r\n\n", leaves lines empty and returns
    // false.
    return !lines.empty();
}

bool readTextLines(const vkrstring& path, std::vector<std::string>& lines) {
    std::ifstream stream(path);
    if (!stream.is_open()) return false;
    std::string line;
    while (readLine(stream, line)) lines.push_back(line);
    return true;
}

bool readTextFile(const vkrstring& path, std::string& text) {
    std::ifstream stream(path);
    if (!stream.is_open()) return false;
    std::string line;
    // Every line, the last included, gets an LF, and text is appended to rather than cleared
    // first.
    while (readLine(stream, line)) {
        text += line;
        text += '\n';
    }
    return true;
}

bool readKeyValueFile(const vkrstring& path, std::map<std::string, std::string>& values, char separator,
                      bool skipComments) {
    std::ifstream stream(path);
    if (!stream.is_open()) return false;
    std::string line;
    while (readLine(stream, line)) {
        if (line.empty()) continue;
        if (skipComments && (line[0] == '/' || line[0] == '#')) continue;
        // Splits at the first separator only, so "a=b=c" with '=' gives key "a" and value "b=c";
        // lines without a separator are skipped.
        const size_t sep = line.find(separator);
        if (sep == std::string::npos) continue;
        std::string key;
        std::string value;
        trimWhitespace(line.substr(0, sep), key);
        trimWhitespace(line.substr(sep + 1), value);
        values[key] = value;
    }
    return true;
}

namespace {
// Set by disableRandom and never cleared again.
bool g_randomDisabled = false;
}

double random01() {
    if (g_randomDisabled) return 0.0;
    return std::rand() * (1.0 / 2147483647.0);
}

double randomSigned() {
    if (g_randomDisabled) return 0.0;
    return std::rand() * (2.0 / 2147483647.0) - 1.0;
}

float random01f() { return static_cast<float>(random01()); }
float randomSignedf() { return static_cast<float>(randomSigned()); }
// A negative seed converts to a large unsigned value rather than failing.
void seedRandom(int seed) { std::srand(static_cast<unsigned>(seed)); }
void disableRandom() { g_randomDisabled = true; }

} // namespace velkor
