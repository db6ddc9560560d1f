// The graph manager with test modules: what each block hands the
// instruments and writes to the outputs, the graph changes and their
// ownership, the slot operations' errors, and the recorder's file.
#include "GraphTestSupport.h"

#include "AudioFileTestSupport.h"
#include "WrapperTestSupport.h"

#include "DSPInfo.h"
#include "Log.h"
#include "MIDIFilePlayer.h"
#include "StereoFileOutputModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace velkor {
// Compares all six fields, aux and tag included, so the vector comparisons in these tests fail on
// any difference; PrintTo prints only status, data bytes and offset, so a failure on aux or tag
// can print two identical-looking events.
inline bool operator==(const MIDIEvent16& a, const MIDIEvent16& b) {
    return a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2 && a.sampleOffset == b.sampleOffset &&
           a.aux == b.aux && a.tag == b.tag;
}
inline void PrintTo(const MIDIEvent16& e, std::ostream* os) {
    *os << "{" << std::hex << int(e.status) << std::dec << " " << int(e.data1) << " " << int(e.data2) << " @"
        << e.sampleOffset << "}";
}
} // namespace velkor

namespace graphtest {
namespace {

using velkor::DSPInfo;
using velkor::GraphManager;
using Events = std::vector<MIDIEvent16>;

// A log of the test's own, read back as lines.
struct TestLog {
    Folder folder;
    velkor::ConsoleLogger logger;
    // The log lives in the test's temporary folder; lines reads the whole file on every call, so
    // has sees everything logged up to that moment.
    TestLog() { logger.open(folder / "test.log"); }
    std::vector<bridgetest::LogLine> lines() const { return bridgetest::readLog(logger.path()); }
    // Matches only a line whose level and message both equal the given strings exactly, not a
    // substring.
    bool has(const std::string& level, const std::string& message) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), bridgetest::LogLine{level, message}) != all.end();
    }
};

// Before setup, process must neither write the outputs nor call the instrument: the checks expect
// every sample still at 0.5 and no recorded block.
TEST(GraphManager, ProcessBeforeSetupLeavesTheOutputsAlone) {
    GraphManager graph;
    auto* instrument = new RecordingInstrument;
    ASSERT_TRUE(graph.addInstrument(0, instrument));
    Block out(512);
    graph.process(out.channels, 512);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float s) { return s == 0.5f; }));
    EXPECT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float s) { return s == 0.5f; }));
    EXPECT_TRUE(instrument->blocks.empty());
}

// With a file playing but no instrument, each block is silence, the player stays at position 0
// while still reporting that it plays, and the meters still run, with no clip and a zero peak.
TEST(GraphManager, WithoutInstrumentsTheOutputsAreSilentAndThePlayerWaits) {
    Folder folder;
    DSPInfo settings(44100, 512);
    GraphManager graph;
    graph.setup(nullptr, &settings);
    ASSERT_TRUE(graph.loadMIDIFile(folder.file("two-bars.mid", twoBarFile())));
    ASSERT_TRUE(graph.playMIDIFile());
    for (int block = 0; block < 100; ++block) {
        Block out(512);
        graph.process(out.channels, 512);
        ASSERT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float s) { return s == 0.0f; }));
        ASSERT_TRUE(std::all_of(out.right.begin(), out.right.end(), [](float s) { return s == 0.0f; }));
    }
    EXPECT_EQ(graph.getMIDIFilePosition(), 0.0) << "no instrument, no advance";
    EXPECT_TRUE(graph.isMIDIFilePlaying());
    bool clip = true;
    float level = -1, hold = -1, peak = -1;
    EXPECT_TRUE(graph.getAudioStatForChannel(0, &clip, &level, &hold, &peak)) << "the meters ran";
    EXPECT_FALSE(clip);
    EXPECT_EQ(peak, 0.0f);
    EXPECT_TRUE(graph.getAudioStatForChannel(1, &clip, &level, &hold, &peak));
}

