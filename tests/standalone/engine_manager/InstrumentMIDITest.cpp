// The instrument, MIDI device and recording operations through the entry:
// the stand-in engine found through the system stores of a private /opt,
// MIDI devices of the stand-in PortMidi, WAV files in a temporary folder.
#include "EngineManagerTestSupport.h"

#include "GraphManager.h"
#include "SMPLModule.h"

#include <sys/wait.h>

#include <cstring>
#include <filesystem>

namespace emtest {
namespace {

using bridgetest::Standin;
using velkor::MIDIDeviceListEntry;

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

TEST(EngineManagerInstrument, AddIntoSlotZeroAndItsStateBlock) {
    EXPECT_IN_CHILD([] {
        Rig rig;
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3);
        Standin engine = Standin::attach();
        ASSERT_NE(engine.lib, nullptr);
        EXPECT_EQ(engine.instanceCount(), 1);

        // A second add is refused by the occupied slot: its engine goes.
        const auto lines = rig.linesOf([] { EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3); });
        // inOrder checks that these lines appear in this order among the captured ones. The
        // refusal is logged after the module's init, so a module is built before the slot is
        // checked, and the count staying at 1 shows that this module's engine is destroyed.
        EXPECT_TRUE(testsupport::inOrder(lines, {info("VE_ENGINE_INSTRUMENT_ADD"), info("SMPLModule::init()"),
                                                 error("GraphManager::addInstrument, already an instrument in slot: 0")}));
        EXPECT_EQ(engine.instanceCount(), 1) << "the refused module's engine is destroyed";

        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0), 1) << "the host reports no editor";

        // The state block: saved, released, loaded back.
        void* block = nullptr;
        unsigned size = 0;
        // The block and its size come back through the two pointer arguments. The bytes are copied
        // so that the load below is fed exactly what was saved.
        ASSERT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &block, &size, 0), 0);
        ASSERT_NE(block, nullptr);
        ASSERT_GT(size, 0u);
        const std::vector<char> copy(static_cast<char*>(block), static_cast<char*>(block) + size);
        // The engine host keeps no block to release and says so.
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, nullptr, nullptr, 0), 1);
        // Either out-pointer being null answers 1, as does a slot with no instrument.
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &block, nullptr, 0), 1);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, nullptr, &size, 0), 1);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &block, &size, 1), 1) << "slot 1 is empty";
        // The load takes the data pointer first and its length as the last argument. A zero length
        // or null data answers 1.
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, const_cast<char*>(copy.data()), nullptr, 0, 0,
                     static_cast<int>(copy.size())),
                  0);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, const_cast<char*>(copy.data()), nullptr, 0, 0, 0), 1);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, nullptr, nullptr, 0, 0, 16), 1);

        // Removing slot 0 destroys its engine. A second remove answers 1 because the slot is now
        // empty, and a fresh add brings the count back to 1, so the slot can be used again.
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_REMOVE, nullptr, nullptr, 0), 0);
        EXPECT_EQ(engine.instanceCount(), 0);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_REMOVE, nullptr, nullptr, 0), 1);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3);
        EXPECT_EQ(engine.instanceCount(), 1);
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        EXPECT_EQ(engine.instanceCount(), 0) << "the shut-down ends the engine";
    });
}

// An engine that cannot be loaded ends the program inside the add. Audio
// running then is stopped first, so no render meets the exit.
TEST(EngineManagerInstrument, FailedLoadWhileAudioRunsExitsCleanly) {
    struct Case {
        const char* what;
        bool offline;
    };
    // offline picks the offline render thread. Otherwise the null ALSA sink "em_out" is set as the
    // device, so audio is running both ways when the add fails.
    for (const Case& c : {Case{"offline thread", true}, Case{"ALSA sink", false}}) {
        SCOPED_TRACE(c.what);
        // The Machine lives in the parent, so its home outlives the child that exits inside the
        // add.
        bridgetest::Machine outside;
        const int status = testsupport::runInChild(
            [&] {
                // The add ends the process, so the rig's folders are made
                // where the parent removes them.
                setenv("TMPDIR", outside.home.path().c_str(), 1);
                bridgetest::Stores stores;
                // With no engine path in the stores, the module's load fails with "Can't get
                // engine path from registry".
                stores.enginePath = std::nullopt;
                Rig rig(nullPcm("em_out"), {}, stores);
                // The return codes 100 to 104 identify which step failed. They are distinct from
                // kLoadFailureStatus, so a child that does not exit inside the add cannot pass.
                if (op(VE_ENGINE_INITIALIZE) != 0) return 100;
                if (c.offline) {
                    if (op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1) != 0) return 101;
                } else if (op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_out")) != 0) {
                    return 102;
                }
                if (op(VE_ENGINE_AUDIO_START) != 0) return 103;
                // The log's path is saved outside the child, since the child never returns to hand
                // it over.
                testsupport::writeFile(outside.home / "log", rig.logPath());
                op(VE_ENGINE_INSTRUMENT_ADD);
                return 104; // not reached
            },
            true);
        EXPECT_EQ(status, velkor::SMPLModule::kLoadFailureStatus);
        const auto lines = testsupport::readLog(testsupport::readFile(outside.home / "log"));
        const auto add = testsupport::after(lines, info("VE_ENGINE_INSTRUMENT_ADD"));
        // "stopReq 1" before the module's init shows that audio was stopped before the load was
        // tried.
        EXPECT_TRUE(testsupport::inOrder(add, {info("stopReq 1"), info("SMPLModule::init()"),
                                               error("Can't get engine path from registry")}));
    }
}

