/*
 * Checks EventStaging, which gathers one process call's events into an EngineEventList sorted
 * stably by offset read as unsigned. A call runs begin(list), parameter events, startInputs(),
 * input events, then finish(). Events arrive by append(), by writing next() and calling commit(),
 * or, for inputs, through a run from openRun(), filled by a RunWriter and ended by closeRun() when
 * fitsRun() says all fit. Entries the list held before begin stay at its front; finish() keeps
 * only the sorted front that fits the room left and resets total() to 0. Results are compared with
 * a plain stable sort.
 */
#include "EventStaging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using velkor::EngineEvent;
using velkor::EngineEventList;
using velkor::EventStaging;

// Only the offset and the id are set; the id serves as a tag of arrival order, so the order of
// ties can be checked.
EngineEvent event(int32_t offset, int32_t tag) {
    EngineEvent e;
    e.sampleOffset = offset;
    e.id = tag;
    return e;
}

// Offset and tag as read back from the list; equality and the stream operator let gtest compare
// and print whole vectors.
struct Staged {
    int32_t offset;
    int32_t tag;
    bool operator==(const Staged& o) const { return offset == o.offset && tag == o.tag; }
};

std::ostream& operator<<(std::ostream& os, const Staged& s) { return os << "(" << s.offset << "," << s.tag << ")"; }

// Reads all list.count entries, so entries held before staging appear at the front of the result
// too.
std::vector<Staged> listed(const EngineEventList& list) {
    std::vector<Staged> out;
    for (uint32_t i = 0; i < list.count; ++i) out.push_back({list.events[i].sampleOffset, list.events[i].id});
    return out;
}

// What sorting all events stably by unsigned offset and keeping the front gives.
std::vector<Staged> reference(const std::vector<Staged>& in, size_t room) {
    std::vector<Staged> sorted = in;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Staged& a, const Staged& b) {
        // Read as unsigned, −1 becomes 4294967295 and sorts after every non-negative offset.
        return static_cast<uint32_t>(a.offset) < static_cast<uint32_t>(b.offset);
    });
    // The list takes only room more entries; the surplus at the back of the sorted order is
    // dropped.
    if (sorted.size() > room) sorted.resize(room);
    return sorted;
}

struct Fixture : ::testing::Test {
    std::unique_ptr<EventStaging> staging = std::make_unique<EventStaging>();
    std::unique_ptr<EngineEventList> list = std::make_unique<EngineEventList>();

    // How events reach the staging: appended, written in place into next()
    // and committed, or (input events) in one run where they all fit, as the
    // processor does.
    enum class Mode { Append, InPlace, Run };

    // Stages the parameter events, then the input events, into the list.
    std::vector<Staged> stageAll(const std::vector<Staged>& parameters, const std::vector<Staged>& inputs,
                                 Mode mode = Mode::Append) {
        const auto stage = [&](auto& writer, const Staged& s) {
            // The blank written first stands for a leftover; the write after it replaces it, so
            // only the event written just before commit() is staged.
            writer.next() = EngineEvent{};  // what a caller that does not commit leaves there
            writer.next() = event(s.offset, s.tag);
            writer.commit();
        };
        // begin() takes the list as it is: entries already counted stay ahead of everything staged
        // in this call.
        staging->begin(*list);
        for (const Staged& s : parameters) {
            if (mode == Mode::Append) staging->append(event(s.offset, s.tag));
            else stage(*staging, s);
        }
        staging->startInputs();
        // In Run mode, inputs that do not all fit fall through to the else branch, where, the mode
        // not being Append, each is written in place and committed one by one.
        if (mode == Mode::Run && staging->fitsRun(static_cast<uint32_t>(inputs.size()))) {
            EventStaging::Run run = staging->openRun();
            EventStaging::RunWriter writer(*staging, run);
            for (const Staged& s : inputs) stage(writer, s);
            staging->closeRun(run);
        } else {
            for (const Staged& s : inputs) {
                if (mode == Mode::Append) staging->append(event(s.offset, s.tag));
                else stage(*staging, s);
            }
        }
        // finish() sorts what was staged and writes the kept front after the held entries; the
        // whole list is read back.
        staging->finish();
        return listed(*list);
    }
    // Input events only; the same vector passed as first argument with an empty second stages them
    // as parameter events instead.
    std::vector<Staged> stageAll(const std::vector<Staged>& in) { return stageAll({}, in); }
};

using ProcessorEventStagingTest = Fixture;
using Mode = Fixture::Mode;

