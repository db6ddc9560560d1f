// The layouts a processor state may have in a host's stream, told apart and
// checked in one place for the processor and the controller: our own (int32
// bypass, int32 size, engine block; little-endian), and a VST2 bank ("CcnK",
// 160-byte header, big-endian block size) with or without a "VstW" header
// in front (176 bytes in all; bypass at 12, block to the end of the stream).
#pragma once

#include <cstdint>
#include <optional>

#include "vst3abi/IBStream.h"

namespace velkor {

struct StateLayout {
    enum class Kind { Unreadable, Own, Bank, WrappedBank };
    Kind kind = Kind::Unreadable;
    // The flag the layout carries; a bank without header carries none. In
    // our own layout a stream too short for it gives false.
    std::optional<bool> bypass;
    int64_t blockPosition = 0;
    uint32_t blockSize = 0;
    // Why there is no engine block to load (every Unreadable stream has one);
    // null when blockSize bytes from blockPosition lie within the stream and
    // are at most the largest state an engine takes.
    const char* fault = nullptr;
};

// Reads the header of the layout from the start of the stream; the engine
// block is not read. An Unreadable stream (no length, no rewind, fewer bytes
// than its length) yields no bypass.
StateLayout readStateLayout(Steinberg::IBStream* stream);

} // namespace velkor
