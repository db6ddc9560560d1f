// A JACK server that goes away under a playing audio device, on the real
// PortAudio: PortAudio's JACK device (its stream stops being active) and an
// ALSA device over JACK (its callbacks stop). The loss is found by the
// device manager's check or by a stop request that comes first; neither
// waits on the dead server, and the device manager's end does not abort in
// PortAudio's JACK host API. A server started again under the same name is
// not the one the stream was opened on: a loss too. A server that is only
// paused is none of this: audio goes on when it resumes, and a pause that
// lasts is told once. Each child is ended by an alarm if it hangs.
#include "AudioDeviceTestSupport.h"

#include "JackServerProbe.h"
#include "StreamCloser.h"

#include <portaudio.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

namespace audiotest {
namespace {

// Ends a child that hangs; the old code waited ten minutes, then aborted.
constexpr unsigned kChildLimitSeconds = 60;

// Over JACK through a file PCM: nothing in its name says so.
const JackRoute kTapOverJack{"TapOverJack", kTap8};

// Runs body in a child (ended by an alarm if it hangs) on a JACK server
// (with that many playback ports, promiscuous or not) that body kills; the
// server is reaped afterwards.
void inChildOnJack(const std::function<void(AudioServers&, pid_t jack)>& body, int playbackPorts = 2,
                   bool promiscuous = false) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack(playbackPorts, promiscuous));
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
    JackRoute route;
    const char* what;
    bool stopFirst; // a stop request comes before any check
};

void PrintTo(const LostCase& c, std::ostream* os) { *os << c.route.name << c.what; }

const LostCase kCases[] = {
    {kJackDevice, "Checked", false},
    {kJackDevice, "Stopped", true},
    {kAlsaOverJack, "Checked", false},
    {kAlsaOverJack, "Stopped", true},
};

class LostServer : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostServer, IsFoundWithoutWaitingAndTheDeviceManagerEnds) {
    const LostCase& c = GetParam();
    inChildOnJack([&](AudioServers& servers, pid_t jack) {
        auto* instrument = new RampInstrument;
        Backend backend(servers, 48000, kBlock, instrument);
        AudioDevice* device = playing(backend, *instrument, c.route.device);
        ASSERT_NE(device, nullptr);
        EXPECT_FALSE(backend.manager->checkAudioDevices(&backend.instance)) << "it plays";

        ASSERT_EQ(kill(jack, SIGKILL), 0);
        if (c.stopFirst) {
            EXPECT_TRUE(backend.stop());
        } else {
            EXPECT_TRUE(eventually([&] { return backend.manager->checkAudioDevices(&backend.instance); }));
            EXPECT_EQ(backend.manager->audioLosses(), 1u);
            const std::string lost = std::string(c.route.device) + ", audio device lost: ";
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
                         ::testing::PrintToStringParamName());

// Checks as the program's watch does, every 250 ms for ms; whether a loss
// was found.
bool checkedFor(Backend& backend, int ms) {
    bool lost = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        lost = backend.manager->checkAudioDevices(&backend.instance) || lost;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return lost;
}

// Checks as the program's watch does until 20 more blocks are rendered;
// whether they were. lost is set when a check finds a loss.
bool audioGoesOn(Backend& backend, const RampInstrument& instrument, bool& lost) {
    const uint64_t resumed = instrument.blocks.load();
    return eventually([&] {
        lost = lost || backend.manager->checkAudioDevices(&backend.instance);
        return instrument.blocks.load() >= resumed + 20;
    });
}

// The device's lines that tell a stall past the bound.
size_t stallsTold(const std::vector<LogLine>& lines, const std::string& device) {
    const std::string tail = ": its JACK server does not answer; the stream stays open";
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.level == "E:" && line.message.rfind(device + ", no callback for ", 0) == 0 &&
               line.message.size() > tail.size() &&
               line.message.compare(line.message.size() - tail.size(), tail.size(), tail) == 0;
    }));
}

