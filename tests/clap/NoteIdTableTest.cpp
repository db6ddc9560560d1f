// The table of sounding notes on its own, against a plain list that does
// what a release and a key-wide walk must: same key on many ports and
// channels, notes outside the indexed ranges, note ids, releases that leave
// port or channel open, a full table, and many notes on few places, where a
// place's only note is linked when a second one starts there.
#include "NoteTables.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace {

using clapshell::kPlaces;
using clapshell::NoteIdTable;
using clapshell::NoteRecord;
using clapshell::placeOf;

using Fields = std::tuple<int32_t, int16_t, int16_t, int16_t>;
// Flattens a note to id, port, channel and key, in that order, so whole result lists compare with
// ASSERT_EQ and print on a mismatch.
Fields fields(const NoteRecord& n) { return {n.noteId, n.port, n.channel, n.key}; }

// Every sounding note in one list, oldest first.
class Reference {
public:
    // Refuses a note once NoteIdTable::kCapacity notes are held, so each refusal the table makes
    // must match one made here.
    bool add(const NoteRecord& note) {
        if (m_notes.size() >= NoteIdTable::kCapacity) return false;
        m_notes.push_back(note);
        return true;
    }
    // Notes of the key in start order, the order the table's key-wide walk is expected to give.
    std::vector<Fields> ofKey(int16_t key) const {
        std::vector<Fields> out;
        for (const NoteRecord& n : m_notes)
            if (n.key == key) out.push_back(fields(n));
        return out;
    }
    // A port or channel of -1 matches any. With no id, every matching note ends, oldest first.
    // With an id, only the oldest matching note of that id ends.
    std::vector<Fields> remove(int16_t key, int32_t noteId, int16_t port, int16_t channel) {
        auto matches = [&](const NoteRecord& n) {
            return n.key == key && (port == -1 || n.port == port) && (channel == -1 || n.channel == channel);
        };
        std::vector<Fields> ended;
        if (noteId == -1) {
            eraseIf([&](const NoteRecord& n) {
                if (!matches(n)) return false;
                ended.push_back(fields(n));
                return true;
            });
            return ended;
        }
        for (auto it = m_notes.begin(); it != m_notes.end(); ++it) {
            if (matches(*it) && it->noteId == noteId) {
                ended.push_back(fields(*it));
                m_notes.erase(it);
                return ended;
            }
        }
        // No note had the id, so every matching note without an id goes, yet one ended entry is
        // reported, built from the release itself. For example, notes (-1,2,3,60), (5,2,3,60) and
        // (-1,2,3,60) released as key 60, id 8, port 2, channel 3 leave only the id-5 note and
        // report (8,2,3,60); an open port or channel is reported as -1.
        if (eraseIf([&](const NoteRecord& n) { return matches(n) && n.noteId == -1; }) > 0)
            ended.push_back({noteId, port, channel, key});
        return ended;
    }
    size_t size() const { return m_notes.size(); }

private:
    // Keeps the survivors in their start order and returns how many were dropped.
    template <class Pred>
    size_t eraseIf(Pred pred) {
        const size_t before = m_notes.size();
        std::vector<NoteRecord> kept;
        for (const NoteRecord& n : m_notes)
            if (!pred(n)) kept.push_back(n);
        m_notes = kept;
        return before - kept.size();
    }
    std::vector<NoteRecord> m_notes;
};

// Gathers the table's walk over one key into the same form the reference gives.
std::vector<Fields> ofKey(NoteIdTable& table, int16_t key) {
    std::vector<Fields> out;
    table.forEachOfKey(key, [&](const NoteRecord& n) { out.push_back(fields(n)); });
    return out;
}

// Ends notes through the table and lists what it reported, in the order reported.
std::vector<Fields> remove(NoteIdTable& table, int16_t key, int32_t noteId, int16_t port, int16_t channel) {
    std::vector<Fields> ended;
    table.removeNote(key, noteId, port, channel, [&](const NoteRecord& n, uint32_t place) {
        // The place handed along is the ended note's own.
        EXPECT_EQ(place, placeOf(n.port, n.channel, n.key));
        ended.push_back(fields(n));
    });
    return ended;
}

