// The recorder against real WAV files: offline direct writes, real-time
// streaming through the streamer thread, the quiet-second end, the size
// limit, shutdown during a recording and files that cannot be created.
#include "FakeTool.h"
#include "RealtimeProbe.h"
#include "RecorderTestSupport.h"
#include "TestSupport.h"
#include "Threads.h"

#include <sys/mount.h>

using namespace audiofiletest;
using namespace stereotest;

namespace {

class Recorder : public ::testing::Test {
protected:
    void TearDown() override { endStreamer(); }
    TempDir dir;
};

// A real-time take of blocks at path, with the streamer then held in a
// gate's write: a close queued meanwhile waits behind it until release(),
// at the latest when this ends (a failed check never leaves it held).
class HeldStreamer {
public:
    HeldStreamer(Rig& rig, const std::string& path, uint32_t blocks, const std::string& gatePath) {
        EXPECT_TRUE(rig.recorder->setFile(path, 0, 0, 32));
        EXPECT_TRUE(rig.recorder->startRecording());
        rig.feed(0, blocks);
        m_gate = holdStreamer(gatePath);
    }
    ~HeldStreamer() { release(); }
    HeldStreamer(const HeldStreamer&) = delete;
    HeldStreamer& operator=(const HeldStreamer&) = delete;
    void release() {
        if (!m_gate) return;
        m_gate->release.set_value();
        velkor::Streamer::instance()->closeFile(m_gate, false);
        m_gate = nullptr;
    }

private:
    GateFile* m_gate = nullptr;
};

bool hasArgument(const testsupport::FakeTool::Run& run, const std::string& argument) {
    return std::find(run.args.begin(), run.args.end(), argument) != run.args.end();
}

// What the box and the error line say of a take whose file was removed.
std::string removedTakeText(const std::string& take) {
    return "The recording stopped: the file could not be written (the file was removed): " + take;
}

TEST_F(Recorder, RefusesCallsOutOfOrder) {
    const std::string path = dir / "order.wav";
    Rig rig(48000, 512, false);
    velkor::StereoFileOutputModule& rec = *rig.recorder;
    EXPECT_FALSE(rec.startRecording()) << "no file";
    EXPECT_FALSE(rec.stopRecording());
    ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
    EXPECT_FALSE(rec.setFile(dir / "second.wav", 0, 0, 32)) << "a file is set";
    EXPECT_FALSE(rec.stopRecording()) << "not recording";
    EXPECT_TRUE(rec.hasFile()) << "stop without start leaves the file set";
    ASSERT_TRUE(rec.startRecording());
    EXPECT_TRUE(rec.isRecording());
    EXPECT_FALSE(rec.startRecording());
    EXPECT_FALSE(rec.setFile(dir / "third.wav", 0, 0, 32)) << "recording";
    rig.feed(0, 3);
    EXPECT_EQ(rec.framesRecorded(), 3u * 512);
    EXPECT_TRUE(rec.stopRecording());
    EXPECT_FALSE(rec.isRecording());
    EXPECT_FALSE(rec.hasFile());
    EXPECT_FALSE(rec.stopRecording());
    endStreamer();
    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
    EXPECT_TRUE(holdsSignal(samples, 3u * 1024));
}

TEST_F(Recorder, QuietLimitIsBlocksPerSecond) {
    struct Case {
        uint32_t rate, block;
        int32_t limit;
    };
    for (const Case& c : {Case{48000, 512, 93}, Case{44100, 512, 86}, Case{96000, 64, 1500}}) {
        velkor::DSPInfo first(c.rate, c.block), other(44100, 4096);
        velkor::StereoFileOutputModule rec;
        rec.init(nullptr, &first);
        EXPECT_EQ(rec.quietLimit(), c.limit);
        rec.setDSPInfo(&other);
        EXPECT_EQ(rec.quietLimit(), 10);
        rec.setDSPInfo(&first);
        EXPECT_EQ(rec.quietLimit(), c.limit);
    }
}

TEST_F(Recorder, OfflineWritesClippedSamplesAndClosesAtOnce) {
    const std::string path = dir / "offline.wav";
    Rig rig(44100, 256, true);
    velkor::StereoFileOutputModule& rec = *rig.recorder;
    ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
    ASSERT_TRUE(rec.startRecording());
    rig.feed(0, 20);
    SignalBlock loud(256, 2.5f, -7.0f);
    loud.left[3] = 0.25f;
    rec.processAudio(loud.get(), nullptr, 256, false);
    ASSERT_TRUE(rec.stopRecording());
    // Closed on this thread: complete before the streamer has done anything.
    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, 44100, 2, &samples));
    ASSERT_EQ(samples.size(), 21u * 512);
    std::vector<float> head(samples.begin(), samples.begin() + 20 * 512);
    EXPECT_TRUE(holdsSignal(head, 20u * 512));
    for (size_t i = 0; i < 256; ++i) {
        EXPECT_EQ(samples[20 * 512 + 2 * i], i == 3 ? 0.25f : 1.0f);
        EXPECT_EQ(samples[20 * 512 + 2 * i + 1], -1.0f);
    }
}

