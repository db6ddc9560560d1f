// Rendering through the module: the slot's events reach the engine at their
// sample offsets, at most 1024 of them per block, and the rendering side
// neither allocates nor waits.
#include "EngineHostTestSupport.h"

#include "RealtimeProbe.h"

#include <algorithm>
#include <cmath>

namespace enginehosttest {
namespace {


float peak(const std::vector<float>& samples, size_t from, size_t to) {
    float p = 0.0f;
    for (size_t i = from; i < to && i < samples.size(); ++i) p = std::max(p, std::fabs(samples[i]));
    return p;
}

// The block the engine received last: its 64-bit count and its events.
struct Received {
    int64_t count = -1;
    std::vector<MIDIEvent16> events;
};

Received lastBlock(const Standin& engine) {
    auto block = std::make_unique<MIDIEventBlock>();
    Received r;
    if (engine.lastEvents(block.get(), static_cast<int32_t>(sizeof(MIDIEventBlock))) != SOSTRA_EVENTS_MIDI) return r;
    r.count = block->count;
    r.events.assign(block->events, block->events + std::min<int64_t>(std::max<int64_t>(block->count, 0), 1024));
    return r;
}

bool sameEvent(const MIDIEvent16& a, const MIDIEvent16& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(EngineHostRender, NotesSoundFromTheirSampleOffsets) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto module = session.loadModule();
        module->start();
        Standin engine = Standin::attach();

        for (int32_t offset : {0, 1, 100, 511}) {
            SCOPED_TRACE(offset);
            std::vector<MIDIEvent16> events = {midi(0x90, 69, 127, offset)};
            Stereo first(512);
            module->processEvents(&events, nullptr, first.channels, 512, 0);
            EXPECT_EQ(peak(first.left, 0, static_cast<size_t>(offset)), 0.0f);
            EXPECT_EQ(peak(first.right, 0, static_cast<size_t>(offset)), 0.0f);
            std::vector<MIDIEvent16> none;
            Stereo second(512);
            module->processEvents(&none, nullptr, second.channels, 512, 0);
            EXPECT_GT(std::max(peak(first.left, static_cast<size_t>(offset), 512), peak(second.left, 0, 256)), 0.01f);

            const std::vector<SostraTraceEntry> process = engine.calls(ENGINE_PROCESS);
            ASSERT_GE(process.size(), 2u);
            const SostraTraceEntry& sent = process[process.size() - 2];
            EXPECT_EQ(sent.handle, module->engineInstance());
            EXPECT_EQ(sent.frames, 512);
            EXPECT_EQ(sent.eventCount, 1);
            EXPECT_EQ(sent.ptrB, static_cast<void*>(first.channels));
            EXPECT_EQ(sent.ptrC, nullptr);
            EXPECT_EQ(sent.extraA, 0);
            EXPECT_EQ(sent.extraB, 0);
            EXPECT_EQ(process.back().eventCount, 0);

            std::vector<MIDIEvent16> off = {midi(0x80, 69, 0, 0)};
            Stereo rest(512);
            module->stop();
            module->processEvents(&off, nullptr, rest.channels, 512, 0);
            module->start();
        }
        dlclose(engine.lib);
    });
}

TEST(EngineHostRender, HandsTheEngineAtMost1024EventsInListOrder) {
    struct Case {
        const char* name;
        size_t listed;
        int64_t sent;
    };
    const std::vector<Case> cases = {
        {"empty list", 0, 0},
        {"one", 1, 1},
        {"exactly full", 1024, 1024},
        {"one more than fits", 1025, 1024},
        {"1500", 1500, 1024},
    };
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto module = session.loadModule();
        module->start();
        Standin engine = Standin::attach();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Controller changes sorted by offset, each one distinct.
            std::vector<MIDIEvent16> events;
            for (size_t i = 0; i < c.listed; ++i)
                events.push_back(midi(static_cast<uint8_t>(0xB0 | (i % 16)), static_cast<uint8_t>(20 + i / 128 % 64),
                                      static_cast<uint8_t>(i % 128),
                                      static_cast<int32_t>(i * 512 / std::max<size_t>(c.listed, 1))));
            engine.reset();
            Stereo out(512);
            module->processEvents(&events, nullptr, out.channels, 512, 0);

            const std::vector<SostraTraceEntry> process = engine.calls(ENGINE_PROCESS);
            ASSERT_EQ(process.size(), 1u);
            EXPECT_EQ(process[0].eventCount, c.sent);
            EXPECT_EQ(process[0].result, 0);
            const Received r = lastBlock(engine);
            EXPECT_EQ(r.count, c.sent);
            ASSERT_EQ(r.events.size(), static_cast<size_t>(c.sent));
            for (size_t i = 0; i < r.events.size(); ++i)
                ASSERT_TRUE(sameEvent(r.events[i], events[i])) << "event " << i;
        }

        // A null list goes out as an empty block.
        engine.reset();
        Stereo out(512);
        module->processEvents(nullptr, nullptr, out.channels, 512, 0);
        const Received r = lastBlock(engine);
        EXPECT_EQ(r.count, 0);
        EXPECT_EQ(engine.calls(ENGINE_PROCESS).size(), 1u);
        dlclose(engine.lib);
    });
}

TEST(EngineHostRender, BlocksNeverAllocateNorWait) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto module = session.loadModule();
        module->start();
        std::vector<MIDIEvent16> dense;
        for (int i = 0; i < 1500; ++i)
            dense.push_back(midi(i % 2 ? 0x80 : 0x90, static_cast<uint8_t>(36 + i % 48), 100, i * 512 / 1500));
        std::vector<MIDIEvent16> none;
        std::vector<MIDIEvent16> one = {midi(0x90, 60, 90, 17)};
        Stereo out(512);
        // The first block may warm up whatever the engine keeps.
        module->processEvents(&one, nullptr, out.channels, 512, 0);

        size_t allocations = 0;
        size_t locks = 0;
        for (int block = 0; block < 300; ++block) {
            std::vector<MIDIEvent16>* list = block % 3 == 0 ? &dense : block % 3 == 1 ? &none : &one;
            rtprobe::arm();
            module->processEvents(list, nullptr, out.channels, 512, 0);
            const rtprobe::Counts counts = rtprobe::disarm();
            allocations += counts.allocations;
            locks += counts.blockingLocks;
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(locks, 0u);
    });
}

} // namespace
} // namespace enginehosttest