// Random starts, releases and key walks run against the table and the reference together, and
// after every step the results and sizes must agree.
TEST(NoteIdTable, EndsAndWalksNotesAsAPlainListDoes) {
    struct Shape {
        const char* name;
        int16_t keys;       // keys drawn from firstKey .. firstKey + keys - 1
        int16_t firstKey;
        int16_t ports;      // ports 0 .. ports - 1
        int16_t channels;   // channels 0 .. channels - 1
        int32_t ids;        // ids -1 .. ids - 2 (0: always -1)
        int openPercent;    // releases leaving port, channel or both open
        size_t steps;
        bool full = false;  // filled past its capacity first, and kept near full
    };
    // Each row reads name, keys, firstKey, ports, channels, ids, openPercent, steps and, for some,
    // full. For example, "keys outside 0-127" draws keys 126 to 129, and ids 6 draws ids -1 to 4.
    const Shape shapes[] = {
        {"one key on every port and channel", 1, 60, 4, 16, 0, 10, 20000},
        {"one key, ports and channels past the indexed ones", 1, 60, 7, 19, 0, 15, 20000},
        {"keys outside 0-127", 4, 126, 2, 2, 0, 10, 20000},
        {"note ids on a few keys", 3, 60, 2, 3, 6, 10, 20000},
        {"ids and ports past the indexed ones", 2, -1, 6, 17, 4, 20, 20000},
        {"notes with and without an id on one place", 1, 60, 1, 1, 2, 10, 20000},
        {"notes with and without an id on a few places", 2, 60, 2, 2, 2, 20, 20000},
        {"with and without an id, places past the indexed ones", 2, 60, 5, 17, 2, 20, 20000},
        {"a table kept full", 2, 60, 3, 4, 3, 5, 30000, true},
        {"many notes on one place, released by key", 1, 60, 1, 1, 0, 0, 20000},
        {"many notes on two places of a key, some released by port", 1, 60, 1, 2, 0, 30, 20000},
        {"many notes with ids on three places of two keys", 2, 60, 1, 2, 4, 20, 20000},
        {"many notes with ids on four places, two past the indexed keys", 2, 127, 2, 1, 3, 20, 20000},
        {"a table kept full on few places", 1, 60, 2, 2, 0, 20, 30000, true},
        {"a table kept full on every place of a key", 1, 60, 4, 16, 0, 20, 30000, true},
        // More than 2^16 starts, so start numbers pass 32 bits.
        {"a long run on few places", 2, 60, 2, 3, 3, 20, 150000},
    };
    // A fixed seed makes a failing step repeat. One generator serves every shape, so a shape's
    // draws depend on the shapes before it.
    std::mt19937 rng(23);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        // A fresh table and reference per shape, so no notes carry over between shapes.
        auto table = std::make_unique<NoteIdTable>();
        Reference reference;
        // Uniform enough over 0 .. n-1 for small n. Every shape's keys, ports and channels are at
        // least 1, and ids is only drawn when non-zero.
        auto draw = [&](int32_t n) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(n)); };
        const bool full = shape.full;
        auto drawNote = [&] {
            return NoteRecord{shape.ids == 0 ? -1 : draw(shape.ids) - 1, static_cast<int16_t>(draw(shape.ports)),
                              static_cast<int16_t>(draw(shape.channels)),
                              static_cast<int16_t>(shape.firstKey + draw(shape.keys))};
        };
        if (full) {
            // Filled past its capacity first: the notes past it are refused.
            for (size_t i = 0; i < NoteIdTable::kCapacity + 10; ++i) {
                const NoteRecord note = drawNote();
                ASSERT_EQ(reference.add(note), table->add(note));
            }
            ASSERT_EQ(table->size(), NoteIdTable::kCapacity);
        }
        for (size_t step = 0; step < shape.steps; ++step) {
            const NoteRecord drawn = drawNote();
            const int16_t key = drawn.key, port = drawn.port, channel = drawn.channel;
            const int32_t id = drawn.noteId;
            // Outside full shapes: 55 in 100 start a note, 42 release, 3 walk a key. Full shapes
            // start 85 in 100, which keeps the table at its limit.
            const int roll = draw(100);
            // More starts than ends keeps many notes sounding.
            if (roll < (full ? 85 : 55)) {
                ASSERT_EQ(reference.add(drawn), table->add(drawn)) << "step " << step;
            } else if (roll < 97) {
                // Open: the port (0), the channel (1) or both (2).
                const int open = draw(100) < shape.openPercent ? draw(3) : -1;
                // Open forms 0 and 2 open the port, and forms 1 and 2 open the channel.
                const auto releasePort = static_cast<int16_t>(open == 0 || open == 2 ? -1 : port);
                const auto releaseChannel = static_cast<int16_t>(open >= 1 ? -1 : channel);
                // One release in three carries no id, and so ends every matching note.
                const int32_t releaseId = draw(3) == 0 ? -1 : id;
                ASSERT_EQ(reference.remove(key, releaseId, releasePort, releaseChannel),
                          remove(*table, key, releaseId, releasePort, releaseChannel))
                    << "step " << step << ": key " << key << " id " << releaseId << " port " << releasePort
                    << " channel " << releaseChannel;
            } else {
                // Rare key walks check the table's order without costing many steps.
                ASSERT_EQ(reference.ofKey(key), ofKey(*table, key)) << "step " << step;
            }
            // Sizes must agree after every step, including refused starts and releases that end
            // nothing.
            ASSERT_EQ(reference.size(), table->size());
        }
    }
}

