// Parsing of driver script lines. Every check fails with a message, never
// with an exception or a crash. Main thread.
#include "Step.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace enginedriver {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// A decimal or 0x-prefixed int32, the whole token.
bool parseInt(const std::string& token, int* value) {
    if (token.empty()) return false;
    const char* s = token.c_str();
    const bool negative = s[0] == '-';
    const char* digits = (s[0] == '-' || s[0] == '+') ? s + 1 : s;
    const int base = (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) ? 16 : 10;
    if (base == 16 && negative) return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, base);
    if (errno != 0 || end == s || *end != '\0' || !(*digits >= '0' && *digits <= '9')) return false;
    if (base == 16 && v <= UINT_MAX) {
        *value = static_cast<int>(static_cast<unsigned>(v));
        return true;
    }
    if (v < INT_MIN || v > INT_MAX) return false;
    *value = static_cast<int>(v);
    return true;
}

bool parseDouble(const std::string& token, double* value) {
    if (token.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(token.c_str(), &end);
    if (errno == ERANGE || end == token.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool parseFloat(const std::string& token, float* value) {
    double v = 0.0;
    if (!parseDouble(token, &v) || std::fabs(v) > 3.4e38) return false;
    *value = static_cast<float>(v);
    return true;
}

bool isHexText(const std::string& s) {
    if (s.size() % 2 != 0) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

bool takesText(const Operation* op) {
    return op && (op->ptr == PtrKind::Text || op->ptr == PtrKind::Words || op->ptr == PtrKind::Bytes);
}

// The operation named by a token: a name of the table or any number.
bool parseOperation(const std::string& token, Step* step, std::string* error) {
    int code = 0;
    if (parseInt(token, &code)) {
        step->code = code;
        step->op = findByCode(code);
        return true;
    }
    step->op = findByName(token);
    if (!step->op) {
        *error = "unknown operation '" + token + "'";
        return false;
    }
    step->code = step->op->code;
    return true;
}

ParseResult malformed(std::string* error, const std::string& why) {
    *error = why;
    return ParseResult::Malformed;
}

} // namespace

std::string Step::label() const { return op ? op->name : std::to_string(code); }

ParseResult parseLine(const std::string& line, Step* step, std::string* error) {
    const std::string trimmed = trim(line);
    if (trimmed.empty() || trimmed[0] == '#') return ParseResult::Skip;
    *step = Step{};

    const size_t colon = trimmed.find(':');
    const std::vector<std::string> head = words(trimmed.substr(0, colon));
    if (head.empty()) return malformed(error, "no operation before ':'");

    if (head[0] == "sleep") {
        if (colon != std::string::npos) return malformed(error, "sleep takes no text");
        if (head.size() != 2) return malformed(error, "sleep takes one number: sleep MS");
        if (!parseInt(head[1], &step->milliseconds) || step->milliseconds < 0)
            return malformed(error, "sleep: '" + head[1] + "' is not a number of milliseconds");
        step->kind = Step::Kind::Sleep;
        return ParseResult::Step;
    }

    if (head[0] == "wait") {
        if (colon != std::string::npos) return malformed(error, "wait takes no text");
        if (head.size() != 4) return malformed(error, "wait takes three words: wait OP VALUE TIMEOUT_MS");
        if (!parseOperation(head[1], step, error)) return ParseResult::Malformed;
        if (!step->op || !writesValue(*step->op))
            return malformed(error, "wait: " + step->label() + " writes no value");
        if (!parseDouble(head[2], &step->value)) return malformed(error, "wait: '" + head[2] + "' is not a value");
        if (!parseInt(head[3], &step->milliseconds) || step->milliseconds < 0)
            return malformed(error, "wait: '" + head[3] + "' is not a number of milliseconds");
        step->kind = Step::Kind::Wait;
        return ParseResult::Step;
    }

    if (!parseOperation(head[0], step, error)) return ParseResult::Malformed;
    if (head.size() > 5) return malformed(error, "too many numbers: OP [i1 [i2 [i3 [f]]]]");
    int* ints[3] = {&step->i1, &step->i2, &step->i3};
    for (size_t i = 1; i < head.size() && i <= 3; ++i)
        if (!parseInt(head[i], ints[i - 1])) return malformed(error, "'" + head[i] + "' is not an integer");
    if (head.size() == 5 && !parseFloat(head[4], &step->f))
        return malformed(error, "'" + head[4] + "' is not a number");

    if (colon != std::string::npos) {
        if (!takesText(step->op)) return malformed(error, step->label() + " takes no text");
        step->hasText = true;
        step->text = trim(trimmed.substr(colon + 1));
        if (step->op->ptr == PtrKind::Bytes && !isHexText(step->text))
            return malformed(error, step->label() + ": the text must be pairs of hex digits");
        if (step->op->ptr == PtrKind::Bytes && step->i3 > 0 && static_cast<size_t>(step->i3) > step->text.size() / 2)
            return malformed(error, step->label() + ": i3 is more than the text's " +
                                        std::to_string(step->text.size() / 2) + " bytes");
    }
    if (step->op && step->op->ptr == PtrKind::Records && step->i1 > kMaxRecords)
        return malformed(error, "capacity " + std::to_string(step->i1) + " is more than " +
                                    std::to_string(kMaxRecords) + " records");
    return ParseResult::Step;
}

} // namespace enginedriver