TEST(GraphManager, SlotEventsAreSortedStablyWithDeviceEventsFirst) {
    Folder folder;
    smf::Track track;
    // 500000 microseconds per quarter is 120 BPM; at 480 ticks per quarter the end at tick 1920 is
    // 4 quarters, 88200 frames at 44100 Hz, so only the note at tick 0 falls in the three
    // 512-frame blocks.
    track.tempo(0, 500000).on(0, 0, 60, 100).endOfTrack(1920);
    DSPInfo settings(44100, 512);
    GraphManager graph;
    graph.setup(nullptr, &settings);
    auto* instrument = new RecordingInstrument;
    ASSERT_TRUE(graph.addInstrument(0, instrument));
    graph.addMIDIDevice(5, new ScheduledInput("in5", 50, {{0, event(0x90, 73, 1, 0)}, {1, event(0x90, 74, 1, 9)}}), 0);
    graph.addMIDIDevice(2, new ScheduledInput("in2", 20,
                                              {{0, event(0x90, 70, 1, 5)},
                                               {0, event(0x90, 71, 1, 0)},
                                               {0, event(0x90, 72, 1, 3)}}),
                        0);
    ASSERT_TRUE(graph.loadMIDIFile(folder.file("at-zero.mid", smf::file(0, 480, {track}))));
    ASSERT_TRUE(graph.playMIDIFile());

    Block out(512);
    graph.process(out.channels, 512);
    graph.process(out.channels, 512);
    graph.process(out.channels, 512);
    // Worked order for block 0: device 2 yields 70@5, 71@0, 72@3, device 5 yields 73@0, the player
    // 60@0; a stable sort by offset gives 71, 73, 60 at 0, then 72@3 and 70@5, while device 5's
    // block-1 item 74@9 arrives alone in the next block.
    ASSERT_EQ(instrument->blocks.size(), 3u);
    // Devices in key order, then the player; equal offsets keep that order.
    EXPECT_EQ(instrument->blocks[0], (Events{event(0x90, 71, 1, 0), event(0x90, 73, 1, 0), event(0x90, 60, 100, 0),
                                             event(0x90, 72, 1, 3), event(0x90, 70, 1, 5)}));
    EXPECT_EQ(instrument->blocks[1], (Events{event(0x90, 74, 1, 9)})) << "each list is emptied after its block";
    EXPECT_TRUE(instrument->blocks[2].empty());
    EXPECT_EQ(instrument->blockFrames, (std::vector<uint32_t>{512, 512, 512}));
}

// The instruments' levels, 0.25 in slot 0 and 0.5 in slot 3, are expected to add to 0.75 on each
// channel once the first block's ramp is over.
TEST(GraphManager, SlotGainsMixIntoTheMasterGain) {
    DSPInfo settings(44100, 256);
    GraphManager graph;
    graph.setup(nullptr, &settings);
    ASSERT_TRUE(graph.addInstrument(0, new RecordingInstrument("a", nullptr, 0.25f)));
    ASSERT_TRUE(graph.addInstrument(3, new RecordingInstrument("b", nullptr, 0.5f)));
    Block out(256);
    graph.process(out.channels, 256);
    EXPECT_EQ(out.left[0], 0.0f) << "new gains ramp up from 0 over their first block";
    graph.process(out.channels, 256);
    EXPECT_FLOAT_EQ(out.left[0], 0.75f);
    EXPECT_FLOAT_EQ(out.right[255], 0.75f);

    ASSERT_TRUE(graph.setInstrumentDryGain(3, 0.5f));
    graph.setMasterGain(2.0f);
    // Two blocks let the changed gains finish ramping; then slot 3 gives 0.5 × 0.5 = 0.25, so
    // (0.25 + 0.25) × 2.0 = 1.0 at frame 100.
    graph.process(out.channels, 256);
    graph.process(out.channels, 256);
    EXPECT_FLOAT_EQ(out.left[100], 1.0f);
    float gain = 0.0f;
    EXPECT_TRUE(graph.getInstrumentDryGain(3, &gain));
    EXPECT_EQ(gain, 0.5f);
    EXPECT_EQ(graph.getMasterGain(), 2.0f);

    // A smaller block than the settings' writes only its frames.
    Block part(256, 0.5f);
    // Only frames 0 to 99 are written: frame 99 reads the mixed 1.0 and frame 100 keeps the 0.5
    // the block was filled with.
    graph.process(part.channels, 100);
    EXPECT_FLOAT_EQ(part.left[99], 1.0f);
    EXPECT_EQ(part.left[100], 0.5f);
}