// The cases the walk above finds only by chance, each from an empty table.
TEST(NoteIdTable, EndsTheNotesEachReleaseNames) {
    using Notes = std::vector<NoteRecord>;
    // A release as the table takes it, with -1 for an open id, port or channel.
    struct Release {
        int16_t key;
        int32_t noteId;
        int16_t port;
        int16_t channel;
    };
    // ended lists what the release reports, in report order; left is the walk over key 60
    // afterwards.
    struct Case {
        const char* name;
        Notes started;
        Release release;
        std::vector<Fields> ended;
        std::vector<Fields> left;  // of key 60, oldest first
    };
    const std::vector<Case> cases = {
        {"by key at one place, among the key's other places",
         {{-1, 0, 0, 60}, {-1, 0, 1, 60}, {-1, 1, 0, 60}, {4, 0, 1, 60}},
         {60, -1, 0, 1},
         {{-1, 0, 1, 60}, {4, 0, 1, 60}},
         {{-1, 0, 0, 60}, {-1, 1, 0, 60}}},
        {"channel open: every channel of the port, oldest first",
         {{-1, 0, 5, 60}, {-1, 1, 5, 60}, {7, 0, 2, 60}, {-1, 0, 20, 60}},
         {60, -1, 0, -1},
         {{-1, 0, 5, 60}, {7, 0, 2, 60}, {-1, 0, 20, 60}},
         {{-1, 1, 5, 60}}},
        {"by id: the oldest of the id, not the note without one",
         {{-1, 2, 3, 60}, {9, 2, 3, 60}, {9, 2, 3, 60}},
         {60, 9, 2, 3},
         {{9, 2, 3, 60}},
         {{-1, 2, 3, 60}, {9, 2, 3, 60}}},
        {"an unknown id ends the notes without one as named",
         {{-1, 2, 3, 60}, {5, 2, 3, 60}, {-1, 2, 3, 60}, {-1, 2, 4, 60}},
         {60, 8, 2, 3},
         {{8, 2, 3, 60}},
         {{5, 2, 3, 60}, {-1, 2, 4, 60}}},
        {"a port past the indexed ones",
         {{-1, 9, 0, 60}, {-1, 0, 0, 60}, {-1, 9, 0, 60}},
         {60, -1, 9, 0},
         {{-1, 9, 0, 60}, {-1, 9, 0, 60}},
         {{-1, 0, 0, 60}}},
        {"the same key and channel on another key's list",
         {{-1, 0, 0, 188}, {-1, 0, 0, 60}},
         {60, -1, -1, -1},
         {{-1, 0, 0, 60}},
         {}},
        {"a second note at a place: both end in start order among the key's others",
         {{5, 0, 0, 60}, {-1, 0, 1, 60}, {7, 0, 0, 60}, {-1, 1, 0, 60}},
         {60, -1, 0, -1},
         {{5, 0, 0, 60}, {-1, 0, 1, 60}, {7, 0, 0, 60}},
         {{-1, 1, 0, 60}}},
        {"by id at a place with one note of another id: nothing ends",
         {{5, 0, 0, 60}},
         {60, 6, 0, 0},
         {},
         {{5, 0, 0, 60}}},
        {"by id at a place with one note without an id: it ends as named",
         {{-1, 3, 15, 60}, {-1, 3, 14, 60}},
         {60, 6, 3, 15},
         {{6, 3, 15, 60}},
         {{-1, 3, 14, 60}}},
    };
    // Each case starts from an empty table, so only its own starts are sounding.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = std::make_unique<NoteIdTable>();
        // Every case stays far below capacity, so each start must be taken.
        for (const NoteRecord& n : c.started) ASSERT_TRUE(table->add(n));
        EXPECT_EQ(remove(*table, c.release.key, c.release.noteId, c.release.port, c.release.channel), c.ended);
        // Only key 60 is walked, so the key-188 note in the sixth case is not checked by this
        // line.
        EXPECT_EQ(ofKey(*table, 60), c.left);
    }
}

} // namespace
