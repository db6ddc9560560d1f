// The streamer thread with real files: buffers of 2 seconds reach the disk
// in order, closes finalize the WAV file, the log tells the life cycle, and
// die() leaves nothing queued behind.
#include "AudioFileTestSupport.h"
#include "SlowWake.h"
#include "Threads.h"

#include <atomic>
#include <future>
#include <memory>

#include <sched.h>
#include <unistd.h>

using namespace audiofiletest;
using velkor::AudioFileException;
using velkor::IORequest;
using velkor::StreamedAudioFileWrite;
using velkor::Streamer;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 2;
constexpr size_t kBlockSamples = 512 * kChannels;

// Writes blocks of the test signal; returns the samples written.
uint64_t record(StreamedAudioFileWrite* file, uint64_t first, size_t blocks, size_t blockSamples, bool direct) {
    for (size_t b = 0; b < blocks; ++b) {
        const std::vector<float> samples = block(first + b * blockSamples, blockSamples);
        EXPECT_TRUE(file->write(samples.data(), samples.size(), direct));
    }
    return first + blocks * blockSamples;
}

struct RefusedCase {
    const char* name;
    int sampleFormat;
    uint32_t bits;
    bool missingFolder;
    const char* message; // null: "Can not open file for writing : " + path
};

} // namespace

TEST(StreamedAudioFileWriteTest, RefusedFormatsAndPaths) {
    TempDir dir;
    const std::string logPath = dir / "refused.log";
    const RefusedCase cases[] = {
        {"16 bits", 0, 16, false, "Only supporting 32bit FLOAT WAVES thanks!"},
        {"another sample format", 1, 32, false, "Only supporting 32bit FLOAT WAVES thanks!"},
        {"folder that does not exist", 0, 32, true, nullptr},
    };
    velkor::ConsoleLogger logger;
    ASSERT_TRUE(logger.open(logPath));
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.missingFolder ? dir / "missing/take.wav" : dir / "take.wav";
        const std::string expected = c.message ? c.message : "Can not open file for writing : " + path;
        std::string thrown;
        try {
            delete StreamedAudioFileWrite::create(path, c.sampleFormat, 0, kRate, c.bits, kChannels);
        } catch (const AudioFileException& e) {
            thrown = e.what();
        }
        EXPECT_EQ(thrown, expected);
        EXPECT_FALSE(std::filesystem::exists(path)) << "no file is created";
    }
    const std::vector<std::string> errors = logMessages(logPath, 'E');
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Can not open file for writing : " + (dir / "missing/take.wav"));
}

// 48 kHz stereo in 512-frame blocks: the first buffer leaves holding 187
// blocks (the 188th does not fit), later ones in turn; the close queued
// after the last partial buffer runs after its write.
TEST(StreamerTest, RealTimeRecordingReachesTheDiskInOrder) {
    TempDir dir;
    const std::string path = dir / "take.wav";
    Streamer* streamer = Streamer::instance();
    ASSERT_NE(streamer, nullptr);
    StreamedAudioFileWrite* file = StreamedAudioFileWrite::create(path, 0, 0, kRate, 32, kChannels);
    EXPECT_EQ(file->bufferCapacity(), 192000u);

    uint64_t written = record(file, 0, 187, kBlockSamples, false);
    // The streamer takes its requests in order: once a file closed after
    // these blocks is finalized, a write of them would have reached the disk.
    const std::string marker = dir / "marker.wav";
    StreamedAudioFileWrite* markerFile = StreamedAudioFileWrite::create(marker, 0, 0, kRate, 32, kChannels);
    record(markerFile, 0, 1, kBlockSamples, false);
    streamer->closeFile(markerFile, false);
    std::vector<float> markerSamples;
    // A new file reads back empty until its samples are written.
    EXPECT_TRUE(eventually([&] {
        return readFloatWave(marker, kRate, kChannels, &markerSamples) && markerSamples.size() == kBlockSamples;
    }));
    EXPECT_EQ(fileSize(path), 44u) << "nothing leaves before the buffer is full";
    written = record(file, written, 1, kBlockSamples, false);
    EXPECT_TRUE(eventually([&] { return fileSize(path) == 44u + 191488u * 4; }))
        << "the first buffer holds 191488 samples; the file has " << fileSize(path);

    written = record(file, written, 500, kBlockSamples, false);
    streamer->closeFile(file, false);
    std::vector<float> samples;
    EXPECT_TRUE(eventually([&] { return readFloatWave(path, kRate, kChannels, &samples) && samples.size() == written; }));
    EXPECT_TRUE(holdsSignal(samples, written));
    endStreamer();
}

