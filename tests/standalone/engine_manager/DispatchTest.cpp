// The entry's dispatch table, the manager's life cycle and the guards of
// the entry: calls as the GTK side makes them, each test in a forked child
// with a temporary HOME, so the manager and the back end start afresh.
#include "EngineManagerTestSupport.h"

#include "DeviceFactory.h"
#include "GraphManager.h"
#include "MIDIDeviceFactory.h"
#include "MIDIDeviceModuleFactory.h"
#include "Streamer.h"
#include "Threads.h"

#include <algorithm>

#include <dirent.h>

#include <cstring>

namespace emtest {
namespace {


std::string threadNames() {
    std::string names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names += testsupport::readFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
        closedir(dir);
    }
    return names;
}

const std::vector<int> kUnhandled = {-1, 0, 259, 265, 279, 291, 299, 308, 329, 334, 338, 509, 514, 529, 534, 559, 562, 1000};

struct NullCall {
    int code;
    const char* name; // null: the operation logs no name
    int result;       // with null pointers and zero integers (281: -1)
};

// Every handled operation but 261, 262 and 330 (their own tests), after
// initialisation, without a sink, an instrument or a MIDI device.
const NullCall kNullCalls[] = {
    {260, "VE_ENGINE_VERSION", 1},
    {263, nullptr, 3},
    {264, "VE_ENGINE_OFFLINE_SET", 0},
    {280, "VE_ENGINE_AUDIODEVICE_LIST", 1},
    {281, "VE_ENGINE_AUDIODEVICE_SET", 0},
    {282, "VE_ENGINE_AUDIODEVICE_GET", 1},
    {283, "VE_ENGINE_AUDIODEVICE_SHOWPANEL", 3},
    {284, "VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST", 1},
    {285, "VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST", 1},
    {286, "VE_ENGINE_AUDIODEVICE_SETTINGS", 1},
    {287, "VE_ENGINE_AUDIODEVICE_SETTINGS_GET", 1},
    {288, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET", 3},
    {289, "VE_ENGINE_AUDIODEVICE_LATENCY_GET", 1},
    {290, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET", 1},
    {300, "VE_ENGINE_AUDIO_START", 7},
    {301, "VE_ENGINE_AUDIO_STOP", 7},
    {302, "VE_ENGINE_AUDIO_ISPLAYING", 1},
    {303, "VE_ENGINE_MIDI_PLAY", 1}, // no file loaded
    {304, "VE_ENGINE_MIDI_STOP", 0},
    {305, "VE_ENGINE_MIDI_SEEK", 0},
    {306, nullptr, 1},
    {307, "VE_ENGINE_MIDI_LOAD", 3},
    {331, "VE_ENGINE_INSTRUMENT_REMOVE", 1},
    {332, "VE_ENGINE_INSTRUMENT_GUI_SHOW", 1},
    {333, "VE_ENGINE_INSTRUMENT_GUI_CLOSE", 1},
    {335, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE", 1},
    {336, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END", 1},
    {337, "VE_ENGINE_INSTRUMENT_CHUNK_LOAD", 1},
    {510, "VE_ENGINE_MIDIDEVICE_LIST", 1},
    {511, "VE_ENGINE_MIDIDEVICE_GET", 1},
    {512, "VE_ENGINE_MIDIDEVICE_ENABLE", 1},
    {513, "VE_ENGINE_MIDIDEVICE_GETUSED", 1},
    {530, "VE_ENGINE_RECORDING_FILE_SET", 1},
    {531, "VE_ENGINE_RECORDING_START", 1},
    {532, "VE_ENGINE_RECORDING_STOP", 1},
    {533, nullptr, 1},
    {560, "VE_ENGINE_APP_ARGUMENTS_SET", 1},
    {561, "VE_ENGINE_APP_ARGUMENTS_GET", 1},
};

TEST(EngineManagerDispatch, HandledAndUnhandledCodes) {
    EXPECT_IN_CHILD([] {
        Rig rig;
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        // The MIDI worker thread writes its first line when it gets to run:
        // wait for it, so it cannot fall among the lines of a call below.
        ASSERT_TRUE(testsupport::eventually([&] {
            const auto all = rig.lines();
            return std::find(all.begin(), all.end(), info("MIDIFactory::entry() in")) != all.end();
        }));
        for (int code : kUnhandled) {
            SCOPED_TRACE(code);
            std::vector<LogLine> lines = rig.linesOf([&] { EXPECT_EQ(op(code), 3); });
            EXPECT_TRUE(lines.empty()) << lines.front();
        }
        // 41 handled codes: the three with their own tests and the table.
        EXPECT_EQ(std::size(kNullCalls) + 3, 41u);
        for (const NullCall& c : kNullCalls) {
            SCOPED_TRACE(c.code);
            const int i1 = c.code == VE_ENGINE_AUDIODEVICE_SET ? -1 : 0;
            std::vector<LogLine> lines = rig.linesOf([&] { EXPECT_EQ(op(c.code, nullptr, nullptr, i1), c.result); });
            if (c.name) {
                ASSERT_FALSE(lines.empty());
                EXPECT_EQ(lines.front(), info(c.name));
            } else {
                EXPECT_TRUE(lines.empty()) << lines.front();
            }
        }
        // The silent ones with their pointers: still no line.
        double position = -1;
        int recording = -1;
        EXPECT_TRUE(rig.linesOf([&] {
                           EXPECT_EQ(op(VE_ENGINE_IDLE), 3);
                           EXPECT_EQ(op(VE_ENGINE_MIDI_POSITION_GET, &position), 0);
                           EXPECT_EQ(op(VE_ENGINE_RECORDING_ISRECORDING, &recording), 0);
                       }).empty());
        EXPECT_EQ(position, 0.0);
        EXPECT_EQ(recording, 0);
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

TEST(EngineManagerDispatch, VersionAndProgramArguments) {
    EXPECT_IN_CHILD([] {
        Rig rig;
        char version[16];
        std::memset(version, 'x', sizeof version);
        EXPECT_EQ(op(VE_ENGINE_VERSION, version), 0);
        EXPECT_STREQ(version, "v2.116");
        EXPECT_EQ(version[7], 'x') << "seven bytes written";

        std::vector<std::string> given = {"orbitone", "--state", "/tmp/a b.state"};
        EXPECT_EQ(op(VE_ENGINE_APP_ARGUMENTS_SET, &given), 0);
        std::vector<std::string> back = {"old", "content"};
        EXPECT_EQ(op(VE_ENGINE_APP_ARGUMENTS_GET, &back), 0);
        EXPECT_EQ(back, given);
        std::vector<std::string> fewer = {"one"};
        EXPECT_EQ(op(VE_ENGINE_APP_ARGUMENTS_SET, &fewer), 0);
        EXPECT_EQ(op(VE_ENGINE_APP_ARGUMENTS_GET, &back), 0);
        EXPECT_EQ(back, fewer);
        EXPECT_TRUE(testsupport::inOrder(rig.lines(), {info("VE_ENGINE_VERSION"), info("VE_ENGINE_APP_ARGUMENTS_SET"),
                                                       info("VE_ENGINE_APP_ARGUMENTS_GET")}));
        // The manager lives on without ever being initialised.
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 1);
        EXPECT_EQ(velkor::EngineManager::existing(), nullptr);
    });
}

// Before VE_ENGINE_INITIALIZE and after VE_ENGINE_SHUTDOWN every operation
// that needs the back end is refused with its name line, and creates none
// of the back end's objects.
TEST(EngineManagerDispatch, OperationsOutsideTheInitialisedWindowAnswer1) {
    EXPECT_IN_CHILD([] {
        Rig rig({}, {{"Keys", true}});
        auto refusedAll = [&] {
            for (const NullCall& c : kNullCalls) {
                if (c.code == 260 || c.code == 560 || c.code == 561) continue;
                SCOPED_TRACE(c.code);
                int value = 0;
                double position = 0;
                unsigned count = 0;
                void* ptr = c.code == VE_ENGINE_MIDI_POSITION_GET ? static_cast<void*>(&position) : &value;
                auto lines = rig.linesOf([&] { EXPECT_EQ(op(c.code, ptr, &count, 1, 0, 1), 1); });
                if (c.name) {
                    EXPECT_TRUE(!lines.empty() && lines.front() == info(c.name));
                }
            }
            EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 1) << "no engine is loaded";
            EXPECT_EQ(velkor::GraphManager::existing(), nullptr);
            EXPECT_EQ(velkor::DeviceManager::existing(), nullptr);
            EXPECT_EQ(velkor::Factory::existing(), nullptr);
            EXPECT_EQ(velkor::Streamer::existing(), nullptr);
        };
        refusedAll();
        EXPECT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        EXPECT_EQ(op(VE_ENGINE_INITIALIZE), 1) << "once per manager";
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        refusedAll();
        char version[8] = {};
        EXPECT_EQ(op(VE_ENGINE_VERSION, version), 0);
        EXPECT_STREQ(version, "v2.116");
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 1);
    });
}

// Initialisation and shut-down in their order; after the shut-down no back-
// end object is left, the MIDI device worker does not come back, and the
// next call opens a new log.
TEST(EngineManagerDispatch, InitialiseAndShutDown) {
    EXPECT_IN_CHILD([] {
        Rig rig(outputPcm("em_out"), {{"Keys", true}, {"Pads", true}});
        const int baseline = testsupport::threadCount();
        EXPECT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        EXPECT_EQ(settings(), std::make_pair(44100, 512u));
        EXPECT_NE(velkor::GraphManager::existing(), nullptr);
        EXPECT_NE(velkor::DeviceManager::existing(), nullptr);
        EXPECT_NE(velkor::Factory::existing(), nullptr);
        EXPECT_NE(velkor::Streamer::existing(), nullptr);
        // A MIDI input in the graph, and audio on the offline thread.
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 0, 1, 1), 0);
        EXPECT_EQ(pmStandinOpenStreams(0), 1);
        EXPECT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIO_START), 0);

        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        EXPECT_EQ(velkor::EngineManager::existing(), nullptr);
        EXPECT_EQ(velkor::GraphManager::existing(), nullptr);
        EXPECT_EQ(velkor::DeviceManager::existing(), nullptr);
        EXPECT_EQ(velkor::Factory::existing(), nullptr);
        EXPECT_EQ(velkor::MIDIDeviceFactory::existing(), nullptr);
        EXPECT_EQ(velkor::Streamer::existing(), nullptr);
        EXPECT_EQ(velkor::MIDIDevice::Factory::existing(), nullptr) << "no MIDI device worker after the shut-down";
        EXPECT_EQ(pmStandinInitialized(), 0);
        EXPECT_EQ(pmStandinOpenStreams(0), 0);
        EXPECT_TRUE(testsupport::eventually([&] { return testsupport::threadCount() <= baseline; }))
            << testsupport::threadCount() << " threads, " << baseline << " before: " << threadNames();

        const auto lines = rig.lines();
        EXPECT_TRUE(testsupport::inOrder(lines, {info("VE_ENGINE_INITIALIZE"), info("VE_ENGINE_INITIALIZE OK")}));
        const auto shutdown = testsupport::after(lines, info("VE_ENGINE_SHUTDOWN"));
        ASSERT_GE(shutdown.size(), 2u);
        EXPECT_EQ(shutdown[1], info("VE_ENGINE_AUDIO_STOP"));
        // The graph, with its MIDI input, goes while the MIDI device worker
        // still runs; the worker ends once.
        EXPECT_TRUE(testsupport::inOrder(shutdown, {info("GraphManager::~GraphManager() out"),
                                                    info("MIDIDevice::Factory()::die() in"),
                                                    info("DeviceManager::close() in")}));
        EXPECT_EQ(testsupport::count(shutdown, info("MIDIDevice::Factory()::die() in")), 1u);
        EXPECT_EQ(pmStandinCloseCount(0), 1);
        for (const LogLine& l : lines)
            EXPECT_NE(l.message.rfind("MIDIDevice::Factory()::die() gave up", 0), 0u) << l;

        // A new manager, a new log (the old one is kept by the rotation
        // only when it was left unclean).
        const size_t before = testsupport::count(rig.lines(), info("VE_ENGINE_VERSION"));
        char version[8] = {};
        EXPECT_EQ(op(VE_ENGINE_VERSION, version), 0);
        EXPECT_NE(velkor::EngineManager::existing(), nullptr);
        EXPECT_EQ(testsupport::count(rig.lines(), info("VE_ENGINE_VERSION")), before + 1);
        EXPECT_EQ(testsupport::count(rig.lines(), info("VE_ENGINE_INITIALIZE")), 0u) << "the log was opened afresh";
        velkor::EngineManager::destroy();
    });
}

} // namespace
} // namespace emtest