// A server that is only paused (SIGSTOP, then SIGCONT) is not gone: the
// device keeps its stream through the stall, and audio goes on after it.
// A stall past the bound (10 s) is told once, and is still no loss.
struct StallCase {
    JackRoute route;
    const char* what;
    int stallMs;
    uint32_t told;      // stalls told
    int playbackPorts;  // of the server
    bool promiscuous = false;
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << (c.promiscuous ? "Promiscuous" : "") << c.route.name << c.what;
}

const StallCase kStallCases[] = {
    {kJackDevice, "TwoSeconds", 2000, 0, 2},
    {kJackDevice, "FiveSeconds", 5000, 0, 2},
    {kAlsaOverJack, "TwoSeconds", 2000, 0, 2},
    {kAlsaOverJack, "FiveSeconds", 5000, 0, 2},
    {kTapOverJack, "TwoSeconds", 2000, 0, 8},
    // Just under the bound, and past it.
    {kAlsaOverJack, "SevenSeconds", 7000, 0, 2},
    {kJackDevice, "ThirteenSeconds", 13000, 1, 2},
    {kAlsaOverJack, "ThirteenSeconds", 13000, 1, 2},
    // A server whose socket is not identified still listens where its
    // clients find it: a pause is no loss.
    {kAlsaOverJack, "ThreeSeconds", 3000, 0, 2, true},
    {kJackDevice, "ThreeSeconds", 3000, 0, 2, true},
};

class StalledServer : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledServer, AudioGoesOnWhenItResumes) {
    const StallCase& c = GetParam();
    inChildOnJack([&](AudioServers& servers, pid_t jack) {
        auto* instrument = new RampInstrument;
        Backend backend(servers, 48000, kBlock, instrument);
        AudioDevice* device = playing(backend, *instrument, c.route.device);
        ASSERT_NE(device, nullptr);

        ASSERT_EQ(kill(jack, SIGSTOP), 0);
        bool lost = checkedFor(backend, c.stallMs);
        ASSERT_EQ(kill(jack, SIGCONT), 0);
        EXPECT_FALSE(lost) << "a stall is not a loss";
        EXPECT_EQ(backend.manager->audioStalls(), c.told);

        EXPECT_TRUE(audioGoesOn(backend, *instrument, lost)) << "audio goes on";
        EXPECT_FALSE(lost);
        EXPECT_EQ(backend.manager->audioLosses(), 0u);
        EXPECT_EQ(backend.manager->audioStalls(), c.told) << "told once";
        EXPECT_TRUE(device->isPlaying());
        EXPECT_TRUE(backend.playing());

        const std::vector<LogLine> lines = backend.lines();
        const auto warned = [&](const std::string& start) {
            return std::find_if(lines.begin(), lines.end(), [&](const LogLine& line) {
                       return line.level == "W:" && line.message.rfind(std::string(c.route.device) + start, 0) == 0;
                   }) - lines.begin();
        };
        const auto stalled = warned(", no callback for ");
        const auto back = warned(", callbacks back after a stall of ");
        EXPECT_LT(stalled, back) << "the stall is logged when it starts";
        EXPECT_LT(back, static_cast<decltype(back)>(lines.size())) << "and when it ends, with its length";
        for (const LogLine& line : lines) EXPECT_EQ(line.message.find("lost"), std::string::npos) << line.message;
        EXPECT_EQ(stallsTold(lines, c.route.device), c.told);

        // A stop after the stall closes the stream as a running one.
        EXPECT_TRUE(backend.stop());
        EXPECT_EQ(backend.lastLineOf(c.route.device).message, std::string(c.route.device) + " has Stopped!");
    }, c.playbackPorts, c.promiscuous);
}

INSTANTIATE_TEST_SUITE_P(Servers, StalledServer, ::testing::ValuesIn(kStallCases),
                         ::testing::PrintToStringParamName());

