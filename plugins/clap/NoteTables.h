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
inline int16_t portOfPlace(uint32_t place) { return static_cast<int16_t>(place % kPlacesOfKey / 16); }
inline int16_t channelOfPlace(uint32_t place) { return static_cast<int16_t>(place % 16); }
inline int16_t keyOfPlace(uint32_t place) { return static_cast<int16_t>(place / kPlacesOfKey); }
inline uint32_t placeOf(int16_t port, int16_t channel, int16_t key) {
    // Any one of the three out of its range leaves the note without a place.
    if (static_cast<uint16_t>(port) >= 4) [[unlikely]] return kPlaces;
    if (static_cast<uint16_t>(channel) >= 16) [[unlikely]] return kPlaces;
    if (static_cast<uint16_t>(key) >= 128) [[unlikely]] return kPlaces;
    return placeInRange(port, channel, key);
}

// Sounding notes. A place's first two notes are kept in the place itself,
// the older first; once a third note starts there, the place's notes are
// linked nodes, newest first, until the place is empty again. A note without
// a place is kept in its key's list of such notes. A key's notes across places come in start order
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
        const uint64_t next = m_next;
        if ((next & kCountMask) == kCapacity) [[unlikely]] return false;
        const uint64_t started = placeAt(place).started;
        if (started == kEmpty) [[likely]] {
            placeAt(place).started = next;
            placeAt(place).noteId = note.noteId;
            m_next = next + kOneStarted;
            return true;
        }
        // The entry of no place is linked, so place is a place here.
        if (!(started & kTwo)) {
            placeAt(place).started = started | kTwo;
            placeAt(place).secondStarted = next;
            placeAt(place).secondNoteId = note.noteId;
            m_next = next + kOneStarted;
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
        if (place < kPlaces) [[likely]] {
            const uint64_t started = placeAt(place).started;
            if (started == kEmpty) [[unlikely]] return;
            if (!(started & kTwo)) [[likely]] {
                // The place's only note ends if the release names no id, its
                // id, or it has none; then as the release names it, which is
                // how it started or is now named.
                const int32_t id = placeAt(place).noteId;
                if (noteId != -1 && id != noteId && id != -1) return;
                ended(NoteRecord{noteId == -1 ? id : noteId, port, channel, key}, place);
                placeAt(place).started = kEmpty;
                --m_next;
                return;
            }
            if (started != kLinked) {
                // Most often the older of the two ends by its id.
                if (placeAt(place).noteId == noteId && noteId != -1) [[likely]] {
                    ended(NoteRecord{noteId, port, channel, key}, place);
                    return removeFirstOfTwo(place, placeAt(place).secondNoteId);
                }
                return removeOfTwo(key, noteId, port, channel, place, ended);
            }
            if (noteId == -1) return removePlace(place, ended);
            return removeNamedAtPlace(key, noteId, port, channel, place, ended);
        }
        removeNamed(key, noteId, port, channel, place, ended);
    }
    size_t size() const { return m_next & kCountMask; }
    void clear();

