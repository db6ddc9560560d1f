#include "EventStaging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

using velkor::EngineEvent;
using velkor::EngineEventList;
using velkor::EventStaging;

EngineEvent event(int32_t offset, int32_t tag) {
    EngineEvent e;
    e.sampleOffset = offset;
    e.id = tag;
    return e;
}

struct Staged {
    int32_t offset;
    int32_t tag;
    bool operator==(const Staged& o) const { return offset == o.offset && tag == o.tag; }
};

std::ostream& operator<<(std::ostream& os, const Staged& s) { return os << "(" << s.offset << "," << s.tag << ")"; }

std::vector<Staged> listed(const EngineEventList& list) {
    std::vector<Staged> out;
    for (uint32_t i = 0; i < list.count; ++i) out.push_back({list.events[i].sampleOffset, list.events[i].id});
    return out;
}

// What sorting all events stably by unsigned offset and keeping the front gives.
std::vector<Staged> reference(const std::vector<Staged>& in, size_t room) {
    std::vector<Staged> sorted = in;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Staged& a, const Staged& b) {
        return static_cast<uint32_t>(a.offset) < static_cast<uint32_t>(b.offset);
    });
    if (sorted.size() > room) sorted.resize(room);
    return sorted;
}

struct Fixture : ::testing::Test {
    std::unique_ptr<EventStaging> staging = std::make_unique<EventStaging>();
    std::unique_ptr<EngineEventList> list = std::make_unique<EngineEventList>();

    std::vector<Staged> stageAll(const std::vector<Staged>& in) {
        for (const Staged& s : in) staging->append(event(s.offset, s.tag));
        staging->moveSortedInto(*list);
        return listed(*list);
    }
};

using ProcessorEventStagingTest = Fixture;

TEST_F(ProcessorEventStagingTest, SortsStablyWithOffsetsReadUnsigned) {
    const std::vector<Staged> in = {{5, 0}, {0, 1}, {5, 2}, {-1, 3}, {0, 4}, {3, 5}};
    EXPECT_EQ((std::vector<Staged>{{0, 1}, {0, 4}, {3, 5}, {5, 0}, {5, 2}, {-1, 3}}), stageAll(in));
    EXPECT_EQ(0u, staging->size());
    EXPECT_EQ(0u, staging->total());
}

TEST_F(ProcessorEventStagingTest, KeepsTheSortedFrontWhenOverfull) {
    struct Case {
        const char* name;
        std::vector<Staged> in;
    };
    std::vector<Case> cases;
    {
        Case c{"ascending offsets", {}};
        for (int32_t i = 0; i < 2100; ++i) c.in.push_back({i, i});
        cases.push_back(c);
    }
    {
        Case c{"descending offsets: every late arrival replaces one", {}};
        for (int32_t i = 0; i < 3000; ++i) c.in.push_back({3000 - i, i});
        cases.push_back(c);
    }
    {
        Case c{"few offsets: ties keep arrival order", {}};
        std::mt19937 rng(7);
        for (int32_t i = 0; i < 5000; ++i) c.in.push_back({static_cast<int32_t>(rng() % 4), i});
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        staging->clear();
        list->count = 0;
        for (const Staged& s : c.in) staging->append(event(s.offset, s.tag));
        EXPECT_EQ(c.in.size(), staging->total());
        staging->moveSortedInto(*list);
        EXPECT_EQ(reference(c.in, velkor::ENGINE_MAX_EVENTS), listed(*list));
    }
}

TEST_F(ProcessorEventStagingTest, FillsOnlyTheRoomLeftInTheList) {
    for (uint32_t i = 0; i < 2040; ++i) list->addEvent(event(0, -1));
    std::vector<Staged> in;
    for (int32_t i = 0; i < 20; ++i) in.push_back({20 - i, i});
    stageAll(in);
    ASSERT_EQ(velkor::ENGINE_MAX_EVENTS, list->count);
    const std::vector<Staged> all = listed(*list);
    EXPECT_EQ(reference(in, 8), std::vector<Staged>(all.begin() + 2040, all.end()));
}

} // namespace
