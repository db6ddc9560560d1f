// The audio device on the real PortAudio, driven as the engine manager does
// through the device manager: start and stop with their log lines, refused
// requests, a refused format, the first-callback time-out, the callback
// rate, exact channel content through an ALSA file tap, the stereo pair,
// block sizes that cannot be allocated, and a PortAudio that cannot start.
#include "AudioDeviceTestSupport.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace audiotest {
namespace {

const std::string kRule(79, '-');

std::vector<LogLine> startLines(const std::string& name) {
    return {info("###### PSR LOCK ACQUIRED ######"),
            info("playReq 1"),
            info("playReq 2"),
            info("DeviceManager::privPlay()"),
            info(name + ", has received Play command..."),
            info(name + "::onPlay() Pa_StartStream then waiting on stream start"),
            info(name + "::onPlay() stream started!"),
            info(name + ", has started Playing"),
            info("playReq 3"),
            info("###### PSR LOCK RELEASED ###### sc:1")};
}

std::vector<LogLine> stopLines(const std::string& name) {
    return {info("###### PSR LOCK ACQUIRED ######"),
            info("stopReq 1"),
            info("DeviceManager::privStop()"),
            info(name + " has Stopped!"),
            info("DeviceManager::privStop(), exiting, stateChanged:1"),
            info("stopReq 2"),
            info("stopReq 3"),
            info("###### PSR LOCK RELEASED ###### sc:1")};
}

TEST(AudioDevice, StartAndStopOnJackWriteTheirLinesAndRefuseRepeats) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new RampInstrument;
            Backend backend(servers, 48000, kBlock, instrument);
            AudioDevice* device = backend.useDevice(kJackSystem);
            ASSERT_NE(device, nullptr);
            double latency = 0;
            EXPECT_FALSE(device->getLatency(&latency)) << "no stream yet";

            ASSERT_TRUE(backend.play());
            EXPECT_TRUE(backend.playing());
            EXPECT_TRUE(device->isPlaying());
            EXPECT_TRUE(inOrder(backend.lines(), startLines(kJackSystem)));
            // The first callback may come before Pa_StartStream returns.
            EXPECT_TRUE(inOrder(backend.lines(),
                                {info(std::string(kJackSystem) + ", has received Play command..."),
                                 info(std::string(kJackSystem) + " in its first callback"),
                                 info(std::string(kJackSystem) + "::onPlay() stream started!")}));
            EXPECT_TRUE(device->getLatency(&latency));
            EXPECT_GT(latency, 0.0);
            EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= 3; }));

            // A second start is refused and changes nothing.
            EXPECT_FALSE(backend.play());
            EXPECT_TRUE(backend.playing());
            EXPECT_TRUE(inOrder(after(backend.lines(), info("###### PSR LOCK ACQUIRED ######")),
                                {info("###### PSR LOCK ACQUIRED ######"), error("no play when playing"),
                                 info("###### PSR LOCK RELEASED ###### sc:0")}));

            ASSERT_TRUE(backend.stop());
            EXPECT_FALSE(backend.playing());
            EXPECT_FALSE(device->isPlaying());
            EXPECT_FALSE(device->getLatency(&latency)) << "the stream is closed";
            EXPECT_EQ(backend.manager->getCPULoad(&backend.instance), 0.0f);
            EXPECT_TRUE(inOrder(after(backend.lines(), info("###### PSR LOCK ACQUIRED ######")),
                                stopLines(kJackSystem)));

            EXPECT_FALSE(backend.stop());
            EXPECT_TRUE(inOrder(after(backend.lines(), info("###### PSR LOCK ACQUIRED ######")),
                                {info("###### PSR LOCK ACQUIRED ######"),
                                 error("no stop when not playing"),
                                 info("###### PSR LOCK RELEASED ###### sc:0")}));
            EXPECT_FALSE(device->onStop());
            EXPECT_EQ(backend.lastLineOf(kJackSystem), error(std::string(kJackSystem) + "::onStop() Logic error"));

            // Each new stream has its own first callback.
            ASSERT_TRUE(backend.play());
            ASSERT_TRUE(backend.stop());
            EXPECT_EQ(count(backend.lines(), info(std::string(kJackSystem) + " in its first callback")),
                      2u);
        },
        false);
}

