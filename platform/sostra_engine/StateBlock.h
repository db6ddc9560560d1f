// The engine's state block: magic, version, size, parameter count, the
// plain values, a checksum, then zero padding up to the block size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ParameterLayout.h"

namespace sostra {

inline constexpr uint32_t kStateMagic = 0x51584453u;   // "SDXQ" in memory
inline constexpr uint32_t kStateVersion = 1;
// magic, version, size, count, values, checksum
inline constexpr size_t kStateHeaderSize = 16;
inline constexpr size_t kStateMinimumSize = kStateHeaderSize + kParameterCount * sizeof(float) + sizeof(uint32_t);
inline constexpr size_t kStateDefaultSize = 2048;
inline constexpr size_t kStateMaximumSize = 16u << 20;

enum class StateError {
    None = 0,
    Null,          // no bytes
    TooShort,      // below the smallest block
    TooLong,       // above the largest block
    BadMagic,
    BadVersion,
    BadSize,       // the size field differs from the size given
    BadCount,
    BadChecksum,
    BadValue,      // a value is not a finite number
};

const char* stateErrorText(StateError error);

// Writes a block of `size` bytes (at least kStateMinimumSize) into out.
void writeState(std::vector<uint8_t>& out, const float (&values)[kParameterCount], size_t size);

// Checks a block and, when it is sound, copies its values into `values`.
// A refused block leaves `values` untouched.
StateError readState(const void* data, size_t size, float (&values)[kParameterCount]);

} // namespace sostra