// Offline no streaming buffers are prepared: the samples are gathered
// into writes of 256 KiB that the streamer thread makes, each followed by a
// header that describes them, and the rendering thread never writes the
// file (held in another file's write, the streamer leaves it as it is).
// Switched to real time (audio stopped), the file gets its buffers and goes
// on in order after what was gathered.
TEST_F(Recorder, OfflineGathersItsWritesForTheStreamerUnderACurrentHeader) {
    const std::string path = dir / "gathered.wav";
    velkor::IORequest::clearPools();
    Rig rig(48000, 512, true);
    velkor::StereoFileOutputModule& rec = *rig.recorder;
    ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
    EXPECT_EQ(velkor::IORequest::pooledWriteRequests(), 0u) << "streaming buffers prepared offline";
    ASSERT_TRUE(rec.startRecording());

    GateFile* gate = holdStreamer(dir / "gate.wav");
    // 256 KiB a write: 64 blocks of 512 stereo frames.
    const rtprobe::Counts counts = rig.feedCounted(0, 100);
    EXPECT_EQ(fileSize(path), 44u) << "the rendering thread wrote the file";
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    gate->release.set_value();
    velkor::Streamer::instance()->closeFile(gate, false);
    // The streamer writes the samples, then the header.
    EXPECT_TRUE(eventually([&] {
        const std::string file = readFile(path);
        return file.size() == 44u + 64 * 4096 && le32(file, 40) == 64u * 4096;
    })) << fileSize(path);
    const std::string file = readFile(path);
    ASSERT_EQ(file.size(), 44u + 64 * 4096);
    EXPECT_EQ(le32(file, 4), file.size() - 8) << "RIFF size";
    EXPECT_EQ(le32(file, 40), 64u * 4096) << "data size";
    std::vector<float> written;
    ASSERT_TRUE(readFloatWave(path, 48000, 2, &written)) << "readable while it records";
    EXPECT_TRUE(holdsSignal(written, 64u * 1024));

    rig.info.setOffline(false);
    rec.setDSPInfo(&rig.info);
    EXPECT_GE(velkor::IORequest::pooledWriteRequests(), velkor::StreamedAudioFileWrite::kPreparedRequests);
    EXPECT_TRUE(eventually([&] { return fileSize(path) == 44u + 100 * 4096; }))
        << "what was gathered, queued at the change";
    rig.feed(100 * 512, 10);
    ASSERT_TRUE(rec.stopRecording());
    endStreamer();
    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
    EXPECT_TRUE(holdsSignal(samples, 110u * 1024));
}

// A recording carried across changes of mode (audio stopped, the settings
// switched as the engine manager does): what was streamed in real time, a
// part of a buffer among it, reaches the file before what follows offline,
// and what was gathered offline before what follows in real time. One
// thread writes the file, so its samples are the ones rendered, in order.
TEST_F(Recorder, ChangingModeWhileRecordingKeepsTheSamplesInOrder) {
    const std::string path = dir / "switched.wav";
    Rig rig(48000, 512, false);
    velkor::StereoFileOutputModule& rec = *rig.recorder;
    ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
    ASSERT_TRUE(rec.startRecording());
    // Real-time blocks, never ahead of the streamer's prepared buffers.
    const auto live = [&](uint64_t firstBlock, uint32_t blocks) {
        for (uint32_t b = 0; b < blocks; ++b) {
            rig.feed((firstBlock + b) * 512, 1);
            while (velkor::IORequest::pooledWriteRequests() == 0) std::this_thread::yield();
        }
    };
    const auto mode = [&](bool offline) {
        rig.info.setOffline(offline);
        rec.setDSPInfo(&rig.info);
    };
    // A 2-second buffer holds 187 blocks: one full buffer goes out, 113
    // blocks wait in the next one at the change.
    live(0, 300);
    mode(true);
    // Three gathered writes and a part of one.
    rig.feed(300 * 512, 200);
    mode(false);
    live(500, 50);
    mode(true);
    rig.feed(550 * 512, 10);
    EXPECT_EQ(rec.framesRecorded(), 560u * 512);
    ASSERT_TRUE(rec.stopRecording());
    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples)) << "finalized when the offline stop returns";
    EXPECT_TRUE(holdsSignal(samples, 560u * 1024));
}

// Offline on a disk that fills up: the streamer's failed write ends the
// recording at a later block, and the file keeps what reached the disk, in
// order and in whole frames.
TEST_F(Recorder, OfflineRecordingOnAFullDiskStops) {
    EXPECT_IN_CHILD([&] {
        const std::string small = dir / "small";
        std::filesystem::create_directories(small);
        // Room for three of the four gathered writes.
        ASSERT_EQ(mount("none", small.c_str(), "tmpfs", 0, "size=1m"), 0);
        const std::string path = small + "/full.wav";
        Rig rig(48000, 512, true);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
        ASSERT_TRUE(rec.startRecording());
        uint64_t blocks = 0;
        for (; rec.hasFile() && blocks < 20000; ++blocks) rig.feed(blocks * 512, 1);
        EXPECT_FALSE(rec.hasFile()) << "still recording on a full disk";
        // The file is complete once the recording reads as ended.
        EXPECT_TRUE(eventually([&] { return !rec.isRecording(); }));
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
        EXPECT_GE(samples.size(), 3u * 64 * 1024);
        EXPECT_LT(samples.size(), blocks * 1024);
        EXPECT_EQ(samples.size() % 2, 0u);
        EXPECT_TRUE(holdsSignal(samples, samples.size()));
        endStreamer();
        umount(small.c_str());
    });
}