TEST_F(ProcessorEventStagingTest, SortsStablyWithOffsetsReadUnsigned) {
    const std::vector<Staged> in = {{5, 0}, {0, 1}, {5, 2}, {-1, 3}, {0, 4}, {3, 5}};
    // Ties keep arrival order: tag 1 before tag 4 at offset 0, tag 0 before tag 2 at offset 5; −1
    // comes last.
    EXPECT_EQ((std::vector<Staged>{{0, 1}, {0, 4}, {3, 5}, {5, 0}, {5, 2}, {-1, 3}}), stageAll(in));
    // finish() resets the count of staged events.
    EXPECT_EQ(0u, staging->total());
    // Cleared because finish() added six entries, which the next call would otherwise hold at the
    // front.
    list->count = 0;
    EXPECT_EQ((std::vector<Staged>{{0, 1}, {0, 4}, {3, 5}, {5, 0}, {5, 2}, {-1, 3}}), stageAll(in, {}))
        << "as parameter events";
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
        // Offsets run from 3000 down to 1, so the 2048 kept are the lowest offsets, which arrive
        // last.
        for (int32_t i = 0; i < 3000; ++i) c.in.push_back({3000 - i, i});
        cases.push_back(c);
    }
    {
        Case c{"few offsets: ties keep arrival order", {}};
        std::mt19937 rng(7);
        // Seeded, so the 5000 offsets between 0 and 3 repeat each run; with four offsets nearly
        // every event ties.
        for (int32_t i = 0; i < 5000; ++i) c.in.push_back({static_cast<int32_t>(rng() % 4), i});
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list->count = 0;
        staging->begin(*list);
        staging->startInputs();
        for (const Staged& s : c.in) staging->append(event(s.offset, s.tag));
        // total() counts every appended event, including those beyond what the list holds.
        EXPECT_EQ(c.in.size(), staging->total());
        staging->finish();
        EXPECT_EQ(reference(c.in, velkor::ENGINE_MAX_EVENTS), listed(*list));
    }
}

TEST_F(ProcessorEventStagingTest, FillsOnlyTheRoomLeftInTheList) {
    // 2040 held entries leave 8 free, as the later check on a full list shows.
    for (uint32_t i = 0; i < 2040; ++i) list->addEvent(event(0, -1));
    std::vector<Staged> in;
    // Offsets 20 down to 1: the 8 kept are offsets 1 to 8, tags 19 down to 12, in ascending
    // offset.
    for (int32_t i = 0; i < 20; ++i) in.push_back({20 - i, i});
    stageAll(in);
    ASSERT_EQ(velkor::ENGINE_MAX_EVENTS, list->count);
    const std::vector<Staged> all = listed(*list);
    EXPECT_EQ(reference(in, 8), std::vector<Staged>(all.begin() + 2040, all.end()));
}

