// The rendering threads' block paths allocate nothing and take no blocking
// lock: the audio callback's block (driven as PortAudio drives it, after the
// first callback) and the offline thread's whole loop between two of its
// instrument calls. The probe interposes the allocator and the blocking
// lock calls of this executable and of the libraries it loads; it is off
// under the address sanitizer.
#include "AudioDeviceTestSupport.h"

#include "RealtimeProbe.h"

namespace audiotest {
namespace {

constexpr int kBlock = 512;

// Counts, on the thread that renders, what happens between the end of one
// of its blocks and the start of the next: everything the rendering thread
// does but the instrument itself.
class ProbeInstrument : public velkor::Module {
public:
    ProbeInstrument() : Module(0, 2) {}
    void processEvents(std::vector<velkor::MIDIEvent16>*, void*, float** out, uint32_t frames, int32_t) override {
        const rtprobe::Counts counts = rtprobe::disarm();
        const uint64_t block = blocks.load();
        // The first stretches may warm up what the path keeps.
        if (block >= 3) {
            allocations.fetch_add(counts.allocations);
            locks.fetch_add(counts.blockingLocks);
            measured.fetch_add(1);
        }
        for (uint32_t i = 0; i < frames; ++i) out[0][i] = out[1][i] = 0.125f;
        blocks.fetch_add(1);
        rtprobe::arm();
    }
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> measured{0};
    std::atomic<size_t> allocations{0};
    std::atomic<size_t> locks{0};
};

TEST(RealtimeBlocks, TheCallbackBlockNeitherAllocatesNorWaits) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    AudioServers servers;
    EXPECT_EQ(0, runChecked(
                     [&] {
                         servers.enter();
                         auto* instrument = new velkor::Module;
                         Backend backend(servers, 48000, kBlock, instrument);
                         AudioDevice* device = backend.useDevice(kNull);
                         ASSERT_NE(device, nullptr);
                         const velkor::AudioDeviceInfo* record =
                             backend.manager->getAudioDeviceInfo(backend.deviceId(kNull));
                         std::vector<std::vector<float>> channels(static_cast<size_t>(record->maxOutputChannels),
                                                                  std::vector<float>(kBlock, 1.0f));
                         std::vector<float*> out;
                         for (auto& c : channels) out.push_back(c.data());
                         // The first callback confirms the start (one post of the
                         // start semaphore) and warms up.
                         for (int i = 0; i < 3; ++i) device->audioCallback(nullptr, out.data(), kBlock);
                         size_t allocations = 0;
                         size_t locks = 0;
                         for (int i = 0; i < 500; ++i) {
                             rtprobe::arm();
                             EXPECT_EQ(device->audioCallback(nullptr, out.data(), kBlock), paContinue);
                             const rtprobe::Counts counts = rtprobe::disarm();
                             allocations += counts.allocations;
                             locks += counts.blockingLocks;
                         }
                         EXPECT_EQ(allocations, 0u);
                         EXPECT_EQ(locks, 0u);
                         EXPECT_EQ(backend.position(), 503 * kBlock);
                         for (const auto& c : channels) EXPECT_EQ(c, std::vector<float>(kBlock, 0.0f));
                     },
                     false));
}

TEST(RealtimeBlocks, TheOfflineLoopNeitherAllocatesNorWaits) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    AudioServers servers;
    EXPECT_EQ(0, runChecked(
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
                     false));
}

// The same probe on PortAudio's own callback thread over the JACK dummy:
// from the end of one block's instrument call to the start of the next, so
// it also covers the host's code between two callbacks.
TEST(RealtimeBlocks, TheJackCallbackThreadNeitherAllocatesNorWaits) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_EQ(0, runChecked(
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
                     false));
}

} // namespace
} // namespace audiotest
