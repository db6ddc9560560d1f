#include "NoteTables.h"

#include <algorithm>
#include <iterator>

namespace clapshell {

NoteIdTable::NoteIdTable() { clear(); }

void NoteIdTable::clear() {
    // Taken from the first node on.
    for (size_t i = 0; i < kCapacity; ++i) m_freeNodes[i] = static_cast<int32_t>(kCapacity - 1 - i);
    m_freeCount = kCapacity;
    std::fill(std::begin(m_placeHead), std::end(m_placeHead), -1);
    std::fill(std::begin(m_loneHead), std::end(m_loneHead), -1);
    m_started = 0;
}

size_t NoteIdTable::collectPlace(uint32_t place) const {
    size_t n = 0;
    for (int32_t i = m_placeHead[place]; i >= 0; i = m_nodes[i].next) m_found[n++] = i;
    std::reverse(m_found, m_found + n);
    return n;
}

size_t NoteIdTable::collectKey(int16_t key, const Where& where) const {
    // One cursor per list that may hold the key's matching notes: the places
    // of the key whose port and channel match, and the key's notes without a
    // place. Merged newest first, then turned.
    int32_t cursors[kPlacesOfKey + 1];
    size_t lists = 0;
    const uint32_t firstPlace = placeOf(0, 0, key);
    if (firstPlace < kPlaces) {
        for (uint32_t portChannel = 0; portChannel < kPlacesOfKey; ++portChannel) {
            const int32_t head = m_placeHead[firstPlace + portChannel];
            if (head >= 0 && where(static_cast<int16_t>(portChannel >> 4), static_cast<int16_t>(portChannel & 15)))
                cursors[lists++] = head;
        }
    }
    const size_t lone = lists;
    cursors[lists++] = m_loneHead[bucket(key)];
    auto skipOthers = [&](int32_t i) {
        while (i >= 0 && !(m_nodes[i].note.key == key && where(m_nodes[i].note))) i = m_nodes[i].next;
        return i;
    };
    cursors[lone] = skipOthers(cursors[lone]);
    size_t n = 0;
    for (;;) {
        size_t newest = lists;
        for (size_t c = 0; c < lists; ++c)
            if (cursors[c] >= 0 && (newest == lists || m_nodes[cursors[c]].started > m_nodes[cursors[newest]].started))
                newest = c;
        if (newest == lists) break;
        const int32_t i = cursors[newest];
        m_found[n++] = i;
        cursors[newest] = newest == lone ? skipOthers(m_nodes[i].next) : m_nodes[i].next;
    }
    std::reverse(m_found, m_found + n);
    return n;
}

void NoteIdTable::remove(int32_t i) {
    const Node& node = m_nodes[i];
    const bool placed = node.place < kPlaces;
    int32_t& head = placed ? m_placeHead[node.place] : m_loneHead[bucket(node.note.key)];
    int32_t previous = -1;
    for (int32_t j = head; j != i; j = m_nodes[j].next) previous = j;
    if (previous >= 0) m_nodes[previous].next = node.next;
    else head = node.next;
    release(i);
}

NoteEndTable::NoteEndTable() = default;

void NoteEndTable::clear() {
    m_inOrder = true;
    if (m_size == 0) return;
    m_size = 0;
    // Past the last generation the slots are emptied once.
    if (++m_generation >= (1u << (32 - kIndexBits))) {
        std::fill(std::begin(m_slots), std::end(m_slots), 0u);
        std::fill(std::begin(m_marks), std::end(m_marks), 0u);
        m_generation = 1;
    }
}

// The notes are distinct, so any sort gives the one order.
void NoteEndTable::sort() {
    std::sort(m_notes, m_notes + m_size);
}

} // namespace clapshell
