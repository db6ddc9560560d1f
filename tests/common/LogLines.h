// Reads back the lines of a log file: "L:cpu:thread:clock:message".
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct LogFileLine {
    char level;
    unsigned long long cpu, thread;
    long long clock;
    std::string message;
};

// nullopt when the line is not whole. Read field by field: a regular
// expression recurses once per character of a long message.
inline std::optional<LogFileLine> parseLogLine(const std::string& text) {
    if (text.size() < 2 || (text[0] != 'I' && text[0] != 'W' && text[0] != 'E') || text[1] != ':') return std::nullopt;
    size_t at = 2;
    // The digits up to the next ':' (a '-' first where allowed), or nullopt.
    auto field = [&](bool sign) -> std::optional<std::string> {
        const size_t colon = text.find(':', at);
        if (colon == std::string::npos) return std::nullopt;
        std::string digits = text.substr(at, colon - at);
        const size_t first = sign && !digits.empty() && digits[0] == '-' ? 1 : 0;
        if (digits.size() == first || digits.find_first_not_of("0123456789", first) != std::string::npos)
            return std::nullopt;
        at = colon + 1;
        return digits;
    };
    const auto cpu = field(false);
    const auto thread = cpu ? field(false) : std::nullopt;
    const auto clock = thread ? field(true) : std::nullopt;
    if (!clock || text.find_first_of("\r\n", at) != std::string::npos) return std::nullopt;
    LogFileLine line{text[0], std::stoull(*cpu), std::stoull(*thread), std::stoll(*clock), text.substr(at)};
    if (line.cpu > 65535) return std::nullopt;
    return line;
}

inline std::vector<std::string> splitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace testsupport