TEST(AudioDevice, EveryJackCallbackRendersOneBlock) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new RampInstrument;
            Backend backend(servers, 48000, kBlock, instrument);
            ASSERT_NE(backend.useDevice(kJackSystem), nullptr);
            const auto t0 = std::chrono::steady_clock::now();
            ASSERT_TRUE(backend.play());
            // The stream runs: a count of blocks, however slowly they come.
            EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= 100; }, 60000));
            ASSERT_TRUE(backend.stop());
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const uint64_t blocks = instrument->blocks.load();
            // 48000 / 512 = 93.75 a second. Only an upper bound, which a
            // loaded machine cannot break: it catches a stream that runs unpaced.
            EXPECT_LT(blocks / seconds, 400.0) << blocks << " blocks in " << seconds << " s";
            EXPECT_EQ(backend.position(), static_cast<int64_t>(blocks * kBlock));
        },
        false);
}

TEST(AudioDevice, ARateTheDeviceRefusesIsReportedAndNothingOpens) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            Backend backend(servers, 44100, kBlock, new RampInstrument);
            ASSERT_NE(backend.useDevice(kJackSystem), nullptr);
            EXPECT_FALSE(backend.play());
            EXPECT_FALSE(backend.playing());
            const auto lines = after(backend.lines(), info("###### PSR LOCK ACQUIRED ######"));
            EXPECT_TRUE(inOrder(lines, {info(std::string(kJackSystem) + ", has received Play command..."),
                                        info(kRule), error(kJackSystem),
                                        error("Pa_IsFormatSupported: Error number: -9997 message: "
                                              "Invalid sample rate"),
                                        info(kRule), info("playReq 3"),
                                        info("###### PSR LOCK RELEASED ###### sc:0")}));
            EXPECT_EQ(count(lines, info(std::string(kJackSystem) +
                                        "::onPlay() Pa_StartStream then waiting on stream start")),
                      0u);
        },
        false);
}

TEST(AudioDevice, ListsTheRatesTheDeviceTakesAndTheSixBlockSizes) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            Backend backend(servers, 48000, kBlock, nullptr);
            const struct {
                const char* device;
                std::vector<int32_t> rates;
            } cases[] = {
                {kJackSystem, {48000}},
                {kNull, {22050, 44100, 48000, 64000, 88200, 96000, 192000}},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(c.device);
                const int32_t id = backend.deviceId(c.device);
                ASSERT_GE(id, 0);
                const velkor::AudioDeviceInfo* record = backend.manager->getAudioDeviceInfo(id);
                AudioDevice device(id, record->maxInputChannels, record->maxOutputChannels, record->kind);
                device.setContext(&backend.instance);
                ASSERT_TRUE(device.init(&backend.instance, backend.instance.getDSPInfo()));
                std::vector<int32_t> rates = {7};
                EXPECT_TRUE(device.listAvailableSampleRates(rates));
                std::vector<int32_t> want = {7};
                want.insert(want.end(), c.rates.begin(), c.rates.end());
                EXPECT_EQ(rates, want);
                std::vector<int32_t> sizes;
                EXPECT_TRUE(device.listAvailableBufferSizes(sizes));
                EXPECT_EQ(sizes, (std::vector<int32_t>{128, 256, 512, 1024, 2048, 4096}));
            }
        },
        false);
}

