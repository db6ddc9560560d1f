// A JACK server that goes away under a playing audio device, on the real
// PortAudio: PortAudio's JACK device (its stream stops being active) and an
// ALSA device over JACK (its callbacks stop). The loss is found by the
// device manager's check or by a stop request that comes first; neither
// waits on the dead server, and the device manager's end does not abort in
// PortAudio's JACK host API. A server that is only paused is none of this:
// audio goes on when it resumes. Each child is ended by an alarm if it hangs.
#include "AudioDeviceTestSupport.h"

#include "StreamCloser.h"

#include <portaudio.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace audiotest {
namespace {

// Ends a child that hangs; the old code waited ten minutes, then aborted.
constexpr unsigned kChildLimitSeconds = 60;

// Runs body in a child (ended by an alarm if it hangs) on a JACK server
// that body kills; the server is reaped afterwards.
void inChildOnJack(const std::function<void(const AudioServers&, pid_t jack)>& body) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    const pid_t jack = servers.jackPid();
    EXPECT_IN_CHILD(
        [&] {
            alarm(kChildLimitSeconds);
            servers.enter();
            body(servers, jack);
        },
        false);
    EXPECT_TRUE(servers.killJack(SIGKILL));
}

// The device of that name, playing with a few blocks rendered; null (and
// a failure) otherwise.
AudioDevice* playing(Backend& backend, const RampInstrument& instrument, const char* name) {
    AudioDevice* device = backend.useDevice(name);
    if (!device) return nullptr;
    if (!backend.play() || !eventually([&] { return instrument.blocks.load() >= 3; })) {
        ADD_FAILURE() << name << " does not play";
        return nullptr;
    }
    return device;
}

struct LostCase {
    const char* name;
    const char* device;
    bool stopFirst; // a stop request comes before any check
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }

const LostCase kCases[] = {
    {"JackDeviceChecked", kJackSystem, false},
    {"JackDeviceStopped", kJackSystem, true},
    {"AlsaOverJackChecked", "jack", false},
    {"AlsaOverJackStopped", "jack", true},
};

class LostServer : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostServer, IsFoundWithoutWaitingAndTheDeviceManagerEnds) {
    const LostCase& c = GetParam();
    inChildOnJack([&](const AudioServers& servers, pid_t jack) {
        auto* instrument = new RampInstrument;
        Backend backend(servers, 48000, kBlock, instrument);
        AudioDevice* device = playing(backend, *instrument, c.device);
        ASSERT_NE(device, nullptr);
        EXPECT_FALSE(backend.manager->checkAudioDevices(&backend.instance)) << "it plays";

        ASSERT_EQ(kill(jack, SIGKILL), 0);
        if (c.stopFirst) {
            EXPECT_TRUE(backend.stop());
        } else {
            EXPECT_TRUE(eventually([&] { return backend.manager->checkAudioDevices(&backend.instance); }));
            EXPECT_EQ(backend.manager->audioLosses(), 1u);
            const std::string lost = std::string(c.device) + ", audio device lost: ";
            bool logged = false;
            for (const LogLine& line : backend.lines())
                logged = logged || (line.level == "E:" && line.message.rfind(lost, 0) == 0);
            EXPECT_TRUE(logged) << "the loss is logged naming the device";
        }
        EXPECT_FALSE(backend.playing());
        EXPECT_FALSE(device->isPlaying());
        EXPECT_FALSE(backend.manager->checkAudioDevices(&backend.instance)) << "found once";
        // The Backend's end closes the device manager: no abort, no wait.
    });
}

