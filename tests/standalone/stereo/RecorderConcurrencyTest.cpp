// stop on one thread while the rendering thread runs blocks: the file is
// handed over whole (never mid-block), closed exactly once and never used
// after it is gone, in real time and offline.
#include "RecorderTestSupport.h"

#include <atomic>
#include <thread>

using namespace audiofiletest;
using namespace stereotest;

namespace {

class RecorderStop : public ::testing::Test {
protected:
    void TearDown() override { endStreamer(); }
    TempDir dir;
};

// Runs signal blocks on a thread of its own until told to end; in real time
// (streamed) never ahead of the streamer's prepared buffers. Offline the
// recorder writes the file itself and prepares none.
class RenderThread {
public:
    RenderThread(velkor::StereoFileOutputModule& rec, uint32_t frames, bool quiet, bool streamed)
        : m_thread([this, &rec, frames, quiet, streamed] {
              velkor::RealtimeThreadScope realtime;
              SignalBlock silent(frames, 0.0f, 0.0f);
              for (uint64_t b = 0; !m_end.load(); ++b) {
                  SignalBlock block(b * frames, frames);
                  rec.processAudio(quiet ? silent.get() : block.get(), nullptr, frames, false);
                  m_blocks.fetch_add(1);
                  while (streamed && velkor::IORequest::pooledWriteRequests() == 0 && !m_end.load())
                      std::this_thread::yield();
              }
          }) {}
    ~RenderThread() {
        m_end.store(true);
        m_thread.join();
    }
    uint64_t blocks() const { return m_blocks.load(); }

private:
    std::atomic<bool> m_end{false};
    std::atomic<uint64_t> m_blocks{0};
    std::thread m_thread;
};

TEST_F(RecorderStop, RealTimeStopWhileBlocksRun) {
    std::vector<std::string> paths;
    std::vector<uint64_t> frames;
    for (int round = 0; round < 25; ++round) {
        const std::string path = dir / ("live" + std::to_string(round) + ".wav");
        Rig rig(48000, 64, false);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
        ASSERT_TRUE(rec.startRecording());
        {
            RenderThread render(rec, 64, false, true);
            const uint64_t target = 20 + 37 * round;
            ASSERT_TRUE(eventually([&] { return render.blocks() >= target; }));
            EXPECT_TRUE(rec.stopRecording());
            EXPECT_FALSE(rec.hasFile());
            frames.push_back(rec.framesRecorded());
            const uint64_t after = render.blocks();
            ASSERT_TRUE(eventually([&] { return render.blocks() >= after + 5; })) << "blocks go on after the stop";
        }
        EXPECT_EQ(rec.framesRecorded(), frames.back()) << "nothing recorded after the stop";
        paths.push_back(path);
    }
    endStreamer();
    for (size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(paths[i], 48000, 2, &samples));
        EXPECT_EQ(samples.size() % 128, 0u) << "whole blocks only";
        EXPECT_TRUE(holdsSignal(samples, frames[i] * 2));
    }
}

TEST_F(RecorderStop, OfflineStopRacesTheQuietEnd) {
    for (int round = 0; round < 25; ++round) {
        const std::string path = dir / ("offline" + std::to_string(round) + ".wav");
        // 750 blocks per second: the quiet second ends within moments.
        Rig rig(48000, 64, true);
        velkor::StereoFileOutputModule& rec = *rig.recorder;
        ASSERT_TRUE(rec.setFile(path, 0, 0, 32));
        ASSERT_TRUE(rec.startRecording());
        rec.setFileEnded(true);
        {
            RenderThread render(rec, 64, true, false);
            const uint64_t target = 700 + 5 * round;
            ASSERT_TRUE(eventually([&] { return render.blocks() >= target; }));
            rec.stopRecording();
            EXPECT_FALSE(rec.isRecording());
            EXPECT_FALSE(rec.hasFile());
        }
        // Whichever side closed it, the file is complete once both are done.
        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(path, 48000, 2, &samples));
        EXPECT_EQ(samples.size(), rec.framesRecorded() * 2);
        EXPECT_LE(samples.size(), 749u * 128);
    }
}

} // namespace
