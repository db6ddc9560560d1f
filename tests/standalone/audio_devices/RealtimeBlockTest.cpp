// The rendering threads' block paths allocate nothing and take no blocking
// lock: the audio callback (driven as PortAudio drives it, from the first
// callback of a stream on, with MIDI input, a recording and a playing MIDI
// file) and the offline thread's whole loop between two of its instrument
// calls, also across the end of a take, where it touches no file either.
// The probe interposes the allocator, the blocking lock calls and the file
// calls of this executable and of the libraries it loads; it is off under
// the address sanitizer.
#include "AudioDeviceTestSupport.h"

#include "AudioFileTestSupport.h"
#include "MIDIDeviceModule.h"
#include "MIDIDeviceModuleFactory.h"
#include "PortMidiStandin.h"
#include "RealtimeProbe.h"
#include "SmfWriter.h"
#include "StereoFileOutputModule.h"
#include "wave_writer.h"

#include <sys/stat.h>

#include <fstream>

namespace audiotest {
namespace {


// Counts, on the thread that renders, what happens between the end of one
// of its blocks and the start of the next: everything the rendering thread
// does but the instrument itself. Its output is level on both channels.
class ProbeInstrument : public velkor::Module {
public:
    explicit ProbeInstrument(float level = 0.125f) : Module(0, 2), m_level(level) {}
    void processEvents(std::vector<velkor::MIDIEvent16>*, void*, float** out, uint32_t frames, int32_t) override {
        const rtprobe::Counts counts = rtprobe::disarm();
        // Every stretch from the end of the first block on: nothing is
        // left to warm up.
        if (blocks.load() >= 1) {
            allocations.fetch_add(counts.allocations);
            locks.fetch_add(counts.blockingLocks);
            files.fetch_add(counts.fileCalls);
            measured.fetch_add(1);
        }
        for (uint32_t i = 0; i < frames; ++i) out[0][i] = out[1][i] = m_level;
        blocks.fetch_add(1);
        rtprobe::arm();
    }
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> measured{0};
    std::atomic<size_t> allocations{0};
    std::atomic<size_t> locks{0};
    std::atomic<size_t> files{0};

private:
    const float m_level;
};

// One callback on this thread as PortAudio makes it; the probe's counts of
// it are added to totals.
void countedCallback(AudioDevice* device, DeviceOutputs& out, rtprobe::Counts& totals) {
    rtprobe::arm();
    const int result = device->audioCallback(nullptr, out.pointers.data(), kBlock);
    const rtprobe::Counts counts = rtprobe::disarm();
    EXPECT_EQ(result, paContinue);
    totals.allocations += counts.allocations;
    totals.blockingLocks += counts.blockingLocks;
}

TEST(RealtimeBlocks, TheCallbackBlockNeitherAllocatesNorWaits) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new velkor::Module;
            Backend backend(servers, 48000, kBlock, instrument);
            AudioDevice* device = backend.useDevice(kNull);
            ASSERT_NE(device, nullptr);
            DeviceOutputs out(backend, kNull);
            // The first callback confirms the start (one post of the
            // start semaphore) and warms up.
            for (int i = 0; i < 3; ++i) device->audioCallback(nullptr, out.pointers.data(), kBlock);
            rtprobe::Counts totals;
            for (int i = 0; i < 500; ++i) countedCallback(device, out, totals);
            EXPECT_EQ(totals.allocations, 0u);
            EXPECT_EQ(totals.blockingLocks, 0u);
            EXPECT_EQ(backend.position(), 503 * kBlock);
            for (const auto& c : out.channels) EXPECT_EQ(c, std::vector<float>(kBlock, 0.0f));
        },
        false);
}

// Counts the events it is handed by channel: the tests send MIDI input on
// channel 1 and play files on channel 0.
class CountingInstrument : public velkor::Module {
public:
    CountingInstrument() : Module(0, 2) {}
    void processEvents(std::vector<velkor::MIDIEvent16>* events, void*, float** out, uint32_t frames,
                       int32_t) override {
        for (const velkor::MIDIEvent16& e : *events)
            if ((e.status & 0xF0) == 0x90) ++notesOn[e.status & 0x0F];
        for (uint32_t i = 0; i < frames; ++i) out[0][i] = out[1][i] = 0.125f;
        blocks.fetch_add(1);
    }
    std::atomic<uint64_t> blocks{0};
    uint64_t notesOn[16] = {};
};

