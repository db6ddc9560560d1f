// The device factories over the device manager's real tables (PortAudio on
// ALSA PCMs of a temporary HOME, the stand-in PortMidi): instance names and
// their byte order, the listing filters, devices that cannot be created
// twice, the one-audio-device rule, and the factory registry.
#include "DeviceTestSupport.h"

#include "AudioDevice.h"
#include "AudioDeviceFactory.h"
#include "DSPInfo.h"
#include "Instance.h"
#include "MIDIDeviceModule.h"

#include <memory>

namespace devicetest {
namespace {

using velkor::AudioDevice;
using velkor::AudioDeviceFactory;
using velkor::DeviceManager;
using velkor::Factory;
using velkor::InstanceNames;
using velkor::InstantiationException;
using velkor::MIDIDeviceFactory;
using velkor::MIDIDeviceModule;

// Audio table: 0 input only, 1 output, 2 mono output, 3 duplex, 4 output,
// 5 duplex (128 channels). Only 1, 3, 4 and 5 are offered.
const std::string kFactoryAsoundrc = inputPcm("dm_in2", 2) + outputPcm("dm_out6", 6) + outputPcm("dm_mono", 1) +
                              duplexPcm("dm_duplex", 2) + outputPcm("dm_out2", 2) + nullPcm("dm_wide");

const InstanceNames kAudioNames = {
    {"AudioDuplex_0", "dm_duplex"},
    {"AudioDuplex_1", "dm_wide"},
    {"AudioOutput_0", "dm_out6"},
    {"AudioOutput_1", "dm_out2"},
};

// MIDI devices: an output, eleven inputs, another output.
std::vector<std::pair<std::string, bool>> midiDevices() {
    std::vector<std::pair<std::string, bool>> devices = {{"Synth", false}};
    for (int i = 0; i < 11; ++i) devices.push_back({"Keys" + std::to_string(i), true});
    devices.push_back({"Expander", false});
    return devices;
}

// MidiInput_n is device n + 1; the outputs are devices 0 and 12.
const InstanceNames kMIDINames = {
    {"MIDIOuput_0", "Synth(out)"},   {"MIDIOuput_1", "Expander(out)"}, {"MidiInput_0", "Keys0(in)"},
    {"MidiInput_1", "Keys1(in)"},    {"MidiInput_10", "Keys10(in)"},   {"MidiInput_2", "Keys2(in)"},
    {"MidiInput_3", "Keys3(in)"},    {"MidiInput_4", "Keys4(in)"},     {"MidiInput_5", "Keys5(in)"},
    {"MidiInput_6", "Keys6(in)"},    {"MidiInput_7", "Keys7(in)"},     {"MidiInput_8", "Keys8(in)"},
    {"MidiInput_9", "Keys9(in)"},
};

// The device manager of a child with both tables filled and one instance.
struct Devices {
    AlsaMachine machine{kFactoryAsoundrc};
    TestLog log;
    velkor::Instance instance;
    DeviceManager* manager = nullptr;

