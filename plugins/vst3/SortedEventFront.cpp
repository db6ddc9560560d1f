#include "SortedEventFront.h"

#include "StableSortByOffset.h"

#include <algorithm>

namespace velkor {

namespace {

struct KeyLess {
    template <class E> bool operator()(const E& a, const E& b) const { return a.key < b.key; }
};

} // namespace

void SortedEventFront::append(const EngineEvent& event) {
    const uint32_t arrival = m_arrivals++;
    const uint64_t key = keyOf(event, arrival);
    if (m_size < kCapacity) {
        if (m_size > 0 && key < m_entries[m_size - 1].key) m_inOrder = false;
        m_events[m_size] = event;
        m_entries[m_size] = {key, m_size};
        ++m_size;
        return;
    }
    // Once the room overflows the entries form a max-heap, so the event
    // sorted last is at hand for replacement.
    if (!m_heap) {
        std::make_heap(m_entries, m_entries + m_size, KeyLess{});
        m_heap = true;
        m_inOrder = false;
    }
    // A later arrival with an equal offset sorts after every kept event.
    if (key >= m_entries[0].key) return;
    std::pop_heap(m_entries, m_entries + m_size, KeyLess{});
    Entry& freed = m_entries[m_size - 1];
    m_events[freed.slot] = event;
    freed.key = key;
    std::push_heap(m_entries, m_entries + m_size, KeyLess{});
}

void SortedEventFront::moveSortedInto(EngineEventList& list) {
    // The keys are unique: by key is by offset, equal offsets in arrival order.
    if (!m_inOrder) stableSortByOffset(m_entries, m_size, m_sortRoom, kCapacity, [](const Entry& e) { return e.key; });
    for (uint32_t i = 0; i < m_size && list.count < ENGINE_MAX_EVENTS; ++i)
        list.events[list.count++] = m_events[m_entries[i].slot];
    clear();
}

} // namespace velkor
