// MIDI messages from the stand-in PortMidi to the stand-in engine: through
// the real worker, the device manager's poll, a MIDI device module of the
// factory, the graph and the engine-host module, which hands them to the
// engine's ENGINE_PROCESS as timed events. Once block by block on this
// thread, once through the real PortAudio callback on a JACK dummy server
// (48000 Hz, 512 frames). The engine is found through the system stores in
// a private mount namespace.
#include "DeviceTestSupport.h"

#include "AudioServers.h"
#include "EngineHostTestSupport.h"

#include "AudioDevice.h"
#include "AudioDeviceFactory.h"
#include "GraphManager.h"
#include "MIDIDeviceModule.h"

#include <chrono>
#include <thread>

namespace devicetest {
namespace {

using bridgetest::Machine;
using enginehosttest::Session;
using bridgetest::Standin;
using velkor::DeviceManager;
using velkor::GraphManager;
using velkor::MIDIDeviceFactory;
using velkor::MIDIDeviceModule;
using velkor::MIDIEvent16;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 512;

void pushNotes(int id, int first, int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(pmStandinPushShort(id, 0x90, first + i, 100), 1);
}

// The event counts of the engine's ENGINE_PROCESS calls since its trace was
// reset, each checked for the block size.
std::vector<int32_t> processedEventCounts(const Standin& engine) {
    std::vector<int32_t> counts;
    for (const SostraTraceEntry& e : engine.trace()) {
        if (e.opcode != velkor::ENGINE_PROCESS) continue;
        EXPECT_EQ(e.frames, static_cast<int32_t>(kBlock));
        counts.push_back(e.eventCount);
    }
    return counts;
}

// The events the engine received with its last ENGINE_PROCESS.
std::vector<MIDIEvent16> lastEvents(const Standin& engine) {
    auto block = std::make_unique<velkor::MIDIEventBlock>();
    EXPECT_EQ(engine.lastEvents(block.get(), static_cast<int32_t>(sizeof(velkor::MIDIEventBlock))), SOSTRA_EVENTS_MIDI);
    return std::vector<MIDIEvent16>(block->events, block->events + block->count);
}

// The back end of a child as the engine manager brings it up: the engine
// in slot 0 of the graph on a 48000 Hz, 512-frame instance, and the MIDI
// input Keys (the stand-in's device 0) enabled and in the graph.
struct Backend {
    Session session;
    DeviceManager* manager = nullptr;
    GraphManager* graph = nullptr;
    MIDIDeviceModule* keys = nullptr;

    // withAudio: run the full device scan; else only the MIDI scan.
    Backend(Machine& machine, bool withAudio, const audiotest::AudioServers* servers = nullptr) : session(machine) {
        session.instance.resetStaticDSP(kRate, kBlock);
        auto engine = session.loadModule();
        if (servers) servers->enter();
        pmStandinReset();
        addMidiDevices({{"Keys", true}});
        manager = DeviceManager::instance();
        if (withAudio) manager->initDevices();
        else manager->enumerateMIDIDevices();
        manager->addInstance(&session.instance);
        graph = GraphManager::instance();
        graph->setup(&session.instance, session.settings());
        EXPECT_TRUE(graph->addInstrument(0, engine.release()));
        keys = MIDIDeviceFactory::instance()->createById(&session.instance, 0);
        EXPECT_NE(keys, nullptr);
        if (!keys) return;
        EXPECT_TRUE(keys->init(&session.instance, session.settings()));
        keys->acquire();
        graph->addMIDIDevice(0, keys, 0);
    }
    ~Backend() {
        if (manager->isPlaying(&session.instance, true)) manager->playStopRequest(&session.instance, false);
        graph->stopModules();
        GraphManager::destroy();
        endDevices();
    }
};

TEST(MIDIEndToEnd, BlockByBlockThroughTheGraph) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Backend backend(machine, false);
        ASSERT_NE(backend.keys, nullptr);
        backend.graph->startModules();
        Standin engine = Standin::attach();
        ASSERT_NE(engine.lib, nullptr);
        engine.reset();

        pushNotes(0, 0, 100);
        std::vector<float> left(kBlock), right(kBlock);
        float* out[2] = {left.data(), right.data()};
        std::vector<std::vector<MIDIEvent16>> received;
        for (int block = 0; block < 3; ++block) {
            {
                velkor::RealtimeThreadScope realtime;
                backend.manager->pollMIDIDevices();
                backend.graph->process(out, kBlock);
            }
            received.push_back(lastEvents(engine));
        }
        EXPECT_EQ(processedEventCounts(engine), (std::vector<int32_t>{64, 36, 0}));
        ASSERT_EQ(received[0].size(), 64u);
        ASSERT_EQ(received[1].size(), 36u);
        for (int i = 0; i < 100; ++i) {
            const MIDIEvent16& e = i < 64 ? received[0][i] : received[1][i - 64];
            SCOPED_TRACE(i);
            EXPECT_EQ(e.status, 0x90);
            EXPECT_EQ(e.data1, i);
            EXPECT_EQ(e.data2, 100);
            EXPECT_EQ(e.sampleOffset, i < 64 ? i : i - 64);
        }
    });
}

TEST(MIDIEndToEnd, ThroughThePortAudioCallbackOnJack) {
    audiotest::AudioServers servers;
    ASSERT_TRUE(servers.startJack()) << "the JACK dummy server did not come up";
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Backend backend(machine, true, &servers);
        ASSERT_NE(backend.keys, nullptr);
        velkor::Module* sink = velkor::Factory::instance()->getAudioDeviceFactory()->createByDeviceName(
            &backend.session.instance, audiotest::kJackSystem);
        auto* device = dynamic_cast<velkor::AudioDevice*>(sink);
        ASSERT_NE(device, nullptr) << "the JACK device is offered";
        ASSERT_TRUE(device->init(&backend.session.instance, backend.session.settings()));
        device->acquire();
        backend.graph->setAudioDevice(device);
        backend.graph->startModules();
        Standin engine = Standin::attach();
        ASSERT_NE(engine.lib, nullptr);
        engine.reset();

        // Waiting in PortMidi when the stream starts: the first callback's
        // poll takes all of them at once.
        pushNotes(0, 0, 100);
        ASSERT_TRUE(backend.manager->playStopRequest(&backend.session.instance, true));
        auto delivered = [&] {
            int32_t sum = 0;
            for (int32_t n : processedEventCounts(engine)) sum += n;
            return sum;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (delivered() < 100 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<int32_t> counts = processedEventCounts(engine);
        std::vector<int32_t> withEvents;
        for (int32_t n : counts)
            if (n > 0) withEvents.push_back(n);
        EXPECT_EQ(withEvents, (std::vector<int32_t>{64, 36}));
        ASSERT_GE(counts.size(), 2u);
        EXPECT_EQ(counts[0], 64) << "the first block";
        EXPECT_EQ(counts[1], 36) << "the next one";

        // Pushed while blocks run: all arrive, at most a batch per block.
        engine.reset();
        pushNotes(0, 0, 100);
        const auto later = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (delivered() < 100 && std::chrono::steady_clock::now() < later)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(delivered(), 100);
        for (int32_t n : processedEventCounts(engine)) EXPECT_LE(n, 64);
        EXPECT_TRUE(backend.manager->playStopRequest(&backend.session.instance, false));
        const int64_t position = backend.manager->getSamplePosition(&backend.session.instance);
        EXPECT_GE(position, 4 * static_cast<int64_t>(kBlock));
        EXPECT_EQ(position % kBlock, 0) << "whole blocks";
    });
}

} // namespace
} // namespace devicetest