TEST(EngineManagerMIDI, ListEnableAndQuery) {
    // The name is 200 'M's, a two-byte UTF-8 character and "tail": 206 bytes. Its expected listed
    // name is taken from the device manager's displayName rather than written out.
    const std::string longName = std::string(200, 'M') + "\xC3\xA9" + "tail";
    EXPECT_IN_CHILD([&] {
        Rig rig({}, {{"Keys", true}, {"Synth", false}, {longName, true}, {"Pads", true}});
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        struct Count {
            int filter;
            unsigned n;
        };
        // Filter 0 counts the three devices flagged true in the rig, filter 1 counts the one
        // flagged false, and filter 2 counts all four.
        for (const Count& c : {Count{0, 3}, Count{1, 1}, Count{2, 4}}) {
            unsigned n = 0;
            EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_LIST, nullptr, &n, 0, c.filter), 0);
            EXPECT_EQ(n, c.n) << "filter " << c.filter;
        }
        std::vector<MIDIDeviceListEntry> entries(4);
        // The 0x5A fill makes unwritten entries recognisable. Entry 3 keeps 0x5A5A5A5A below,
        // showing that only n entries are written.
        std::memset(entries.data(), 0x5A, entries.size() * sizeof(MIDIDeviceListEntry));
        unsigned n = 0;
        ASSERT_EQ(op(VE_ENGINE_MIDIDEVICE_LIST, entries.data(), &n, 4, 0), 0);
        ASSERT_EQ(n, 3u);
        std::vector<std::pair<int32_t, std::string>> listed;
        // Device ids are positions in the rig's list: 0, 2 and 3, with "Synth" at 1 left out by
        // filter 0.
        for (unsigned j = 0; j < n; ++j) listed.emplace_back(entries[j].deviceId, entries[j].name);
        // Names as the device manager keeps them.
        const std::vector<std::pair<int32_t, std::string>> want = {
            {0, "Keys(in)"}, {2, velkor::DeviceManager::existing()->getMIDIDeviceInfo(2)->displayName}, {3, "Pads(in)"}};
        EXPECT_EQ(listed, want);
        EXPECT_EQ(entries[3].deviceId, 0x5A5A5A5A);
        // A capacity of 2 against four matching devices gives n = 2, so the count is capped at the
        // capacity.
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_LIST, entries.data(), &n, 2, 2), 0);
        EXPECT_EQ(n, 2u);
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_LIST, entries.data(), nullptr, 2, 0), 1);
        // A negative capacity is accepted and lists nothing.
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_LIST, entries.data(), &n, -4, 0), 0);
        EXPECT_EQ(n, 0u);

        // Enable, query, disable.
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 0, 1, 1), 0);
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 3, 1, 0), 0);
        // The id is preset to 42 so that a missing write would show. GET yields the device's id
        // when it is enabled and -1 when it is not.
        int id = 42;
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_GET, &id, nullptr, 3), 0);
        EXPECT_EQ(id, 3);
        // The preset {7, 7} stays at the front, so GETUSED appends to the vector rather than
        // replacing it.
        Pairs used = {{7, 7}};
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, 0), 0);
        EXPECT_EQ(used, (Pairs{{7, 7}, {0, 1}, {3, 0}}));
        used.clear();
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, 1), 0);
        EXPECT_TRUE(used.empty());
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, -1), 1);
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 3, -1), 0);
        // Disabling a device that is already disabled still answers 0.
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 3, -1), 0) << "nothing under the key";
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_GET, &id, nullptr, 3), 0);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 99, 1), 1) << "no such device";

        // An input that cannot be opened: 9, and nothing is installed.
        pmStandinFailOpen(3, -10000);
        const auto lines = rig.linesOf([] { EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 3, 1, 1), 9); });
        EXPECT_TRUE(testsupport::inOrder(lines, {info("VE_ENGINE_MIDIDEVICE_ENABLE"),
                                                 error("MIDIDevice can't be loaded!, choose another")}));
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_GET, &id, nullptr, 3), 0);
        EXPECT_EQ(id, -1);
        // Passing 0 clears the forced failure.
        pmStandinFailOpen(3, 0);
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, 3, 1, 1), 0) << "the device is free again";
        // Exactly one stream is open, so the failed attempt left none behind.
        EXPECT_EQ(pmStandinOpenStreams(3), 1);

        // The device manager's hot-plug removal of a device in use reaches
        // the graph through the enable operation.
        const auto removal = rig.linesOf([] { velkor::DeviceManager::existing()->midiDeviceRemoved(0); });
        EXPECT_TRUE(testsupport::inOrder(removal, {info("VE_ENGINE_MIDIDEVICE_ENABLE")}));
        EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_GET, &id, nullptr, 0), 0);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        // The shutdown closes the open streams of both enabled devices.
        EXPECT_EQ(pmStandinOpenStreams(0), 0);
        EXPECT_EQ(pmStandinOpenStreams(3), 0);
    });
}

