// A log file read back as (level, message) lines, and checks on them: a
// sequence in order, a count, the lines after a marker.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

struct LogLine {
    std::string level; // "I:", "W:", "E:"
    std::string message;
    bool operator==(const LogLine& o) const { return level == o.level && message == o.message; }
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << l.level << l.message; }
inline LogLine info(std::string message) { return {"I:", std::move(message)}; }
inline LogLine warning(std::string message) { return {"W:", std::move(message)}; }
inline LogLine error(std::string message) { return {"E:", std::move(message)}; }

// The log lines of a file (prefix, CPU, thread, ticks, message); other
// lines are left out.
inline std::vector<LogLine> readLog(const std::string& path) {
    std::vector<LogLine> lines;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 3 || (line.rfind("I:", 0) && line.rfind("W:", 0) && line.rfind("E:", 0))) continue;
        size_t pos = 2;
        for (int field = 0; field < 3 && pos != std::string::npos; ++field) {
            pos = line.find(':', pos);
            if (pos != std::string::npos) ++pos;
        }
        if (pos != std::string::npos) lines.push_back({line.substr(0, 2), line.substr(pos)});
    }
    return lines;
}

// Whether want appears in lines in this order (other lines may lie between).
inline ::testing::AssertionResult inOrder(const std::vector<LogLine>& lines, const std::vector<LogLine>& want) {
    size_t at = 0;
    for (const LogLine& l : lines)
        if (at < want.size() && l == want[at]) ++at;
    if (at == want.size()) return ::testing::AssertionSuccess();
    std::ostringstream text;
    text << "missing from the log, in order: " << want[at] << "\nthe log:\n";
    for (const LogLine& l : lines) text << "  " << l << "\n";
    return ::testing::AssertionFailure() << text.str();
}

inline size_t count(const std::vector<LogLine>& lines, const LogLine& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The lines from the last one equal to from on.
inline std::vector<LogLine> after(const std::vector<LogLine>& lines, const LogLine& from) {
    auto it = std::find(lines.rbegin(), lines.rend(), from);
    if (it == lines.rend()) return {};
    return {std::prev(it.base()), lines.end()};
}

} // namespace testsupport