TEST_F(Recorder, OfflineEndsAfterOneQuietSecondFollowingTheFileEnd) {
    const std::string path = dir / "quiet.wav";
    // 120 blocks of 400 frames per second.
    Rig rig(48000, 400, true);
    velkor::StereoFileOutputModule& rec = *rig.recorder;
    ASSERT_EQ(rec.quietLimit(), 120);
    // 256 of 400 samples at 0.125: an RMS of exactly 0.1.
    SignalBlock atThreshold(400, 0.0f, 0.0f);
    for (size_t i = 0; i < 256; ++i) atThreshold.left[i] = atThreshold.right[i] = 0.125f;
    SignalBlock justAbove(400, 0.0f, 0.0f);
    justAbove.left = atThreshold.left;
    justAbove.right.assign(400, 0.1001f);

    ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
    ASSERT_TRUE(rec.startRecording());
    for (int b = 0; b < 200; ++b) rec.processAudio(atThreshold.get(), nullptr, 400, false);
    EXPECT_TRUE(rec.isRecording()) << "quiet blocks count only after the file end";
    rec.setFileEnded(true);
    EXPECT_TRUE(rec.isFileEnded());
    for (int b = 0; b < 50; ++b) rec.processAudio(atThreshold.get(), nullptr, 400, false);
    EXPECT_EQ(rec.quietBlocks(), 50);
    rec.processAudio(justAbove.get(), nullptr, 400, false);
    EXPECT_EQ(rec.quietBlocks(), 0) << "one channel above the threshold";
    for (int b = 0; b < 119; ++b) rec.processAudio(atThreshold.get(), nullptr, 400, false);
    EXPECT_TRUE(rec.isRecording());
    rec.processAudio(atThreshold.get(), nullptr, 400, false);
    EXPECT_FALSE(rec.hasFile());
    EXPECT_FALSE(rec.isFileEnded());
    EXPECT_EQ(rec.quietBlocks(), 0);
    // The last quiet block is not written; the file is complete once the
    // recording reads as ended.
    EXPECT_TRUE(eventually([&] { return !rec.isRecording(); }));
    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
    EXPECT_EQ(samples.size(), (200u + 50 + 1 + 119) * 800);
    EXPECT_EQ(samples[(200 + 50) * 800 + 1], 0.1001f);
}

TEST_F(Recorder, RealTimeIgnoresTheFileEnd) {
    Rig rig(48000, 512, false);
    velkor::StereoFileOutputModule& rec = *rig.recorder;
    ASSERT_TRUE(rec.setFile(dir / "live.wav", 0, 0, 32));
    ASSERT_TRUE(rec.startRecording());
    rec.setFileEnded(true);
    SignalBlock silent(512, 0.0f, 0.0f);
    for (int b = 0; b < 200; ++b) {
        rec.processAudio(silent.get(), nullptr, 512, false);
        while (velkor::IORequest::pooledWriteRequests() == 0) std::this_thread::yield();
    }
    EXPECT_TRUE(rec.isRecording());
    EXPECT_EQ(rec.framesRecorded(), 200u * 512);
    EXPECT_TRUE(rec.stopRecording());
}

// The 44 header bytes of a finalized stereo float file.
std::string floatHeader(uint32_t rate, uint32_t dataBytes) {
    std::string h;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    h += "RIFF";
    put(36 + dataBytes, 4);
    h += "WAVEfmt ";
    put(16, 4);
    put(3, 2);
    put(2, 2);
    put(rate, 4);
    put(rate * 8, 4);
    put(8, 2);
    put(32, 2);
    h += "data";
    put(dataBytes, 4);
    return h;
}

TEST_F(Recorder, RealTimeStreamsThroughTheStreamerThreadByteExact) {
    const std::string path = dir / "stream.wav";
    Rig rig(48000, 512, false);
    velkor::StereoFileOutputModule& rec = *rig.recorder;
    ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
    ASSERT_TRUE(rec.startRecording());
    // 3.4 seconds: more than one full buffer goes out while recording.
    constexpr uint32_t kBlocks = 320;
    const rtprobe::Counts counts = rig.feedCounted(0, kBlocks, [] {
        while (velkor::IORequest::pooledWriteRequests() == 0) std::this_thread::yield();
    });
    EXPECT_EQ(counts.allocations, 0u);
    EXPECT_EQ(counts.blockingLocks, 0u);
    EXPECT_TRUE(rec.stopRecording());
    endStreamer();

    const uint32_t dataBytes = kBlocks * 512 * 8;
    const std::string bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 44u + dataBytes);
    EXPECT_EQ(bytes.substr(0, 44), floatHeader(48000, dataBytes));
    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
    EXPECT_TRUE(holdsSignal(samples, kBlocks * 1024u));
}