// A stall the user answers by stopping audio, as Preferences does: the
// stream's close does not return until the server resumes. Meanwhile a
// device over JACK is neither started nor asked for its rates (either
// joins the server and would hold the GTK thread until it resumes), each
// refusal said, while a device of another kind plays at once; once the
// server resumes, the device over JACK plays again. A watchdog resumes the
// server if a call waits on it.
class StoppedInAStall : public ::testing::TestWithParam<JackRoute> {};

TEST_P(StoppedInAStall, NothingWaitsOnTheServerAndAudioComesBack) {
    const JackRoute& c = GetParam();
    inChildOnJack([&](AudioServers& servers, pid_t jack) {
        auto* instrument = new RampInstrument;
        Backend backend(servers, 48000, kBlock, instrument);
        ASSERT_NE(playing(backend, *instrument, c.device), nullptr);
        ASSERT_EQ(kill(jack, SIGSTOP), 0);
        ASSERT_FALSE(checkedFor(backend, 2000)) << "a stall is not a loss";
        EXPECT_TRUE(backend.stop());

        std::atomic<bool> waitedOn{false};
        std::atomic<bool> done{false};
        std::thread watchdog([&] {
            if (!eventually([&] { return done.load(); }, 30000)) waitedOn = true;
            (void)kill(jack, SIGCONT);
        });
        AudioDevice* device = backend.graph->getAudioDevice();
        EXPECT_FALSE(backend.play());
        std::vector<int32_t> rates;
        EXPECT_FALSE(device->listAvailableSampleRates(rates));
        EXPECT_TRUE(rates.empty());
        // Another device, chosen as Preferences does.
        backend.graph->setAudioDevice(nullptr);
        ASSERT_NE(backend.useDevice(kNull), nullptr);
        EXPECT_TRUE(backend.play()) << "a device of another kind plays";
        EXPECT_TRUE(backend.stop());
        done = true;
        watchdog.join();
        EXPECT_FALSE(waitedOn) << "a call waited on the stopped server";

        const std::string said = ": the close of an earlier stream over JACK has not returned (its server does not "
                                 "answer, or its callback has not left)";
        const std::vector<LogLine> lines = backend.lines();
        EXPECT_EQ(count(lines, error(std::string(c.device) + ", not started" + said)), 1u);
        EXPECT_EQ(count(lines, error(std::string(c.device) + ", no sample rates listed" + said)), 1u);

        // Resumed, the server takes the device again (PortAudio's own JACK
        // device too: the stalled client was never lost).
        backend.graph->setAudioDevice(nullptr);
        ASSERT_NE(backend.useDevice(c.device), nullptr);
        const uint64_t before = instrument->blocks.load();
        EXPECT_TRUE(eventually([&] { return backend.play(); }, 30000));
        EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= before + 20; })) << "audio goes on";
    });
}

INSTANTIATE_TEST_SUITE_P(Servers, StoppedInAStall, ::testing::ValuesIn(kJackRoutes),
                         ::testing::PrintToStringParamName());

// A JACK server of the test's child, which the child can kill, reap and
// start again under the same name (JACK refuses a name whose last server
// is not yet reaped); stopped when the child leaves.
struct ChildsServer {
    explicit ChildsServer(AudioServers& s) : servers(s) {}
    ~ChildsServer() { (void)servers.killJack(SIGTERM); }
    // Kills the server (which may be stopped) and starts one under the same
    // name before any check sees the silence: a supervisor's quick restart.
    bool restart(int playbackPorts) { return servers.killJack(SIGKILL) && servers.startJack(playbackPorts); }
    AudioServers& servers;
};

bool lossLogged(const std::vector<LogLine>& lines, const std::string& device) {
    const std::string lost = device + ", audio device lost: ";
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& line) { return line.level == "E:" && line.message.rfind(lost, 0) == 0; });
}

// The socket's file of a running server removed, replaced by a regular
// file, or moved aside with a link in its place: the server is still the
// one the stream was opened on, so its pause is a stall and audio goes on;
// the same server then killed is a loss.
enum class SocketFile { Removed, ReplacedByAFile, MovedAndLinked };

