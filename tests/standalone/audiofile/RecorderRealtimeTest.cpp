// The rendering thread's side of a recording: every block is copied and
// full buffers queued without an allocation or a waiting lock call, while
// the streamer thread writes them. A program of its own: it interposes the
// allocator.
#include "AudioFileTestSupport.h"
#include "RealtimeProbe.h"

using namespace audiofiletest;

TEST(RecorderRealtime, BlocksNeverAllocateNorWait) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    TempDir dir;
    const std::string path = dir / "take.wav";
    velkor::Streamer* streamer = velkor::Streamer::instance();
    velkor::StreamedAudioFileWrite* file = velkor::StreamedAudioFileWrite::create(path, 0, 0, 48000, 32, 2);

    // 20 seconds of 48 kHz stereo in 512-frame blocks: ten buffer changes.
    constexpr size_t kBlockSamples = 1024;
    constexpr size_t kBlocks = 1875;
    std::vector<float> samples(kBlockSamples);
    size_t allocations = 0, locks = 0, failed = 0;
    {
        velkor::RealtimeThreadScope realtime;
        for (size_t b = 0; b < kBlocks; ++b) {
            for (size_t i = 0; i < kBlockSamples; ++i) samples[i] = sampleAt(b * kBlockSamples + i);
            rtprobe::arm();
            const bool kept = file->write(samples.data(), samples.size(), false);
            const rtprobe::Counts counts = rtprobe::disarm();
            allocations += counts.allocations;
            locks += counts.blockingLocks;
            failed += kept ? 0 : 1;
            // Real time gives the streamer 10 ms per block: when every
            // buffer is in its hands, wait until it gives one back.
            while (velkor::IORequest::pooledWriteRequests() == 0) std::this_thread::yield();
        }
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(file->droppedSamples(), 0u);

    streamer->closeFile(file, false);
    endStreamer();
    std::vector<float> written;
    ASSERT_TRUE(readFloatWave(path, 48000, 2, &written));
    EXPECT_TRUE(holdsSignal(written, kBlocks * kBlockSamples));
}
