// Whole renders through the graph: the stand-in engine as the instrument,
// notes from the MIDI file player and from a test MIDI input, the recorder
// writing a 32-bit float stereo WAV file offline (directly) and in real
// time (through the disk streamer's thread). Each render runs in a child
// with private mounts, where the engine is found through the system stores.
#include "EngineHostTestSupport.h"
#include "GraphTestSupport.h"

#include "AudioFileTestSupport.h"
#include "RealtimeProbe.h"

#include "Log.h"
#include "MIDIFilePlayer.h"
#include "StereoFileOutputModule.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace graphtest {
namespace {

using bridgetest::Machine;
using enginehosttest::Session;
using velkor::GraphManager;

constexpr uint32_t kRate = 44100;
constexpr uint32_t kBlock = 512;
// Beat 1 of the file at 120 beats a minute.
constexpr uint64_t kFileOnset = kRate / 2;
// The test input's note: block 10, offset 100.
constexpr uint64_t kDeviceOnset = 10 * kBlock + 100;
// Two bars at 120 beats a minute.
constexpr uint64_t kFileFrames = 4 * kRate;
// Blocks in a second: the recorder's quiet stretch.
constexpr uint64_t kQuietBlocks = kRate / kBlock;

std::string le(uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

// The 44 bytes a finished stereo float file starts with.
std::string floatStereoHeader(uint32_t rate, uint32_t dataBytes) {
    return "RIFF" + le(36 + dataBytes, 4) + "WAVE" + "fmt " + le(16, 4) + le(3, 2) + le(2, 2) + le(rate, 4) +
           le(rate * 8, 4) + le(8, 2) + le(32, 2) + "data" + le(dataBytes, 4);
}

ScheduledInput* testKeyboard() {
    return new ScheduledInput("keys", 1,
                              {{10, event(0x90, 72, 100, 100)}, {20, event(0x80, 72, 64, 0)}});
}

// A graph on the session's instance with the engine in slot 0.
std::unique_ptr<GraphManager> engineGraph(Session& session) {
    auto graph = std::make_unique<GraphManager>();
    graph->setup(&session.instance, session.settings());
    EXPECT_TRUE(graph->addInstrument(0, session.loadModule().release()));
    return graph;
}

// The file holds a finished header, exactly frames of stereo samples, and
// silence up to onset with sound from there on.
void checkRecording(const std::string& path, uint64_t frames, uint64_t onset) {
    const std::string file = audiofiletest::readFile(path);
    const uint32_t dataBytes = static_cast<uint32_t>(frames * 8);
    ASSERT_EQ(file.size(), 44u + dataBytes);
    EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, dataBytes));
    std::vector<float> samples;
    ASSERT_TRUE(audiofiletest::readFloatWave(path, kRate, 2, &samples));
    const auto firstSound = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
    EXPECT_EQ(static_cast<uint64_t>(firstSound - samples.begin()) / 2, onset) << "the first sounding frame";
    float peak = 0.0f;
    for (uint64_t i = 2 * onset; i < std::min<uint64_t>(samples.size(), 2 * (onset + kBlock)); ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    EXPECT_GT(peak, 0.01f);
}

struct OfflineCase {
    const char* name;
    bool keyboard;
    uint64_t onset;
};

TEST(GraphRender, OfflineRecordingStopsOneQuietSecondAfterTheFileEnds) {
    const OfflineCase cases[] = {
        {"the file alone", false, kFileOnset},
        {"the file and the test input", true, kDeviceOnset},
    };
    for (const OfflineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        Folder folder;
        const std::string wav = folder / "offline.wav";
        EXPECT_IN_CHILD([&] {
            Session session(machine);
            session.instance.setOffline(true);
            auto graph = engineGraph(session);
            if (c.keyboard) graph->addMIDIDevice(1, testKeyboard(), 0);
            ASSERT_TRUE(graph->loadMIDIFile(folder.file("song.mid", twoBarFile())));
            graph->startModules();
            ASSERT_TRUE(graph->setRecordingFile(wav, 0, 0, 32));
            ASSERT_TRUE(graph->startRecording());
            ASSERT_TRUE(graph->playMIDIFile());

            Block out(kBlock, 0.0f);
            int64_t endBlock = -1;
            uint64_t block = 0;
            // The block that ends the take hands its file to the streamer.
            for (; block < 2000 && graph->recorder()->hasFile(); ++block) {
                graph->process(out.channels, kBlock);
                if (endBlock < 0 && graph->getMIDIFilePosition() == 1.0) endBlock = static_cast<int64_t>(block);
            }
            ASSERT_GE(endBlock, 0) << "the file played to its end";
            EXPECT_EQ(static_cast<uint64_t>(endBlock), (kFileFrames + kBlock - 1) / kBlock)
                << "the first block that starts at or past the file's end";
            // The end block is the first quiet one; the one that completes
            // the second is not written.
            const uint64_t written = static_cast<uint64_t>(endBlock) + kQuietBlocks - 1;
            EXPECT_EQ(block, written + 1) << "the recorder stopped itself";
            EXPECT_TRUE(audiofiletest::eventually([&] { return !graph->isRecording(); })) << "the file never closed";
            EXPECT_EQ(graph->recorder()->framesRecorded(), written * kBlock);
            graph->stopModules();
            graph.reset();
            checkRecording(wav, written * kBlock, c.onset);
            audiofiletest::endStreamer();
        });
    }
}

TEST(GraphRender, RealTimeRecordingGoesThroughTheStreamer) {
    Machine machine;
    Folder folder;
    const std::string wav = folder / "live.wav";
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto graph = engineGraph(session);
        graph->addMIDIDevice(1, testKeyboard(), 0);
        ASSERT_TRUE(graph->loadMIDIFile(folder.file("song.mid", twoBarFile())));
        graph->startModules();
        ASSERT_TRUE(graph->setRecordingFile(wav, 0, 0, 32));
        ASSERT_TRUE(graph->startRecording());
        ASSERT_TRUE(graph->playMIDIFile());

        constexpr uint64_t kBlocks = 200;
        Block out(kBlock, 0.0f);
        for (uint64_t block = 0; block < kBlocks; ++block) {
            {
                velkor::RealtimeThreadScope realtime;
                graph->process(out.channels, kBlock);
            }
            // Leaves the streamer time to keep up, as a device's period would.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_TRUE(graph->isRecording()) << "in real time only a stop ends the recording";
        ASSERT_TRUE(graph->stopRecording());
        graph->idle();
        graph->stopModules();
        graph.reset();
        audiofiletest::endStreamer();
        velkor::flushPendingLogLines();
        checkRecording(wav, kBlocks * kBlock, kDeviceOnset);
    });
}

