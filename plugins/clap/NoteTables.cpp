/*
 * Holds the out-of-line work of both note tables. NoteIdTable keeps a place's first two notes
 * inline and moves them to nodes when a third arrives or a key-wide walk needs them; m_next's low
 * bits count notes in either form, and each removed note lowers them by one. NoteEndTable appends
 * rising ids, maps that run into an id window once a lower id arrives, and keeps far or negative
 * ids in a generation-tagged hash set.
 */
#include "NoteTables.h"

#include <algorithm>
#include <iterator>

namespace clapshell {

NoteIdTable::NoteIdTable() { clear(); }

void NoteIdTable::clear() {
    // Taken from the first node on.
    for (size_t i = 0; i < kCapacity; ++i) m_freeNodes[i] = &m_nodes[kCapacity - 1 - i];
    m_freeCount = kCapacity;
    for (Place& place : m_places) place.started = kEmpty;
    // placeAt skips two padding entries per key: Place pads to 32 bytes, so kSkew is 2, and
    // kPlaces lands on 8192 + 128 × 2 = 8448, the array's last entry.
    placeAt(kPlaces).started = kLinked;
    std::fill(std::begin(m_placeHead), std::end(m_placeHead), nullptr);
    std::fill(std::begin(m_loneHead), std::end(m_loneHead), nullptr);
    // Count bits 0 and start number 65536, so no start number equals kEmpty; after two adds m_next
    // is 65536 + 2 × 65537 = 196610, whose low 16 bits read 2.
    m_next = kOneStarted - 1;
}

void NoteIdTable::addLinked(int32_t noteId, int16_t port, int16_t channel, int16_t key, uint32_t place) {
    Node** head = &m_loneHead[bucket(key)];
    if (place < kPlaces) {
        head = &m_placeHead[place];
        // add reaches here only for a linked place or one holding two inline notes; those two move
        // to nodes first, so the new node lands in front of them.
        if (placeAt(place).started != kLinked) link(place);
    }
    Node* node = m_freeNodes[--m_freeCount];
    node->note = NoteRecord{noteId, port, channel, key};
    node->place = place;
    node->started = m_next;
    m_next += kOneStarted;
    node->next = *head;
    *head = node;
}

NoteIdTable::Node* NoteIdTable::link(uint32_t place) {
    const int16_t key = keyOfPlace(place);
    const int16_t port = portOfPlace(place);
    const int16_t channel = channelOfPlace(place);
    Node* head = nullptr;
    auto push = [&](int32_t noteId, uint64_t started) {
        Node* node = m_freeNodes[--m_freeCount];
        node->note = NoteRecord{noteId, port, channel, key};
        node->place = place;
        node->started = started;
        node->next = head;
        head = node;
    };
    const uint64_t started = placeAt(place).started;
    // The stored start number may carry kTwo, masked off here; pushing the older note first leaves
    // the newer one at the head.
    push(placeAt(place).noteId, started & ~kTwo);
    if (started & kTwo) push(placeAt(place).secondNoteId, placeAt(place).secondStarted);
    m_placeHead[place] = head;
    placeAt(place).started = kLinked;
    return head;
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
            if (placeAt(place).started == kEmpty ||
                !where(static_cast<int16_t>(portChannel >> 4), static_cast<int16_t>(portChannel & 15)))
                continue;
            // The loop index is port * 16 + channel, as placeInRange builds it; a matching place
            // still holding notes inline is linked so it can be walked as nodes.
            cursors[lists++] = placeAt(place).started == kLinked ? m_placeHead[place] : link(place);
        }
    }
    const size_t lone = lists;
    // Keys 128 apart share a bucket, and its list holds any port and channel, so only this cursor
    // is filtered by skipOthers.
    cursors[lists++] = m_loneHead[bucket(key)];
    auto skipOthers = [&](Node* node) {
        while (node && !(node->note.key == key && where(node->note))) node = node->next;
        return node;
    };
    cursors[lone] = skipOthers(cursors[lone]);
    size_t n = 0;
    for (;;) {
        // Each list is newest first, so taking the head with the largest start number merges them:
        // lists {5, 2} and {4} give 5, 4, 2, reversed below to 2, 4, 5.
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
    // An emptied place returns to kEmpty, so the next add stores inline again.
    if (placed && !m_placeHead[node->place]) placeAt(node->place).started = kEmpty;
    release(node);
}

NoteEndTable::NoteEndTable() = default;