TEST_F(Recorder, DeletingARecordingRecorderFinalizesItsFile) {
    for (bool offline : {false, true}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        const std::string path = dir / (offline ? "shutdown_offline.wav" : "shutdown_live.wav");
        Rig rig(48000, 512, offline);
        ASSERT_TRUE(rig.recorder->setFile(path, 0, 0, 32));
        ASSERT_TRUE(rig.recorder->startRecording());
        // 2.5 s: the last buffer is a partial one still on the rendering side.
        for (uint32_t b = 0; b < 235; ++b) {
            rig.feed(static_cast<uint64_t>(b) * 512, 1);
            while (velkor::IORequest::pooledWriteRequests() == 0) std::this_thread::yield();
        }
        rig.recorder.reset();
        // Complete as soon as the recorder is gone.
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
        EXPECT_TRUE(holdsSignal(samples, 235u * 1024));
    }
}

TEST_F(Recorder, StopsCleanlyBeforeTheWaveSizeLimit) {
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        const std::string path = dir / (offline ? "limit_offline.wav" : "limit_live.wav");
        const std::string logPath = dir / (offline ? "limit_offline.log" : "limit_live.log");
        // Room for ten blocks and 12.5 frames.
        constexpr uint64_t kLimit = 44 + 10 * 512 * 8 + 100;
        {
            velkor::ConsoleLogger logger;
            ASSERT_TRUE(logger.open(logPath));
            Rig rig(48000, 512, offline);
            velkor::StereoFileOutputModule& rec = *rig.recorder;
            rec.setMaxFileLength(kLimit);
            ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
            ASSERT_TRUE(rec.startRecording());
            const rtprobe::Counts counts = rig.feedCounted(0, 12);
            EXPECT_EQ(counts.allocations, 0u) << "the stop on the rendering thread";
            EXPECT_EQ(counts.blockingLocks, 0u);
            EXPECT_EQ(counts.fileCalls, 0u);
            EXPECT_EQ(rec.framesRecorded(), 10u * 512 + 12);
            // The rendering thread queued the close to the streamer, with
            // nothing left to the GTK thread; the recording reads as one
            // until the streamer has closed the file.
            EXPECT_FALSE(rec.hasFile());
            EXPECT_FALSE(rec.closeEndedRecording());
            EXPECT_TRUE(eventually([&] { return !rec.isRecording(); }));
            endStreamer();
            velkor::flushPendingLogLines();
        }
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
        EXPECT_TRUE(holdsSignal(samples, (10u * 512 + 12) * 2));
        const std::vector<std::string> errors = logMessages(logPath, 'E');
        ASSERT_EQ(errors.size(), 1u) << "only the recorder's line, the writer never refused";
        EXPECT_NE(errors[0].find("StereoFileOutputModule::processAudio the recording reached the WAV size limit"),
                  std::string::npos)
            << errors[0];
    }
}