// 530 refuses what the recorder refuses, with the recorder's box: a format
// other than 32-bit float (no file is made), a folder that does not exist,
// a second file while one is set, any file while recording.
TEST(EngineManagerRecording, RefusalsAnswer1WithTheirTexts) {
    EXPECT_IN_CHILD([] {
        Rig rig;
        testsupport::TempDir dir;
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        // Before any file is set, both start and stop answer 1.
        EXPECT_EQ(op(VE_ENGINE_RECORDING_START), 1) << "no file";
        EXPECT_EQ(op(VE_ENGINE_RECORDING_STOP), 1) << "not started";

        const std::string good = dir / "take.wav";
        const std::string missing = dir / "no_such_folder/take.wav";
        struct Refusal {
            std::string path;
            int format;
            int bits;
            std::string text;
        };
        // Only format 0 with 32 bits passes: format 0 at 16 bits and format 1 at 32 bits get the
        // same text. A missing folder gets the open text naming the path.
        const Refusal refusals[] = {
            {good, 0, 16, "Only supporting 32bit FLOAT WAVES thanks!"},
            {good, 1, 32, "Only supporting 32bit FLOAT WAVES thanks!"},
            {missing, 0, 32, "Can not open file for writing : " + missing},
        };
        size_t boxes = 0;
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.text);
            EXPECT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(r.path.c_str()), nullptr, r.format, r.bits),
                      1);
            // Each refusal must start exactly one more zenity box, so the expected run count goes
            // up by one each pass.
            ASSERT_TRUE(rig.machine().zenity.waitForRuns(++boxes));
            const auto args = rig.machine().zenity.runs().back().args;
            EXPECT_NE(std::find(args.begin(), args.end(), "--title=File Recording"), args.end());
            EXPECT_NE(std::find(args.begin(), args.end(), "--text=" + r.text), args.end());
            EXPECT_FALSE(std::filesystem::exists(r.path)) << "no file made";
            // Start answering 1 shows that the refused path did not replace "no file".
            EXPECT_EQ(op(VE_ENGINE_RECORDING_START), 1) << "the refused file is not set";
            int recording = -1;
            EXPECT_EQ(op(VE_ENGINE_RECORDING_ISRECORDING, &recording), 0);
            EXPECT_EQ(recording, 0);
        }

        // A good file; a second one is refused while it is set and while it
        // records, without a box.
        const std::string other = dir / "other.wav";
        EXPECT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(good.c_str()), nullptr, 0, 32), 0);
        EXPECT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(other.c_str()), nullptr, 0, 32), 1)
            << "a file is set";
        EXPECT_EQ(op(VE_ENGINE_RECORDING_START), 0);
        int recording = 0;
        EXPECT_EQ(op(VE_ENGINE_RECORDING_ISRECORDING, &recording), 0);
        EXPECT_EQ(recording, 1);
        // Neither refusal while a file is set opens a box: the final count at the end still equals
        // the three from the loop.
        EXPECT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(other.c_str()), nullptr, 0, 32), 1)
            << "not while recording";
        EXPECT_FALSE(std::filesystem::exists(other));
        EXPECT_EQ(op(VE_ENGINE_RECORDING_STOP), 0);
        // A second stop answers 1, since the recording has already ended.
        EXPECT_EQ(op(VE_ENGINE_RECORDING_STOP), 1);
        EXPECT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(other.c_str()), nullptr, 0, 32), 0)
            << "free again after the stop";
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        // The total equals the three refusals, so the two later refusals were silent.
        EXPECT_EQ(rig.machine().zenity.runs().size(), boxes);
        EXPECT_EQ(testsupport::readFile(good).substr(0, 4), "RIFF");
        // The file set after the stop was never started, yet after the shutdown it still starts
        // with RIFF.
        EXPECT_EQ(testsupport::readFile(other).substr(0, 4), "RIFF") << "a file set and never started is finalized";
        bridgetest::settleBoxes(rig.machine());
    });
}

} // namespace
} // namespace emtest
