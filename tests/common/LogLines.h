// Reads back the lines of a log file: "L:cpu:thread:clock:message".
#pragma once

#include <optional>
#include <regex>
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

// nullopt when the line is not whole.
inline std::optional<LogFileLine> parseLogLine(const std::string& text) {
    static const std::regex pattern("^([IWE]):([0-9]+):([0-9]+):(-?[0-9]+):(.*)$");
    std::smatch m;
    if (!std::regex_match(text, m, pattern)) return std::nullopt;
    LogFileLine line{m[1].str()[0], std::stoull(m[2]), std::stoull(m[3]), std::stoll(m[4]), m[5]};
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
