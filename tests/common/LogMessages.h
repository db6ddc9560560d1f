// Reads back a log file written by a ConsoleLogger: the messages of one
// level, without the level, CPU, thread and clock fields.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace testsupport {

// level: "I:", "W:" or "E:". Lines of a message with embedded line ends
// come back one by one; only the first carries the level.
inline std::vector<std::string> logMessages(const std::string& logPath, const std::string& level) {
    std::vector<std::string> messages;
    std::istringstream in(readFile(logPath));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(level, 0) != 0) continue;
        size_t pos = 0;
        for (int field = 0; field < 4 && pos != std::string::npos; ++field) {
            pos = line.find(':', pos);
            if (pos != std::string::npos) ++pos;
        }
        if (pos != std::string::npos) messages.push_back(line.substr(pos));
    }
    return messages;
}

} // namespace testsupport
