// A stream whose Pa_CloseStream fails may still be running: the audio
// device keeps its link, unlinked, so that the stream's late callbacks
// render silence and ask it to end instead of reaching the device or freed
// memory. The close fails through this executable's Pa_CloseStream, which
// leaves the stream open and holds its callbacks until the device has let
// it go, or leaves one inside the device while it fails.
#include "AudioDeviceTestSupport.h"

#include "StreamCloseFailure.h"

#include <portaudio.h>

#include <time.h>

namespace audiotest {
namespace {

class FailedClose : public ::testing::TestWithParam<JackRoute> {};

TEST_P(FailedClose, TheStreamKeepsItsLinkAndItsLateCallbacksReachNothing) {
    const std::string name = GetParam().device;
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new RampInstrument;
            Backend backend(servers, kRate, kBlock, instrument);
            AudioDevice* device = backend.useDevice(name);
            ASSERT_NE(device, nullptr);
            closefailure::watchNextStream();
            ASSERT_TRUE(backend.play());
            ASSERT_TRUE(eventually([&] { return instrument->blocks.load() >= 3; }));

            closefailure::refuseCloses(true);
            EXPECT_TRUE(backend.stop());
            closefailure::refuseCloses(false);
            PaStream* stream = closefailure::refusedStream();
            const uint64_t rendered = instrument->blocks.load();
            closefailure::releaseCallbacks();
            ASSERT_NE(stream, nullptr) << "no close was refused";
            EXPECT_FALSE(device->isPlaying());

            // The stream still calls back; its first late callback asks it to end.
            EXPECT_TRUE(eventually([&] {
                return closefailure::lateCallbacks().calls >= 1 && Pa_IsStreamActive(stream) == 0;
            }));
            const closefailure::LateCallbacks late = closefailure::lateCallbacks();
            EXPECT_GE(late.calls, 1u);
            EXPECT_EQ(late.silentAborts, late.calls) << "every late callback renders silence and ends";
            EXPECT_EQ(instrument->blocks.load(), rendered) << "no late callback reaches the device";

            // The failure is logged as before, and nothing else is said.
            const std::vector<LogLine> lines = backend.lines();
            EXPECT_TRUE(inOrder(lines, {error(name),
                                        error("Pa_CloseStream: Error number: " +
                                              std::to_string(paInternalError) +
                                              " message: " + Pa_GetErrorText(paInternalError)),
                                        info(name + " has Stopped!")}));
            for (const LogLine& line : lines)
                EXPECT_EQ(line.message.find("left open"), std::string::npos) << line.message;
            EXPECT_EQ(backend.manager->audioLosses(), 0u);

            // Nothing is left running.
            EXPECT_EQ(Pa_CloseStream(stream), paNoError);
        },
        false);
}

// Renders silence. Once armed, holds one block inside the device until the
// test says the device is gone, or for a moment after the close was
// refused: long enough for a device that does not wait to be freed under it.
class OnceHeldInstrument : public velkor::Module {
public:
    OnceHeldInstrument() : Module(0, 2) {}
    void processEvents(std::vector<velkor::MIDIEvent16>*, void*, float**, uint32_t, int32_t) override {
        if (armed.exchange(false)) {
            inside = true;
            (void)eventually([this] { return closefailure::refusedStream() || deviceGone.load(); }, 60000);
            (void)eventually([this] { return deviceGone.load(); }, 100);
            inside = false;
        }
        blocks.fetch_add(1);
    }
    std::atomic<bool> armed{false};
    std::atomic<bool> inside{false};
    std::atomic<bool> deviceGone{false};
    std::atomic<uint64_t> blocks{0};
};

// A callback already inside the device when its close fails finishes before
// the device is deleted, as at shut-down, where the device goes right after
// its stream; and PortAudio is not terminated over that stream.
TEST_P(FailedClose, ACallbackInsideTheDeviceEndsBeforeTheDeviceGoes) {
    const std::string name = GetParam().device;
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            const std::string logPath = servers.folder("backend_" + std::to_string(getpid()) + ".log");
            {
                auto* instrument = new OnceHeldInstrument;
                Backend backend(servers, kRate, kBlock, instrument);
                AudioDevice* device = backend.useDevice(name, false);
                ASSERT_NE(device, nullptr);
                closefailure::watchNextStream();
                ASSERT_TRUE(backend.play());
                ASSERT_TRUE(eventually([&] { return instrument->blocks.load() >= 3; }));
                instrument->armed = true;
                ASSERT_TRUE(eventually([&] { return instrument->inside.load(); }));

                closefailure::refuseCloses(true, 1);
                delete device;
                const bool endedFirst = !instrument->inside.load();
                instrument->deviceGone = true;
                closefailure::refuseCloses(false);
                EXPECT_TRUE(endedFirst) << "the callback inside ended before the device went";
                PaStream* stream = closefailure::refusedStream();
                closefailure::releaseCallbacks();
                ASSERT_NE(stream, nullptr) << "no close was refused";

                EXPECT_TRUE(eventually([&] {
                    return closefailure::lateCallbacks().calls >= 1 && Pa_IsStreamActive(stream) == 0;
                }));
                const closefailure::LateCallbacks late = closefailure::lateCallbacks();
                EXPECT_EQ(late.silentAborts, late.calls) << "every late callback renders silence";
                EXPECT_EQ(count(backend.lines(), error(name + ", a callback is still inside the device "
                                                              "after 2000 ms")),
                          0u);
                EXPECT_EQ(Pa_CloseStream(stream), paNoError);
            }
            // The device manager's end leaves PortAudio alone.
            const std::vector<LogLine> lines = readLog(logPath);
            EXPECT_EQ(count(lines, info("Passed Pa_Terminate()")), 0u);
        },
        false);
}