    Devices() {
        pmStandinReset();
        addMidiDevices(midiDevices());
        manager = DeviceManager::instance();
        manager->initDevices();
        instance.init();
        manager->addInstance(&instance);
    }
    ~Devices() { endDevices(); }
};

TEST(DeviceFactories, MIDINamesAndFilters) {
    EXPECT_IN_CHILD(
        [] {
            Devices devices;
            MIDIDeviceFactory* factory = MIDIDeviceFactory::instance();
            EXPECT_EQ(factory->list(), kMIDINames);

            struct FilterCase {
                int32_t filter;
                std::vector<int32_t> ids;
            };
            const FilterCase cases[] = {
                {0, {1, 2, 11, 3, 4, 5, 6, 7, 8, 9, 10}},
                {1, {0, 12}},
                {2, {0, 12, 1, 2, 11, 3, 4, 5, 6, 7, 8, 9, 10}},
                {3, {}},
                {-1, {}},
            };
            for (const FilterCase& c : cases) {
                SCOPED_TRACE(c.filter);
                std::vector<int32_t> ids = {42};
                factory->listDeviceIds(ids, c.filter);
                std::vector<int32_t> expected = {42};
                expected.insert(expected.end(), c.ids.begin(), c.ids.end());
                EXPECT_EQ(ids, expected);
            }
        },
        false);
}

TEST(DeviceFactories, AudioNamesOfferOnlyUsableOutputs) {
    EXPECT_IN_CHILD(
        [] {
            Devices devices;
            ASSERT_EQ(devices.manager->getAudioDeviceCount(), 6);
            Factory* registry = Factory::instance();
            AudioDeviceFactory* audio = registry->getAudioDeviceFactory();
            ASSERT_NE(audio, nullptr);
            EXPECT_EQ(audio->list(), kAudioNames);
            std::vector<int32_t> ids;
            audio->listDeviceIds(ids);
            EXPECT_EQ(ids, (std::vector<int32_t>{3, 5, 1, 4})) << "in instance-name order";
        },
        false);
}

TEST(DeviceFactories, RegistryListsEveryFactorysNames) {
    EXPECT_IN_CHILD(
        [] {
            Devices devices;
            Factory* registry = Factory::instance();
            EXPECT_LT(devices.log.find(info("Factory init AudioDeviceFactory")),
                      devices.log.find(info("Factory init MIDIDeviceFactory")));
            InstanceNames all = kAudioNames;
            all.insert(all.end(), kMIDINames.begin(), kMIDINames.end());
            EXPECT_EQ(registry->listInstances(), all);

            std::pair<std::string, std::string> found;
            EXPECT_TRUE(registry->getInstanceInfo("AudioOutput_1", found));
            EXPECT_EQ(found, (std::pair<std::string, std::string>{"AudioOutput_1", "dm_out2"}));
            EXPECT_TRUE(registry->getInstanceInfo("MidiInput_10", found));
            EXPECT_EQ(found.second, "Keys10(in)");
            EXPECT_FALSE(registry->getInstanceInfo("MidiInput_11", found));
            EXPECT_EQ(registry->createByName(&devices.instance, "MidiInput_11"), nullptr);
            EXPECT_EQ(registry->createByDeviceName(&devices.instance, "Nothing(in)"), nullptr);

            // By device name, through the owning factory.
            std::unique_ptr<velkor::Module> keys(
                registry->createByDeviceName(&devices.instance, "Keys10(in)"));
            auto* module = dynamic_cast<MIDIDeviceModule*>(keys.get());
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(module->getInstanceName(), "MidiInput_10");
            EXPECT_EQ(module->getId(), 11);
            keys.reset();

            // A refresh keeps the names; a removed factory takes its names along.
            registry->refreshFactory(registry->getAudioDeviceFactory());
            EXPECT_EQ(registry->listInstances(), all);
            registry->removeFactory(MIDIDeviceFactory::instance());
            EXPECT_EQ(MIDIDeviceFactory::existing(), nullptr);
            EXPECT_EQ(registry->listInstances(), kAudioNames);
            EXPECT_EQ(registry->createByName(&devices.instance, "MidiInput_0"), nullptr);

            MIDIDeviceFactory::instance();
            Factory::destroy();
            EXPECT_EQ(MIDIDeviceFactory::existing(), nullptr) << "the registry ends the MIDI factory";
        },
        false);
}

TEST(DeviceFactories, ATakenMIDIDeviceIsCreatedAgainOnlyWhenReleased) {
    EXPECT_IN_CHILD(
        [] {
            Devices devices;
            MIDIDeviceFactory* factory = MIDIDeviceFactory::instance();
            velkor::DSPInfo settings(48000, 512);
            auto create = [&] { return factory->createById(&devices.instance, 1); };
            MIDIDeviceModule* first = create();
            ASSERT_NE(first, nullptr);
            EXPECT_EQ(first->getInstanceName(), "MidiInput_0");
            EXPECT_EQ(first->getContext(), &devices.instance);
            EXPECT_EQ(devices.manager->getMIDIDeviceInfo(1)->module.load(), first);
            ASSERT_TRUE(first->init(&devices.instance, &settings));
            first->acquire();
            EXPECT_EQ(create(), nullptr);
            EXPECT_EQ(factory->createByName(&devices.instance, "MidiInput_0"), nullptr);
            EXPECT_EQ(factory->createByDeviceName(&devices.instance, "Keys0(in)"), nullptr);
            EXPECT_EQ(factory->createById(&devices.instance, 99), nullptr) << "no such device";

            // Free again once its module is gone.
            delete first;
            EXPECT_TRUE(devices.manager->getMIDIDeviceInfo(1)->available);
            MIDIDeviceModule* second = create();
            ASSERT_NE(second, nullptr);
            ASSERT_TRUE(second->init(&devices.instance, &settings));
            second->acquire();
            EXPECT_EQ(create(), nullptr);
            // Or once it is released.
            second->release();
            EXPECT_TRUE(devices.log.has(info("MIDIDevice: MidiInput_0 is released")));
            std::unique_ptr<MIDIDeviceModule> third(create());
            EXPECT_NE(third, nullptr);
            delete second;
        },
        false);
}

TEST(DeviceFactories, OneAudioDevicePerInstance) {
    EXPECT_IN_CHILD(
        [] {
            Devices devices;
            AudioDeviceFactory* factory = Factory::instance()->getAudioDeviceFactory();
            velkor::Instance other;
            other.init();
            devices.manager->addInstance(&other);

            AudioDevice* duplex = factory->createById(&devices.instance, 3);
            ASSERT_NE(duplex, nullptr);
            EXPECT_EQ(duplex->getContext(), &devices.instance);
            EXPECT_EQ(devices.manager->getAudioDeviceInfo(3)->device, duplex);
            // The instance holds a device: a second one is refused with the exception.
            try {
                factory->createById(&devices.instance, 1);
                ADD_FAILURE() << "a second audio device was created";
            } catch (const InstantiationException& e) {
                EXPECT_STREQ(e.what(), "Only one audio device at the same time");
            }
            EXPECT_EQ(devices.manager->getAudioDeviceInfo(1)->device, nullptr);

            duplex->acquire();
            EXPECT_FALSE(devices.manager->getAudioDeviceInfo(3)->free);
            EXPECT_EQ(factory->createById(&other, 3), nullptr) << "taken";
            EXPECT_EQ(factory->createByName(&other, "AudioDuplex_0"), nullptr) << "taken";
            EXPECT_EQ(factory->createById(&other, 0), nullptr) << "not offered";

            // Its destructor frees the device and the instance's reservation.
            delete duplex;
            EXPECT_TRUE(devices.manager->getAudioDeviceInfo(3)->free);
            std::unique_ptr<velkor::Module> output(factory->createByName(&devices.instance, "AudioOutput_0"));
            ASSERT_NE(output, nullptr);
            EXPECT_EQ(dynamic_cast<AudioDevice*>(output.get())->getId(), 1);
            std::unique_ptr<velkor::Module> wide(factory->createByDeviceName(&other, "dm_wide"));
            ASSERT_NE(wide, nullptr);
            EXPECT_EQ(dynamic_cast<AudioDevice*>(wide.get())->getId(), 5);
            output.reset();
            wide.reset();
            devices.manager->removeInstance(&other);
        },
        false);
}

TEST(DeviceFactories, AudioReservationsOfAnInstance) {
    EXPECT_IN_CHILD(
        [] {
            Devices devices;
            DeviceManager* manager = devices.manager;
            velkor::Instance* instance = &devices.instance;
            EXPECT_FALSE(manager->reserveAudioDevice(instance, 0)) << "no output channel";
            EXPECT_TRUE(manager->reserveAudioDevice(instance, 3));
            EXPECT_FALSE(manager->reserveAudioDevice(instance, 1));
            EXPECT_EQ(manager->stateOf(instance)->audioDeviceId, 3) << "the first stays";
            // Releasing another device leaves the reservation.
            manager->releaseAudioDevice(instance, 1);
            EXPECT_TRUE(manager->stateOf(instance)->hasAudioDevice);
            EXPECT_FALSE(manager->reserveAudioDevice(instance, 1));
            manager->releaseAudioDevice(instance, 3);
            EXPECT_TRUE(manager->reserveAudioDevice(instance, 1));
            EXPECT_EQ(manager->stateOf(instance)->audioDeviceId, 1);
        },
        false);
}

} // namespace
} // namespace devicetest
