// MIDI device modules made by the MIDI device factory, reading the stand-in
// PortMidi through the real MIDI device worker: their log lines, the batch
// size per block, the events of each block and their offsets, offline
// mode, an input that cannot be opened, several inputs at once, output
// modules, and modules deleted while another thread polls.
#include "DeviceTestSupport.h"

#include "DSPInfo.h"
#include "Instance.h"
#include "MIDIDeviceModule.h"
#include "RealtimeProbe.h"

#include <atomic>
#include <memory>
#include <thread>

namespace devicetest {
namespace {

using testsupport::warning;
using velkor::DeviceManager;
using velkor::DSPInfo;
using velkor::MIDIDeviceFactory;
using velkor::MIDIDeviceModule;
using velkor::MIDIEvent16;
using Events = std::vector<MIDIEvent16>;

// Device ids: 0 Keys (in), 1 Pads (in), 2 Synth (out).
const std::vector<std::pair<std::string, bool>> kModuleDevices = {{"Keys", true}, {"Pads", true}, {"Synth", false}};

// An empty list for one block's events, with room as the graph keeps it:
// pullEvents fills a list only up to its capacity.
Events blockList(size_t room = 8192) {
    Events events;
    events.reserve(room);
    return events;
}

// The device manager and the MIDI factory of a child, over the stand-in's
// devices (no PortAudio involved).
struct Rig {
    TestLog log;
    velkor::Instance instance;
    DeviceManager* manager = nullptr;
    MIDIDeviceFactory* factory = nullptr;

    explicit Rig(const std::vector<std::pair<std::string, bool>>& devices = kModuleDevices) {
        pmStandinReset();
        addMidiDevices(devices);
        manager = DeviceManager::instance();
        manager->enumerateMIDIDevices();
        factory = MIDIDeviceFactory::instance();
        instance.init();
    }
    ~Rig() { endDevices(); }

    // A module of the device, initialised and acquired as the engine
    // manager enables one.
    std::unique_ptr<MIDIDeviceModule> enable(int32_t id, DSPInfo* settings) {
        std::unique_ptr<MIDIDeviceModule> module(factory->createById(&instance, id));
        EXPECT_NE(module, nullptr);
        if (!module) return module;
        EXPECT_TRUE(module->init(&instance, settings));
        module->acquire();
        return module;
    }
    // One block: the device manager polls, then the graph pulls.
    Events block(MIDIDeviceModule* module, uint32_t frames) {
        manager->pollMIDIDevices();
        Events events = blockList();
        module->pullEvents(&events, frames);
        return events;
    }
};

void pushNotes(int id, int first, int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(pmStandinPushShort(id, 0x90, first + i, 100), 1);
}

std::vector<int> offsets(const Events& events) {
    std::vector<int> out;
    for (const MIDIEvent16& e : events) out.push_back(e.sampleOffset);
    return out;
}

std::vector<int> keysOf(const Events& events) {
    std::vector<int> out;
    for (const MIDIEvent16& e : events) out.push_back(e.data1);
    return out;
}

std::vector<int> range(int from, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back(from + i);
    return out;
}

TEST(MIDIDeviceModule, LifeLogLines) {
    EXPECT_IN_CHILD(
        [] {
            Rig rig;
            DSPInfo settings(48000, 512);
            auto keys = rig.enable(0, &settings);
            ASSERT_NE(keys, nullptr);
            keys->start();
            keys->stop();
            std::unique_ptr<MIDIDeviceModule> synth(rig.factory->createById(&rig.instance, 2));
            ASSERT_NE(synth, nullptr);
            keys.reset();
            const std::vector<LogLine> expected = {
                info("MIDIDevice:  id:0 ins:1 outs:0 name:Keys(in) allocated!"),
                info("MIDI Dev:0 init reduceJitter:0"),
                info("MIDIDevice: MidiInput_0 is acquired"),
                info("MIDIDevice::start()"),
                info("MIDIDevice::stop()"),
                info("MIDIDevice:  id:2 ins:0 outs:1 name:Synth(out) allocated!"),
                info("DeviceManager : Keys(in) was deallocated"),
            };
            std::vector<LogLine> lines;
            for (const LogLine& l : rig.log.lines())
                if (l.message.rfind("MIDIDevice: ", 0) == 0 || l.message.rfind("MIDIDevice::st", 0) == 0 ||
                    l.message.rfind("MIDI Dev:", 0) == 0 || l.message.rfind("DeviceManager : ", 0) == 0)
                    lines.push_back(l);
            EXPECT_EQ(lines, expected);
            EXPECT_FALSE(rig.log.has(info("MIDIDevice: MidiInput_0 is released")))
                << "deleting is not releasing";
            EXPECT_EQ(rig.manager->getMIDIDeviceInfo(0)->module.load(), nullptr);
            EXPECT_TRUE(rig.manager->getMIDIDeviceInfo(0)->available);
        },
        false);
}

TEST(MIDIDeviceModule, BatchSizeFollowsTheSettings) {
    struct Case {
        uint32_t rate;
        uint32_t block;
        uint32_t queueLen;
        bool reduceJitter;
    };
    const Case cases[] = {
        {44100, 512, 64, false}, {48000, 512, 64, false},  {44100, 1024, 64, true},
        {22050, 8192, 387, true}, {192000, 8192, 64, true}, {48000, 16, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.block) + " frames");
        EXPECT_EQ(MIDIDeviceModule::queueLenFor(c.rate, c.block), c.queueLen);
    }
    EXPECT_EQ(MIDIDeviceModule::queueLenFor(8000, 4096), 533u);
    EXPECT_EQ(MIDIDeviceModule::queueLenFor(44100, 8192), 193u);

