// One line of a driver script, parsed: a call of the engine manager's entry,
// a pause, or a wait for a value. Main thread only.
#pragma once

#include "OperationTable.h"

#include <string>

namespace enginedriver {

struct Step {
    enum class Kind { Call, Sleep, Wait };
    Kind kind = Kind::Call;

    // Call and Wait.
    int code = 0;
    const Operation* op = nullptr;   // null for a code outside the table
    int i1 = 0, i2 = 0, i3 = 0;
    float f = 0.0f;
    bool hasText = false;            // the line had ": TEXT"
    std::string text;

    // Sleep: the pause; Wait: the time-out.
    int milliseconds = 0;
    // Wait: the value awaited.
    double value = 0.0;

    // The name printed for the operation: its name, or its number.
    std::string label() const;
};

enum class ParseResult { Skip, Step, Malformed };

// Parses one line; on Malformed, error says why.
ParseResult parseLine(const std::string& line, Step* step, std::string* error);

// Largest capacity a list step may ask for.
inline constexpr int kMaxRecords = 65536;

} // namespace enginedriver
