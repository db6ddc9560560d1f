// Conversion of an engine event list into the MIDI block of the engine's
// other processing call. Nothing in the module calls it.
#pragma once

#include <cstddef>

#include "SostraInterface.h"

namespace clapshell {

// Copies, in order, every event whose MIDI bytes are valid (status, data
// bytes, sample offset; auxiliary word and tag 0), at most 1024 of them.
// Returns the number copied.
size_t engineEventsToMidiBlock(const velkor::EngineEventList& events, velkor::MIDIEventBlock& block);

} // namespace clapshell
