// The device manager's MIDI scan over the real MIDI device worker and
// registry on the stand-in PortMidi: one record per device in registry id
// order, names made unique among inputs and among outputs, and the
// MIDI_n log lines.
#include "DeviceTestSupport.h"

namespace devicetest {
namespace {

using velkor::DeviceManager;
using velkor::MIDIDeviceInfo;

struct ScanCase {
    const char* name;
    std::vector<std::pair<std::string, bool>> devices; // in id order: name, input
    std::vector<std::string> displayNames;             // by id
    std::vector<std::string> uniqueNames;
};

const ScanCase kCases[] = {
    {"two inputs and an output of one name",
     {{"Synth", true}, {"Synth", true}, {"Synth", false}},
     {"Synth(in)", "Synth_1(in)", "Synth(out)"},
     {"Synth", "Synth_1", "Synth"}},
    {"a name that is taken already by its numbered form",
     {{"Synth_1", true}, {"Synth", true}, {"Synth", true}, {"Keys", false}, {"Keys", false}},
     {"Synth_1(in)", "Synth(in)", "Synth_2(in)", "Keys(out)", "Keys_1(out)"},
     {"Synth_1", "Synth", "Synth_2", "Keys", "Keys_1"}},
    {"no device", {}, {}, {}},
};

// The worker's own lines come from its thread at any moment.
bool fromWorker(const LogLine& line) {
    return line.message.rfind("MIDIDevice::", 0) == 0 || line.message.rfind("MIDIFactory::", 0) == 0;
}

TEST(MIDIScan, RecordsAndNamesInRegistryIdOrder) {
    for (const ScanCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_IN_CHILD(
            [&] {
                pmStandinReset();
                addMidiDevices(c.devices);
                TestLog log;
                DeviceManager* manager = DeviceManager::instance();
                manager->enumerateMIDIDevices();

                std::vector<MIDIDeviceInfo*> infos;
                manager->listMIDIDeviceInfos(infos);
                ASSERT_EQ(infos.size(), c.devices.size());
                std::vector<LogLine> expected = {info("Now enumerating MIDI Devices...")};
                for (size_t id = 0; id < c.devices.size(); ++id) {
                    SCOPED_TRACE(id);
                    const bool input = c.devices[id].second;
                    const MIDIDeviceInfo* record = manager->getMIDIDeviceInfo(static_cast<int32_t>(id));
                    ASSERT_NE(record, nullptr);
                    EXPECT_EQ(infos[id], record) << "listed in id order";
                    EXPECT_EQ(record->deviceId, static_cast<int32_t>(id));
                    EXPECT_EQ(record->displayName, c.displayNames[id]);
                    EXPECT_EQ(record->uniqueName, c.uniqueNames[id]);
                    EXPECT_EQ(record->direction, input ? 0 : 1);
                    EXPECT_EQ(record->inputs, input ? 1 : 0);
                    EXPECT_EQ(record->outputs, input ? 0 : 1);
                    EXPECT_TRUE(record->available);
                    EXPECT_TRUE(record->present);
                    EXPECT_EQ(record->typeText, "");
                    EXPECT_EQ(record->module.load(), nullptr);
                    expected.push_back(info("MIDI_" + std::to_string(id) + " interf:** " + c.displayNames[id]));
                }
                expected.push_back(info(kRule));
                EXPECT_EQ(manager->getMIDIDeviceInfo(static_cast<int32_t>(c.devices.size())), nullptr);

                std::vector<LogLine> scan;
                const auto lines = log.lines();
                const size_t from = log.find(expected.front());
                ASSERT_NE(from, std::string::npos);
                for (size_t i = from; i < lines.size(); ++i)
                    if (!fromWorker(lines[i])) scan.push_back(lines[i]);
                EXPECT_EQ(scan, expected);
                endDevices();
            },
            false);
    }
}

TEST(MIDIScan, TakenAndFreeRecords) {
    EXPECT_IN_CHILD(
        [] {
            pmStandinReset();
            addMidiDevices({{"Keys", true}});
            TestLog log;
            DeviceManager* manager = DeviceManager::instance();
            manager->enumerateMIDIDevices();
            MIDIDeviceInfo* keys = manager->getMIDIDeviceInfo(0);
            ASSERT_NE(keys, nullptr);
            manager->markMIDIDeviceTaken(0);
            EXPECT_FALSE(keys->available);
            manager->markMIDIDeviceFree(0);
            EXPECT_TRUE(keys->available);
            EXPECT_EQ(log.count(info("DeviceManager : Keys(in) was deallocated")), 1u);
            // No record: nothing happens, nothing is logged.
            auto ownLines = [&] {
                size_t n = 0;
                for (const LogLine& l : log.lines()) n += fromWorker(l) ? 0 : 1;
                return n;
            };
            const size_t before = ownLines();
            manager->markMIDIDeviceFree(7);
            manager->markMIDIDeviceTaken(7);
            EXPECT_EQ(ownLines(), before);
            endDevices();
        },
        false);
}

} // namespace
} // namespace devicetest
