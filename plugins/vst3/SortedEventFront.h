// The events of one call that sort first, when more come than the engine's
// list holds: kept in fixed room (nothing is allocated on the audio thread),
// ordered stably by sample offset read as an unsigned 32-bit value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SostraInterface.h"

namespace velkor {

class SortedEventFront {
public:
    static constexpr uint32_t kCapacity = ENGINE_MAX_EVENTS;

    void clear() {
        m_size = 0;
        m_arrivals = 0;
        m_inOrder = true;
        m_heap = false;
    }

    // Takes one event. Once the room is full, keeps the kCapacity events
    // that come first in sorted order, as sorting every event and keeping
    // the front would.
    void append(const EngineEvent& event);

    uint32_t size() const { return m_size; }

    // Appends the kept events in sorted order (equal offsets in arrival
    // order) to list while it has room; the rest are dropped. Then clears.
    void moveSortedInto(EngineEventList& list);

private:
    struct Entry {
        uint64_t key;   // offset (unsigned) << 32 | arrival number: unique, so any sort is stable
        uint32_t slot;  // where the event lies in m_events
    };
    static uint64_t keyOf(const EngineEvent& event, uint32_t arrival) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(event.sampleOffset)) << 32) | arrival;
    }

    EngineEvent m_events[kCapacity];
    Entry m_entries[kCapacity];
    Entry m_sortRoom[kCapacity];  // the sort's second buffer
    uint32_t m_size = 0;
    uint32_t m_arrivals = 0;
    bool m_inOrder = true;  // appended in sorted order so far: nothing to sort
    bool m_heap = false;    // the entries are a max-heap (after an overflow)
};

} // namespace velkor
