// The device manager's per-instance state and per-block services, its
// device-count flag, and its hot-plug operations (which nothing in the
// program calls yet) on real records: MIDI devices of the stand-in
// PortMidi, audio devices of ALSA PCMs in a temporary HOME.
#include "DeviceTestSupport.h"

#include "AudioDevice.h"
#include "AudioDeviceFactory.h"
#include "DSPInfo.h"
#include "Instance.h"
#include "MIDIDeviceModule.h"

#include <memory>

namespace devicetest {
namespace {

using velkor::DeviceManager;
using velkor::MIDIDeviceFactory;
using velkor::MIDIDeviceModule;

TEST(DeviceManagerInstances, PerBlockServices) {
    EXPECT_IN_CHILD(
        [] {
            TestLog log;
            velkor::Instance instance;
            instance.init();
            DeviceManager* manager = DeviceManager::instance();
            manager->addInstance(&instance);
            const DeviceManager::InstanceState* state = manager->stateOf(&instance);
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(state->instance, &instance);
            EXPECT_EQ(state->offlineThread, nullptr);
            EXPECT_FALSE(state->hasAudioDevice);
            EXPECT_FALSE(manager->isPlaying(&instance, true));
            EXPECT_FALSE(manager->isPlaying(&instance, false));
            EXPECT_EQ(manager->getSamplePosition(&instance), 0);
            EXPECT_EQ(manager->getCPULoad(&instance), 0.0f);

            for (int block = 0; block < 100; ++block) manager->advanceSamplePosition(&instance);
            EXPECT_EQ(manager->getSamplePosition(&instance), 51200);
            instance.resetStaticDSP(48000, 256);
            manager->advanceSamplePosition(&instance);
            EXPECT_EQ(manager->getSamplePosition(&instance), 51456) << "the block of the current settings";
            manager->resetSamplePosition(&instance);
            EXPECT_EQ(manager->getSamplePosition(&instance), 0);
            manager->setCPULoad(&instance, 0.25f);
            EXPECT_EQ(manager->getCPULoad(&instance), 0.25f);

            EXPECT_FALSE(manager->hasDeviceCountChanged());
            manager->deviceCountChanged();
            EXPECT_TRUE(manager->hasDeviceCountChanged());
            EXPECT_TRUE(log.has(info("DeviceManager::deviceCountChanged")));

            manager->removeInstance(&instance);
            EXPECT_EQ(manager->stateOf(&instance), nullptr);
            endDevices();
        },
        false);
}

// What the engine manager was asked to do, and the module it disables.
std::vector<std::pair<int32_t, int32_t>> g_requests;
MIDIDeviceModule* g_enabled = nullptr;

void enableRequest(int32_t id, int32_t enable) {
    g_requests.emplace_back(id, enable);
    if (enable == -1) {
        delete g_enabled;
        g_enabled = nullptr;
    }
}

TEST(DeviceManagerHotPlug, AMIDIDeviceInUseIsDisabledAndReEnabled) {
    EXPECT_IN_CHILD(
        [] {
            pmStandinReset();
            addMidiDevices({{"Keys", true}, {"Synth", false}});
            TestLog log;
            velkor::Instance instance;
            instance.init();
            DeviceManager* manager = DeviceManager::instance();
            manager->enumerateMIDIDevices();
            MIDIDeviceFactory* factory = MIDIDeviceFactory::instance();
            manager->setMIDIEnableRequest(&enableRequest);
            g_enabled = factory->createById(&instance, 0);
            ASSERT_NE(g_enabled, nullptr);
            ASSERT_TRUE(g_enabled->init(&instance, instance.getDSPInfo()));
            g_enabled->acquire();

            manager->midiDeviceRemoved(0);
            EXPECT_TRUE(log.has(info("removed MIDI Device is used : Keys")));
            EXPECT_EQ(g_requests, (std::vector<std::pair<int32_t, int32_t>>{{0, -1}}));
            EXPECT_EQ(g_enabled, nullptr) << "disabled while its record was there";
            EXPECT_EQ(manager->getMIDIDeviceInfo(0), nullptr);
            EXPECT_EQ(factory->list(), (velkor::InstanceNames{{"MIDIOuput_0", "Synth(out)"}}));

            // A free device goes without a request.
            manager->midiDeviceRemoved(1);
            EXPECT_FALSE(log.has(info("removed MIDI Device is used : Synth")));
            EXPECT_EQ(g_requests.size(), 1u);
            EXPECT_EQ(manager->getMIDIDeviceInfo(1), nullptr);
            EXPECT_TRUE(factory->list().empty());

            // Back again: its name is free, and the removed one in use is enabled again.
            manager->midiDeviceAdded(0);
            const velkor::MIDIDeviceInfo* keys = manager->getMIDIDeviceInfo(0);
            ASSERT_NE(keys, nullptr);
            EXPECT_EQ(keys->displayName, "Keys(in)");
            EXPECT_EQ(keys->direction, 0);
            EXPECT_TRUE(keys->available);
            EXPECT_TRUE(log.has(info("newly connected device is re-enabled : Keys")));
            EXPECT_EQ(g_requests.back(), (std::pair<int32_t, int32_t>{0, 1}));
            const velkor::InstanceNames names = factory->list();
            ASSERT_EQ(names.size(), 1u);
            EXPECT_EQ(names[0].second, "Keys(in)");
            velkor::InstanceNames added;
            factory->takeAddedDevices(added);
            EXPECT_EQ(added, names);
            std::unique_ptr<MIDIDeviceModule> again(factory->createById(&instance, 0));
            EXPECT_NE(again, nullptr);
            again.reset();
            endDevices();
        },
        false);
}

TEST(DeviceManagerHotPlug, RemovedAudioDevicesThatAreTakenAreReported) {
    EXPECT_IN_CHILD(
        [] {
            AlsaMachine machine(duplexPcm("dm_a", 2) + duplexPcm("dm_b", 2));
            TestLog log;
            velkor::Instance instance;
            instance.init();
            DeviceManager* manager = DeviceManager::instance();
            manager->initDevices();
            manager->addInstance(&instance);
            ASSERT_EQ(manager->getAudioDeviceCount(), 2);
            std::unique_ptr<velkor::AudioDevice> device(
                velkor::Factory::instance()->getAudioDeviceFactory()->createById(&instance, 1));
            ASSERT_NE(device, nullptr);
            manager->markAudioDeviceTaken(1);

            const int32_t removed[] = {0, 1, 7};
            manager->audioDevicesRemoved(removed, 3);
            const std::vector<LogLine> expected = {
                info("Device removed! : 0"),
                info("Device removed! : 1"),
                info("Device removed! : 7"),
                info("Allocated device removed! : 1"),
            };
            const auto lines = log.lines();
            const size_t from = log.find(expected.front());
            ASSERT_NE(from, std::string::npos);
            ASSERT_GE(lines.size(), from + expected.size());
            EXPECT_EQ(std::vector<LogLine>(lines.begin() + from, lines.begin() + from + 4), expected);
            EXPECT_FALSE(log.has(info("Allocated device removed! : 0")));
            device.reset();
            endDevices();
        },
        false);
}

} // namespace
} // namespace devicetest