private:
    static constexpr int kBuckets = 128;
    // m_next: the next start number, its bits below kCountBits the number
    // of notes. A note that starts takes it and adds kOneStarted: one note
    // more, and a number above every one taken before.
    static constexpr int kCountBits = 16;
    static_assert(kCapacity < (size_t{1} << kCountBits));
    static constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;
    static constexpr uint64_t kOneStarted = (uint64_t{1} << kCountBits) + 1;
    // What a place holds, by its start number: no note, linked notes, or
    // else its first note, which started by that number, with kTwo added
    // when the place keeps a second. Start numbers stay below kTwo.
    static constexpr uint64_t kEmpty = 0;
    static constexpr uint64_t kLinked = UINT64_MAX;
    static constexpr uint64_t kTwo = uint64_t{1} << 63;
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
    // The place's notes move to nodes, the only ones in the place's list;
    // returns its first. Nodes are free for them: the place's notes are
    // counted but hold none.
    Node* link(uint32_t place);
    // Frees the node: one note fewer.
    void release(Node* node) {
        m_freeNodes[m_freeCount++] = node;
        --m_next;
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
        placeAt(place).started = kEmpty;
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
    // A release at a place that keeps two notes, other than one naming the
    // older note's id (removeNote ends that one): with no id both end, the
    // older first; otherwise the newer note of the id ends as it started,
    // failing that the place's notes without an id end once, as the release
    // names them.
    template <class Ended>
    [[gnu::noinline]] void removeOfTwo(int16_t key, int32_t noteId, int16_t port, int16_t channel, uint32_t place,
                                       Ended ended) {
        const int32_t first = placeAt(place).noteId;
        const int32_t second = placeAt(place).secondNoteId;
        if (noteId == -1) {
            ended(NoteRecord{first, port, channel, key}, place);
            ended(NoteRecord{second, port, channel, key}, place);
            placeAt(place).started = kEmpty;
            m_next -= 2;
            return;
        }
        if (second == noteId) {
            ended(NoteRecord{noteId, port, channel, key}, place);
            removeSecondOfTwo(place);
            return;
        }
        if (first != -1 && second != -1) return;
        ended(NoteRecord{noteId, port, channel, key}, place);
        if (first != -1) return removeSecondOfTwo(place);
        if (second != -1) return removeFirstOfTwo(place, second);
        placeAt(place).started = kEmpty;
        m_next -= 2;
    }
    // The second becomes the only one.
    void removeFirstOfTwo(uint32_t place, int32_t second) {
        placeAt(place).started = placeAt(place).secondStarted;
        placeAt(place).noteId = second;
        --m_next;
    }
    void removeSecondOfTwo(uint32_t place) {
        placeAt(place).started &= ~kTwo;
        --m_next;
    }
    // A release with an id at a linked place: the place's oldest note of
    // the id ends as it started; failing that, the place's notes without an
    // id end once, as the release names them.
    template <class Ended>
    [[gnu::noinline]] void removeNamedAtPlace(int16_t key, int32_t noteId, int16_t port, int16_t channel,
                                              uint32_t place, Ended ended) {
        // Newest first: the last of the id found is the oldest.
        Node** named = nullptr;
        bool withoutId = false;
        for (Node** from = &m_placeHead[place]; *from; from = &(*from)->next) {
            if ((*from)->note.noteId == noteId) named = from;
            else if ((*from)->note.noteId == -1) withoutId = true;
        }
        if (named) {
            Node* node = *named;
            *named = node->next;
            ended(node->note, place);
            release(node);
        } else if (withoutId) {
            for (Node** from = &m_placeHead[place]; *from;) {
                Node* node = *from;
                if (node->note.noteId != -1) {
                    from = &node->next;
                    continue;
                }
                *from = node->next;
                release(node);
            }
            ended(NoteRecord{noteId, port, channel, key}, place);
        } else {
            return;
        }
        if (!m_placeHead[place]) placeAt(place).started = kEmpty;
    }
    // A release without a place (port or channel left open, or out of
    // range), on the matching notes of the key in start order.
    template <class Ended>
    [[gnu::noinline]] void removeNamed(int16_t key, int32_t noteId, int16_t port, int16_t channel, uint32_t place,
                                       Ended ended) {
        const size_t n = collectKey(key, Where(port, channel));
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
    // The notes of a key that where matches, in start order into m_found;
    // returns how many. A key's places that match and hold one note are
    // linked first.
    size_t collectKey(int16_t key, const Where& where);
    // Takes the node out of its list and frees it.
    void remove(Node* node);

    // The next start number (past kEmpty) with the number of notes: a key's
    // notes across places come in start order by it.
    uint64_t m_next = kOneStarted - 1;
    // Per place, side by side and each within one cache line: what it holds
    // by start number (kEmpty, kLinked, or the start number of its first
    // note, with kTwo), that note's id, and the same of its second note. The
    // entry past the places, kPlaces (no place), is linked for good, so add
    // sends a note without a place to its key's list.
    struct alignas(32) Place {
        uint64_t started;
        int32_t noteId;
        int32_t secondNoteId;
        uint64_t secondStarted;
    };
    // A key's places are followed by one cache line left unused, so the
    // places of successive keys fall in different cache sets.
    static constexpr uint32_t kSkew = 64 / sizeof(Place);
    Place& placeAt(uint32_t place) { return m_places[place + place / kPlacesOfKey * kSkew]; }
    Place m_places[kPlaces + kPlaces / kPlacesOfKey * kSkew + 1];
    // Per linked place, the newest of its notes.
    Node* m_placeHead[kPlaces];
    Node m_nodes[kCapacity];
    Node* m_found[kCapacity];  // scratch of the walks
    // Per bucket of keys: the notes without a place, newest first.
    Node* m_loneHead[kBuckets];
    // The nodes not in use, taken from the top.
    Node* m_freeNodes[kCapacity];
    size_t m_freeCount = 0;
};

// Notes released since the last process call, reported once each, in
// ascending note id (then port, channel, key) by construction: a note without
// an id that has a place is a bit of a map in port, channel, key order. Notes
// with an id are appended while their ids rise; once one comes out of order
// a window of ids is placed (at the first note appended, kWindow/4 below it)
// and the notes in it become bits of a map in id order, with the notes of
// one id linked in order. Any other note (a negative id, or one far from the
// window) goes to a set on open addressing, sorted at the drain and merged
// in. The maps are emptied as they are walked, word by word.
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
            // Port, channel and key, in this order of weight.
            const uint32_t bit = (place % kPlacesOfKey) << 7 | place / kPlacesOfKey;
            if (!mark(m_plainBits, m_plainSummary, bit)) return true;
            if (m_size >= kCapacity) [[unlikely]] return unmark(m_plainBits, m_plainSummary, bit);
            ++m_size;
            return true;
        }
        // Rising ids need no map: appended, they are in order and distinct.
        NoteRecord* const last = m_last;
        if (note.noteId > last->noteId) [[likely]] {
            if (m_size >= kCapacity) [[unlikely]] return false;
            last[1] = note;
            m_last = last + 1;
            ++m_size;
            return true;
        }
        return addUnordered(note);
    }
    size_t size() const { return m_size; }
    // Calls fn(const NoteRecord&) once per distinct note, in ascending note id
    // (then port, channel, key), and empties the table.
    template <class Fn>
    void drain(Fn&& fn) {
        if (m_size == 0) return;
        if (m_outsideCount > 1) sortOutside();
        // Held apart from the table while fn runs.
        const uint32_t outsideCount = m_outsideCount;
        uint32_t outside = 0;
        // The notes outside the window that come before note n.
        auto upTo = [&](const NoteRecord& n) {
            while (outside < outsideCount && m_outsideNotes[outside] < n) fn(m_outsideNotes[outside++]);
        };
        walk(m_plainBits, m_plainSummary, [&](uint32_t bit) {
            const NoteRecord n{-1, static_cast<int16_t>(bit >> 11), static_cast<int16_t>(bit >> 7 & 15),
                               static_cast<int16_t>(bit & 127)};
            upTo(n);
            fn(n);
        });
        if (m_last != &m_mapped) {
            const NoteRecord* note = m_notes + 1;
            const NoteRecord* const end = m_last + 1;
            for (; note != end && outside < outsideCount; ++note) {
                upTo(*note);
                fn(*note);
            }
            // Past the notes outside the window, the rest in a row.
            for (; note != end; ++note) fn(*note);
        } else {
            walk(m_windowBits, m_windowSummary, [&](uint32_t offset) {
                for (uint16_t i = m_windowNote[offset]; i != kNone; i = m_next[i]) {
                    upTo(windowNote(i));
                    fn(windowNote(i));
                }
            });
        }
        while (outside < outsideCount) fn(m_outsideNotes[outside++]);
        reset();
    }
    void clear();

