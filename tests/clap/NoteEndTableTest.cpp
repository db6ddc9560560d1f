// The table of ended notes on its own: each distinct note once, in ascending
// note id (then port, channel, key), whatever order and repeats they came in,
// block after block.
#include "NoteTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace {

using clapshell::NoteEndTable;
using clapshell::NoteRecord;

auto endFields(const NoteRecord& n) { return std::make_tuple(n.noteId, n.port, n.channel, n.key); }

std::vector<std::tuple<int32_t, int16_t, int16_t, int16_t>> drained(NoteEndTable& table) {
    std::vector<std::tuple<int32_t, int16_t, int16_t, int16_t>> out;
    table.drain([&](const NoteRecord& n) { out.push_back(endFields(n)); });
    return out;
}

std::vector<std::tuple<int32_t, int16_t, int16_t, int16_t>> reference(const std::vector<NoteRecord>& in) {
    std::vector<std::tuple<int32_t, int16_t, int16_t, int16_t>> out;
    for (const NoteRecord& n : in) out.push_back(endFields(n));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Notes added in one block, in this order.
struct NotesCase {
    const char* name;
    std::vector<NoteRecord> in;
};

TEST(NoteEndTable, DrainsEachDistinctNoteOnceInOrderBlockAfterBlock) {
    auto table = std::make_unique<NoteEndTable>();
    std::mt19937 rng(11);
    enum Order { Any, Sorted, MostlyRising };
    struct Shape {
        const char* name;
        int32_t ids;   // note ids drawn from base - 2 .. base + ids - 3
        int16_t keys;  // keys drawn from 0 .. keys - 1
        Order order;
        int32_t base = 0;
    };
    const Shape shapes[] = {
        {"released by key, keys repeating", 1, 48, Any},
        {"ids in ascending order", 100000, 1, Sorted},
        {"ids in any order, some twice", 300, 4, Any},
        {"every field varies", 5, 3, Any},
        {"ids close together and rising, now and then one out of order", 20000, 2, MostlyRising},
        {"ids far apart and rising, now and then one out of order", 1000000, 2, MostlyRising},
        {"ids up to the largest", 300, 4, Any, INT32_MAX - 297},
        {"ids from the smallest", 300, 4, Any, INT32_MIN + 2},
    };
    for (const Shape& shape : shapes) {
        for (size_t count : {size_t{0}, size_t{1}, size_t{64}, size_t{1024}, size_t{8192}}) {
            SCOPED_TRACE(testing::Message() << shape.name << ", " << count << " releases");
            std::vector<NoteRecord> in;
            for (size_t i = 0; i < count; ++i) {
                NoteRecord n;
                const auto drawn = static_cast<int64_t>(rng() % static_cast<uint32_t>(shape.ids));
                n.noteId = shape.ids == 1 ? -1 : static_cast<int32_t>(shape.base + drawn - 2);
                n.port = static_cast<int16_t>(rng() % 2);
                n.channel = static_cast<int16_t>(shape.ids == 5 ? rng() % 3 - 1 : 0);
                n.key = static_cast<int16_t>(rng() % static_cast<uint32_t>(shape.keys));
                in.push_back(n);
            }
            if (shape.order != Any) std::sort(in.begin(), in.end());
            // One in twenty moved to a place of its own.
            if (shape.order == MostlyRising)
                for (size_t i = 0; i < count; ++i)
                    if (rng() % 20 == 0) std::swap(in[i], in[rng() % count]);
            for (const NoteRecord& n : in) ASSERT_TRUE(table->add(n));
            EXPECT_EQ(reference(in), drained(*table));
            EXPECT_EQ(0u, table->size());
        }
    }
}

// Orders the random shapes above meet only by chance, each in one block.
TEST(NoteEndTable, EndsFarFromTheOthersOrBackInOrderComeInTheirPlace) {
    auto table = std::make_unique<NoteEndTable>();
    const NotesCase cases[] = {
        {"rising, one far below and one far above",
         {{5000, 0, 0, 1}, {5001, 0, 0, 1}, {100, 0, 0, 1}, {5002, 0, 0, 1}, {900000, 0, 0, 1}, {5003, 0, 0, 1}}},
        {"rising, then one back among them", {{5000, 0, 0, 1}, {5010, 0, 0, 1}, {5005, 0, 0, 1}, {5020, 0, 0, 1}}},
        {"the first far above the rest", {{900000, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}}},
        {"negative ids and notes without one among rising ids",
         {{-5, 0, 0, 1}, {10, 0, 0, 1}, {-1, 0, 3, 2}, {11, 0, 0, 1}, {INT32_MIN, 1, 0, 0}, {INT32_MAX, 0, 0, 0},
          {-1, 0, 0, 9}, {-1, -1, 0, 9}, {-1, 0, 0, 200}}},
        {"one id on several keys", {{7, 0, 0, 1}, {7, 0, 0, 0}, {8, 0, 0, 2}, {7, 0, 0, 1}, {7, 1, 0, 0}}},
        {"one id on rising keys, then again", {{7, 0, 0, 0}, {7, 0, 0, 1}, {7, 0, 0, 0}, {8, 0, 0, 0}}},
        // From a first id of 5000 the window spans 896 .. 17279.
        {"rising to the window's last id and one past it",
         {{5000, 0, 0, 1}, {17279, 0, 0, 1}, {17280, 0, 0, 1}, {895, 0, 0, 1}, {17279, 0, 0, 1}}},
        {"back to the window's first id and one before it, then its last and one past it",
         {{5000, 0, 0, 1}, {896, 0, 0, 1}, {895, 0, 0, 1}, {17280, 0, 0, 1}, {17279, 0, 0, 1}, {896, 0, 0, 1}}},
        {"rising far apart, one out of order, then those moved out of the window again",
         {{-3, 0, 0, 1}, {5000, 0, 0, 1}, {900000, 0, 0, 1}, {INT32_MAX, 0, 0, 1}, {4000, 0, 0, 1},
          {900000, 0, 0, 1}, {INT32_MAX, 0, 0, 1}, {5000, 0, 0, 1}, {-3, 0, 0, 1}, {900000, 0, 0, 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto n = c.in.begin(); n != c.in.end(); ++n) {
            ASSERT_TRUE(table->add(*n));
            EXPECT_EQ(reference({c.in.begin(), n + 1}).size(), table->size()) << "after note " << n - c.in.begin();
        }
        EXPECT_EQ(reference(c.in), drained(*table));
    }
}

TEST(NoteEndTable, KeepsAtMostItsCapacityAndRepeatsCostNoRoom) {
    auto table = std::make_unique<NoteEndTable>();
    std::vector<NoteRecord> in;
    for (int32_t i = 0; i < static_cast<int32_t>(NoteEndTable::kCapacity); ++i) {
        in.push_back(NoteRecord{static_cast<int32_t>(NoteEndTable::kCapacity) - i, 0, 0, 60});
        ASSERT_TRUE(table->add(in.back()));
        ASSERT_TRUE(table->add(in.back()));  // already kept
    }
    EXPECT_FALSE(table->add(NoteRecord{-1, 0, 0, 61}));
    EXPECT_TRUE(table->add(in.front()));
    EXPECT_EQ(NoteEndTable::kCapacity, table->size());
    EXPECT_EQ(reference(in), drained(*table));
    // Emptied: room again, and nothing of the last block is still known.
    EXPECT_TRUE(table->add(in.front()));
    EXPECT_EQ(1u, table->size());
}

// Full with notes kept in every way (plain bits, rising ids, ids out of
// order, ids far away), or with rising ids alone, close or far apart: a new
// note of any kind is refused, one already kept is taken again.
TEST(NoteEndTable, AFullTableOfEveryKindRefusesEveryKindOfNewNote) {
    auto table = std::make_unique<NoteEndTable>();
    const auto capacity = static_cast<int32_t>(NoteEndTable::kCapacity);
    const int32_t quarter = capacity / 4;
    std::vector<NoteRecord> everyKind;
    for (int32_t i = 0; i < quarter; ++i)
        everyKind.push_back({-1, static_cast<int16_t>(i / 2048), static_cast<int16_t>(i / 128 % 16),
                             static_cast<int16_t>(i % 128)});
    for (int32_t i = 0; i < quarter; ++i) everyKind.push_back({1000 + i, 0, 0, 60});
    for (int32_t i = 0; i < quarter; ++i) everyKind.push_back({1000 + 2 * quarter - i, 0, 0, 61});
    for (int32_t i = 0; i < capacity - 3 * quarter; ++i) everyKind.push_back({-1000 - i, 0, 0, 62});
    std::vector<NoteRecord> rising;
    for (int32_t i = 0; i < capacity; ++i) rising.push_back({1000 + i, 0, 0, 64});
    // Most of them far from the first: they move out of the window when one comes out of order.
    std::vector<NoteRecord> spread;
    for (int32_t i = 0; i < capacity; ++i) spread.push_back({1000 + i * 1000, 0, 0, 64});
    const struct {
        const char* name;
        NoteRecord note;
    } refused[] = {
        {"an id above every other", {1000 + capacity, 0, 0, 60}},
        {"no id, a place of its own", {-1, 3, 15, 127}},
        {"an id above the others", {1000 + 3 * quarter, 0, 0, 60}},
        {"an id among the others", {1000 + quarter, 0, 0, 63}},
        {"an id far away", {INT32_MAX, 0, 0, 60}},
        {"no id, no place", {-1, 0, 0, 200}},
    };
    for (const std::vector<NoteRecord>* in : {&everyKind, &rising, &spread}) {
        SCOPED_TRACE(in == &rising ? "rising ids" : in == &spread ? "rising ids far apart" : "every kind");
        for (const NoteRecord& n : *in) ASSERT_TRUE(table->add(n));
        ASSERT_EQ(NoteEndTable::kCapacity, table->size());
        for (const auto& r : refused) EXPECT_FALSE(table->add(r.note)) << r.name;
        for (const NoteRecord& kept : {(*in)[0], (*in)[quarter], (*in)[2 * quarter], in->back()})
            EXPECT_TRUE(table->add(kept));
        EXPECT_EQ(NoteEndTable::kCapacity, table->size());
        EXPECT_EQ(reference(*in), drained(*table));
        EXPECT_EQ(0u, table->size());
    }
}

// With nowhere to report them, a block's notes are cleared unsorted: none
// of any kind is known afterwards.
TEST(NoteEndTable, ClearForgetsNotesOfEveryKind) {
    auto table = std::make_unique<NoteEndTable>();
    const NotesCase cases[] = {
        {"notes without an id", {{-1, 0, 0, 5}, {-1, 3, 15, 127}}},
        {"rising ids", {{5, 0, 0, 1}, {9, 0, 0, 1}}},
        {"ids out of order", {{9, 0, 0, 1}, {5, 0, 0, 1}, {7, 0, 0, 2}}},
        {"ids far apart, one out of order", {{5, 0, 0, 1}, {900000, 0, 0, 1}, {4, 0, 0, 1}}},
        {"negative ids and notes without a place", {{-5, 0, 0, 1}, {-1, 0, 0, 200}}},
    };
    // Each kind again, ids coming out of order.
    const std::vector<NoteRecord> next{{-1, 0, 0, 5},     {6, 0, 0, 1},    {5, 0, 0, 1}, {-5, 0, 0, 1},
                                       {900000, 0, 0, 1}, {-1, 0, 0, 200}, {7, 0, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const NoteRecord& n : c.in) ASSERT_TRUE(table->add(n));
        table->clear();
        EXPECT_EQ(0u, table->size());
        for (const NoteRecord& n : next) ASSERT_TRUE(table->add(n));
        EXPECT_EQ(next.size(), table->size());
        EXPECT_EQ(reference(next), drained(*table));
    }
}

// The set is emptied by a generation count; many blocks later, past its
// wrap, a note is still known within its block and forgotten after it.
TEST(NoteEndTable, ForgetsEachBlockAcrossManyBlocks) {
    auto table = std::make_unique<NoteEndTable>();
    // A negative id goes to the set in every block.
    const NoteRecord a{-7, 0, 0, 60};
    const NoteRecord b{3, 1, 2, 61};
    // Kept in the first block, then each back once in a later block: the
    // count wraps among those blocks.
    std::vector<NoteRecord> early;
    for (int16_t i = 0; i < 8000; ++i) early.push_back({-100 - i, 0, 0, 62});
    const size_t back = 258000;
    for (size_t block = 0; block < 300000; ++block) {
        table->add(block % 2 ? a : b);
        table->add(a);
        table->add(block % 2 ? a : b);
        size_t expected = block % 2 ? 1 : 2;
        if (block == 0) {
            for (const NoteRecord& n : early) table->add(n);
            expected += early.size();
        } else if (block >= back && block - back < early.size()) {
            table->add(early[block - back]);
            ++expected;
        }
        if (table->size() != expected) {
            ADD_FAILURE() << "block " << block << ": " << table->size() << " notes";
            return;
        }
        table->clear();
    }
    EXPECT_EQ(reference({a, b}), [&] {
        table->add(a);
        table->add(b);
        return drained(*table);
    }());
}

} // namespace
