// Whole reads and writes on a host's IBStream, which may move fewer bytes
// per call than asked (a pipe- or socket-like stream).
#pragma once

#include <cstdint>

#include "vst3abi/IBStream.h"

namespace velkor {

// Bytes actually read, up to size; stops at the end of the stream, on an
// error or when a call moves nothing.
int64_t readFully(Steinberg::IBStream* stream, void* buffer, int64_t size);

// kResultOk when all bytes were taken; the stream's own answer when it
// refused, kResultFalse when it stopped taking bytes.
Steinberg::tresult writeFully(Steinberg::IBStream* stream, const void* buffer, int64_t size);

} // namespace velkor
