// The table of ended notes on its own: each distinct note once, in ascending
// note id (then port, channel, key), whatever order and repeats they came in,
// block after block.
#include "NoteTables.h"

#include <gtest/gtest.h>

#include <algorithm>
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

TEST(NoteEndTable, DrainsEachDistinctNoteOnceInOrderBlockAfterBlock) {
    auto table = std::make_unique<NoteEndTable>();
    std::mt19937 rng(11);
    struct Shape {
        const char* name;
        int32_t ids;   // note ids drawn from -2 .. ids - 3
        int16_t keys;  // keys drawn from 0 .. keys - 1
        bool sorted;
    };
    const Shape shapes[] = {
        {"released by key, keys repeating", 1, 48, false},
        {"ids in ascending order", 100000, 1, true},
        {"ids in any order, some twice", 300, 4, false},
        {"every field varies", 5, 3, false},
    };
    for (const Shape& shape : shapes) {
        for (size_t count : {size_t{0}, size_t{1}, size_t{64}, size_t{1024}, size_t{8192}}) {
            SCOPED_TRACE(testing::Message() << shape.name << ", " << count << " releases");
            std::vector<NoteRecord> in;
            for (size_t i = 0; i < count; ++i) {
                NoteRecord n;
                n.noteId = shape.ids == 1 ? -1 : static_cast<int32_t>(rng() % static_cast<uint32_t>(shape.ids)) - 2;
                n.port = static_cast<int16_t>(rng() % 2);
                n.channel = static_cast<int16_t>(shape.ids == 5 ? rng() % 3 - 1 : 0);
                n.key = static_cast<int16_t>(rng() % static_cast<uint32_t>(shape.keys));
                in.push_back(n);
            }
            if (shape.sorted) std::sort(in.begin(), in.end());
            for (const NoteRecord& n : in) ASSERT_TRUE(table->add(n));
            EXPECT_EQ(reference(in), drained(*table));
            EXPECT_EQ(0u, table->size());
        }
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

// The set is emptied by a generation count; many blocks later, past its
// wrap, a note is still known within its block and forgotten after it.
TEST(NoteEndTable, ForgetsEachBlockAcrossManyBlocks) {
    auto table = std::make_unique<NoteEndTable>();
    const NoteRecord a{7, 0, 0, 60};
    const NoteRecord b{3, 1, 2, 61};
    for (int block = 0; block < 300000; ++block) {
        table->add(block % 2 ? a : b);
        table->add(a);
        table->add(block % 2 ? a : b);
        const size_t expected = block % 2 ? 1 : 2;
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
