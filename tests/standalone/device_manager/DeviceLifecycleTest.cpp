// The device stack brought up and shut down as the engine manager does it,
// many times in one process: PortAudio on ALSA PCMs of a temporary HOME, the
// MIDI worker on the stand-in PortMidi, the factories, an enabled MIDI
// input and an offline render. Nothing may hang or leave a thread behind.
#include "DeviceTestSupport.h"

#include "DSPInfo.h"
#include "GraphManager.h"
#include "Instance.h"
#include "MIDIDeviceModule.h"
#include "Threads.h"

namespace devicetest {
namespace {

using velkor::DeviceManager;
using velkor::GraphManager;
using velkor::MIDIDeviceFactory;
using velkor::MIDIDeviceModule;

constexpr int kCycles = 200;

TEST(DeviceLifecycle, ManyStartsAndShutDownsNeitherHangNorLeakThreads) {
    EXPECT_IN_CHILD(
        [] {
            AlsaMachine machine(outputPcm("stereo", 2));
            addMidiDevices({{"Keys", true}, {"Pads", true}});
            TestLog log;
            const int baseline = testsupport::threadCount();
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                SCOPED_TRACE("cycle " + std::to_string(cycle));
                velkor::Instance instance;
                instance.init();
                DeviceManager* manager = DeviceManager::instance();
                manager->initDevices();
                manager->addInstance(&instance);
                GraphManager* graph = GraphManager::instance();
                graph->setup(&instance, instance.getDSPInfo());
                velkor::Factory::instance();

                MIDIDeviceModule* keys = MIDIDeviceFactory::instance()->createById(&instance, 0);
                ASSERT_NE(keys, nullptr);
                ASSERT_TRUE(keys->init(&instance, instance.getDSPInfo()));
                keys->acquire();
                graph->addMIDIDevice(0, keys, 0);

                instance.setOffline(true);
                manager->setOffline(&instance, true);
                ASSERT_TRUE(manager->playStopRequest(&instance, true));
                ASSERT_TRUE(manager->playStopRequest(&instance, false));
                manager->setOffline(&instance, false);

                // The engine manager's shutdown order.
                GraphManager::destroy();
                velkor::Factory::destroy();
                MIDIDeviceRegistry::shutdown();
                manager->removeInstance(&instance);
                DeviceManager::destroy();
            }
            EXPECT_TRUE(testsupport::eventually([&] { return testsupport::threadCount() <= baseline; }))
                << testsupport::threadCount() << " threads, " << baseline << " before";
            EXPECT_EQ(pmStandinOpenStreams(0), 0);
            EXPECT_EQ(pmStandinOpenCount(0), kCycles);
            EXPECT_EQ(pmStandinCloseCount(0), kCycles);
            for (const LogLine& line : log.lines())
                EXPECT_NE(line.message.rfind("MIDIDevice::Factory()::die() gave up", 0), 0u) << line;
            pmStandinReset();
        },
        false);
}

} // namespace
} // namespace devicetest