// In real time a write the streamer found failed (the file removed) ends
// the take on the rendering thread's next block, which queues the close
// without allocating, waiting or touching a file; the failure is told once.
TEST_F(Recorder, RealTimeTakeAFailedWriteEndsStaysOffTheFileOnTheRenderingThread) {
    const std::string path = dir / "removed.wav";
    EXPECT_IN_CHILD([&] {
        testsupport::FakeTool zenity;
        ASSERT_TRUE(zenity.installAs("zenity"));
        Rig rig(48000, 512, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
        ASSERT_TRUE(rec.startRecording());
        ASSERT_EQ(::unlink(path.c_str()), 0);
        // The 188th block queues the first buffer; its write finds the file
        // removed, and a later block ends the take.
        rtprobe::Counts totals;
        uint64_t blocks = 0;
        ASSERT_TRUE(eventually([&] {
            const rtprobe::Counts counts = rig.feedCounted(blocks++ * 512, 1);
            totals.allocations += counts.allocations;
            totals.blockingLocks += counts.blockingLocks;
            totals.fileCalls += counts.fileCalls;
            return !rec.hasFile();
        }, std::chrono::seconds(60)));
        EXPECT_GT(blocks, 188u);
        EXPECT_EQ(totals.allocations, 0u);
        EXPECT_EQ(totals.blockingLocks, 0u);
        EXPECT_EQ(totals.fileCalls, 0u);
        EXPECT_TRUE(eventually([&] { return !rec.isRecording(); }));
        EXPECT_TRUE(rec.reportFailure());
        EXPECT_FALSE(rec.reportFailure()) << "told twice";
        ASSERT_TRUE(zenity.waitForRuns(1));
        rig.recorder.reset();
        endStreamer();
        EXPECT_EQ(zenity.runs().size(), 1u);
    });
}

// In real time the streamer finalizes a recording ended by the size limit
// on its own: the file is complete without any call on the GTK side.
TEST_F(Recorder, RecordingEndedByTheSizeLimitIsFinalizedWithoutAStop) {
    Rig rig(48000, 512, false);
    velkor::StereoFileOutputModule& rec = *rig.recorder;
    rec.setMaxFileLength(44 + 512 * 8);
    const std::string path = dir / "limit_stop.wav";
    ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
    ASSERT_TRUE(rec.startRecording());
    rig.feed(0, 3);
    std::vector<float> samples;
    // The file reads back empty until the streamer has written it.
    ASSERT_TRUE(testsupport::eventually([&] { return readFloatWave(path, 48000, 2, &samples) && samples.size() == 1024; }));
    EXPECT_TRUE(holdsSignal(samples, 1024));
    // A recording until the streamer has closed the file.
    EXPECT_TRUE(eventually([&] { return !rec.isRecording(); }));
    EXPECT_FALSE(rec.hasFile());
    EXPECT_FALSE(rec.stopRecording()) << "nothing left to stop";
    ASSERT_TRUE(rec.setFile(dir / "next.wav", 0, 0, 32)) << "free for the next recording";
}

// A take the rendering thread ends reads as a recording until the streamer
// has closed its file: while the streamer is held in another file's write,
// no new file is taken and a stop waits; the stop returns once the file is
// complete, and then a new file is taken.
TEST_F(Recorder, ATakeEndedByTheRendererIsARecordingUntilItsFileIsClosed) {
    for (bool offline : {true, false}) {
        SCOPED_TRACE(offline ? "offline" : "real time");
        const std::string path = dir / (offline ? "held_offline.wav" : "held_live.wav");
        const std::string next = dir / (offline ? "next_offline.wav" : "next_live.wav");
        Rig rig(48000, 512, offline);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        rec.setMaxFileLength(44 + 10 * 512 * 8);
        ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
        ASSERT_TRUE(rec.startRecording());
        GateFile* gate = holdStreamer(dir / (offline ? "gate_offline.wav" : "gate_live.wav"));
        // Ten blocks fit; the eleventh ends the take at the size limit,
        // without waiting for the streamer.
        auto render = std::async(std::launch::async, [&] { rig.feed(0, 11); });
        const bool rendered = render.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!rendered) gate->release.set_value();
        ASSERT_TRUE(rendered) << "the rendering thread waited for the streamer";
        EXPECT_FALSE(rec.hasFile()) << "the file stayed with the recorder";
        EXPECT_TRUE(rec.isRecording());
        EXPECT_FALSE(rec.setFile(next, 0, 0, 32)) << "a new file while the last one is open";
        auto stop = std::async(std::launch::async, [&] { return rec.stopRecording(); });
        EXPECT_EQ(stop.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
            << "the stop did not wait for the close";
        gate->release.set_value();
        velkor::Streamer::instance()->closeFile(gate, false);
        EXPECT_FALSE(stop.get()) << "nothing left to stop";
        EXPECT_FALSE(rec.isRecording());
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples)) << "complete when the stop returns";
        EXPECT_TRUE(holdsSignal(samples, 10u * 1024));
        EXPECT_EQ(samples.size(), 10u * 1024);
        EXPECT_TRUE(rec.setFile(next, 0, 0, 32));
    }
}

