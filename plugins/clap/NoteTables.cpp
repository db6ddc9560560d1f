#include "NoteTables.h"

#include <algorithm>
#include <iterator>

namespace clapshell {

NoteIdTable::NoteIdTable() { clear(); }

void NoteIdTable::clear() {
    // Taken from the first node on.
    for (size_t i = 0; i < kCapacity; ++i) m_freeNodes[i] = &m_nodes[kCapacity - 1 - i];
    m_freeCount = kCapacity;
    std::fill(std::begin(m_placeHead), std::end(m_placeHead), nullptr);
    std::fill(std::begin(m_loneHead), std::end(m_loneHead), nullptr);
    m_started = 0;
}

size_t NoteIdTable::collectPlace(uint32_t place) const {
    size_t n = 0;
    for (Node* node = m_placeHead[place]; node; node = node->next) m_found[n++] = node;
    std::reverse(m_found, m_found + n);
    return n;
}

size_t NoteIdTable::collectKey(int16_t key, const Where& where) const {
    // One cursor per list that may hold the key's matching notes: the places
    // of the key whose port and channel match, and the key's notes without a
    // place. Merged newest first, then turned.
    Node* cursors[kPlacesOfKey + 1];
    size_t lists = 0;
    const uint32_t firstPlace = placeOf(0, 0, key);
    if (firstPlace < kPlaces) {
        for (uint32_t portChannel = 0; portChannel < kPlacesOfKey; ++portChannel) {
            Node* head = m_placeHead[firstPlace + portChannel];
            if (head && where(static_cast<int16_t>(portChannel >> 4), static_cast<int16_t>(portChannel & 15)))
                cursors[lists++] = head;
        }
    }
    const size_t lone = lists;
    cursors[lists++] = m_loneHead[bucket(key)];
    auto skipOthers = [&](Node* node) {
        while (node && !(node->note.key == key && where(node->note))) node = node->next;
        return node;
    };
    cursors[lone] = skipOthers(cursors[lone]);
    size_t n = 0;
    for (;;) {
        size_t newest = lists;
        for (size_t c = 0; c < lists; ++c)
            if (cursors[c] && (newest == lists || cursors[c]->started > cursors[newest]->started)) newest = c;
        if (newest == lists) break;
        Node* node = cursors[newest];
        m_found[n++] = node;
        cursors[newest] = newest == lone ? skipOthers(node->next) : node->next;
    }
    std::reverse(m_found, m_found + n);
    return n;
}

void NoteIdTable::remove(Node* node) {
    const bool placed = node->place < kPlaces;
    Node** link = placed ? &m_placeHead[node->place] : &m_loneHead[bucket(node->note.key)];
    while (*link != node) link = &(*link)->next;
    *link = node->next;
    release(node);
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