// Parameter events come first, then the input events; the input events are
// mostly in offset order, as hosts send them. Whatever their order, the list
// gets what sorting them all stably and keeping the front gives, after the
// events it held.
TEST_F(ProcessorEventStagingTest, MergesParameterAndInputEventsAsAStableSortWould) {
    // Seeded; the shapes draw from rng in loop order, so the data are fixed per run, and the
    // expected list is built from the very vectors that are staged.
    std::mt19937 rng(23);
    using Shape = std::function<std::vector<Staged>(int, int32_t)>;
    // Parameter tags start at 100000 and input tags at 0, so the two groups stay apart in the
    // result.
    const auto offsets = [](std::vector<int32_t> at, int32_t tagBase) {
        std::vector<Staged> out;
        for (size_t i = 0; i < at.size(); ++i) out.push_back({at[i], tagBase + static_cast<int32_t>(i)});
        return out;
    };
    const std::vector<std::pair<const char*, Shape>> inputShapes = {
        {"in order", [&](int n, int32_t tag) {
             std::vector<int32_t> at;
             // i × 512 / n spreads n inputs over 0 to 511; with 2049 inputs neighbours share
             // offsets.
             for (int i = 0; i < n; ++i) at.push_back(i * 512 / n);
             return offsets(at, tag);
         }},
        {"in order with a few late ones", [&](int n, int32_t tag) {
             std::vector<int32_t> at;
             // Every 50th input gets a random offset within the block.
             for (int i = 0; i < n; ++i) at.push_back(i % 50 == 49 ? static_cast<int32_t>(rng() % 512) : i * 512 / n);
             return offsets(at, tag);
         }},
        {"descending", [&](int n, int32_t tag) {
             std::vector<int32_t> at;
             for (int i = 0; i < n; ++i) at.push_back(n - i);
             return offsets(at, tag);
         }},
        {"few offsets, many ties", [&](int n, int32_t tag) {
             std::vector<int32_t> at;
             for (int i = 0; i < n; ++i) at.push_back(static_cast<int32_t>(rng() % 6));
             return offsets(at, tag);
         }},
        {"negative offsets sort last", [&](int n, int32_t tag) {
             std::vector<int32_t> at;
             // Every seventh input gets −1, −2 or −3; read unsigned these sort last, −3 before −1
             // since 4294967293 < 4294967295.
             for (int i = 0; i < n; ++i) at.push_back(i % 7 == 3 ? -1 - static_cast<int32_t>(rng() % 3) : i % 5);
             return offsets(at, tag);
         }},
    };
    // The shape on the inputs' offsets makes ties between groups, which must put parameter events
    // first since they are staged first; the last shape's 2100 events overflow the list on their
    // own.
    const std::vector<std::pair<const char*, Shape>> parameterShapes = {
        {"none", [&](int, int32_t) { return std::vector<Staged>{}; }},
        {"one in the middle", [&](int, int32_t tag) { return offsets({256}, tag); }},
        {"queues of ascending points", [&](int, int32_t tag) {
             std::vector<int32_t> at;
             // Three queues of eight points at p × 64 + q: each ascends, but queue 1 restarts at
             // offset 1 after queue 0 reached 448.
             for (int q = 0; q < 3; ++q)
                 for (int p = 0; p < 8; ++p) at.push_back(p * 64 + q);
             return offsets(at, tag);
         }},
        {"on the offsets the inputs use", [&](int, int32_t tag) { return offsets({0, 0, 3, 5, 1, 511}, tag); }},
        {"more than the list holds", [&](int, int32_t tag) {
             std::vector<int32_t> at;
             for (int i = 0; i < 2100; ++i) at.push_back(static_cast<int32_t>(rng() % 512));
             return offsets(at, tag);
         }},
    };
    // Held counts 0, 3 and 2040 vary the room left; input counts 2047 and 2049 sit either side of
    // the list size.
    for (uint32_t held : {0u, 3u, 2040u}) {
        for (const auto& [parameterName, parameterShape] : parameterShapes) {
            for (const auto& [inputName, inputShape] : inputShapes) {
                for (int inputCount : {1, 64, 2047, 2049}) {
                    SCOPED_TRACE(testing::Message() << held << " held, parameters " << parameterName << ", "
                                                    << inputCount << " inputs " << inputName);
                    list->count = 0;
                    for (uint32_t i = 0; i < held; ++i) list->addEvent(event(7, -1));
                    const std::vector<Staged> parameters = parameterShape(0, 100000);
                    const std::vector<Staged> inputs = inputShape(inputCount, 0);
                    std::vector<Staged> all = parameters;
                    all.insert(all.end(), inputs.begin(), inputs.end());
                    // Held entries at offset 7 stay in front unsorted, even ahead of staged events
                    // with lower offsets; the staged ones fill only the 2048 − held entries left.
                    std::vector<Staged> expected(held, Staged{7, -1});
                    const std::vector<Staged> front = reference(all, velkor::ENGINE_MAX_EVENTS - held);
                    expected.insert(expected.end(), front.begin(), front.end());
                    for (const auto& [mode, name] : {std::pair{Mode::Append, "appended"},
                                                     std::pair{Mode::InPlace, "written in place"},
                                                     std::pair{Mode::Run, "in one run"}}) {
                        // Each mode restarts from the held count; staging writes only after the
                        // held entries, as the expected list requires, so they need no refill.
                        list->count = held;
                        ASSERT_EQ(expected, stageAll(parameters, inputs, mode)) << name;
                    }
                }
            }
        }
    }
}

TEST_F(ProcessorEventStagingTest, CountsEveryEventOfTheCallAndStartsEachCallAfresh) {
    staging->begin(*list);
    // 3000 parameter events alone exceed the list; the one input after startInputs() brings
    // total() to 3001.
    for (int32_t i = 0; i < 3000; ++i) staging->append(event(i % 9, i));
    staging->startInputs();
    staging->append(event(0, 3000));
    EXPECT_EQ(3001u, staging->total());
    staging->finish();
    EXPECT_EQ(velkor::ENGINE_MAX_EVENTS, list->count);
    EXPECT_EQ(0u, staging->total());
    // The next call, on an emptied list, keeps nothing of the overflow.
    list->count = 0;
    // One parameter at offset 2 and one input at offset 1: sorted, the input comes first and
    // nothing of the 3001 remains.
    EXPECT_EQ((std::vector<Staged>{{1, 1}, {2, 0}}), stageAll({{2, 0}}, {{1, 1}}));
    EXPECT_EQ(0u, staging->total());
}

} // namespace
