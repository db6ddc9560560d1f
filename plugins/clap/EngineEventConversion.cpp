/*
 * Refills a MIDI event block from an engine event list, keeping only events with valid MIDI 1.0
 * bytes, in list order.
 */
#include "EngineEventConversion.h"

#include <algorithm>

namespace clapshell {

size_t engineEventsToMidiBlock(const velkor::EngineEventList& events, velkor::MIDIEventBlock& block) {
    block.clear();
    // The list's own count is capped at the engine's event limit before any event is indexed.
    const uint32_t count = std::min(events.count, velkor::ENGINE_MAX_EVENTS);
    for (uint32_t i = 0; i < count; ++i) {
        const velkor::EngineEvent& e = events.events[i];
        // A MIDI 2.0 packet's byte at the flag's place is packet data.
        if (!e.midiValid || e.isMidi2Packet()) continue;
        velkor::MIDIEvent16 m;
        m.status = e.midi[0];
        m.data1 = e.midi[1];
        m.data2 = e.midi[2];
        m.sampleOffset = e.sampleOffset;
        m.aux = 0;
        m.tag = 0.0f;
        // A block that refuses an event ends the copy; the returned count is the block's own.
        if (!block.add(m)) break;
    }
    return static_cast<size_t>(block.count);
}

} // namespace clapshell
