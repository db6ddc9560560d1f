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

// Notes released since the last process call, reported once each.
class NoteEndTable {
public:
    static constexpr size_t kCapacity = 8192;

    NoteEndTable();
    NoteEndTable(const NoteEndTable&) = delete;
    NoteEndTable& operator=(const NoteEndTable&) = delete;

    // false (not kept) when full.
    bool add(const NoteRecord& note);
    size_t size() const { return m_size; }
    // Calls fn(const NoteRecord&) once per distinct note, in ascending note id
    // (then port, channel, key), and empties the table.
    template <class Fn>
    void drain(Fn&& fn) {
        sortUnique();
        for (size_t i = 0; i < m_size; ++i) fn(m_notes[i]);
        m_size = 0;
    }

private:
    void sortUnique();

    std::unique_ptr<NoteRecord[]> m_notes;
    size_t m_size = 0;
};

} // namespace clapshell