INSTANTIATE_TEST_SUITE_P(Devices, FailedClose, ::testing::ValuesIn(kJackRoutes), ::testing::PrintToStringParamName());

// CPU time of the calling thread, in seconds.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A callback that stays inside the device past the close's wait (its close
// failed): the device is never freed under it, but kept for the rest of the
// process, whether it is deleted at once or stopped first; a device whose
// callback has left by the time it is deleted is freed. The wait sleeps.
struct StuckCase {
    JackRoute route;
    const char* what;
    bool stopFirst;   // stopped (the wait runs there), deleted afterwards
    bool leftBefore;  // the callback leaves between the stop and the delete
};

void PrintTo(const StuckCase& c, std::ostream* os) { *os << c.route.name << c.what; }

const StuckCase kStuckCases[] = {
    {kJackDevice, "Deleted", false, false},
    {kAlsaOverJack, "Deleted", false, false},
    {kAlsaOverJack, "StoppedThenDeleted", true, false},
    {kAlsaOverJack, "StoppedLeftThenDeleted", true, true},
};

class StuckCallback : public ::testing::TestWithParam<StuckCase> {};

TEST_P(StuckCallback, TheDeviceIsNotFreedUnderIt) {
    const StuckCase& c = GetParam();
    const std::string name = c.route.device;
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new HoldingInstrument;
            instrument->hold(false);
            Backend backend(servers, kRate, kBlock, instrument);
            AudioDevice* device = backend.useDevice(name, false);
            ASSERT_NE(device, nullptr);
            const int32_t id = device->getId();
            closefailure::watchNextStream();
            ASSERT_TRUE(backend.play());
            ASSERT_TRUE(eventually([&] { return instrument->blocks.load() >= 3; }));
            instrument->hold(true);
            ASSERT_TRUE(instrument->waitHeld(20000));

            closefailure::refuseCloses(true, 1);
            const double cpuBefore = threadCpuSeconds();
            if (c.stopFirst)
                EXPECT_TRUE(backend.stop());
            else
                delete device;
            const double waitCpu = threadCpuSeconds() - cpuBefore;
            closefailure::refuseCloses(false);
            // Spinning through the 2 s wait takes about as much CPU time.
            EXPECT_LT(waitCpu, 0.5) << "the wait sleeps";
            if (c.stopFirst) {
                if (c.leftBefore) {
                    instrument->hold(false);
                    EXPECT_TRUE(eventually([&] { return !instrument->inBlock.load(); }));
                }
                delete device;
            }
            const uint64_t before = instrument->blocks.load();
            // The callback goes on inside the device: under AddressSanitizer
            // a freed device ends the child here.
            instrument->hold(false);
            if (!c.leftBefore) {
                EXPECT_TRUE(eventually([&] { return instrument->blocks.load() == before + 1; }));
            }
            PaStream* stream = closefailure::refusedStream();
            closefailure::releaseCallbacks();
            ASSERT_NE(stream, nullptr) << "no close was refused";
            EXPECT_TRUE(eventually([&] { return Pa_IsStreamActive(stream) == 0; }));
            const closefailure::LateCallbacks late = closefailure::lateCallbacks();
            EXPECT_EQ(late.silentAborts, late.calls) << "every late callback renders silence";
            EXPECT_EQ(Pa_CloseStream(stream), paNoError);

            const std::vector<LogLine> lines = backend.lines();
            EXPECT_EQ(count(lines, error(name + ", a callback is still inside the device after 2000 ms")), 1u);
            EXPECT_EQ(count(lines, error(name + ", kept for the rest of the process: a callback is still inside it")),
                      c.leftBefore ? 0u : 1u);
            EXPECT_TRUE(backend.manager->getAudioDeviceInfo(id)->free) << "the device can be chosen again";
        },
        false);
}

INSTANTIATE_TEST_SUITE_P(Devices, StuckCallback, ::testing::ValuesIn(kStuckCases), ::testing::PrintToStringParamName());

} // namespace
} // namespace audiotest
