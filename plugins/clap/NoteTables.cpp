#include "NoteTables.h"

#include <algorithm>

namespace clapshell {

NoteIdTable::NoteIdTable() : m_nodes(new Node[kCapacity]) { clear(); }

void NoteIdTable::clear() {
    for (size_t i = 0; i < kCapacity; ++i) m_nodes[i].next = i + 1 < kCapacity ? static_cast<int32_t>(i + 1) : -1;
    m_free = 0;
    std::fill(std::begin(m_head), std::end(m_head), -1);
    std::fill(std::begin(m_tail), std::end(m_tail), -1);
    m_size = 0;
}

bool NoteIdTable::add(const NoteRecord& note) {
    if (m_free < 0) return false;
    const int32_t i = m_free;
    m_free = m_nodes[i].next;
    m_nodes[i].note = note;
    m_nodes[i].next = -1;
    const int b = bucket(note.key);
    if (m_tail[b] >= 0) m_nodes[m_tail[b]].next = i;
    else m_head[b] = i;
    m_tail[b] = i;
    ++m_size;
    return true;
}

void NoteIdTable::unlink(int b, int32_t previous, int32_t i) {
    const int32_t next = m_nodes[i].next;
    if (previous >= 0) m_nodes[previous].next = next;
    else m_head[b] = next;
    if (m_tail[b] == i) m_tail[b] = previous;
    m_nodes[i].next = m_free;
    m_free = i;
    --m_size;
}

NoteEndTable::NoteEndTable() : m_notes(new NoteRecord[kCapacity]), m_slots(new uint32_t[kSlots]()) {}

void NoteEndTable::clear() {
    m_inOrder = true;
    if (m_size == 0) return;
    m_size = 0;
    // Past the last generation the slots are emptied once.
    if (++m_generation >= (1u << (32 - kIndexBits))) {
        std::fill(m_slots.get(), m_slots.get() + kSlots, 0u);
        m_generation = 1;
    }
}

// The notes are distinct, so any sort gives the one order.
void NoteEndTable::sort() {
    std::sort(m_notes.get(), m_notes.get() + m_size);
}

} // namespace clapshell
