// Engine event records as the tests build them, for sending to the engine
// and for comparing with what it received.
#pragma once

#include <cstdint>

#include "SostraInterface.h"

namespace testsupport {

inline velkor::EngineEvent midiBytes(uint8_t status, uint8_t d1, uint8_t d2, int32_t offset) {
    velkor::EngineEvent e;
    e.kind = velkor::EVENT_MIDI_BYTES;
    e.midi[0] = status;
    e.midi[1] = d1;
    e.midi[2] = d2;
    e.midiValid = 1;
    e.sampleOffset = offset;
    return e;
}

inline velkor::EngineEvent expression(int32_t id, float value, int32_t noteId, int32_t offset) {
    velkor::EngineEvent e;
    e.kind = velkor::EVENT_NOTE_EXPRESSION;
    e.id = id;
    e.value = value;
    e.noteId = noteId;
    e.sampleOffset = offset;
    return e;
}

} // namespace testsupport
