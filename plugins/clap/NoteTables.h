// The note bookkeeping of event translation: which notes sound (by place and
// key) and which were released since the last process call. Both tables are fixed
// pools sized at creation, so the audio thread never allocates for them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace clapshell {

// A note as it started: its id (-1 when the host gave none), port, channel and key.
struct NoteRecord {
    int32_t noteId = -1;
    int16_t port = 0;
    int16_t channel = 0;
    int16_t key = 0;

    bool operator==(const NoteRecord& o) const {
        return noteId == o.noteId && port == o.port && channel == o.channel && key == o.key;
    }
    // By note id, then port, channel and key.
    bool operator<(const NoteRecord& o) const {
        if (noteId != o.noteId) return noteId < o.noteId;
        if (port != o.port) return port < o.port;
        if (channel != o.channel) return channel < o.channel;
        return key < o.key;
    }
};

// The place of a note: its key (0-127), port (0-3) and channel (0-15) as
// one index, a key's places side by side; kPlaces for a note outside those
// ranges.
inline constexpr uint32_t kPlacesOfKey = 4 * 16;
inline constexpr uint32_t kPlaces = 128 * kPlacesOfKey;
// The place of a note within those ranges.
inline uint32_t placeInRange(int16_t port, int16_t channel, int16_t key) {
    return static_cast<uint16_t>(key) * kPlacesOfKey + static_cast<uint16_t>(port) * 16u +
           static_cast<uint16_t>(channel);
}
inline uint32_t placeOf(int16_t port, int16_t channel, int16_t key) {
    // Any one of the three out of its range leaves the note without a place.
    if (static_cast<uint16_t>(port) >= 4) [[unlikely]] return kPlaces;
    if (static_cast<uint16_t>(channel) >= 16) [[unlikely]] return kPlaces;
    if (static_cast<uint16_t>(key) >= 128) [[unlikely]] return kPlaces;
    return placeInRange(port, channel, key);
}

// Sounding notes. A place's only note is kept in the place itself; once a
// second note starts there, the place's notes are linked nodes, newest first,
// until the place is empty again. A note without a place is kept in its
// key's list of such notes. A key's notes across places come in start order
// by the number each note took when it started. A release that names port
// and channel reaches its place's notes without passing others.
class NoteIdTable {
public:
    static constexpr size_t kCapacity = 4096;

    NoteIdTable();
    NoteIdTable(const NoteIdTable&) = delete;
    NoteIdTable& operator=(const NoteIdTable&) = delete;

    // Appends after the notes of the same key; false (not kept) when full.
    bool add(const NoteRecord& note) { return add(note, placeOf(note.port, note.channel, note.key)); }
    // The same, with the note's place (placeOf) at hand.
    bool add(const NoteRecord& note, uint32_t place) {
        if (m_size == kCapacity) [[unlikely]] return false;
        if (m_placeStarted[place] == kEmpty) [[likely]] {
            m_placeStarted[place] = m_started++;
            m_placeNoteId[place] = note.noteId;
            ++m_size;
            return true;
        }
        addLinked(note.noteId, note.port, note.channel, note.key, place);
        return true;
    }
    // Calls fn(const NoteRecord&) for every note of the key, oldest first.
    template <class Fn>
    void forEachOfKey(int16_t key, Fn&& fn) {
        const size_t n = collectKey(key, Where(-1, -1));
        for (size_t k = 0; k < n; ++k) fn(m_found[k]->note);
    }
    // Removes the notes a release names; port and channel -1 match any.
    // With noteId -1 every matching note of the key ends, each as it started.
    // Otherwise the note of that id ends as it started; failing that, the
    // matching notes started without an id are the one the host now names by
    // this id, and end once as named. Calls ended(const NoteRecord&, place)
    // per end, with the place of the ended note (kPlaces for none).
    template <class Ended>
    void removeNote(int16_t key, int32_t noteId, int16_t port, int16_t channel, Ended&& ended) {
        removeNote(key, noteId, port, channel, placeOf(port, channel, key), ended);
    }
    // The same, with the place (placeOf) of the release's port, channel and key at hand.
    template <class Ended>
    void removeNote(int16_t key, int32_t noteId, int16_t port, int16_t channel, uint32_t place, Ended&& ended) {
        if (noteId == -1 && place < kPlaces) [[likely]] {
            const uint64_t started = m_placeStarted[place];
            if (started == kEmpty) [[unlikely]] return;
            if (started == kLinked) [[unlikely]] return removePlace(place, ended);
            ended(NoteRecord{m_placeNoteId[place], port, channel, key}, place);
            m_placeStarted[place] = kEmpty;
            --m_size;
            return;
        }
        removeNamed(key, noteId, port, channel, place, ended);
    }
    size_t size() const { return m_size; }
    void clear();

private:
    static constexpr int kBuckets = 128;
    // What a place holds, by its start number: no note, linked notes, or
    // else its only note, which started by that number.
    static constexpr uint64_t kEmpty = 0;
    static constexpr uint64_t kLinked = UINT64_MAX;
    struct Node {
        NoteRecord note;
        uint32_t place = kPlaces;
        uint64_t started = 0;
        Node* next = nullptr;  // in its list
    };
    // The port and channel a release names, -1 matching any: both in one compare.
    class Where {
    public:
        Where(int16_t port, int16_t channel)
            : m_mask((port == -1 ? 0u : 0xFFFFu) | (channel == -1 ? 0u : 0xFFFF0000u)),
              m_want(pair(port, channel) & m_mask) {}
        bool operator()(int16_t port, int16_t channel) const { return (pair(port, channel) & m_mask) == m_want; }
        bool operator()(const NoteRecord& n) const { return (*this)(n.port, n.channel); }

