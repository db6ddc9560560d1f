#include "EventStaging.h"

#include "StableSortByOffset.h"

#include <algorithm>

namespace velkor {

void EventStaging::reset() {
    m_list = nullptr;
    m_base = m_room = m_main = m_held = m_heldTaken = m_side = 0;
    m_total = 0;
    m_inputs = false;
    m_heldInOrder = m_sideInOrder = true;
    m_overflow = false;
    m_direct = false;
    m_lastOffset = 0;
    m_heldDue = kNoneHeld;
}

void EventStaging::begin(EngineEventList& list) {
    reset();
    m_list = &list;
    m_base = std::min(list.count, kCapacity);
    m_room = kCapacity - m_base;
}

void EventStaging::append(const EngineEvent& event) {
    ++m_total;
    if (!m_overflow && used() >= m_room) enterOverflow();
    if (m_overflow) {
        m_front.append(event);
        return;
    }
    if (m_inputs) {
        appendInput(event);
        updateDirect();
        return;
    }
    if (m_held > 0 && offsetOf(event) < offsetOf(m_heldEvents[m_held - 1])) m_heldInOrder = false;
    m_heldEvents[m_held++] = event;
}

void EventStaging::startInputs() {
    if (m_inputs) return;
    m_inputs = true;
    if (!m_overflow && !m_heldInOrder) sortStably(m_heldEvents, m_held, m_sideEvents);
    if (!m_overflow && m_held > 0) m_heldDue = offsetOf(m_heldEvents[0]);
    updateDirect();
}

void EventStaging::takeHeld() {
    main()[m_main++] = m_heldEvents[m_heldTaken++];
    m_heldDue = m_heldTaken < m_held ? offsetOf(m_heldEvents[m_heldTaken]) : kNoneHeld;
}

// The list's events after m_base stay in offset order: an input event at or
// after the last one is written there, after the parameter events due by
// then; every parameter event still held sorts after it. An earlier one is
// set aside for the end.
void EventStaging::appendInput(const EngineEvent& event) {
    const uint32_t offset = offsetOf(event);
    if (offset < m_lastOffset) {
        if (m_side > 0 && offset < offsetOf(m_sideEvents[m_side - 1])) m_sideInOrder = false;
        m_sideEvents[m_side++] = event;
        return;
    }
    while (m_heldDue <= offset) takeHeld();
    main()[m_main++] = event;
    m_lastOffset = offset;
}

EventStaging::Run EventStaging::commitOutOfRun(Run run) {
    closeRun(run);
    m_spare = main()[m_main];
    append(m_spare);
    return openRun();
}

void EventStaging::finish() {
    if (!m_list) return;
    if (m_overflow) {
        m_front.moveSortedInto(*m_list);
        reset();
        return;
    }
    startInputs();
    // Held parameter events sort after every event in the list and set aside.
    while (m_heldTaken < m_held) takeHeld();
    EngineEvent* out = main();
    if (m_side > 0) {
        if (!m_sideInOrder) sortStably(m_sideEvents, m_side, m_heldEvents);
        // Merged from the back; on equal offsets the list's event came first.
        int64_t i = static_cast<int64_t>(m_main) - 1;
        int64_t j = static_cast<int64_t>(m_side) - 1;
        int64_t w = i + j + 1;
        while (j >= 0) {
            if (i >= 0 && offsetOf(out[i]) > offsetOf(m_sideEvents[j])) out[w--] = out[i--];
            else out[w--] = m_sideEvents[j--];
        }
    }
    m_list->count = m_base + m_main + m_side;
    reset();
}

void EventStaging::sortStably(EngineEvent* events, uint32_t n, EngineEvent* spare) {
    stableSortByOffset(events, n, spare, kCapacity, offsetOf);
}

// Past the room, the events that sort first are kept. They are handed over
// in an order that keeps equal offsets as they arrived: the list's events,
// those set aside (all earlier than the held ones), the held ones.
void EventStaging::enterOverflow() {
    m_overflow = true;
    m_front.clear();
    const EngineEvent* out = main();
    for (uint32_t i = 0; i < m_main; ++i) m_front.append(out[i]);
    for (uint32_t i = 0; i < m_side; ++i) m_front.append(m_sideEvents[i]);
    for (uint32_t i = m_heldTaken; i < m_held; ++i) m_front.append(m_heldEvents[i]);
    m_main = m_side = m_held = m_heldTaken = 0;
    m_direct = false;
}

} // namespace velkor