// The life cycle in the log, with a real logger on a file.
TEST(StreamerTest, LogLinesTellTheLifeCycleInOrder) {
    TempDir dir;
    const std::string logPath = dir / "streamer.log";
    const std::string path = dir / "take.wav";
    {
        velkor::ConsoleLogger logger;
        ASSERT_TRUE(logger.open(logPath));
        const std::vector<int> before = testsupport::threadIds();
        Streamer* streamer = Streamer::instance();
        std::vector<int> added = testsupport::threadIds();
        std::erase_if(added, [&](int id) { return std::find(before.begin(), before.end(), id) != before.end(); });
        ASSERT_EQ(added.size(), 1u) << "the streamer's thread";
        StreamedAudioFileWrite* file = StreamedAudioFileWrite::create(path, 0, 0, kRate, 32, kChannels);
        record(file, 0, 10, kBlockSamples, false);
        streamer->closeFile(file, false);
        std::vector<float> samples;
        ASSERT_TRUE(eventually(
            [&] { return readFloatWave(path, kRate, kChannels, &samples) && samples.size() == 10 * kBlockSamples; }));
        EXPECT_TRUE(holdsSignal(samples, 10 * kBlockSamples));
        // The streamer is idle again, waiting for a wake-up, before it is told to end.
        ASSERT_TRUE(eventually([&] { return testsupport::threadSleeps(added[0]); }));
        endStreamer();
        // The thread ends after die() returns: its last lines follow.
        ASSERT_TRUE(eventually([&] {
            const std::vector<std::string> lines = logMessages(logPath);
            return std::find(lines.begin(), lines.end(), "Streamer::~Streamer()") != lines.end();
        }));
    }
    std::vector<std::string> lines = logMessages(logPath);
    std::erase_if(lines, [](const std::string& line) { return line.rfind("Streamer", 0) != 0; });
    std::vector<std::string> expected = {
        "Streamer::Streamer()",
        "Streamer::entry() in",
        "Streamer::doCloseFile:" + path,
        "Streamer::die() in",
        "Streamer::Entry() intercepted die signal",
        "Streamer::Entry() out",
        "Streamer::onExit() in",
        "Streamer::onExit() out",
        "Streamer::~Streamer()",
    };
    // "die() out" follows "Entry() out"; the thread's last lines may come
    // before or after it.
    const auto out = std::find(lines.begin(), lines.end(), "Streamer::die() out");
    ASSERT_NE(out, lines.end());
    const auto entryOut = std::find(lines.begin(), lines.end(), "Streamer::Entry() out");
    EXPECT_LT(entryOut, out);
    lines.erase(out);
    EXPECT_EQ(lines, expected);
    EXPECT_TRUE(logMessages(logPath, 'E').empty());
}

// die() right after the last buffers and the close were queued: everything
// is written and the file finalized before the thread ends, whether or not
// the thread had seen the requests before the die flag.
TEST(StreamerTest, DieExecutesEverythingStillQueued) {
    TempDir dir;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const std::string path = dir / ("take" + std::to_string(round) + ".wav");
        // Mono: a 2-second buffer is 96000 samples; three full buffers and a partial one.
        StreamedAudioFileWrite* file = StreamedAudioFileWrite::create(path, 0, 0, kRate, 32, 1);
        Streamer* streamer = Streamer::instance();
        const uint64_t written = record(file, 0, 600, 512, false);
        streamer->closeFile(file, false);
        endStreamer();
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, kRate, 1, &samples));
        EXPECT_TRUE(holdsSignal(samples, written));
    }
}