    private:
        static uint32_t pair(int16_t port, int16_t channel) {
            return static_cast<uint16_t>(port) | static_cast<uint32_t>(static_cast<uint16_t>(channel)) << 16;
        }
        uint32_t m_mask;
        uint32_t m_want;
    };
    static int bucket(int16_t key) { return static_cast<uint16_t>(key) % kBuckets; }
    // The rare roads of add: a second note at a place, or a note without one.
    [[gnu::noinline]] void addLinked(int32_t noteId, int16_t port, int16_t channel, int16_t key, uint32_t place);
    // The place's only note moves to a node, alone in the place's list. A
    // node is free for it: the place's note is counted but holds none.
    Node* link(uint32_t place);
    // Frees the node: one note fewer.
    void release(Node* node) {
        m_freeNodes[m_freeCount++] = node;
        --m_size;
    }
    // A release by key that names port and channel ends every note of a
    // linked place; most often there is one.
    template <class Ended>
    void removePlace(uint32_t place, Ended&& ended) {
        Node* node = m_placeHead[place];
        if (!node->next) [[likely]] {
            ended(node->note, place);
            release(node);
        } else {
            removeAll(node, place, ended);
        }
        m_placeHead[place] = nullptr;
        m_placeStarted[place] = kEmpty;
    }
    // A place's notes from the newest (its first): they end oldest first.
    template <class Ended>
    [[gnu::noinline]] void removeAll(Node* first, uint32_t place, Ended ended) {
        size_t n = 0;
        for (Node* node = first; node; node = node->next) m_found[n++] = node;
        while (n > 0) {
            Node* node = m_found[--n];
            ended(node->note, place);
            release(node);
        }
    }
    // Any other release, on the matching notes of the key in start order.
    template <class Ended>
    [[gnu::noinline]] void removeNamed(int16_t key, int32_t noteId, int16_t port, int16_t channel, uint32_t place,
                                       Ended ended) {
        if (place < kPlaces && m_placeStarted[place] != kLinked) {
            // At most one note: it ends if it has the id or none; either way
            // as the release names it, which is how it started or is now named.
            const int32_t id = m_placeNoteId[place];
            if (m_placeStarted[place] == kEmpty || (id != noteId && id != -1)) return;
            ended(NoteRecord{noteId, port, channel, key}, place);
            m_placeStarted[place] = kEmpty;
            --m_size;
            return;
        }
        const size_t n = place < kPlaces ? collectPlace(place) : collectKey(key, Where(port, channel));
        // Removed newest first, each near the front of its list.
        if (noteId == -1) {
            for (size_t k = 0; k < n; ++k) ended(m_found[k]->note, m_found[k]->place);
            for (size_t k = n; k-- > 0;) remove(m_found[k]);
            return;
        }
        // The oldest note of the id; on the way, the first note without one.
        size_t withoutId = n;
        for (size_t k = 0; k < n; ++k) {
            const Node& node = *m_found[k];
            if (node.note.noteId == noteId) {
                ended(node.note, node.place);
                remove(m_found[k]);
                return;
            }
            if (node.note.noteId == -1 && withoutId == n) withoutId = k;
        }
        if (withoutId == n) return;
        for (size_t k = n; k-- > withoutId;)
            if (m_found[k]->note.noteId == -1) remove(m_found[k]);
        // Named by the release, which may leave port or channel open.
        ended(NoteRecord{noteId, port, channel, key}, place);
    }
    // The notes of a linked place, or of a key that where matches, in start
    // order into m_found; returns how many. A key's places that match and
    // hold one note are linked first.
    size_t collectPlace(uint32_t place);
    size_t collectKey(int16_t key, const Where& where);
    // Takes the node out of its list and frees it.
    void remove(Node* node);

