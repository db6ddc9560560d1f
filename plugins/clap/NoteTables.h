// The note bookkeeping of event translation: which notes sound (by key) and
// which were released since the last process call. Both tables are fixed
// pools sized at creation, so the audio thread never allocates for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// Sounding notes: key to note, several per key, kept in the order they started.
class NoteIdTable {
public:
    static constexpr size_t kCapacity = 4096;

    NoteIdTable();
    NoteIdTable(const NoteIdTable&) = delete;
    NoteIdTable& operator=(const NoteIdTable&) = delete;

    // Appends after the notes of the same key; false (not kept) when full.
    bool add(const NoteRecord& note);
    // Calls fn(const NoteRecord&) for every note of the key, oldest first.
    template <class Fn>
    void forEachOfKey(int16_t key, Fn&& fn) const {
        for (int32_t i = m_head[bucket(key)]; i >= 0; i = m_nodes[i].next)
            if (m_nodes[i].note.key == key) fn(m_nodes[i].note);
    }
    // Removes the notes a release names; port and channel -1 match any.
    // With noteId -1 every matching note of the key ends, each as it started.
    // Otherwise the note of that id ends as it started; failing that, the
    // matching notes started without an id are the one the host now names by
    // this id, and end once as named. Calls ended(const NoteRecord&) per end.
    template <class Ended>
    void removeNote(int16_t key, int32_t noteId, int16_t port, int16_t channel, Ended&& ended) {
        auto matches = [&](const NoteRecord& n) {
            return (port == -1 || n.port == port) && (channel == -1 || n.channel == channel);
        };
        if (noteId == -1) {
            removeIf(key, matches, ended);
            return;
        }
        auto byId = [&](const NoteRecord& n) { return n.noteId == noteId && matches(n); };
        if (removeIf(key, byId, ended, 1) > 0) return;
        auto withoutId = [&](const NoteRecord& n) { return n.noteId == -1 && matches(n); };
        if (removeIf(key, withoutId, [](const NoteRecord&) {}) > 0) ended(NoteRecord{noteId, port, channel, key});
    }
    size_t size() const { return m_size; }
    void clear();

private:
    static constexpr int kBuckets = 128;
    struct Node {
        NoteRecord note;
        int32_t next = -1;
    };
    static int bucket(int16_t key) { return static_cast<uint16_t>(key) % kBuckets; }
    // Unlinks node i of bucket b, whose predecessor is previous (-1 when first).
    void unlink(int b, int32_t previous, int32_t i);
    // Removes the notes of the key for which match(const NoteRecord&) holds,
    // at most `most` of them, oldest first; calls removed(const NoteRecord&)
    // for each. Returns how many were removed.
    template <class Match, class Removed>
    size_t removeIf(int16_t key, Match&& match, Removed&& removed, size_t most = kCapacity) {
        const int b = bucket(key);
        size_t count = 0;
        int32_t previous = -1;
        for (int32_t i = m_head[b]; i >= 0;) {
            const int32_t next = m_nodes[i].next;
            if (count < most && m_nodes[i].note.key == key && match(m_nodes[i].note)) {
                removed(m_nodes[i].note);
                unlink(b, previous, i);
                ++count;
            } else {
                previous = i;
            }
            i = next;
        }
        return count;
    }

    std::unique_ptr<Node[]> m_nodes;
    int32_t m_free = -1;
    int32_t m_head[kBuckets];
    int32_t m_tail[kBuckets];
    size_t m_size = 0;
};

// Notes released since the last process call, reported once each. A note
// released again is kept once (a set on open addressing); the notes are
// sorted only when they were not added in order. Emptying costs nothing: the
// set's slots carry the generation they were filled in.
class NoteEndTable {
public:
    static constexpr size_t kCapacity = 8192;

    NoteEndTable();
    NoteEndTable(const NoteEndTable&) = delete;
    NoteEndTable& operator=(const NoteEndTable&) = delete;

    // false (not kept) when full; a note already kept is not added again.
    bool add(const NoteRecord& note) {
        const uint32_t current = m_generation << kIndexBits;
        for (uint32_t h = hashOf(note);; h = (h + 1) & (kSlots - 1)) {
            const uint32_t slot = m_slots[h];
            if ((slot & ~kIndexMask) != current) {
                if (m_size >= kCapacity) return false;
                if (m_size > 0 && note < m_notes[m_size - 1]) m_inOrder = false;
                m_slots[h] = current | static_cast<uint32_t>(m_size);
                m_notes[m_size++] = note;
                return true;
            }
            if (m_notes[slot & kIndexMask] == note) return true;
        }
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
    void sort();

    std::unique_ptr<NoteRecord[]> m_notes;
    std::unique_ptr<uint32_t[]> m_slots;  // generation << kIndexBits | note index; generation 0 is empty
    uint32_t m_generation = 1;
    size_t m_size = 0;
    bool m_inOrder = true;
};

} // namespace clapshell