// A device that, asked for its direction inside a graph change, holds the
// change (and the graph lock) until the test lets it go.
class HoldingDevice : public ScheduledInput {
public:
    HoldingDevice() : ScheduledInput("holding", 9) {}
    // exchange sets m_held, so only the first call blocks: it fulfils entered, then waits on
    // release while the graph change that asked for the direction stays held; later calls return 0
    // at once.
    int32_t getDirection() const override {
        if (!m_held.exchange(true)) {
            entered.set_value();
            release.wait();
        }
        return 0;
    }
    // mutable so the const getDirection can fulfil the promise and flip the flag.
    mutable std::promise<void> entered;
    std::shared_future<void> release;
    mutable std::atomic<bool> m_held{false};
};

// A block that arrives while a graph change is in progress is expected to be skipped whole:
// outputs left at 0.5, no instrument call and no meter update, while the next block runs normally.
TEST(GraphManager, ABlockDuringAGraphChangeIsSkippedWhole) {
    DSPInfo settings(44100, 512);
    GraphManager graph;
    graph.setup(nullptr, &settings);
    auto* instrument = new RecordingInstrument;
    ASSERT_TRUE(graph.addInstrument(0, instrument));
    Block out(512);
    graph.process(out.channels, 512);
    bool clip = false;
    float level = 0, hold = 0, peak = 0;
    // A normal block first, so the meters are known to have run before the skipped block is
    // compared against them.
    ASSERT_TRUE(graph.getAudioStatForChannel(0, &clip, &level, &hold, &peak));

    std::promise<void> letGo;
    auto* device = new HoldingDevice;
    device->release = letGo.get_future().share();
    std::future<void> entered = device->entered.get_future();
    // The change runs on its own thread because getDirection blocks it; waiting on entered ensures
    // process is called while the change is under way.
    std::thread change([&] { graph.addMIDIDevice(1, device, 0); });
    entered.wait();
    Block skipped(512, 0.5f);
    graph.process(skipped.channels, 512);
    // Release must come before join, or the change thread would wait on release forever and join
    // would never return.
    letGo.set_value();
    change.join();

    EXPECT_TRUE(std::all_of(skipped.left.begin(), skipped.left.end(), [](float s) { return s == 0.5f; }));
    EXPECT_TRUE(std::all_of(skipped.right.begin(), skipped.right.end(), [](float s) { return s == 0.5f; }));
    EXPECT_EQ(instrument->blocks.size(), 1u) << "no module saw the block";
    EXPECT_FALSE(graph.getAudioStatForChannel(0, &clip, &level, &hold, &peak)) << "the meters did not run";
    graph.process(out.channels, 512);
    EXPECT_EQ(instrument->blocks.size(), 2u);
    EXPECT_EQ(graph.getMIDIDevice(1), device);
}