bool NoteEndTable::mapNote(uint16_t index, uint32_t offset) {
    if (mark(m_windowBits, m_windowSummary, offset)) {
        m_windowNote[offset] = index;
        m_next[index] = kNone;
        return true;
    }
    // Another note of the id: linked in order.
    const NoteRecord& note = windowNote(index);
    // The chain of one offset stays ascending in NoteRecord order, which drain emits as is; an
    // equal note stops the insert.
    uint16_t* link = &m_windowNote[offset];
    while (*link != kNone && windowNote(*link) < note) link = &m_next[*link];
    if (*link != kNone && windowNote(*link) == note) return false;
    m_next[index] = *link;
    *link = index;
    return true;
}

bool NoteEndTable::addUnordered(NoteRecord note) {
    // Negative ids never enter the window, nor break the appended order.
    if (note.noteId < 0) return addOutside(note);
    if (m_last != &m_mapped) mapAppended();
    // Through the unsigned cast an id below the start wraps past kWindow: start 1024 and id 1000
    // give a huge offset, so the note goes outside.
    const uint64_t offset = windowOffset(note.noteId);
    if (offset < kWindow) return addMapped(note, static_cast<uint32_t>(offset));
    return addOutside(note);
}

void NoteEndTable::mapAppended() {
    m_windowCount = static_cast<uint32_t>(m_last - m_notes);
    // The window then starts a quarter window below the first appended id, floored at 0 and
    // rounded down to 64: a first id of 10000 gives 5888, covering 5888 to 22271.
    m_last = &m_mapped;
    // Reached from a note at or below the last appended: there is a first.
    m_windowStart = std::max<int64_t>(0, int64_t{windowNote(0).noteId} - kWindow / 4) & ~int64_t{63};
    for (uint32_t i = 0; i < m_windowCount; ++i) {
        const uint64_t offset = windowOffset(windowNote(i).noteId);
        if (offset < kWindow) mapNote(static_cast<uint16_t>(i), static_cast<uint32_t>(offset));
        else addOutside(windowNote(i), true);
    }
}

bool NoteEndTable::addMapped(const NoteRecord& note, uint32_t offset) {
    if (m_size >= kCapacity) {
        // Full: only a note already kept is taken.
        const uint32_t word = offset / 64;
        if (!(m_windowBits[word] >> offset % 64 & 1)) return false;
        for (uint16_t i = m_windowNote[offset]; i != kNone; i = m_next[i])
            if (windowNote(i) == note) return true;
        return false;
    }
    const auto index = static_cast<uint16_t>(m_windowCount);
    // Written at the next index before the duplicate check; a duplicate leaves m_windowCount
    // unchanged, so the slot is reused.
    windowNote(index) = note;
    if (!mapNote(index, offset)) return true;
    ++m_windowCount;
    ++m_size;
    return true;
}

bool NoteEndTable::addOutside(const NoteRecord& note, bool counted) {
    // Slots of an older generation read as empty, so reset clears nothing: in generation 3,
    // current is 49152, and a slot holding 2 << 14 | 5 is free.
    const uint32_t current = m_generation << kIndexBits;
    for (uint32_t h = hashOf(note);; h = (h + 1) & (kSlots - 1)) {
        const uint32_t slot = m_slots[h];
        if ((slot & ~kIndexMask) != current) {
            if (!counted) {
                if (m_size >= kCapacity) return false;
                ++m_size;
            }
            const auto index = static_cast<uint16_t>(m_outsideCount++);
            m_slots[h] = current | index;
            m_outsideNotes[index] = note;
            return true;
        }
        if (m_outsideNotes[slot & kIndexMask] == note) return true;
    }
}

// The notes are distinct, so any sort gives the one order.
void NoteEndTable::sortOutside() { std::sort(m_outsideNotes, m_outsideNotes + m_outsideCount); }

void NoteEndTable::clear() {
    if (m_size == 0) return;
    walk(m_plainBits, m_plainSummary, [](uint32_t) {});
    // Walking with an empty function zeroes each marked word; the window map holds bits only once
    // mapped.
    if (m_last == &m_mapped) walk(m_windowBits, m_windowSummary, [](uint32_t) {});
    reset();
}

void NoteEndTable::reset() {
    m_size = 0;
    m_last = m_notes;
    m_windowCount = 0;
    if (m_outsideCount == 0) return;
    m_outsideCount = 0;
    // Past the last generation the slots are emptied once.
    if (++m_generation >= (1u << (32 - kIndexBits))) {
        std::fill(std::begin(m_slots), std::end(m_slots), 0u);
        m_generation = 1;
    }
}

} // namespace clapshell