    EXPECT_IN_CHILD(
        [&] {
            Rig rig;
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.block) + " frames");
                DSPInfo settings(c.rate, c.block);
                std::unique_ptr<MIDIDeviceModule> module(rig.factory->createById(&rig.instance, 0));
                ASSERT_NE(module, nullptr);
                EXPECT_EQ(module->getQueueLen(), 64u) << "before init";
                EXPECT_TRUE(module->getReduceJitter()) << "before init";
                ASSERT_TRUE(module->init(&rig.instance, &settings));
                EXPECT_EQ(module->getQueueLen(), c.queueLen);
                EXPECT_EQ(module->getReduceJitter(), c.reduceJitter);
            }
            // New settings recompute both.
            DSPInfo first(44100, 512);
            DSPInfo second(22050, 8192);
            auto module = rig.enable(0, &first);
            ASSERT_NE(module, nullptr);
            module->setDSPInfo(&second);
            EXPECT_EQ(module->getQueueLen(), 387u);
            EXPECT_TRUE(module->getReduceJitter());
            EXPECT_TRUE(rig.log.has(info("MIDI Dev:0 setDSPInfo reduceJitter:1")));
        },
        false);
}

// Notes waiting on one input and the blocks that take them: at most a batch
// (the queue length) per block, each note with its bytes, offsets counting
// frames from the block's start and staying at its last frame.
TEST(MIDIDeviceModule, BlocksTakeWaitingNotesInBatchesWithOffsetsInsideTheBlock) {
    struct Block {
        std::vector<int> keys;
        std::vector<int> offsets;
    };
    struct Case {
        const char* name;
        uint32_t frames;
        int firstKey;
        int count;
        std::vector<Block> blocks;
    };
    std::vector<int> stopAtLastFrame = range(0, 32);
    stopAtLastFrame.insert(stopAtLastFrame.end(), 8, 31);
    const Case cases[] = {
        {"more than a batch", 512, 0, 100, {{range(0, 64), range(0, 64)}, {range(64, 36), range(0, 36)}, {{}, {}}}},
        {"more than the block's frames", 32, 10, 40, {{range(10, 40), stopAtLastFrame}, {{}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_IN_CHILD(
            [&] {
                Rig rig;
                DSPInfo settings(48000, c.frames);
                auto keys = rig.enable(0, &settings);
                ASSERT_NE(keys, nullptr);
                EXPECT_TRUE(rig.block(keys.get(), c.frames).empty()) << "nothing waits";
                pushNotes(0, c.firstKey, c.count);
                for (size_t b = 0; b < c.blocks.size(); ++b) {
                    SCOPED_TRACE("block " + std::to_string(b));
                    const Events events = rig.block(keys.get(), c.frames);
                    EXPECT_EQ(keysOf(events), c.blocks[b].keys);
                    EXPECT_EQ(offsets(events), c.blocks[b].offsets);
                    for (const MIDIEvent16& e : events) {
                        EXPECT_EQ(e.status, 0x90);
                        EXPECT_EQ(e.data2, 100);
                        EXPECT_EQ(e.reserved3, 0);
                        EXPECT_EQ(e.aux, 0);
                        EXPECT_EQ(e.tag, 0.0f);
                    }
                }
            },
            false);
    }
}

TEST(MIDIDeviceModule, OfflineRenderingDropsLiveInput) {
    EXPECT_IN_CHILD(
        [] {
            Rig rig;
            DSPInfo settings(48000, 512);
            auto keys = rig.enable(0, &settings);
            ASSERT_NE(keys, nullptr);
            settings.setOffline(true);
            pushNotes(0, 0, 5);
            EXPECT_TRUE(rig.block(keys.get(), 512).empty());
            pushNotes(0, 5, 70);
            EXPECT_TRUE(rig.block(keys.get(), 512).empty()) << "more than a batch";
            settings.setOffline(false);
            EXPECT_TRUE(rig.block(keys.get(), 512).empty()) << "dropped, not kept";
            pushNotes(0, 80, 3);
            EXPECT_EQ(keysOf(rig.block(keys.get(), 512)), range(80, 3));
        },
        false);
}

TEST(MIDIDeviceModule, AnInputThatCannotOpenFailsInit) {
    EXPECT_IN_CHILD(
        [] {
            Rig rig;
            DSPInfo settings(48000, 512);
            pmStandinFailOpen(0, pmHostError);
            std::unique_ptr<MIDIDeviceModule> keys(rig.factory->createById(&rig.instance, 0));
            ASSERT_NE(keys, nullptr);
            EXPECT_FALSE(keys->init(&rig.instance, &settings));
            EXPECT_TRUE(rig.log.has(error("MIDIDevice::init() cannot open the MIDI input Keys(in)")));
            EXPECT_FALSE(rig.log.has(info("MIDI Dev:0 init reduceJitter:0")));
            EXPECT_EQ(pmStandinOpenStreams(0), 0);
            EXPECT_TRUE(rig.block(keys.get(), 512).empty());
            keys.reset();
            EXPECT_TRUE(rig.manager->getMIDIDeviceInfo(0)->available);

            // Once the device opens again, so does a new module.
            pmStandinFailOpen(0, 0);
            auto again = rig.enable(0, &settings);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(pmStandinOpenStreams(0), 1);
            pushNotes(0, 50, 2);
            EXPECT_EQ(keysOf(rig.block(again.get(), 512)), range(50, 2));
        },
        false);
}

// A list with less room than the batch: it is filled up to its capacity and
// never grown; the rest of the batch is dropped with a counted warning, and
// what was not read waits for the next block.
TEST(MIDIDeviceModule, AListWithoutRoomIsNeverGrownAndTheRestOfTheBatchIsDropped) {
    EXPECT_IN_CHILD(
        [] {
            Rig rig;
            DSPInfo settings(48000, 512);
            auto keys = rig.enable(0, &settings);
            ASSERT_NE(keys, nullptr);
            pushNotes(0, 20, 100);
            rig.manager->pollMIDIDevices();
            Events list = blockList(50);
            for (int i = 0; i < 10; ++i) list.push_back(noteOn(1));
            const MIDIEvent16* storage = list.data();
            {
                velkor::RealtimeThreadScope realtime;
                keys->pullEvents(&list, 512);
            }
            EXPECT_EQ(list.capacity(), 50u);
            EXPECT_EQ(list.data(), storage);
            // A batch of 64: keys 20 to 59 fit, 60 to 83 are dropped.
            EXPECT_EQ(keysOf(Events(list.begin() + 10, list.end())), range(20, 40));
            EXPECT_EQ(keys->droppedEvents(), 24u);
            EXPECT_EQ(keysOf(rig.block(keys.get(), 512)), range(84, 36));
            EXPECT_EQ(keys->droppedEvents(), 24u);
            EXPECT_EQ(rig.log.count(warning("MIDIDevice: Keys(in) dropped 24 events: no room left in the block")),
                      1u);
        },
        false);
}

// A second module beside the keys' input, of another input or of an output:
// each input hears only its own device, an output opens no input and
// delivers nothing, and neither disturbs the keys, then or once it is gone.
TEST(MIDIDeviceModule, ASecondModuleLeavesTheFirstInputAlone) {
    struct Case {
        const char* name;
        int32_t id;
        bool output;
    };
    const Case cases[] = {{"another input", 1, false}, {"an output", 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_IN_CHILD(
            [&] {
                Rig rig;
                DSPInfo settings(48000, 512);
                auto keys = rig.enable(0, &settings);
                auto second = rig.enable(c.id, &settings);
                ASSERT_NE(keys, nullptr);
                ASSERT_NE(second, nullptr);
                EXPECT_EQ(second->getDirection(), c.output ? 1 : 0);
                EXPECT_EQ(pmStandinOpenCount(c.id), c.output ? 0 : 1);
                EXPECT_EQ(pmStandinOpenStreams(c.id), c.output ? 0 : 1);
                EXPECT_EQ(pmStandinOpenStreams(0), 1) << "the second module left the input open";
                pushNotes(0, 60, 3);
                if (!c.output) pushNotes(c.id, 36, 2);
                rig.manager->pollMIDIDevices();
                Events fromSecond = blockList();
                second->pullEvents(&fromSecond, 512);
                EXPECT_EQ(keysOf(fromSecond), c.output ? std::vector<int>{} : range(36, 2));
                if (c.output) second->pushEvents({noteOn(60)});
                Events fromKeys = blockList();
                keys->pullEvents(&fromKeys, 512);
                EXPECT_EQ(keysOf(fromKeys), range(60, 3));

                // The second one gone: the keys still hear their device.
                second.reset();
                EXPECT_EQ(pmStandinOpenStreams(c.id), 0);
                EXPECT_EQ(pmStandinOpenStreams(0), 1);
                pushNotes(0, 70, 2);
                if (!c.output) pushNotes(c.id, 40, 2);
                EXPECT_EQ(keysOf(rig.block(keys.get(), 512)), range(70, 2));
            },
            false);
    }
}

TEST(MIDIDeviceModule, ReleasingEveryModule) {
    EXPECT_IN_CHILD(
        [] {
            Rig rig;
            DSPInfo settings(48000, 512);
            MIDIDeviceModule* keys = rig.enable(0, &settings).release();
            MIDIDeviceModule* pads = rig.enable(1, &settings).release();
            ASSERT_NE(keys, nullptr);
            ASSERT_NE(pads, nullptr);
            rig.manager->releaseMIDIDeviceModules();
            for (int32_t id : {0, 1}) {
                EXPECT_EQ(rig.manager->getMIDIDeviceInfo(id)->module.load(), nullptr);
                EXPECT_TRUE(rig.manager->getMIDIDeviceInfo(id)->available);
            }
            EXPECT_TRUE(rig.log.has(info("MIDIDevice: MidiInput_0 is released")));
            EXPECT_TRUE(rig.log.has(info("MIDIDevice: MidiInput_1 is released")));
            EXPECT_EQ(pmStandinOpenStreams(0), 0) << "deleted with its driver";
            EXPECT_EQ(pmStandinOpenStreams(1), 0);
        },
        false);
}

// The rendering thread's part: the device manager's poll (the worker's read
// of both inputs) and the pulls into lists that have room.
TEST(MIDIDeviceModule, PollingAndPullingNeverAllocateNorWait) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    EXPECT_IN_CHILD(
        [] {
            Rig rig;
            DSPInfo settings(48000, 512);
            auto keys = rig.enable(0, &settings);
            auto pads = rig.enable(1, &settings);
            ASSERT_NE(keys, nullptr);
            ASSERT_NE(pads, nullptr);
            Events fromKeys, fromPads;
            fromKeys.reserve(64);
            fromPads.reserve(64);
            size_t allocations = 0, locks = 0, delivered = 0;
            for (int block = 0; block < 50; ++block) {
                pushNotes(0, block % 64, 40);
                pushNotes(1, block % 64, 3);
                velkor::RealtimeThreadScope realtime;
                rtprobe::arm();
                rig.manager->pollMIDIDevices();
                keys->pullEvents(&fromKeys, 512);
                pads->pullEvents(&fromPads, 512);
                const rtprobe::Counts counts = rtprobe::disarm();
                allocations += counts.allocations;
                locks += counts.blockingLocks;
                delivered += fromKeys.size() + fromPads.size();
                fromKeys.clear();
                fromPads.clear();
            }
            EXPECT_EQ(allocations, 0u);
            EXPECT_EQ(locks, 0u);
            EXPECT_EQ(delivered, 50u * 43u);
        },
        false);
}

// A module whose poll goes on touching it for a while after the worker's
// poll, so that a poll overlapping its deletion shows. It detaches itself
// before its own members go, as the base class does for its own.
class LingeringPoll : public MIDIDeviceModule {
public:
    using MIDIDeviceModule::MIDIDeviceModule;
    ~LingeringPoll() override {
        if (DeviceManager* manager = DeviceManager::existing())
            manager->detachMIDIDeviceModule(getId(), this);
    }
    void poll() override {
        MIDIDeviceModule::poll();
        for (int i = 0; i < 2000; ++i) m_touches.fetch_add(1, std::memory_order_relaxed);
    }

private:
    std::atomic<uint64_t> m_touches{0};
};

// Modules enabled and deleted on this thread while a rendering thread polls
// the device manager and messages keep arriving: no poll may reach a module
// whose deletion has begun (the address sanitizer reports any that does).
// Every other module is made as the factory makes one, with a poll that
// lingers.
TEST(MIDIDeviceModule, DeletingAModuleWhileAnotherThreadPolls) {
    EXPECT_IN_CHILD(
        [] {
            Rig rig;
            DSPInfo settings(48000, 512);
            auto keys = rig.enable(0, &settings);
            ASSERT_NE(keys, nullptr);
            std::atomic<bool> done{false};
            std::atomic<uint64_t> polls{0};
            std::thread renderer([&] {
                velkor::RealtimeThreadScope realtime;
                int key = 0;
                while (!done.load()) {
                    pmStandinPushShort(0, 0x90, key, 100);
                    pmStandinPushShort(1, 0x90, key, 100);
                    key = (key + 1) % 128;
                    rig.manager->pollMIDIDevices();
                    polls.fetch_add(1);
                }
            });
            // No ASSERT here: the renderer must be joined.
            for (int round = 0; round < 400; ++round) {
                std::unique_ptr<MIDIDeviceModule> pads;
                if (round % 2) {
                    pads = std::make_unique<LingeringPoll>("MidiInput_1", 1, 1, 0, 0, "Pads(in)");
                    pads->setContext(&rig.instance);
                    rig.manager->setMIDIDeviceModule(1, pads.get());
                } else {
                    pads.reset(rig.factory->createById(&rig.instance, 1));
                }
                if (!pads || !pads->init(&rig.instance, &settings)) {
                    ADD_FAILURE() << "round " << round;
                    break;
                }
                pads->acquire();
                std::this_thread::yield();
                pads.reset();
                EXPECT_EQ(rig.manager->getMIDIDeviceInfo(1)->module.load(), nullptr);
            }
            const uint64_t before = polls.load();
            // The renderer keeps going after the last deletion.
            while (polls.load() < before + 10) std::this_thread::yield();
            done = true;
            renderer.join();
            EXPECT_GT(polls.load(), 0u);
            EXPECT_EQ(pmStandinOpenStreams(1), 0);
        },
        false);
}

} // namespace
} // namespace devicetest