struct LookAlikeCase {
    JackRoute route;
    const char* what;
    SocketFile file;
    bool killed;  // the server is killed during its pause
};

void PrintTo(const LookAlikeCase& c, std::ostream* os) { *os << c.route.name << c.what; }

const LookAlikeCase kLookAlikeCases[] = {
    {kAlsaOverJack, "Removed", SocketFile::Removed, false},
    {kAlsaOverJack, "ReplacedByAFile", SocketFile::ReplacedByAFile, false},
    {kAlsaOverJack, "MovedAndLinked", SocketFile::MovedAndLinked, false},
    {kJackDevice, "MovedAndLinked", SocketFile::MovedAndLinked, false},
    {kAlsaOverJack, "RemovedThenKilled", SocketFile::Removed, true},
    {kAlsaOverJack, "MovedAndLinkedThenKilled", SocketFile::MovedAndLinked, true},
};

class SocketFileChanged : public ::testing::TestWithParam<LookAlikeCase> {};

TEST_P(SocketFileChanged, TheSameServerStallsAndItsDeathIsALoss) {
    const LookAlikeCase& c = GetParam();
    inChildOnJack([&](AudioServers& servers, pid_t jack) {
        auto* instrument = new RampInstrument;
        Backend backend(servers, 48000, kBlock, instrument);
        ASSERT_NE(playing(backend, *instrument, c.route.device), nullptr);
        const std::string socket = velkor::jackServerSocketPath();
        const std::string moved = socket + "_moved";
        switch (c.file) {
        case SocketFile::Removed:
            ASSERT_EQ(unlink(socket.c_str()), 0);
            break;
        case SocketFile::ReplacedByAFile:
            ASSERT_EQ(unlink(socket.c_str()), 0);
            testsupport::writeFile(socket, "not a socket");
            break;
        case SocketFile::MovedAndLinked:
            ASSERT_EQ(rename(socket.c_str(), moved.c_str()), 0);
            ASSERT_EQ(symlink(moved.c_str(), socket.c_str()), 0);
            break;
        }
        ASSERT_EQ(kill(jack, SIGSTOP), 0);
        bool lost = checkedFor(backend, 3000);
        EXPECT_FALSE(lost) << "a stall is not a loss";
        if (c.killed) {
            ASSERT_EQ(kill(jack, SIGKILL), 0);
            EXPECT_TRUE(eventually([&] { return backend.manager->checkAudioDevices(&backend.instance); }));
            EXPECT_EQ(backend.manager->audioLosses(), 1u);
            EXPECT_TRUE(lossLogged(backend.lines(), c.route.device));
            return;
        }
        ASSERT_EQ(kill(jack, SIGCONT), 0);
        EXPECT_TRUE(audioGoesOn(backend, *instrument, lost)) << "audio goes on";
        EXPECT_FALSE(lost);
        EXPECT_EQ(backend.manager->audioLosses(), 0u);
        EXPECT_TRUE(backend.playing());
    });
}

INSTANTIATE_TEST_SUITE_P(Servers, SocketFileChanged, ::testing::ValuesIn(kLookAlikeCases),
                         ::testing::PrintToStringParamName());

// A server killed and started again under the same name is not the one the
// stream was opened on: the device is lost, as when it only died; also
// after a stall that was told.
struct RestartCase {
    JackRoute route;
    const char* what;
    int stallFirstMs;    // a stall before the restart
    int playbackPorts;   // of the server
    const char* reason;  // the loss's reason in the log; null: any
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.route.name << c.what; }

const RestartCase kRestartCases[] = {
    // Its stream stops being active, as when the server only dies.
    {kJackDevice, "", 0, 2, nullptr},
    {kAlsaOverJack, "", 0, 2, "its JACK server was started again"},
    {kTapOverJack, "", 0, 8, "its JACK server was started again"},
    {kAlsaOverJack, "AfterAToldStall", 11000, 2, "its JACK server was started again"},
};