// A real-time stop queues the close to the streamer. A new file that names
// a file still being closed (its path, or another name of it; the last
// take's or one before it) waits for that close, so the old take's last
// samples and header never land in the new take; another file (also one
// made where the old take was before it was moved away) is taken at once.
TEST_F(Recorder, ANewFileNamingOneStillBeingClosedWaitsForTheClose) {
    struct Case {
        const char* name;
        const char* next;
        bool takeBetween;
        bool movedAway;
        bool waits;
    };
    const Case cases[] = {
        {"the same path", "take.wav", false, false, true},
        {"another name of the file", "link.wav", false, false, true},
        {"the take before the last", "take.wav", true, false, true},
        {"another file", "other.wav", false, false, false},
        {"the old take moved away", "take.wav", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir here;
        const std::string path = here / "take.wav";
        const std::string next = here / c.next;
        Rig rig(48000, 512, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        HeldStreamer held(rig, path, 20, here / "gate.wav");
        ASSERT_EQ(::symlink(path.c_str(), (here / "link.wav").c_str()), 0);
        ASSERT_TRUE(rec.stopRecording());
        const std::string old = c.movedAway ? here / "moved.wav" : path;
        if (c.movedAway) ASSERT_EQ(::rename(path.c_str(), old.c_str()), 0);
        if (c.takeBetween) {
            ASSERT_TRUE(rec.setFile(here / "between.wav", 0, 0, 32));
            ASSERT_TRUE(rec.startRecording());
            rig.feed(0, 3);
            ASSERT_TRUE(rec.stopRecording());
        }
        auto set = std::async(std::launch::async, [&] { return rec.setFile(next, 0, 0, 32); });
        if (c.waits) {
            EXPECT_EQ(set.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
                << "the new file was taken while the old one was still being closed";
        } else {
            EXPECT_EQ(set.wait_for(std::chrono::seconds(60)), std::future_status::ready)
                << "another file waited for the close";
        }
        held.release();
        ASSERT_TRUE(set.get());
        ASSERT_TRUE(rec.startRecording());
        rig.feed(0, 5);
        ASSERT_TRUE(rec.stopRecording());
        endStreamer();
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(next, 48000, 2, &samples));
        EXPECT_TRUE(holdsSignal(samples, 5u * 1024)) << "the new take";
        if (!c.waits) {
            ASSERT_TRUE(readFloatWave(old, 48000, 2, &samples));
            EXPECT_TRUE(holdsSignal(samples, 20u * 1024)) << "the old take";
        }
        if (c.takeBetween) {
            ASSERT_TRUE(readFloatWave(here / "between.wav", 48000, 2, &samples));
            EXPECT_TRUE(holdsSignal(samples, 3u * 1024)) << "the take between";
        }
    }
}

// A file on another disk that has the inode number of the take still being
// closed (two fresh tmpfs number their files alike) is another file: it is
// taken at once.
TEST_F(Recorder, ANewFileOnAnotherDiskWithTheSameInodeNumberIsTakenAtOnce) {
    EXPECT_IN_CHILD([&] {
        const std::string disks[] = {dir / "a", dir / "b"};
        for (const std::string& disk : disks) {
            std::filesystem::create_directories(disk);
            ASSERT_EQ(mount("none", disk.c_str(), "tmpfs", 0, "size=8m"), 0);
        }
        const std::string path = disks[0] + "/take.wav";
        const std::string next = disks[1] + "/take.wav";
        testsupport::writeFile(next, "");
        Rig rig(48000, 512, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        HeldStreamer held(rig, path, 20, dir / "gate.wav");
        struct stat taken {}, other {};
        ASSERT_EQ(::stat(path.c_str(), &taken), 0);
        ASSERT_EQ(::stat(next.c_str(), &other), 0);
        ASSERT_EQ(taken.st_ino, other.st_ino) << "the disks number their files apart";
        ASSERT_TRUE(rec.stopRecording());
        auto set = std::async(std::launch::async, [&] { return rec.setFile(next, 0, 0, 32); });
        const bool takenAtOnce = set.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        held.release();
        EXPECT_TRUE(takenAtOnce) << "the new file waited for the other disk's close";
        EXPECT_TRUE(set.get());
        endStreamer();
        for (const std::string& disk : disks) umount(disk.c_str());
    });
}

// A close the streamer has not done within the bound a stalled disk gets:
// the new file naming that file is refused and told, and the old take is
// left whole.
TEST_F(Recorder, ANewFileNamingOneStalledInItsCloseIsRefused) {
    const std::string path = dir / "stalled.wav";
    EXPECT_IN_CHILD([&] {
        testsupport::FakeTool zenity;
        ASSERT_TRUE(zenity.installAs("zenity"));
        Rig rig(48000, 512, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        HeldStreamer held(rig, path, 20, dir / "gate.wav");
        ASSERT_TRUE(rec.stopRecording());
        EXPECT_FALSE(rec.setFile(path, 0, 0, 32));
        ASSERT_TRUE(zenity.waitForRuns(1));
        EXPECT_TRUE(hasArgument(zenity.runs()[0], "--text=The last recording's file is still being written: " + path));
        held.release();
        endStreamer();
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
        EXPECT_TRUE(holdsSignal(samples, 20u * 1024)) << "the old take";
        EXPECT_TRUE(rec.setFile(path, 0, 0, 32)) << "once closed";
        rig.recorder.reset();
        endStreamer();
    });
}

// Real-time stops queue their closes: a take whose last write fails is
// told once, also when another take was set, recorded and stopped while
// the streamer still closed it.
TEST_F(Recorder, AFailedCloseIsToldOnceWhenAnotherTakeFollowsItsStop) {
    const std::string first = dir / "first.wav";
    const std::string second = dir / "second.wav";
    EXPECT_IN_CHILD([&] {
        testsupport::FakeTool zenity;
        ASSERT_TRUE(zenity.installAs("zenity"));
        Rig rig(48000, 512, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        HeldStreamer held(rig, first, 10, dir / "gate.wav");
        // Its last write finds the file removed.
        ASSERT_EQ(::unlink(first.c_str()), 0);
        ASSERT_TRUE(rec.stopRecording());
        ASSERT_TRUE(rec.setFile(second, 0, 0, 32));
        ASSERT_TRUE(rec.startRecording());
        rig.feed(0, 10);
        ASSERT_TRUE(rec.stopRecording());
        held.release();
        endStreamer();
        EXPECT_TRUE(rec.reportFailure()) << "the first take's failure was never told";
        EXPECT_FALSE(rec.reportFailure()) << "told twice";
        ASSERT_TRUE(zenity.waitForRuns(1));
        rig.recorder.reset();
        const auto runs = zenity.runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_TRUE(hasArgument(runs[0], "--text=" + removedTakeText(first)));
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(second, 48000, 2, &samples));
        EXPECT_TRUE(holdsSignal(samples, 10u * 1024));
    });
}

// Two takes whose closes fail together, as a disk that fills up makes the
// closes it holds fail: each failure is told, and neither box is taken
// down by the other's.
TEST_F(Recorder, FailuresFoundTogetherAreAllShown) {
    const std::string takes[] = {dir / "first.wav", dir / "second.wav"};
    EXPECT_IN_CHILD([&] {
        testsupport::FakeTool zenity;
        zenity.setSleepSeconds(1);
        ASSERT_TRUE(zenity.installAs("zenity"));
        Rig rig(48000, 512, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        HeldStreamer held(rig, takes[0], 10, dir / "gate.wav");
        ASSERT_TRUE(rec.stopRecording());
        ASSERT_TRUE(rec.setFile(takes[1], 0, 0, 32));
        ASSERT_TRUE(rec.startRecording());
        rig.feed(0, 10);
        ASSERT_TRUE(rec.stopRecording());
        for (const std::string& take : takes) ASSERT_EQ(::unlink(take.c_str()), 0);
        held.release();
        endStreamer();
        EXPECT_TRUE(rec.reportFailure());
        EXPECT_FALSE(rec.reportFailure()) << "told twice";
        ASSERT_TRUE(zenity.waitForRuns(1));
        const auto runs = zenity.runs();
        for (const auto& run : runs)
            EXPECT_TRUE(zenity.waitForEvent("end " + std::to_string(run.pid))) << "a box was taken down";
        for (const std::string& take : takes) {
            const std::string text = removedTakeText(take);
            EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const testsupport::FakeTool::Run& run) {
                return std::any_of(run.args.begin(), run.args.end(), [&](const std::string& arg) {
                    return arg.rfind("--text=", 0) == 0 && arg.find(text) != std::string::npos;
                });
            })) << take;
        }
    });
}

// The error lines of the log at path that name the failure of the take at
// take.
size_t failureLines(const std::string& logPath, const std::string& take) {
    velkor::flushPendingLogLines();
    const std::vector<std::string> errors = logMessages(logPath, 'E');
    return static_cast<size_t>(std::count_if(errors.begin(), errors.end(), [&](const std::string& line) {
        return line.rfind("The recording stopped: the file could not be written (", 0) == 0 &&
               line.size() > take.size() && line.compare(line.size() - take.size(), take.size(), take) == 0;
    }));
}

// The program quits (the recorder goes) while the streamer still holds the
// close of a take: the quit waits for that close, and a failure it finds is
// told then, once, as any other (an error line and the box, here one that
// stays after the program); so is one found by the close of the take still
// running at the quit. A close that finds nothing tells nothing, and a
// failure told before the quit is not told again. A close still stalled
// when the quit stops waiting tells its failure itself once done.
TEST_F(Recorder, AFailureFoundByACloseAtQuitIsTold) {
    enum class Take { Stopped, EndedByRenderer, Running };
    struct Case {
        const char* what;
        Take take;
        bool removed;
        bool toldBefore;
        bool stalledPastTheQuit = false;
    };
    const Case cases[] = {
        {"a stop's close, the file removed", Take::Stopped, true, false},
        {"the close the rendering thread queued, the file removed", Take::EndedByRenderer, true, false},
        {"the take running at the quit, the file removed", Take::Running, true, false},
        {"a stop's close that finds nothing", Take::Stopped, false, false},
        {"a stop's close whose failure was told before the quit", Take::Stopped, true, true},
        {"a stop's close stalled past the quit, the file removed", Take::Stopped, true, false, true},
        {"the rendering thread's close stalled past the quit, the file removed", Take::EndedByRenderer, true, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir here;
        const std::string path = here / "take.wav";
        const std::string logPath = here / "quit.log";
        EXPECT_IN_CHILD([&] {
            testsupport::FakeTool zenity;
            ASSERT_TRUE(zenity.installAs("zenity"));
            velkor::ConsoleLogger logger;
            ASSERT_TRUE(logger.open(logPath));
            Rig rig(48000, 512, false);
            velkor::StereoFileOutputModule& rec = *rig.recorder;
            if (c.take == Take::EndedByRenderer) rec.setMaxFileLength(44 + 10 * 512 * 8);
            HeldStreamer held(rig, path, 0, here / "gate.wav");
            rig.feed(0, 10);
            if (c.removed) ASSERT_EQ(::unlink(path.c_str()), 0);
            if (c.take == Take::Stopped) ASSERT_TRUE(rec.stopRecording());
            if (c.take == Take::EndedByRenderer) rig.feed(10 * 512, 1);
            EXPECT_TRUE(rec.isRecording() || c.take == Take::Stopped);
            if (c.toldBefore) {
                held.release();
                ASSERT_TRUE(eventually([&] { return rec.reportFailure(); }));
            }
            auto quit = std::async(std::launch::async, [&] { rig.recorder.reset(); });
            if (!c.toldBefore) {
                EXPECT_EQ(quit.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
                    << "the quit did not wait for the close";
            }
            if (c.stalledPastTheQuit)
                EXPECT_EQ(quit.wait_for(std::chrono::seconds(120)), std::future_status::ready) << "the quit held on";
            held.release();
            ASSERT_EQ(quit.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            // The close left to the streamer is done by its end.
            if (c.stalledPastTheQuit) endStreamer();
            EXPECT_EQ(failureLines(logPath, path), c.removed ? 1u : 0u);
            if (c.removed) {
                ASSERT_TRUE(zenity.waitForRuns(1));
                const auto runs = zenity.runs();
                EXPECT_EQ(runs.size(), 1u);
                EXPECT_TRUE(hasArgument(runs.back(), "--title=File Recording"));
                EXPECT_TRUE(hasArgument(runs.back(), "--text=" + removedTakeText(path)));
            } else {
                std::vector<float> samples;
                EXPECT_TRUE(readFloatWave(path, 48000, 2, &samples)) << "complete when the quit returns";
                EXPECT_TRUE(holdsSignal(samples, 10u * 1024));
            }
            endStreamer();
        });
    }
}

// A close the streamer has not done within the bound a stalled disk gets
// does not hold the quit longer: the quit says so and ends; the take is
// left to the streamer.
TEST_F(Recorder, AQuitWaitsForAStalledCloseOnlySoLong) {
    const std::string path = dir / "stalled_at_quit.wav";
    const std::string logPath = dir / "stalled_at_quit.log";
    EXPECT_IN_CHILD([&] {
        velkor::ConsoleLogger logger;
        ASSERT_TRUE(logger.open(logPath));
        Rig rig(48000, 512, false);
        HeldStreamer held(rig, path, 10, dir / "gate.wav");
        ASSERT_TRUE(rig.recorder->stopRecording());
        auto quit = std::async(std::launch::async, [&] { rig.recorder.reset(); });
        const bool ended = quit.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        held.release();
        ASSERT_TRUE(ended) << "the quit waited for the stalled close";
        velkor::flushPendingLogLines();
        const std::vector<std::string> errors = logMessages(logPath, 'E');
        EXPECT_NE(std::find(errors.begin(), errors.end(),
                            "StereoFileOutputModule: the file is still being written at the end: " + path),
                  errors.end());
        endStreamer();
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
        EXPECT_TRUE(holdsSignal(samples, 10u * 1024)) << "the take";
    });
}

// A stop whose close finds the streamer's queue full closes the file on the
// stopping thread once the streamer lets go: a failure of the take is told
// once.
TEST_F(Recorder, AFailedCloseMadeAtOnceForAFullQueueIsToldOnce) {
    const std::string path = dir / "full_queue.wav";
    const std::string logPath = dir / "full_queue.log";
    EXPECT_IN_CHILD([&] {
        testsupport::FakeTool zenity;
        ASSERT_TRUE(zenity.installAs("zenity"));
        velkor::ConsoleLogger logger;
        ASSERT_TRUE(logger.open(logPath));
        Rig rig(48000, 512, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        HeldStreamer held(rig, path, 0, dir / "gate.wav");
        // The first buffer (188 blocks) waits behind the gate; its write
        // will find the file removed.
        rig.feed(0, 190);
        ASSERT_EQ(::unlink(path.c_str()), 0);
        velkor::StreamedAudioFileWrite* filler =
            velkor::StreamedAudioFileWrite::create(dir / "filler.wav", 0, 0, 48000, 32, 2);
        const float sample = 0.25f;
        size_t queued = 0;
        while (velkor::Streamer::addToRequestQueue(velkor::IORequest::createWriteRequest(filler, &sample, 1)))
            ++queued;
        ASSERT_GT(queued, 0u);
        auto stop = std::async(std::launch::async, [&] { return rec.stopRecording(); });
        ASSERT_TRUE(eventually(
            [&] {
                velkor::flushPendingLogLines();
                const std::vector<std::string> errors = logMessages(logPath, 'E');
                return std::find(errors.begin(), errors.end(),
                                 "Streamer::closeFile the queue stays full, closing now: " + path) != errors.end();
            },
            std::chrono::seconds(60)));
        held.release();
        ASSERT_EQ(stop.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_TRUE(stop.get());
        rec.reportFailure();
        EXPECT_FALSE(rec.isRecording());
        velkor::Streamer::instance()->closeFile(filler, false);
        rig.recorder.reset();
        endStreamer();
        EXPECT_EQ(failureLines(logPath, path), 1u);
        ASSERT_TRUE(zenity.waitForRuns(1));
        EXPECT_TRUE(hasArgument(zenity.runs().back(), "--text=" + removedTakeText(path)));
    });
}

TEST_F(Recorder, FileThatCannotBeCreatedShowsTheReason) {
    const std::string missing = dir / "no_such_folder/take.wav";
    const std::string good = dir / "format.wav";
    EXPECT_IN_CHILD([&] {
        testsupport::FakeTool zenity;
        ASSERT_TRUE(zenity.installAs("zenity"));
        Rig rig(48000, 512, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        EXPECT_FALSE(rec.setFile(good, 1, 0, 32));
        ASSERT_TRUE(zenity.waitForRuns(1));
        EXPECT_FALSE(rec.setFile(good, 0, 0, 24));
        ASSERT_TRUE(zenity.waitForRuns(2));
        EXPECT_FALSE(rec.setFile(missing, 0, 0, 32));
        ASSERT_TRUE(zenity.waitForRuns(3));
        EXPECT_FALSE(rec.hasFile());
        EXPECT_FALSE(rec.startRecording());
        const auto runs = zenity.runs();
        const std::string texts[] = {"--text=Only supporting 32bit FLOAT WAVES thanks!",
                                     "--text=Only supporting 32bit FLOAT WAVES thanks!",
                                     "--text=Can not open file for writing : " + missing};
        for (size_t i = 0; i < 3; ++i) {
            const auto& args = runs[i].args;
            EXPECT_NE(std::find(args.begin(), args.end(), "--info"), args.end());
            EXPECT_NE(std::find(args.begin(), args.end(), "--title=File Recording"), args.end());
            EXPECT_NE(std::find(args.begin(), args.end(), texts[i]), args.end()) << texts[i];
        }
        rig.recorder.reset();
        endStreamer();
    });
}

} // namespace