// Each operation on empty slot 4, and the meter query on channel 2, which is past the two
// channels, must return false and log its exact text at level E:.
TEST(GraphManager, EmptySlotOperationsLogTheirTextAndFail) {
    TestLog log;
    DSPInfo settings(44100, 512);
    GraphManager graph;
    graph.setup(nullptr, &settings);
    void* data = nullptr;
    int32_t size = 0;
    float gain = 0.0f;
    bool shown = true;
    const struct {
        const char* text;
        std::function<bool()> call;
    } cases[] = {
        {"GraphManager::showInstrumentUI, no instrument in slot: 4", [&] { return graph.showInstrumentUI(4, nullptr); }},
        {"GraphManager::closeInstrumentUI, no instrument in slot: 4", [&] { return graph.closeInstrumentUI(4); }},
        {"GraphManager::isInstrumentUIShown, no instrument in slot: 4",
         [&] { return graph.isInstrumentUIShown(4, &shown); }},
        {"GraphManager::saveInstrumentChunk, no instrument in slot: 4",
         [&] { return graph.saveInstrumentChunk(4, &data, &size); }},
        {"GraphManager::saveInstrumentChunkEnd, no instrument in slot: 4",
         [&] { return graph.saveInstrumentChunkEnd(4); }},
        {"GraphManager::loadInstrumentChunk, no instrument in slot: 4",
         [&] { return graph.loadInstrumentChunk(4, "x", 1); }},
        {"GraphManager::setInstrumentDryGain, no instrument in slot: 4",
         [&] { return graph.setInstrumentDryGain(4, 0.5f); }},
        {"GraphManager::getInstrumentDryGain, no instrument in slot: 4",
         [&] { return graph.getInstrumentDryGain(4, &gain); }},
        {"GraphManager::removeInstrument, no instrument in slot: 4", [&] { return graph.removeInstrument(4); }},
        {"GraphManager::getAudioStatForChannel bad channel number : 2",
         [&] { return graph.getAudioStatForChannel(2, nullptr, nullptr, nullptr, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(c.call());
        EXPECT_TRUE(log.has("E:", c.text));
    }
    // shown started true, so this checks that isInstrumentUIShown on an empty slot sets it to
    // false even though it fails.
    EXPECT_FALSE(shown);

    auto* first = new RecordingInstrument;
    ASSERT_TRUE(graph.addInstrument(0, first));
    // The refused second instrument leaves the first in place, as the next block shows, and the
    // occupied slot is logged.
    EXPECT_FALSE(graph.addInstrument(0, new RecordingInstrument("second")));
    EXPECT_TRUE(log.has("E:", "GraphManager::addInstrument, already an instrument in slot: 0"));
    Block out(512);
    graph.process(out.channels, 512);
    EXPECT_EQ(first->blocks.size(), 1u) << "the first instrument stays";
    EXPECT_TRUE(graph.isInstrumentUIShown(0, &shown));
    EXPECT_TRUE(graph.removeInstrument(0));
    // A second removal fails because the first left the slot empty.
    EXPECT_FALSE(graph.removeInstrument(0));
}

// Devices are added as key, module and a value; listMIDIDevices reports id and value pairs, inputs
// ordered by key (3 before 7) and, for filter 2, followed by the output; filter 3 matches none.
TEST(GraphManager, ListsDevicesByDirectionFilter) {
    DSPInfo settings(44100, 512);
    GraphManager graph;
    graph.setup(nullptr, &settings);
    graph.addMIDIDevice(7, new ScheduledInput("in7", 70), 1);
    graph.addMIDIDevice(3, new ScheduledInput("in3", 30), 2);
    graph.addMIDIDevice(5, new ScheduledInput("out5", 50, {}, 1), 3);
    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    const struct {
        uint32_t filter;
        Pairs expected;
    } cases[] = {
        {0, {{30, 2}, {70, 1}}},
        {1, {{50, 3}}},
        {2, {{30, 2}, {70, 1}, {50, 3}}},
        {3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // Seeded with a sentinel pair so the check proves the results are appended, not written
        // over the vector's contents.
        Pairs found{{-1, -1}};
        graph.listMIDIDevices(found, c.filter);
        Pairs expected{{-1, -1}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(found, expected) << "appended to what the vector held";
    }
    EXPECT_EQ(graph.getMIDIDevice(4), nullptr);
    ASSERT_NE(graph.getMIDIDevice(5), nullptr);
    EXPECT_EQ(graph.getMIDIDevice(5)->getId(), 50);
}

// Reusing a key deletes the module it held, whether the newcomer is an input or an output;
// re-adding the same module only updates its value; a refused instrument is deleted, but offering
// the kept one again deletes nothing.
TEST(GraphManager, ModulesUnderAUsedKeyAreReplacedAndDeleted) {
    Journal journal;
    {
        DSPInfo settings(44100, 512);
        GraphManager graph;
        graph.setup(nullptr, &settings);
        graph.addMIDIDevice(1, new ScheduledInput("A", 10, {}, 0, &journal), 1);
        auto* b = new ScheduledInput("B", 11, {}, 0, &journal);
        graph.addMIDIDevice(1, b, 2);
        EXPECT_EQ(journal, (Journal{"A delete"}));
        EXPECT_EQ(graph.getMIDIDevice(1), b);
        // The same key as an output: the input goes.
        auto* c = new ScheduledInput("C", 12, {}, 1, &journal);
        graph.addMIDIDevice(1, c, 3);
        EXPECT_EQ(journal, (Journal{"A delete", "B delete"}));
        EXPECT_EQ(graph.getMIDIDevice(1), c);
        // The same module again: only the value changes.
        graph.addMIDIDevice(1, c, 4);
        std::vector<std::pair<int32_t, int32_t>> listed;
        graph.listMIDIDevices(listed, 2);
        EXPECT_EQ(listed, (std::vector<std::pair<int32_t, int32_t>>{{12, 4}}));
        EXPECT_EQ(journal.size(), 2u);

        auto* first = new RecordingInstrument("I0", &journal);
        ASSERT_TRUE(graph.addInstrument(0, first));
        EXPECT_FALSE(graph.addInstrument(0, new RecordingInstrument("X", &journal)));
        EXPECT_EQ(journal.back(), "X delete") << "a refused instrument is not leaked";
        EXPECT_FALSE(graph.addInstrument(0, first)) << "offering the same one again keeps it";
        EXPECT_EQ(journal.back(), "X delete");

        graph.removeMIDIDevice(1);
        EXPECT_EQ(journal.back(), "C delete");
        EXPECT_EQ(graph.getMIDIDevice(1), nullptr);
        graph.addMIDIDevice(9, new ScheduledInput("D", 13, {}, 0, &journal), 0);
        // Cleared so the final check sees only the deletions made by the graph's destructor.
        journal.clear();
    }
    EXPECT_EQ(journal, (Journal{"I0 delete", "D delete"})) << "the graph deletes what it owns";
}

// Order expected: start and stop reach instruments by slot, then inputs by key, then the output;
// setDSPInfo reaches the devices before the instruments; the destructor deletes instruments first,
// then devices.
TEST(GraphManager, StartStopAndSettingsReachTheModulesInOrder) {
    Journal journal;
    DSPInfo settings(44100, 512);
    DSPInfo larger(48000, 1024);
    {
        GraphManager graph;
        graph.setup(nullptr, &settings);
        auto* i0 = new RecordingInstrument("I0", &journal);
        ASSERT_TRUE(graph.addInstrument(1, new RecordingInstrument("I1", &journal)));
        ASSERT_TRUE(graph.addInstrument(0, i0));
        graph.addMIDIDevice(3, new ScheduledInput("out3", 3, {}, 1, &journal), 0);
        graph.addMIDIDevice(5, new ScheduledInput("in5", 5, {}, 0, &journal), 0);
        graph.addMIDIDevice(2, new ScheduledInput("in2", 2, {}, 0, &journal), 0);

        graph.startModules();
        EXPECT_EQ(journal, (Journal{"I0 start", "I1 start", "in2 start", "in5 start", "out3 start"}));
        journal.clear();
        graph.stopModules();
        EXPECT_EQ(journal, (Journal{"I0 stop", "I1 stop", "in2 stop", "in5 stop", "out3 stop"}));
        journal.clear();

        graph.setDSPInfo(&larger);
        EXPECT_EQ(journal, (Journal{"in2 setDSPInfo", "in5 setDSPInfo", "out3 setDSPInfo", "I0 setDSPInfo",
                                    "I1 setDSPInfo"}));
        EXPECT_EQ(graph.getDSPInfo(), &larger);
        EXPECT_EQ(i0->dspInfo(), &larger);
        // The buffers follow the new block size.
        Block out(1024);
        graph.process(out.channels, 1024);
        graph.process(out.channels, 1024);
        EXPECT_EQ(i0->blockFrames, (std::vector<uint32_t>{1024, 1024}));
        EXPECT_FLOAT_EQ(out.left[1023], 0.5f);
        journal.clear();
    }
    EXPECT_EQ(journal, (Journal{"I0 delete", "I1 delete", "in2 delete", "in5 delete", "out3 delete"}));
}

// Runs setup twice, plays the two-bar file for 50 blocks and seeks to 0; the next block must start
// with exactly one panic list of 48 events, 3 kinds times 16 channels, and release the held note
// once.
TEST(GraphManager, ASecondSetupKeepsOnePanicList) {
    Folder folder;
    DSPInfo settings(44100, 512);
    GraphManager graph;
    graph.setup(nullptr, &settings);
    velkor::MIDIFilePlayer* firstPlayer = graph.player();
    graph.setup(nullptr, &settings);
    EXPECT_NE(graph.player(), nullptr);
    (void)firstPlayer;
    auto* instrument = new RecordingInstrument;
    ASSERT_TRUE(graph.addInstrument(0, instrument));
    ASSERT_TRUE(graph.loadMIDIFile(folder.file("two-bars.mid", twoBarFile())));
    ASSERT_TRUE(graph.playMIDIFile());
    Block out(512);
    for (int block = 0; block < 50; ++block) graph.process(out.channels, 512);
    ASSERT_TRUE(graph.seekMIDIFile(0.0f));
    instrument->blocks.clear();
    graph.process(out.channels, 512);
    ASSERT_EQ(instrument->blocks.size(), 1u);
    const Events& sent = instrument->blocks[0];
    const auto panics = std::count_if(sent.begin(), sent.end(), isPanic);
    EXPECT_EQ(panics, 48) << "sustain, notes and sound off once per channel";
    EXPECT_EQ(Events(sent.begin(), sent.begin() + std::min<size_t>(48, sent.size())),
              velkor::MIDIFilePlayer::panicList());
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const MIDIEvent16& e) { return e.status == 0x90 && e.data2 == 0; }) +
                  std::count_if(sent.begin(), sent.end(), [](const MIDIEvent16& e) { return e.status == 0x80; }),
              1)
        << "the held note is released once";
}

// The file is named under 44100 Hz settings, but recording starts after the switch to 48000 Hz
// offline, and the file must take 48000: four 256-frame blocks give 1024 frames, a position of
// 1024 / 48000 seconds, and 2 × 1024 interleaved samples.
TEST(GraphManager, TheRecordingFileTakesTheRateRecordingStartsAt) {
    Folder folder;
    DSPInfo before(44100, 512);
    DSPInfo after(48000, 256);
    after.setOffline(true);
    {
        GraphManager graph;
        graph.setup(nullptr, &before);
        ASSERT_TRUE(graph.setRecordingFile(folder / "take.wav", 0, 0, 32));
        graph.setDSPInfo(&after);
        ASSERT_TRUE(graph.startRecording());
        EXPECT_TRUE(graph.isRecording());
        // A second file is refused while recording, and the check at the end confirms it is never
        // created.
        EXPECT_FALSE(graph.setRecordingFile(folder / "other.wav", 0, 0, 32)) << "recording";
        Block out(256);
        for (int block = 0; block < 4; ++block) graph.process(out.channels, 256);
        EXPECT_DOUBLE_EQ(graph.getRecordingPosition(), 1024.0 / 48000.0);
        ASSERT_TRUE(graph.stopRecording());
        EXPECT_FALSE(graph.isRecording());
        EXPECT_FALSE(graph.startRecording()) << "a stop closes the file: a new one must be set";
    }
    std::vector<float> samples;
    EXPECT_TRUE(audiofiletest::readFloatWave(folder / "take.wav", 48000, 2, &samples));
    EXPECT_EQ(samples.size(), 2u * 1024u);
    EXPECT_FALSE(std::filesystem::exists(folder / "other.wav"));
    audiofiletest::endStreamer();
}

} // namespace
} // namespace graphtest