TEST(StreamerTest, DieWithPendingRequestsRunsThemAllInOrder) {
    TempDir dir;
    const std::string gatePath = dir / "gate.wav";
    const std::string path = dir / "take.wav";
    auto* gate = new GateFile(gatePath);
    Streamer* streamer = Streamer::instance();
    IORequest* held = IORequest::createWriteRequest(gate, block(0, 4).data(), 4);
    ASSERT_TRUE(Streamer::addToRequestQueue(held));
    gate->entered.get_future().wait();

    // Behind the held write: writes of another file, its close, the gate's close.
    StreamedAudioFileWrite* file = StreamedAudioFileWrite::create(path, 0, 0, kRate, 32, 1);
    const uint64_t written = record(file, 0, 500, 512, false);
    streamer->closeFile(file, false);
    streamer->closeFile(gate, false);
    int32_t done = 0;
    std::atomic<int> dyingId{0};
    std::thread dying([&] {
        dyingId.store(static_cast<int>(gettid()));
        streamer->die(&done);
    });
    // A few wake-ups of the dying thread: die() has come to its wait (or ended).
    EXPECT_TRUE(testsupport::eventually([&] { return dyingId.load() != 0; }));
    const long wakeUps = testsupport::threadWakeUps(dyingId.load());
    EXPECT_TRUE(testsupport::eventually([&] {
        const long now = testsupport::threadWakeUps(dyingId.load());
        return now < 0 || now >= wakeUps + 5;
    }));
    EXPECT_EQ(std::atomic_ref<int32_t>(done).load(), 0) << "die() waits for the requests";
    gate->release.set_value();
    dying.join();
    Streamer::forget();
    EXPECT_EQ(done, 1);

    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, kRate, 1, &samples));
    EXPECT_TRUE(holdsSignal(samples, written));
    ASSERT_TRUE(readFloatWave(gatePath, kRate, 1, &samples));
    EXPECT_TRUE(holdsSignal(samples, 4));
}

// Offline mode: direct writes and an immediate close on the calling thread.
// A file that had buffers queued in real time before is closed only after
// they are written.
TEST(StreamerTest, ImmediateCloseWritesWhatIsQueuedFirst) {
    TempDir dir;
    Streamer* streamer = Streamer::instance();
    struct CloseCase {
        const char* name;
        bool direct;
    };
    for (const CloseCase c : {CloseCase{"offline", true}, CloseCase{"queued in real time", false}}) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".wav");
        StreamedAudioFileWrite* file = StreamedAudioFileWrite::create(path, 0, 0, kRate, 32, kChannels);
        const uint64_t written = record(file, 0, 700, kBlockSamples, c.direct);
        streamer->closeFile(file, true);
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, kRate, kChannels, &samples)) << "finalized when closeFile returns";
        EXPECT_TRUE(holdsSignal(samples, written));
    }
    endStreamer();
}

// Offline the rendering thread hands whole buffers to the streamer thread
// and never writes the file itself: while the streamer is held, the file
// stays as it is. Once the file's buffers are all in the streamer's hands,
// a further direct write waits for one to come back instead of dropping
// samples, and everything reaches the disk in order.
TEST(StreamerTest, DirectWritesGoThroughTheStreamerAndWaitForItsBuffers) {
    TempDir dir;
    const std::string path = dir / "offline.wav";
    GateFile* gate = holdStreamer(dir / "gate.wav");
    StreamedAudioFileWrite* file = StreamedAudioFileWrite::create(path, 0, 0, kRate, 32, kChannels, false);
    // 64 blocks fill a buffer.
    constexpr size_t kBlocksPerBuffer = StreamedAudioFileWrite::kDirectWriteBytes / (kBlockSamples * 4);
    uint64_t written = record(file, 0, kBlocksPerBuffer * StreamedAudioFileWrite::kDirectBuffers, kBlockSamples, true);
    EXPECT_EQ(file->directWaits(), 0u);
    EXPECT_EQ(fileSize(path), 44u) << "the rendering thread wrote the file";

    std::atomic<bool> done{false};
    std::thread renderer([&] {
        record(file, written, 10, kBlockSamples, true);
        done.store(true);
    });
    EXPECT_TRUE(eventually([&] { return file->directWaits() == 1; }));
    EXPECT_FALSE(done.load()) << "the write went on without a buffer";
    gate->release.set_value();
    renderer.join();
    written += 10 * kBlockSamples;
    EXPECT_EQ(file->directWaits(), 1u);
    EXPECT_EQ(file->droppedSamples(), 0u);

    Streamer* streamer = Streamer::instance();
    streamer->closeFile(gate, false);
    streamer->closeFile(file, true);
    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, kRate, kChannels, &samples));
    EXPECT_TRUE(holdsSignal(samples, written));
    endStreamer();
}

