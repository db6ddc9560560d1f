// A recording begun on an audio device's callbacks and carried on by the
// offline render thread once the mode is switched to offline, as the engine
// manager switches it (audio stopped): the file holds every rendered frame
// in the order it was rendered, the part of a buffer streamed in real time
// before the switch ahead of the offline blocks.
#include "AudioDeviceTestSupport.h"

#include "AudioFileTestSupport.h"
#include "IORequest.h"
#include "StereoFileOutputModule.h"

namespace audiotest {
namespace {


// Frame n of its output is sample 2n and 2n + 1 of the streamer tests'
// signal (no two frames alike within 50000), over every block it renders.
class SignalInstrument : public velkor::Module {
public:
    SignalInstrument() : Module(0, 2) {}
    void processEvents(std::vector<velkor::MIDIEvent16>*, void*, float** out, uint32_t frames, int32_t) override {
        for (uint32_t i = 0; i < frames; ++i) {
            out[0][i] = audiofiletest::sampleAt(2 * (m_frame + i));
            out[1][i] = audiofiletest::sampleAt(2 * (m_frame + i) + 1);
        }
        m_frame += frames;
        blocks.fetch_add(1);
    }
    std::atomic<uint64_t> blocks{0};

private:
    uint64_t m_frame = 0;
};

void recordInRealTimeThenOffline(const AudioServers& servers) {
    servers.enter();
    auto* instrument = new SignalInstrument;
    Backend backend(servers, kRate, kBlock, instrument);
    GraphManager* graph = backend.graph;
    AudioDevice* device = backend.useDevice(kNull);
    ASSERT_NE(device, nullptr);
    DeviceOutputs out(backend, kNull, kBlock);
    const std::string take = servers.folder("take.wav");
    ASSERT_TRUE(graph->setRecordingFile(take, 0, 0, 32));
    ASSERT_TRUE(graph->startRecording());

    // A 2-second buffer holds 187 blocks: one goes to the streamer, 113
    // blocks wait in the next at the switch. Real time gives the streamer
    // a block's time to hand a buffer back.
    constexpr uint64_t kLiveBlocks = 300;
    for (uint64_t b = 0; b < kLiveBlocks; ++b) {
        ASSERT_EQ(device->audioCallback(nullptr, out.pointers.data(), kBlock), paContinue);
        ASSERT_TRUE(eventually([] { return velkor::IORequest::pooledWriteRequests() > 0; }));
    }
    ASSERT_EQ(instrument->blocks.load(), kLiveBlocks);

    // The engine manager's offline switch.
    backend.instance.setOffline(true);
    graph->setDSPInfo(backend.instance.getDSPInfo());
    backend.manager->setOffline(&backend.instance, true);
    ASSERT_TRUE(backend.play());
    // Many gathered writes on the offline thread while the streamer still
    // writes what real time queued.
    EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= kLiveBlocks + 1000; }, 60000));
    ASSERT_TRUE(backend.stop());
    ASSERT_TRUE(graph->stopRecording());

    const uint64_t frames = graph->recorder()->framesRecorded();
    EXPECT_EQ(frames, instrument->blocks.load() * kBlock) << "every rendered block recorded";
    std::vector<float> samples;
    ASSERT_TRUE(audiofiletest::readFloatWave(take, kRate, 2, &samples)) << "finalized when the stop returns";
    ASSERT_EQ(samples.size(), 2 * frames);
    // The gain stages fade in over the first block and stay at exactly 1.0
    // from there on.
    uint64_t differing = 0, first = 0;
    for (uint64_t i = 2 * kBlock; i < samples.size(); ++i) {
        if (samples[i] == audiofiletest::sampleAt(i)) continue;
        if (differing++ == 0) first = i;
    }
    EXPECT_EQ(differing, 0u) << "from sample " << first << " (frame " << first / 2 << ") on";
}

TEST(RecordingAcrossModes, RealTimeThenOfflineKeepsTheRenderedOrder) {
    AudioServers servers;
    EXPECT_IN_CHILD([&] { recordInRealTimeThenOffline(servers); }, false);
}

} // namespace
} // namespace audiotest