// A note on channel 0 every eighth for 64 bars at 120 beats a minute.
std::string eighthNotesFile() {
    smf::Track track;
    track.tempo(0, 500000).timeSignature(0, 4, 2);
    for (int step = 0; step < 64 * 8; ++step) track.on(0, 0, 48 + step % 24, 100).off(240, 0, 48 + step % 24, 0);
    track.endOfTrack(0);
    return smf::file(0, 480, {track});
}

off_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Every callback of a stream, its first included, with a MIDI input
// receiving notes, a recording running and a MIDI file playing (in a test's
// child).
void renderEveryCallbackWithInputRecordingAndFile(const AudioServers& servers) {
    servers.enter();
    pmStandinReset();
    const int keysId = pmStandinAddDevice("Keys", 1);
    ASSERT_GE(keysId, 0);
    auto* instrument = new CountingInstrument;
    Backend backend(servers, 48000, kBlock, instrument);
    GraphManager* graph = backend.graph;

    // As the engine manager enables a MIDI input.
    velkor::MIDIDeviceModule* keys = velkor::MIDIDeviceFactory::instance()->createById(&backend.instance, keysId);
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->init(&backend.instance, backend.instance.getDSPInfo()));
    keys->acquire();
    graph->addMIDIDevice(keysId, keys, 1);
    graph->startModules();

    const std::string song = servers.folder("song.mid");
    std::ofstream(song, std::ios::binary) << eighthNotesFile();
    ASSERT_TRUE(graph->loadMIDIFile(song));
    ASSERT_TRUE(graph->playMIDIFile());
    const std::string take = servers.folder("take.wav");
    ASSERT_TRUE(graph->setRecordingFile(take, 0, 0, 32));
    ASSERT_TRUE(graph->startRecording());

    AudioDevice* device = backend.useDevice(kNull);
    ASSERT_NE(device, nullptr);
    DeviceOutputs out(backend, kNull);

    constexpr int kBlocks = 400;
    constexpr int kNotesPerBlock = 8;
    rtprobe::Counts totals;
    for (int block = 0; block < kBlocks; ++block) {
        for (int i = 0; i < kNotesPerBlock; ++i) ASSERT_EQ(pmStandinPushShort(keysId, 0x91, 40 + i, 100), 1);
        countedCallback(device, out, totals);
    }
    EXPECT_EQ(totals.allocations, 0u);
    EXPECT_EQ(totals.blockingLocks, 0u);

    EXPECT_EQ(instrument->blocks.load(), static_cast<uint64_t>(kBlocks));
    EXPECT_EQ(instrument->notesOn[1], static_cast<uint64_t>(kBlocks * kNotesPerBlock));
    // 400 blocks of 512 frames span 8.53 beats: the eighths from beat 0 to 8.5.
    EXPECT_EQ(instrument->notesOn[0], 18u);
    EXPECT_EQ(count(backend.lines(), info(std::string(kNull) + " in its first callback")), 1u);

    ASSERT_TRUE(graph->stopRecording());
    EXPECT_EQ(graph->recorder()->framesRecorded(), static_cast<uint64_t>(kBlocks * kBlock));
    // Every recorded frame reaches the file: two floats each.
    EXPECT_TRUE(eventually([&] { return fileSize(take) >= 8 * kBlocks * kBlock; }));
}

TEST(RealtimeBlocks, EveryCallbackWithInputRecordingAndFileNeitherAllocatesNorWaits) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    AudioServers servers;
    EXPECT_IN_CHILD([&] { renderEveryCallbackWithInputRecordingAndFile(servers); }, false);
}

TEST(RealtimeBlocks, TheOfflineLoopNeitherAllocatesNorWaits) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new ProbeInstrument;
            Backend backend(servers, 48000, kBlock, instrument);
            backend.instance.setOffline(true);
            backend.manager->setOffline(&backend.instance, true);
            ASSERT_TRUE(backend.play());
            EXPECT_TRUE(eventually([&] { return instrument->measured.load() >= 2000; }));
            ASSERT_TRUE(backend.stop());
            EXPECT_EQ(instrument->allocations.load(), 0u);
            EXPECT_EQ(instrument->locks.load(), 0u);
        },
        false);
}

// A quarter note on channel 0 for each of the first two beats.
std::string twoBeatFile() {
    smf::Track track;
    track.tempo(0, 500000).on(0, 0, 60, 100).off(480, 0, 60, 0).on(0, 0, 64, 100).off(480, 0, 64, 0).endOfTrack(0);
    return smf::file(0, 480, {track});
}

