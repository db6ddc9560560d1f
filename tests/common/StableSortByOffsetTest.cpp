// The sort of the real-time event paths, against std::stable_sort on the
// same items: orders that hosts, MIDI inputs and files send, lengths around
// the insertion runs and the merge widths, scratch room for all and for less.
#include "StableSortByOffset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <random>
#include <vector>

namespace {

struct Item {
    int32_t offset;
    int32_t arrival;
    bool operator==(const Item& o) const { return offset == o.offset && arrival == o.arrival; }
};

std::ostream& operator<<(std::ostream& os, const Item& i) { return os << "(" << i.offset << "," << i.arrival << ")"; }

const auto signedOffset = [](const Item& i) { return i.offset; };
const auto unsignedOffset = [](const Item& i) { return static_cast<uint32_t>(i.offset); };

template <class OffsetOf>
std::vector<Item> reference(std::vector<Item> items, OffsetOf offsetOf) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return offsetOf(a) < offsetOf(b); });
    return items;
}

// Sorts through scratch of the given room, guarded on both sides: the sort
// writes nothing past the items or the room.
template <class OffsetOf>
std::vector<Item> sorted(const std::vector<Item>& in, size_t room, OffsetOf offsetOf) {
    constexpr Item kGuard{-77, -77};
    std::vector<Item> items(in.size() + 2, kGuard);
    std::copy(in.begin(), in.end(), items.begin() + 1);
    std::vector<Item> scratch(room + 2, kGuard);
    velkor::stableSortByOffset(items.data() + 1, in.size(), scratch.data() + 1, room, offsetOf);
    EXPECT_EQ(kGuard, items.front());
    EXPECT_EQ(kGuard, items.back());
    EXPECT_EQ(kGuard, scratch.front());
    EXPECT_EQ(kGuard, scratch.back());
    return std::vector<Item>(items.begin() + 1, items.end() - 1);
}

TEST(StableSortByOffset, SortsAsStdStableSortDoes) {
    std::mt19937 rng(11);
    const auto random = [&](int32_t below) { return static_cast<int32_t>(rng() % static_cast<uint32_t>(below)); };
    using Shape = std::function<int32_t(size_t i, size_t n)>;
    const std::vector<std::pair<const char*, Shape>> shapes = {
        {"in order", [](size_t i, size_t n) { return static_cast<int32_t>(i * 512 / n); }},
        {"descending", [](size_t i, size_t n) { return static_cast<int32_t>(n - i); }},
        {"all equal", [](size_t, size_t) { return 3; }},
        {"few offsets, many ties", [&](size_t, size_t) { return random(4); }},
        {"random", [&](size_t, size_t) { return random(512); }},
        {"in order with a few late ones",
         [&](size_t i, size_t n) { return i % 13 == 12 ? random(512) : static_cast<int32_t>(i * 512 / n); }},
        {"two sources one after the other", [](size_t i, size_t n) { return static_cast<int32_t>((i * 2) % n); }},
        {"negative offsets among them", [&](size_t i, size_t) { return i % 5 == 2 ? -1 - random(3) : random(8); }},
    };
    const std::vector<size_t> lengths = {0, 1, 2, 15, 16, 17, 31, 33, 64, 100, 1000, 2049};
    for (const auto& [shapeName, shape] : shapes) {
        for (size_t n : lengths) {
            std::vector<Item> in;
            for (size_t i = 0; i < n; ++i) in.push_back({shape(i, n), static_cast<int32_t>(i)});
            for (size_t room : {n, n + 5, n / 2}) {
                SCOPED_TRACE(testing::Message() << shapeName << ", " << n << " items, room for " << room);
                ASSERT_EQ(reference(in, signedOffset), sorted(in, room, signedOffset)) << "signed";
                ASSERT_EQ(reference(in, unsignedOffset), sorted(in, room, unsignedOffset)) << "unsigned";
            }
        }
    }
}

} // namespace