// Woken by a request, the streamer thread never preempts the thread that
// queued it (a batch thread), which would stall an offline render.
TEST(StreamerTest, TheThreadIsABatchThread) {
    endStreamer();
    const std::vector<int> before = testsupport::threadIds();
    Streamer::instance();
    int streamerId = -1;
    ASSERT_TRUE(eventually([&] {
        for (int id : testsupport::threadIds())
            if (std::find(before.begin(), before.end(), id) == before.end()) streamerId = id;
        return streamerId > 0 && sched_getscheduler(streamerId) == SCHED_BATCH;
    })) << "thread " << streamerId << " policy " << sched_getscheduler(streamerId);
    endStreamer();
}

// Streamers made and ended one after another; under the address sanitizer
// this also shows that die() never touches the object its thread deleted.
TEST(StreamerTest, RepeatedStartAndDie) {
    for (int round = 0; round < 40; ++round) {
        Streamer* first = Streamer::instance();
        EXPECT_EQ(Streamer::instance(), first);
        endStreamer();
        EXPECT_EQ(Streamer::existing(), nullptr);
    }
}

// die() wakes the thread and may lose the processor right after: the
// thread then runs to its end, but deletes the streamer only once die() is
// done with it (the address sanitizer reports any later access).
TEST(StreamerTest, DieNeverTouchesTheStreamerItsThreadDeleted) {
    for (int round = 0; round < 5; ++round) {
        Streamer* streamer = Streamer::instance();
        std::this_thread::sleep_for(std::chrono::milliseconds(5)); // idle, waiting for a wake-up
        int32_t done = 0;
        slowwake::pauseAfterPosts(30);
        streamer->die(&done);
        slowwake::pauseAfterPosts(0);
        Streamer::forget();
        EXPECT_EQ(done, 1);
    }
}

// Once its close is asked for, a file queues nothing more: its buffer and
// later samples are dropped, never handed over for a file about to be deleted.
TEST(StreamerTest, ClosingFileTakesNoNewBuffer) {
    TempDir dir;
    const std::string path = dir / "take.wav";
    StreamedAudioFileWrite* file = StreamedAudioFileWrite::create(path, 0, 0, kRate, 32, 1);
    record(file, 0, 10, 512, false);
    IORequest* close = IORequest::createCloseRequest(file);
    EXPECT_TRUE(file->isClosing());
    EXPECT_EQ(IORequest::getWriteRequest(file, 16), nullptr);
    EXPECT_EQ(IORequest::takeWriteRequest(file, 16), nullptr);
    const std::vector<float> later = block(0, 512);
    EXPECT_FALSE(file->write(later.data(), later.size(), false));
    EXPECT_EQ(file->droppedSamples(), 512u);
    file->flush(false);
    EXPECT_EQ(file->droppedSamples(), 512u + 5120u) << "the gathered buffer is not queued";
    Streamer* streamer = Streamer::instance();
    ASSERT_TRUE(Streamer::addToRequestQueue(close));
    endStreamer();
    (void)streamer;
    std::vector<float> samples;
    ASSERT_TRUE(readFloatWave(path, kRate, 1, &samples));
    EXPECT_EQ(samples.size(), 0u) << "the unflushed buffer of a closing file is not written";
}
