// The device manager's audio scan on the real PortAudio, over ALSA PCMs of
// chosen channel counts in a temporary HOME: the records, their log lines
// and their order, the list records made from them, and a PortAudio that
// fails to initialise. Each scan runs in a child of its own, as PortAudio
// reads the ALSA configuration when it initialises.
#include "DeviceTestSupport.h"

#include <portaudio.h>

#include <sstream>

namespace devicetest {
namespace {

using velkor::AudioDeviceInfo;
using velkor::DeviceManager;

// PortAudio lists the PCMs in this order.
const std::string kScanAsoundrc = inputPcm("dm_in2", 2) + duplexPcm("dm_duplex", 2) + outputPcm("dm_mono", 1) +
                              duplexPcm("dm_mono_duplex", 1) + outputPcm("dm_out6", 6) + nullPcm("dm_wide");

struct Expected {
    const char* name;
    int32_t inputs;
    int32_t outputs;
    int32_t kind;
    int32_t paInput;
    int32_t paOutput;
    bool usable;
    bool outputCapable;
};

const Expected kDevices[] = {
    {"dm_in2", 2, 0, 0, 0, -1, true, false},
    {"dm_duplex", 2, 2, 2, 1, 1, true, true},
    {"dm_mono", 0, 1, 1, -1, 2, false, false},
    {"dm_mono_duplex", 1, 1, 2, 3, 3, false, false},
    {"dm_out6", 0, 6, 1, -1, 4, true, true},
    {"dm_wide", 128, 128, 2, 5, 5, true, true},
};
constexpr int32_t kDeviceCount = sizeof(kDevices) / sizeof(kDevices[0]);

template <class T>
std::string text(const T& value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

// The lines the scan writes for device i, as PortAudio describes it.
std::vector<LogLine> deviceLines(int32_t i, const Expected& e) {
    const PaDeviceInfo* pa = Pa_GetDeviceInfo(i);
    std::vector<LogLine> lines = {
        info(kRule),
        info("Dev:" + std::to_string(i)),
        info("API  = ALSA"),
        info("Name = " + std::string(e.name) + " Max Inputs   = " + std::to_string(e.inputs) +
             ", Max Outputs = " + std::to_string(e.outputs)),
        info("Default LowInputLatency:" + text(pa->defaultLowInputLatency)),
        info("Default LowOutputLatency:" + text(pa->defaultLowOutputLatency)),
        info("Default HighInputLatency:" + text(pa->defaultHighInputLatency)),
        info("Default HighOutputLatency:" + text(pa->defaultHighOutputLatency)),
        info("Default SampleRate:" + text(pa->defaultSampleRate)),
        info(kRule),
    };
    if (e.outputs == 1) lines.push_back(info("mono output device, do not use!"));
    return lines;
}

TEST(AudioScan, RecordsFollowEachDevicesChannelCounts) {
    EXPECT_IN_CHILD(
        [] {
            AlsaMachine machine(kScanAsoundrc);
            DeviceManager* manager = DeviceManager::instance();
            manager->initDevices();
            ASSERT_EQ(manager->getAudioDeviceCount(), kDeviceCount);
            ASSERT_EQ(Pa_GetDeviceCount(), kDeviceCount);
            for (int32_t i = 0; i < kDeviceCount; ++i) {
                const Expected& e = kDevices[i];
                SCOPED_TRACE(e.name);
                const AudioDeviceInfo* record = manager->getAudioDeviceInfo(i);
                const PaDeviceInfo* pa = Pa_GetDeviceInfo(i);
                ASSERT_NE(record, nullptr);
                EXPECT_EQ(record->device, nullptr);
                EXPECT_EQ(record->displayName, e.name);
                EXPECT_EQ(record->paName, e.name);
                EXPECT_EQ(record->hostApiName, "ALSA");
                EXPECT_EQ(record->hostApiId, 5);
                EXPECT_EQ(record->maxInputChannels, e.inputs);
                EXPECT_EQ(record->maxOutputChannels, e.outputs);
                EXPECT_EQ(record->kind, e.kind);
                EXPECT_EQ(record->paInputDevice, e.paInput);
                EXPECT_EQ(record->paOutputDevice, e.paOutput);
                EXPECT_TRUE(record->free);
                EXPECT_EQ(record->usable, e.usable);
                EXPECT_EQ(record->outputCapable, e.outputCapable);
                EXPECT_EQ(record->defaultSampleRate, pa->defaultSampleRate);
                EXPECT_EQ(record->defaultLowInputLatency, pa->defaultLowInputLatency);
                EXPECT_EQ(record->defaultLowOutputLatency, pa->defaultLowOutputLatency);
                EXPECT_EQ(record->defaultHighInputLatency, pa->defaultHighInputLatency);
                EXPECT_EQ(record->defaultHighOutputLatency, pa->defaultHighOutputLatency);
            }
            endDevices();
        },
        false);
}

TEST(AudioScan, LogsEveryDeviceInScanOrder) {
    EXPECT_IN_CHILD(
        [] {
            AlsaMachine machine(kScanAsoundrc);
            TestLog log;
            DeviceManager* manager = DeviceManager::instance();
            manager->initDevices();
            std::vector<LogLine> expected = {
                info(std::string("Using ") + Pa_GetVersionText()),
                info("Initialising Devices..."),
                info(kRule),
                info("Passed Pa_Initialize()"),
                info("Now enumerating Audio Devices..."),
                info("Passed Pa_CountDevices()"),
                info("Found " + std::to_string(kDeviceCount) + " :"),
            };
            for (int32_t i = 0; i < kDeviceCount; ++i) {
                const auto lines = deviceLines(i, kDevices[i]);
                expected.insert(expected.end(), lines.begin(), lines.end());
            }
            expected.push_back(info(kRule));
            expected.push_back(info("Now enumerating MIDI Devices..."));
            const std::vector<LogLine> all = log.lines();
            const size_t begin = log.find(expected.front());
            const size_t end = log.find(expected.back());
            ASSERT_NE(begin, std::string::npos);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(std::vector<LogLine>(all.begin() + begin, all.begin() + end + 1), expected);

            DeviceManager::destroy();
            const std::vector<LogLine> closing = {info("DeviceManager::close() in"),
                                                  info("Passed Pa_Terminate()"),
                                                  info("DeviceManager::close() out")};
            // The worker's thread may log in between.
            std::vector<LogLine> closed;
            const size_t in = log.find(closing.front());
            ASSERT_NE(in, std::string::npos);
            const auto after = log.lines();
            for (size_t i = in; i < after.size(); ++i)
                if (after[i].message.rfind("DeviceManager::", 0) == 0 ||
                    after[i].message.rfind("Passed", 0) == 0)
                    closed.push_back(after[i]);
            EXPECT_EQ(closed, closing);
            endDevices();
        },
        false);
}

TEST(AudioScan, AFailedPortAudioLeavesAnEmptyTableAndTheMIDIScanRuns) {
    EXPECT_IN_CHILD(
        [] {
            AlsaMachine machine(kScanAsoundrc);
            machine.breakConfig();
            pmStandinReset();
            addMidiDevices({{"Keys", true}});
            TestLog log;
            DeviceManager* manager = DeviceManager::instance();
            manager->initDevices();
            EXPECT_EQ(manager->getAudioDeviceCount(), 0);
            EXPECT_EQ(manager->getAudioDeviceInfo(0), nullptr);

            const std::vector<LogLine> expected = {
                error("Pa_Initialize Error number: " + std::to_string(paUnanticipatedHostError) +
                      " Error message: " + Pa_GetErrorText(paUnanticipatedHostError)),
                info("Passed Pa_Initialize()"),
                info("Now enumerating Audio Devices..."),
                info("Passed Pa_CountDevices()"),
                error("ERROR: Pa_CountDevices returned " + std::to_string(paNotInitialized)),
                error("An error occured while using the portaudio stream"),
                error("Error number: " + std::to_string(paNotInitialized) +
                      " Error message: " + Pa_GetErrorText(paNotInitialized)),
                info("Now enumerating MIDI Devices..."),
            };
            std::vector<LogLine> lines = log.lines();
            const size_t from = log.find(expected.front());
            const size_t to = log.find(expected.back());
            ASSERT_NE(from, std::string::npos);
            ASSERT_NE(to, std::string::npos);
            EXPECT_EQ(std::vector<LogLine>(lines.begin() + from, lines.begin() + to + 1), expected);

            const velkor::MIDIDeviceInfo* keys = manager->getMIDIDeviceInfo(0);
            ASSERT_NE(keys, nullptr) << "the MIDI scan ran";
            EXPECT_EQ(keys->displayName, "Keys(in)");
            EXPECT_TRUE(log.has(info("MIDI_0 interf:** Keys(in)")));
            endDevices();
        },
        false);
}

// The list records the GTK side gets for the real devices.
TEST(AudioScan, ListRecordsOfScannedDevices) {
    EXPECT_IN_CHILD(
        [] {
            AlsaMachine machine(kScanAsoundrc);
            DeviceManager* manager = DeviceManager::instance();
            manager->initDevices();
            ASSERT_EQ(manager->getAudioDeviceCount(), kDeviceCount);
            for (int32_t i = 0; i < kDeviceCount; ++i) {
                SCOPED_TRACE(kDevices[i].name);
                velkor::AudioDeviceListEntry entry{};
                DeviceManager::fillAudioDeviceListEntry(*manager->getAudioDeviceInfo(i), i, &entry);
                EXPECT_EQ(entry.deviceId, i);
                EXPECT_EQ(entry.apiCode, 20) << "ALSA";
                EXPECT_STREQ(entry.name, kDevices[i].name);
                EXPECT_EQ(entry.asioFlag, 0);
                EXPECT_EQ(entry.defaultSampleRate,
                          static_cast<int32_t>(Pa_GetDeviceInfo(i)->defaultSampleRate));
                EXPECT_EQ(entry.maxOutputChannels, kDevices[i].outputs);
            }
            endDevices();
        },
        false);
}

// A PCM name of 200 characters reaches the list record cut to 127.
TEST(AudioScan, ALongDeviceNameIsCutInItsListRecord) {
    const std::string name = "dm_" + std::string(197, 'L');
    EXPECT_IN_CHILD(
        [&] {
            AlsaMachine machine(duplexPcm(name, 2));
            DeviceManager* manager = DeviceManager::instance();
            manager->initDevices();
            ASSERT_EQ(manager->getAudioDeviceCount(), 1);
            EXPECT_EQ(manager->getAudioDeviceInfo(0)->displayName, name);
            velkor::AudioDeviceListEntry entry{};
            DeviceManager::fillAudioDeviceListEntry(*manager->getAudioDeviceInfo(0), 0, &entry);
            EXPECT_EQ(std::string(entry.name), name.substr(0, 127));
            endDevices();
        },
        false);
}

} // namespace
} // namespace devicetest