INSTANTIATE_TEST_SUITE_P(Servers, LostServer, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A server that is only paused (SIGSTOP, then SIGCONT) is not gone: the
// device keeps its stream through the stall, and audio goes on after it.
struct StallCase {
    const char* name;
    const char* device;
    int stallMs;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

const StallCase kStallCases[] = {
    {"JackDeviceTwoSeconds", kJackSystem, 2000},
    {"JackDeviceFiveSeconds", kJackSystem, 5000},
    {"AlsaOverJackTwoSeconds", "jack", 2000},
    {"AlsaOverJackFiveSeconds", "jack", 5000},
};

class StalledServer : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledServer, AudioGoesOnWhenItResumes) {
    const StallCase& c = GetParam();
    inChildOnJack([&](const AudioServers& servers, pid_t jack) {
        auto* instrument = new RampInstrument;
        Backend backend(servers, 48000, kBlock, instrument);
        AudioDevice* device = playing(backend, *instrument, c.device);
        ASSERT_NE(device, nullptr);

        // Checked as the program's watch does, every 250 ms through the stall.
        ASSERT_EQ(kill(jack, SIGSTOP), 0);
        bool lost = false;
        const auto resume = std::chrono::steady_clock::now() + std::chrono::milliseconds(c.stallMs);
        while (std::chrono::steady_clock::now() < resume) {
            lost = lost || backend.manager->checkAudioDevices(&backend.instance);
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        ASSERT_EQ(kill(jack, SIGCONT), 0);
        EXPECT_FALSE(lost) << "a stall is not a loss";

        const uint64_t resumed = instrument->blocks.load();
        EXPECT_TRUE(eventually([&] {
            lost = lost || backend.manager->checkAudioDevices(&backend.instance);
            return instrument->blocks.load() >= resumed + 20;
        })) << "audio goes on";
        EXPECT_FALSE(lost);
        EXPECT_EQ(backend.manager->audioLosses(), 0u);
        EXPECT_TRUE(device->isPlaying());
        EXPECT_TRUE(backend.playing());

        const std::vector<LogLine> lines = backend.lines();
        const auto warned = [&](const std::string& start) {
            return std::find_if(lines.begin(), lines.end(), [&](const LogLine& line) {
                       return line.level == "W:" && line.message.rfind(std::string(c.device) + start, 0) == 0;
                   }) - lines.begin();
        };
        const auto stalled = warned(", no callback for ");
        const auto back = warned(", callbacks back after a stall of ");
        EXPECT_LT(stalled, back) << "the stall is logged when it starts";
        EXPECT_LT(back, static_cast<decltype(back)>(lines.size())) << "and when it ends, with its length";
        for (const LogLine& line : lines) EXPECT_EQ(line.message.find("lost"), std::string::npos) << line.message;

        // A stop after the stall closes the stream as a running one.
        EXPECT_TRUE(backend.stop());
        EXPECT_EQ(backend.lastLineOf(c.device).message, std::string(c.device) + " has Stopped!");
    });
}

INSTANTIATE_TEST_SUITE_P(Servers, StalledServer, ::testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

int silence(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
            void*) {
    for (int c = 0; c < 2; ++c)
        std::memset(static_cast<float**>(output)[c], 0, frames * sizeof(float));
    return paContinue;
}

// Pa_CloseStream of a JACK stream whose server died waits ten minutes; the
// bounded close gives up on it and returns.
TEST(LostServerClose, ABoundedCloseOfADeadJackStreamReturns) {
    inChildOnJack([&](const AudioServers&, pid_t jack) {
        ASSERT_EQ(Pa_Initialize(), paNoError);
        PaDeviceIndex system = -1;
        for (PaDeviceIndex i = 0; i < Pa_GetDeviceCount(); ++i)
            if (std::string(Pa_GetDeviceInfo(i)->name) == kJackSystem)
                system = i;
        ASSERT_GE(system, 0);
        PaStreamParameters out{system, 2, paFloat32 | paNonInterleaved, 0.01, nullptr};
        PaStream* stream = nullptr;
        ASSERT_EQ(Pa_OpenStream(&stream, nullptr, &out, 48000, kBlock, paDitherOff, &silence, nullptr), paNoError);
        ASSERT_EQ(Pa_StartStream(stream), paNoError);
        ASSERT_EQ(kill(jack, SIGKILL), 0);
        ASSERT_TRUE(eventually([&] { return Pa_IsStreamActive(stream) == 0; }));
        EXPECT_EQ(velkor::closeStreamWithin(stream, 500, nullptr), velkor::StreamCloseResult::TimedOut);
        // The closer stays inside PortAudio; the child ends without terminating it.
    });
}

} // namespace
} // namespace audiotest
