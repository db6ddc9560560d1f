// The engine manager's operations as the driver sees them: each code's name
// and what its ptr and out must be. Main thread only.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace enginedriver {

// What an operation's ptr points at.
enum class PtrKind {
    None,          // null
    Text,          // the step's text (a path or a word), null without one
    Words,         // std::vector<std::string> of the text's blank-separated words; null without text
    Bytes,         // the text's hex digits as bytes (a state block); null without text
    TextOut,       // a zeroed char buffer the operation writes text into
    WordsOut,      // std::vector<std::string> the operation fills
    PairsOut,      // std::vector<std::pair<int,int>> the operation appends to
    IntOut,        // a zeroed int
    ByteOut,       // a zeroed byte
    FloatOut,      // a zeroed float
    DoubleOut,     // a zeroed double
    Records,       // a zeroed array of i1 records (recordSize bytes each); null when i1 <= 0
    BlockOut,      // a void* that receives a block of *out bytes
};

struct Operation {
    int code;
    const char* name;
    PtrKind ptr;
    bool out;            // an unsigned count is passed
    size_t recordSize;   // Records only
};

// Every operation the driver knows, in code order.
std::span<const Operation> allOperations();

// The operation of a name or a code; null when unknown.
const Operation* findByName(const std::string& name);
const Operation* findByCode(int code);

// True when the operation writes one number (int, byte, float, double).
bool writesValue(const Operation& op);

} // namespace enginedriver