class RestartedServer : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartedServer, IsALostDevice) {
    const RestartCase& c = GetParam();
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            alarm(kChildLimitSeconds);
            ChildsServer childs(servers);
            ASSERT_TRUE(servers.startJack(c.playbackPorts));
            servers.enter();
            auto* instrument = new RampInstrument;
            Backend backend(servers, 48000, kBlock, instrument);
            AudioDevice* device = playing(backend, *instrument, c.route.device);
            ASSERT_NE(device, nullptr);
            if (c.stallFirstMs > 0) {
                ASSERT_EQ(kill(servers.jackPid(), SIGSTOP), 0);
                EXPECT_FALSE(checkedFor(backend, c.stallFirstMs)) << "a stall is not a loss";
                EXPECT_EQ(backend.manager->audioStalls(), 1u);
            }

            ASSERT_TRUE(childs.restart(c.playbackPorts));
            EXPECT_TRUE(eventually([&] { return backend.manager->checkAudioDevices(&backend.instance); }))
                << "found lost";
            EXPECT_EQ(backend.manager->audioLosses(), 1u);
            EXPECT_FALSE(backend.playing());
            EXPECT_FALSE(device->isPlaying());
            EXPECT_FALSE(backend.manager->checkAudioDevices(&backend.instance)) << "found once";
            const std::vector<LogLine> lines = backend.lines();
            EXPECT_TRUE(lossLogged(lines, c.route.device)) << "the loss is logged naming the device";
            if (c.reason) {
                EXPECT_EQ(count(lines, error(std::string(c.route.device) + ", audio device lost: " + c.reason +
                                             "; audio stopped")),
                          1u);
            }
            EXPECT_EQ(stallsTold(lines, c.route.device), c.stallFirstMs > 0 ? 1u : 0u);
            for (const LogLine& line : lines)
                EXPECT_EQ(line.message.find("the socket of its JACK server"), std::string::npos) << line.message;
        },
        false);
}

INSTANTIATE_TEST_SUITE_P(Servers, RestartedServer, ::testing::ValuesIn(kRestartCases),
                         ::testing::PrintToStringParamName());

// A server whose socket is not where JACK2 keeps it for this user (here a
// promiscuous one) cannot be told from a server started again: the silence
// rule then asks only whether a server listens there, and the log says so
// once, however many streams open. Its death is still a loss.
TEST(UnidentifiedServer, FallsBackToTheSilenceRuleAndSaysSoOnce) {
    inChildOnJack(
        [&](AudioServers& servers, pid_t jack) {
            auto* instrument = new RampInstrument;
            Backend backend(servers, 48000, kBlock, instrument);
            AudioDevice* device = playing(backend, *instrument, "jack");
            ASSERT_NE(device, nullptr);
            ASSERT_TRUE(backend.stop());
            ASSERT_TRUE(backend.play()) << "a second stream";
            ASSERT_TRUE(eventually([&] { return instrument->blocks.load() >= 6; }));

            ASSERT_EQ(kill(jack, SIGKILL), 0);
            EXPECT_TRUE(eventually([&] { return backend.manager->checkAudioDevices(&backend.instance); }));
            EXPECT_EQ(backend.manager->audioLosses(), 1u);
            const std::vector<LogLine> lines = backend.lines();
            EXPECT_TRUE(lossLogged(lines, "jack"));
            const std::string said = "jack, the socket of its JACK server is not at " + velkor::jackServerSocketPath() +
                                     ": a server started again under its name is not told from a stalled one";
            EXPECT_EQ(count(lines, testsupport::warning(said)), 1u);
        },
        2, true);
}

// PCMs name_1 .. name_n, each a plug over the one before, the first over
// the PCM at the bottom.
std::string chain(const std::string& name, int n, const std::string& bottom) {
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += "pcm." + name + "_" + std::to_string(i) + " { type plug slave.pcm \"" +
                (i == 1 ? bottom : name + "_" + std::to_string(i - 1)) + "\" }\n";
    return text;
}

