#include "NoteTables.h"

#include <algorithm>
#include <iterator>

namespace clapshell {

NoteIdTable::NoteIdTable() { clear(); }

void NoteIdTable::clear() {
    // Taken from the first node on.
    for (size_t i = 0; i < kCapacity; ++i) m_freeNodes[i] = &m_nodes[kCapacity - 1 - i];
    m_freeCount = kCapacity;
    std::fill(std::begin(m_placeStarted), std::end(m_placeStarted), kEmpty);
    m_placeStarted[kPlaces] = kLinked;
    std::fill(std::begin(m_placeHead), std::end(m_placeHead), nullptr);
    std::fill(std::begin(m_loneHead), std::end(m_loneHead), nullptr);
    m_size = 0;
    m_started = 1;
}

void NoteIdTable::addLinked(int32_t noteId, int16_t port, int16_t channel, int16_t key, uint32_t place) {
    Node** head = &m_loneHead[bucket(key)];
    if (place < kPlaces) {
        head = &m_placeHead[place];
        if (m_placeStarted[place] != kLinked) link(place);
    }
    Node* node = m_freeNodes[--m_freeCount];
    node->note = NoteRecord{noteId, port, channel, key};
    node->place = place;
    node->started = m_started++;
    node->next = *head;
    *head = node;
    ++m_size;
}

NoteIdTable::Node* NoteIdTable::link(uint32_t place) {
    Node* node = m_freeNodes[--m_freeCount];
    const auto key = static_cast<int16_t>(place / kPlacesOfKey);
    const auto port = static_cast<int16_t>(place % kPlacesOfKey / 16);
    const auto channel = static_cast<int16_t>(place % 16);
    node->note = NoteRecord{m_placeNoteId[place], port, channel, key};
    node->place = place;
    node->started = m_placeStarted[place];
    node->next = nullptr;
    m_placeHead[place] = node;
    m_placeStarted[place] = kLinked;
    return node;
}

size_t NoteIdTable::collectPlace(uint32_t place) {
    size_t n = 0;
    for (Node* node = m_placeHead[place]; node; node = node->next) m_found[n++] = node;
    std::reverse(m_found, m_found + n);
    return n;
}

size_t NoteIdTable::collectKey(int16_t key, const Where& where) {
    // One cursor per list that may hold the key's matching notes: the places
    // of the key whose port and channel match, and the key's notes without a
    // place. Merged newest first, then turned.
    Node* cursors[kPlacesOfKey + 1];
    size_t lists = 0;
    const uint32_t firstPlace = placeOf(0, 0, key);
    if (firstPlace < kPlaces) {
        for (uint32_t portChannel = 0; portChannel < kPlacesOfKey; ++portChannel) {
            const uint32_t place = firstPlace + portChannel;
            if (m_placeStarted[place] == kEmpty ||
                !where(static_cast<int16_t>(portChannel >> 4), static_cast<int16_t>(portChannel & 15)))
                continue;
            cursors[lists++] = m_placeStarted[place] == kLinked ? m_placeHead[place] : link(place);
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
    Node** from = placed ? &m_placeHead[node->place] : &m_loneHead[bucket(node->note.key)];
    while (*from != node) from = &(*from)->next;
    *from = node->next;
    if (placed && !m_placeHead[node->place]) m_placeStarted[node->place] = kEmpty;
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