private:
    static constexpr uint16_t kNone = UINT16_MAX;
    static_assert(kCapacity < kNone);
    // Ids in the window: kWindow from its start.
    static constexpr uint32_t kWindow = 16384;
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
    // A map of bits with a summary of its nonzero words. mark sets the bit
    // and says whether it was clear; unmark clears it again (false).
    template <size_t kWords, size_t kSummary>
    static bool mark(uint64_t (&words)[kWords], uint64_t (&summary)[kSummary], uint32_t bit) {
        uint64_t& word = words[bit / 64];
        const uint64_t b = uint64_t{1} << (bit % 64);
        if (word & b) return false;
        word |= b;
        summary[bit / 4096] |= uint64_t{1} << (bit / 64 % 64);
        return true;
    }
    template <size_t kWords, size_t kSummary>
    static bool unmark(uint64_t (&words)[kWords], uint64_t (&summary)[kSummary], uint32_t bit) {
        uint64_t& word = words[bit / 64];
        word &= ~(uint64_t{1} << (bit % 64));
        if (!word) summary[bit / 4096] &= ~(uint64_t{1} << (bit / 64 % 64));
        return false;
    }
    // Calls fn(bit) for every set bit in ascending order, emptying the map.
    template <size_t kWords, size_t kSummary, class Fn>
    static void walk(uint64_t (&words)[kWords], uint64_t (&summary)[kSummary], Fn&& fn) {
        static_assert(kWords == kSummary * 64);
        for (uint32_t s = 0; s < kSummary; ++s) {
            for (uint64_t nonzero = summary[s]; nonzero; nonzero &= nonzero - 1) {
                const uint32_t w = s * 64 + static_cast<uint32_t>(__builtin_ctzll(nonzero));
                for (uint64_t bits = words[w]; bits; bits &= bits - 1)
                    fn(w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)));
                words[w] = 0;
            }
            summary[s] = 0;
        }
    }
    // An id's distance from the window's start; kWindow or more outside it.
    uint64_t windowOffset(int32_t noteId) const { return static_cast<uint64_t>(int64_t{noteId} - m_windowStart); }
    // The window's note at index, as appended or mapped.
    NoteRecord& windowNote(uint32_t index) { return m_notes[index + 1]; }
    // A note with an id at or below the last appended (or a negative id, or
    // one without a place): the notes appended so far are mapped first.
    [[gnu::noinline]] bool addUnordered(NoteRecord note);
    // The appended notes move to the map, or outside the window when far
    // from it, which is placed at the first of them.
    void mapAppended();
    // A note in the window once the notes are mapped.
    bool addMapped(const NoteRecord& note, uint32_t offset);
    // Links the note at index into the map; false when the same note is
    // there already.
    bool mapNote(uint16_t index, uint32_t offset);
    // A note outside the window: false when not kept. A note already
    // counted (one appended before) is only placed.
    bool addOutside(const NoteRecord& note, bool counted = false);
    void sortOutside();
    void reset();

    size_t m_size = 0;
    int64_t m_windowStart = 0;  // placed when the appended notes are mapped
    // The window's notes from index 1 on (appended, then mapped); the first,
    // without an id, is below every id appended.
    NoteRecord m_notes[kCapacity + 1];
    // Above every id: m_last once the window's map holds the notes.
    NoteRecord m_mapped{INT32_MAX, 0, 0, 0};
    // The last note appended (m_notes' first before one is), or m_mapped.
    NoteRecord* m_last = m_notes;
    uint32_t m_windowCount = 0;  // the notes written from index 1 once mapped
    uint32_t m_outsideCount = 0;
    uint32_t m_generation = 1;
    uint64_t m_plainSummary[kPlaces / 4096] = {};
    uint64_t m_plainBits[kPlaces / 64] = {};
    uint64_t m_windowSummary[kWindow / 4096] = {};
    uint64_t m_windowBits[kWindow / 64] = {};
    uint16_t m_windowNote[kWindow];  // per id in the window, its first note
    uint16_t m_next[kCapacity];      // the next note of the same id
    NoteRecord m_outsideNotes[kCapacity];
    uint32_t m_slots[kSlots] = {};  // generation << kIndexBits | note index; generation 0 is empty
};

} // namespace clapshell