    // The next start number, past kEmpty: a key's notes across places come
    // in start order by it.
    uint64_t m_started = 1;
    // Per place: what it holds by start number (kEmpty, kLinked, or the
    // start number of its only note), that note's id, and the newest of its
    // linked notes. The entry past the places, kPlaces (no place), is
    // linked for good, so add sends a note without a place to its key's list.
    uint64_t m_placeStarted[kPlaces + 1];
    int32_t m_placeNoteId[kPlaces];
    Node* m_placeHead[kPlaces];
    Node m_nodes[kCapacity];
    Node* m_found[kCapacity];  // scratch of the walks
    // Per bucket of keys: the notes without a place, newest first.
    Node* m_loneHead[kBuckets];
    // The nodes not in use, taken from the top.
    Node* m_freeNodes[kCapacity];
    size_t m_freeCount = 0;
    size_t m_size = 0;  // notes, in places and in nodes
};

// Notes released since the last process call, reported once each. A note
// released again is kept once: a note without an id that has a place by a
// mark per place, any other in a set on open addressing. The notes are sorted only when they were not
// added in order. Emptying costs nothing: the marks and the set's slots carry
// the generation they were made in.
class NoteEndTable {
public:
    static constexpr size_t kCapacity = 8192;

    NoteEndTable();
    NoteEndTable(const NoteEndTable&) = delete;
    NoteEndTable& operator=(const NoteEndTable&) = delete;

    // false (not kept) when full; a note already kept is not added again.
    bool add(const NoteRecord& note) { return add(note, placeOf(note.port, note.channel, note.key)); }
    // The same, with the note's place (placeOf) at hand.
    bool add(const NoteRecord& note, uint32_t place) {
        if (note.noteId == -1 && place < kPlaces) [[likely]] {
            if (m_marks[place] == m_generation) return true;
            if (m_size >= kCapacity) return false;
            m_marks[place] = m_generation;
            append(note);
            return true;
        }
        return addToSet(note);
    }
    size_t size() const { return m_size; }
    // Calls fn(const NoteRecord&) once per distinct note, in ascending note id
    // (then port, channel, key), and empties the table.
    template <class Fn>
    void drain(Fn&& fn) {
        if (!m_inOrder) sort();
        for (size_t i = 0; i < m_size; ++i) fn(m_notes[i]);
        clear();
    }
    void clear();

private:
    static constexpr uint32_t kSlotBits = 14;
    static constexpr uint32_t kSlots = 1u << kSlotBits;  // twice the capacity
    static constexpr uint32_t kIndexBits = kSlotBits;    // an index fits
    static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
    static_assert(kSlots == 2 * kCapacity);
    static uint32_t hashOf(const NoteRecord& n) {
        const uint64_t bits = ((static_cast<uint64_t>(static_cast<uint32_t>(n.noteId)) << 32) |
                               (static_cast<uint32_t>(static_cast<uint16_t>(n.port)) << 16) |
                               static_cast<uint16_t>(n.channel)) ^
                              (static_cast<uint64_t>(static_cast<uint16_t>(n.key)) << 40);
        return static_cast<uint32_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
    }
    void append(const NoteRecord& note) {
        if (m_size > 0 && note < m_notes[m_size - 1]) m_inOrder = false;
        m_notes[m_size++] = note;
    }
    [[gnu::noinline]] bool addToSet(NoteRecord note) {
        const uint32_t current = m_generation << kIndexBits;
        for (uint32_t h = hashOf(note);; h = (h + 1) & (kSlots - 1)) {
            const uint32_t slot = m_slots[h];
            if ((slot & ~kIndexMask) != current) {
                if (m_size >= kCapacity) return false;
                m_slots[h] = current | static_cast<uint32_t>(m_size);
                append(note);
                return true;
            }
            if (m_notes[slot & kIndexMask] == note) return true;
        }
    }
    void sort();

    NoteRecord m_notes[kCapacity];
    uint32_t m_slots[kSlots] = {};  // generation << kIndexBits | note index; generation 0 is empty
    uint32_t m_marks[kPlaces] = {};  // generation of the mark; 0 is none
    uint32_t m_generation = 1;
    size_t m_size = 0;
    bool m_inOrder = true;
};

} // namespace clapshell