// Which ALSA PCMs play through JACK: by their type, or the type of the PCM
// they play through (named, aliased or inline, through any plug-in, either
// side of an asym, as deep as ALSA opens), never by name.
TEST(AlsaPcmOverJack, IsToldByTypeNotByName) {
    testsupport::TempDir home;
    testsupport::writeFile(home / ".asoundrc", R"(
pcm.orbit_direct { type jack playback_ports { 0 system:playback_1 1 system:playback_2 } }
pcm.orbit_named { type plug slave.pcm "orbit_direct" }
pcm.orbit_compound { type plug slave { pcm "orbit_direct" } }
pcm.orbit_inline { type plug slave { pcm { type jack playback_ports { 0 system:playback_1 } } } }
pcm.orbit_tap { type file slave.pcm "orbit_named" file "/dev/null" format "raw" }
pcm.orbit_jackless { type null }
pcm.orbit_jack_plug { type plug slave.pcm "orbit_jackless" }
pcm.orbit_loop { type plug slave.pcm "orbit_loop" }
pcm.orbit_asym { type asym playback.pcm "orbit_direct" capture.pcm "orbit_jackless" }
pcm.orbit_asym_inline { type asym playback.pcm { type plug slave.pcm "jack" } }
pcm.orbit_asym_jackless { type asym playback.pcm "orbit_jackless" capture.pcm "orbit_jack_plug" }
pcm.orbit_alias "orbit_direct"
pcm.orbit_alias_loop "orbit_alias_loop"
)" + chain("orbit_deep", 12, "jack") + chain("orbit_deeper", 80, "jack"));
    const std::string homePath = home.path();
    EXPECT_IN_CHILD(
        [&] {
            setenv("HOME", homePath.c_str(), 1);
            unsetenv("ALSA_CONFIG_PATH");
            const std::pair<const char*, bool> cases[] = {
                {"jack", true},           {"orbit_direct", true},      {"orbit_named", true},
                {"orbit_compound", true}, {"orbit_inline", true},      {"orbit_tap", true},
                {"plug:jack", true},      {"orbit_jackless", false},   {"orbit_jack_plug", false},
                {"orbit_loop", false},    {"no_such_jack_pcm", false}, {"null", false},
                {"hw:0,0", false},        {"", false},
                {"orbit_asym", true},     {"orbit_asym_inline", true}, {"orbit_asym_jackless", false},
                {"orbit_alias", true},    {"orbit_alias_loop", false}, {"orbit_deep_12", true},
                {"orbit_deeper_80", false},
            };
            for (const auto& [name, overJack] : cases) EXPECT_EQ(velkor::alsaPcmOverJack(name), overJack) << name;
        },
        false);
}

// PortAudio's JACK client carries the program's name: its ports are the
// program's ports for a JACK user.
TEST(JackClientName, IsTheProductName) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new RampInstrument;
            Backend backend(servers, 48000, kBlock, instrument);
            ASSERT_NE(playing(backend, *instrument, kJackSystem), nullptr);
            std::string ports;
            if (FILE* lsp = popen("/usr/bin/jack_lsp 2>/dev/null", "r")) {
                char buffer[256];
                while (fgets(buffer, sizeof(buffer), lsp)) ports += buffer;
                pclose(lsp);
            }
            EXPECT_NE(ports.find("\norbitone DXQ:out_0\n"), std::string::npos) << ports;
            EXPECT_NE(ports.find("\norbitone DXQ:out_1\n"), std::string::npos) << ports;
            EXPECT_EQ(ports.find("PortAudio"), std::string::npos) << ports;
        },
        false);
}

int silence(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags,
            void*) {
    for (int c = 0; c < 2; ++c)
        std::memset(static_cast<float**>(output)[c], 0, frames * sizeof(float));
    return paContinue;
}

// Pa_CloseStream of a JACK stream whose server died waits ten minutes; the
// bounded close gives up on it and returns.
TEST(LostServerClose, ABoundedCloseOfADeadJackStreamReturns) {
    inChildOnJack([&](AudioServers&, pid_t jack) {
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