// A duplex stream on a suspended sink starts but never calls back.
TEST(AudioDevice, AStreamWithoutFirstCallbackTimesOutAndALateOneFakesNoStart) {
    AudioServers servers;
    ASSERT_TRUE(servers.startPulse());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            Backend backend(servers, 48000, kBlock, new RampInstrument);
            AudioDevice* device = backend.useDevice(kPulse);
            ASSERT_NE(device, nullptr);
            const std::string name = kPulse;
            // A locked read of the state, made once the start waits, waits
            // with it: its line follows the lock's release.
            const LogLine waiting = info(name + "::onPlay() Pa_StartStream then waiting on stream start");
            const LogLine readDone = info("test: the locked read of the play state returned");
            std::thread reader([&] {
                EXPECT_TRUE(eventually([&] { return count(backend.lines(), waiting) > 0; }, 60000));
                EXPECT_FALSE(backend.manager->isPlaying(&backend.instance, true));
                velkor::logInfo(readDone.message);
            });
            const auto t0 = std::chrono::steady_clock::now();
            EXPECT_FALSE(backend.play());
            EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(4900));
            reader.join();
            EXPECT_FALSE(backend.playing());
            EXPECT_FALSE(device->isPlaying());
            EXPECT_TRUE(inOrder(after(backend.lines(), info("###### PSR LOCK ACQUIRED ######")),
                                {waiting, error("playReq TIMEOUT!!"),
                                 error(name + ", has refused to start Playing"), info("playReq 3"),
                                 info("###### PSR LOCK RELEASED ###### sc:0"), readDone}))
                << "the play lock was not held while the start waited";

            // The first callback of the closed stream arrives late.
            const velkor::AudioDeviceInfo* record =
                backend.manager->getAudioDeviceInfo(backend.deviceId(kPulse));
            std::vector<std::vector<float>> channels(static_cast<size_t>(record->maxOutputChannels),
                                                     std::vector<float>(kBlock));
            std::vector<float*> out;
            for (auto& c : channels) out.push_back(c.data());
            EXPECT_EQ(device->audioCallback(nullptr, out.data(), kBlock), paContinue);

            // It must not confirm the next stream, which never calls back either.
            EXPECT_FALSE(backend.play());
            EXPECT_FALSE(backend.playing());
            EXPECT_EQ(count(backend.lines(), error("playReq TIMEOUT!!")), 2u);
        },
        false);
}

// The left output of the graph for the ramp instrument: in the first block
// the slot gain and then the master gain ramp from 0 to 1 in steps of 1/512.
float graphLeft(uint64_t frame) {
    const float x = RampInstrument::left(frame);
    if (frame >= kBlock) return x;
    const float gain = static_cast<float>(frame) / kBlock;
    return gain * (gain * x);
}

// Channels 0 and 1 carry the graph's output, 2 to 7 silence, bit for bit.
TEST(AudioDevice, AnEightChannelDeviceGetsTheGraphOnItsFirstPairOnly) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack(8));
    uint64_t rendered = 0;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new RampInstrument;
            {
                Backend backend(servers, 48000, kBlock, instrument);
                ASSERT_NE(backend.useDevice(kTap8), nullptr);
                ASSERT_TRUE(backend.play());
                EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= 40; }));
                ASSERT_TRUE(backend.stop());
                rendered = instrument->blocks.load() * kBlock;
                EXPECT_EQ(backend.position(), static_cast<int64_t>(rendered));
            }
            // The frames the file holds after the device's silent start.
            std::ifstream in(servers.tapPath(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(bytes.size() % (8 * sizeof(float)), 0u);
            std::vector<float> samples(bytes.size() / sizeof(float));
            std::memcpy(samples.data(), bytes.data(), bytes.size());
            const size_t frames = samples.size() / 8;
            // The graph's first frame is silent (its gains start at 0).
            size_t sounding = 0;
            while (sounding < frames && samples[sounding * 8] == 0.0f) ++sounding;
            ASSERT_LT(sounding, frames) << "no sound in the tap";
            ASSERT_GE(sounding, 1u);
            const size_t start = sounding - 1;
            for (size_t f = 0; f < start; ++f)
                for (int c = 0; c < 8; ++c) ASSERT_EQ(samples[f * 8 + c], 0.0f) << "frame " << f;
            // Every rendered frame after the first sounds on channel 0. A
            // loaded machine may make the ALSA-to-JACK bridge underrun,
            // which writes whole frames of silence between them: those
            // are passed over, everything else must follow the graph.
            size_t k = 0;
            for (size_t f = start; f < frames; ++f) {
                const float* frame = &samples[f * 8];
                for (int c = 2; c < 8; ++c) ASSERT_EQ(frame[c], 0.0f) << "frame " << f << " channel " << c;
                const bool silent = frame[0] == 0.0f && frame[1] == 0.0f;
                if (silent && k > 0) continue;
                const float left = k < rendered ? graphLeft(k) : 0.0f;
                ASSERT_EQ(frame[0], left) << "rendered frame " << k;
                ASSERT_EQ(frame[1], -left) << "rendered frame " << k;
                ++k;
            }
            EXPECT_GE(k, 20u * kBlock);
            EXPECT_LE(k, rendered);
        },
        false);
}