TEST(GraphRender, BlocksNeverAllocateNorWait) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    Machine machine;
    Folder folder;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto graph = engineGraph(session);
        // Busy devices: out-of-order batches every block.
        std::vector<ScheduledInput::Item> items;
        for (uint64_t block = 0; block < 400; ++block)
            for (int i = 0; i < 40; ++i)
                items.push_back({block, event(i % 2 ? 0x80 : 0x90, 40 + i, 90, static_cast<int>((i * 97) % kBlock))});
        graph->addMIDIDevice(2, new ScheduledInput("busy", 2, items), 0);
        graph->addMIDIDevice(1, testKeyboard(), 0);
        ASSERT_TRUE(graph->addInstrument(1, session.loadModule().release()));
        ASSERT_TRUE(graph->loadMIDIFile(folder.file("song.mid", twoBarFile())));
        graph->startModules();
        ASSERT_TRUE(graph->setRecordingFile(folder / "probe.wav", 0, 0, 32));
        ASSERT_TRUE(graph->startRecording());
        ASSERT_TRUE(graph->playMIDIFile());

        Block out(kBlock, 0.0f);
        size_t allocations = 0;
        size_t locks = 0;
        for (int block = 0; block < 400; ++block) {
            if (block == 200) {
                ASSERT_TRUE(graph->seekMIDIFile(0.25f));
            }
            velkor::RealtimeThreadScope realtime;
            // The first block may warm up what the engine keeps.
            if (block > 0) rtprobe::arm();
            graph->process(out.channels, kBlock);
            if (block > 0) {
                const rtprobe::Counts counts = rtprobe::disarm();
                allocations += counts.allocations;
                locks += counts.blockingLocks;
            }
        }
        EXPECT_EQ(allocations, 0u);
        EXPECT_EQ(locks, 0u);
        graph->stopRecording();
        graph.reset();
        audiofiletest::endStreamer();
    });
}

} // namespace
} // namespace graphtest