// Offline takes that the render thread ends while it renders: one quiet
// second after the song's end, or after a stop of the song, and at the size
// limit. The thread hands the file's close to the streamer: from the end of
// one block's instrument call to the start of the next, across the take's
// end, it neither allocates, nor waits for a lock, nor touches a file; the
// streamer finalizes the file, complete once the recording reads as ended.
TEST(RealtimeBlocks, TheOfflineLoopEndsATakeWithoutAFileOrALock) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    enum class End { SongEnd, SongStopped, SizeLimit };
    struct Case {
        const char* what;
        End end;
    };
    const Case cases[] = {{"the song ends", End::SongEnd},
                          {"the song is stopped", End::SongStopped},
                          {"the size limit", End::SizeLimit}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AudioServers servers;
        EXPECT_IN_CHILD(
            [&] {
                servers.enter();
                // The probe sees the writer's file calls.
                rtprobe::arm();
                { velkor::WaveFileWriter control(servers.folder("control.wav").c_str()); }
                EXPECT_GT(rtprobe::disarm().fileCalls, 0u);
                // Below the quiet threshold: the take ends a second after the song.
                auto* instrument = new ProbeInstrument(0.05f);
                Backend backend(servers, kRate, kBlock, instrument);
                GraphManager* graph = backend.graph;
                // The engine manager's offline switch.
                backend.instance.setOffline(true);
                graph->setDSPInfo(backend.instance.getDSPInfo());
                backend.manager->setOffline(&backend.instance, true);

                const std::string song = servers.folder("song.mid");
                std::ofstream(song, std::ios::binary) << (c.end == End::SongEnd ? twoBeatFile() : eighthNotesFile());
                ASSERT_TRUE(graph->loadMIDIFile(song));
                ASSERT_TRUE(graph->playMIDIFile());
                // 300 blocks and a part of one.
                constexpr uint64_t kLimitFrames = 300 * kBlock + 100;
                if (c.end == End::SizeLimit) graph->recorder()->setMaxFileLength(44 + 8 * kLimitFrames);
                const std::string take = servers.folder("take.wav");
                ASSERT_TRUE(graph->setRecordingFile(take, 0, 0, 32));
                ASSERT_TRUE(graph->startRecording());
                ASSERT_TRUE(backend.play());
                if (c.end == End::SongStopped) {
                    ASSERT_TRUE(eventually([&] { return graph->recorder()->framesRecorded() >= 200 * kBlock; }));
                    ASSERT_TRUE(graph->stopMIDIFile());
                }
                ASSERT_TRUE(eventually([&] { return !graph->isRecording(); }, 60000)) << "the take never ended";
                // The stretch in which the take ended is counted at the next block.
                const uint64_t measured = instrument->measured.load();
                EXPECT_TRUE(eventually([&] { return instrument->measured.load() >= measured + 2; }));
                ASSERT_TRUE(backend.stop());
                EXPECT_EQ(instrument->allocations.load(), 0u);
                EXPECT_EQ(instrument->locks.load(), 0u);
                EXPECT_EQ(instrument->files.load(), 0u);

                const uint64_t frames = graph->recorder()->framesRecorded();
                if (c.end == End::SizeLimit) {
                    EXPECT_EQ(frames, kLimitFrames);
                } else {
                    // Past the song, and a quiet second, whose last block is not written.
                    EXPECT_GE(frames, static_cast<uint64_t>((kRate / kBlock - 1) * kBlock));
                }
                std::vector<float> samples;
                ASSERT_TRUE(audiofiletest::readFloatWave(take, kRate, 2, &samples));
                EXPECT_EQ(samples.size(), 2 * frames);
                EXPECT_EQ(count(backend.lines(), info("Streamer::doCloseFile:" + take)), 1u);
            },
            false);
    }
}

// The same probe on PortAudio's own callback thread over the JACK dummy:
// from the end of one block's instrument call to the start of the next, so
// it also covers the host's code between two callbacks.
TEST(RealtimeBlocks, TheJackCallbackThreadNeitherAllocatesNorWaits) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new ProbeInstrument;
            Backend backend(servers, 48000, kBlock, instrument);
            ASSERT_NE(backend.useDevice(kJackSystem), nullptr);
            ASSERT_TRUE(backend.play());
            EXPECT_TRUE(eventually([&] { return instrument->measured.load() >= 50; }));
            ASSERT_TRUE(backend.stop());
            EXPECT_EQ(instrument->allocations.load(), 0u);
            EXPECT_EQ(instrument->locks.load(), 0u);
        },
        false);
}

} // namespace
} // namespace audiotest
