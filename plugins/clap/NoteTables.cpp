#include "NoteTables.h"

#include <algorithm>

namespace clapshell {

NoteIdTable::NoteIdTable()
    : m_nodes(new Node[kCapacity]), m_placeHead(new int32_t[kPlaces]), m_placeTail(new int32_t[kPlaces]) {
    clear();
}

void NoteIdTable::clear() {
    for (size_t i = 0; i < kCapacity; ++i) m_nodes[i].next = i + 1 < kCapacity ? static_cast<int32_t>(i + 1) : -1;
    m_free = 0;
    std::fill(std::begin(m_head), std::end(m_head), -1);
    std::fill(std::begin(m_tail), std::end(m_tail), -1);
    std::fill(m_placeHead.get(), m_placeHead.get() + kPlaces, -1);
    std::fill(m_placeTail.get(), m_placeTail.get() + kPlaces, -1);
    m_size = 0;
}

NoteEndTable::NoteEndTable()
    : m_notes(new NoteRecord[kCapacity]), m_slots(new uint32_t[kSlots]()), m_marks(new uint32_t[kPlaces]()) {}

void NoteEndTable::clear() {
    m_inOrder = true;
    if (m_size == 0) return;
    m_size = 0;
    // Past the last generation the slots are emptied once.
    if (++m_generation >= (1u << (32 - kIndexBits))) {
        std::fill(m_slots.get(), m_slots.get() + kSlots, 0u);
        std::fill(m_marks.get(), m_marks.get() + kPlaces, 0u);
        m_generation = 1;
    }
}

// The notes are distinct, so any sort gives the one order.
void NoteEndTable::sort() {
    std::sort(m_notes.get(), m_notes.get() + m_size);
}

} // namespace clapshell
