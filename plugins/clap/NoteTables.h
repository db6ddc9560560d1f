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
    bool hasKey(int16_t key) const {
        for (int32_t i = m_head[bucket(key)]; i >= 0; i = m_nodes[i].next)
            if (m_nodes[i].note.key == key) return true;
        return false;
    }
    // The first note of the key with this id; false when none.
    bool find(int16_t key, int32_t noteId, NoteRecord& out) const;
    void removeKey(int16_t key);
    size_t size() const { return m_size; }
    void clear();

private:
    static constexpr int kBuckets = 128;
    struct Node {
        NoteRecord note;
        int32_t next = -1;
    };
    static int bucket(int16_t key) { return static_cast<uint16_t>(key) % kBuckets; }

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