TEST(AudioDevice, StereoPairsMustFitTheChannelsWithoutWrapping) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            Backend backend(servers, 48000, kBlock, nullptr);
            const struct {
                const char* device;
                uint32_t pair;
                bool taken;
            } cases[] = {
                {kJackSystem, 0, true},         {kJackSystem, 1, false},
                {kJackSystem, 0x7FFFFFFF, false}, {kJackSystem, 0xFFFFFFFF, false},
                {kJackSystem, 0x80000000, false}, {kNull, 63, true},
                {kNull, 64, false},             {kNull, 0x7FFFFFFF, false},
                {kNull, 0xFFFFFFFF, false},     {kNull, 0x80000000, false},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.device) + " pair " + std::to_string(c.pair));
                const int32_t id = backend.deviceId(c.device);
                ASSERT_GE(id, 0);
                const velkor::AudioDeviceInfo* record = backend.manager->getAudioDeviceInfo(id);
                AudioDevice device(id, record->maxInputChannels, record->maxOutputChannels, record->kind);
                EXPECT_EQ(device.setOutputStereoPair(c.pair), c.taken);
                EXPECT_EQ(device.getOutputStereoPair(), c.taken ? c.pair : 0u);
            }

            // Nothing changes while the stream runs.
            AudioDevice* device = backend.useDevice(kJackSystem);
            ASSERT_NE(device, nullptr);
            ASSERT_TRUE(backend.play());
            EXPECT_FALSE(device->setOutputStereoPair(0));
            ASSERT_TRUE(backend.stop());
            EXPECT_TRUE(device->setOutputStereoPair(0));
        },
        false);
}

// No settings (a block of 0) and buffers too large to hold are refused at
// init, and a start on such a device fails with its reason.
TEST(AudioDevice, ABlockTheDeviceCannotTakeIsRefusedNotAllocated) {
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            Backend backend(servers, 48000, kBlock, new RampInstrument);
            const int32_t id = backend.deviceId(kNull);
            ASSERT_GE(id, 0);
            const std::string name = kNull;

            {
                AudioDevice huge(id, 0, 1 << 26, 1);
                EXPECT_FALSE(huge.init(&backend.instance, backend.instance.getDSPInfo()));
                EXPECT_EQ(backend.lastLineOf(name), info(name + "::initialize out"));
                EXPECT_TRUE(inOrder(backend.lines(), {error(name + ", refused output buffers of 67108864 "
                                                                "channels x 512 frames")}));
            }

            auto* device = new AudioDevice(id, 0, 2, 1);
            device->setContext(&backend.instance);
            EXPECT_FALSE(device->init(&backend.instance, nullptr));
            EXPECT_TRUE(inOrder(backend.lines(),
                                {info(name + "::initialize in"),
                                 error(name + ", refused block size: 0 (16 to 8192 frames)"),
                                 info(name + "::initialize out")}));
            ASSERT_TRUE(backend.manager->reserveAudioDevice(&backend.instance, id));
            backend.manager->setAudioDeviceModule(id, device);
            device->acquire();
            backend.graph->setAudioDevice(device);
            EXPECT_FALSE(backend.play());
            EXPECT_FALSE(backend.playing());
            EXPECT_TRUE(inOrder(after(backend.lines(), info("###### PSR LOCK ACQUIRED ######")),
                                {info(name + ", has received Play command..."),
                                 error(name + "::onPlay() refused: no output buffers for a block of 0 frames"),
                                 info("###### PSR LOCK RELEASED ###### sc:0")}));

            // Settings the device takes make it usable.
            device->setDSPInfo(backend.instance.getDSPInfo());
            ASSERT_TRUE(backend.play());
            ASSERT_TRUE(backend.stop());
        },
        false);
}

// Without PortAudio there is no device to start; offline rendering works.
TEST(AudioDevice, APortAudioThatCannotStartLeavesOnlyOfflineRendering) {
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enterBrokenAlsa();
            auto* instrument = new RampInstrument;
            Backend backend(servers, 48000, kBlock, instrument);
            EXPECT_EQ(backend.manager->getAudioDeviceCount(), 0);
            EXPECT_FALSE(backend.play());
            EXPECT_FALSE(backend.playing());

            backend.instance.setOffline(true);
            backend.manager->setOffline(&backend.instance, true);
            ASSERT_TRUE(backend.play());
            EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= 10; }));
            ASSERT_TRUE(backend.stop());
            EXPECT_EQ(backend.position(), static_cast<int64_t>(instrument->blocks.load() * kBlock));
        },
        false);
}

} // namespace
} // namespace audiotest
