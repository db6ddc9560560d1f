// The JACK server goes away under the running program: the loss is logged
// naming the device and told once in a box, the window stays responsive,
// Preferences opens at once, and Quit ends the program cleanly with the
// preferences saved and the log closed. With the server back, audio starts
// again on an ALSA device over JACK, and PortAudio's JACK device, which
// cannot, says so. A server started again under the same name is lost as
// well. A server that only pauses is not lost; a pause past 10 s is told
// once.
#include "ProgramSession.h"

#include "LogReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <numeric>
#include <functional>
#include <thread>

namespace programtest {
namespace {

using Clock = std::chrono::steady_clock;

// Generous bounds: they only end a failing test. The old program hung for
// ten minutes in these places.
constexpr int kLossWaitMs = 20000;
constexpr int kQuitSeconds = 30;

bool waitUntil(const std::function<bool()>& done, int timeoutMs = kLossWaitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The name of the device whose stream started, from "<name>, has started Playing".
std::string playingDevice(const std::string& logPath) {
    const std::string suffix = ", has started Playing";
    std::string name;
    for (const testsupport::LogLine& line : testsupport::readLog(logPath))
        if (line.level == "I:" && line.message.size() > suffix.size() &&
            line.message.compare(line.message.size() - suffix.size(), suffix.size(), suffix) == 0)
            name = line.message.substr(0, line.message.size() - suffix.size());
    return name;
}

size_t countEnding(const std::string& logPath, const std::string& level, const std::string& suffix) {
    size_t n = 0;
    for (const testsupport::LogLine& line : testsupport::readLog(logPath))
        if (line.level == level && line.message.size() >= suffix.size() &&
            line.message.compare(line.message.size() - suffix.size(), suffix.size(), suffix) == 0)
            ++n;
    return n;
}

size_t countStarting(const std::string& logPath, const std::string& level, const std::string& prefix) {
    size_t n = 0;
    for (const testsupport::LogLine& line : testsupport::readLog(logPath))
        if (line.level == level && line.message.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::vector<std::vector<std::string>> lossBoxes(const ProgramSession& session) {
    std::vector<std::vector<std::string>> found;
    for (const auto& box : session.boxes())
        for (const std::string& arg : box)
            if (contains(arg, "stopped working")) {
                found.push_back(box);
                break;
            }
    return found;
}

void storePreferences(ProgramSession& session, const std::string& json) {
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), json);
}

// The audio watch ticks on the program's main loop every kWatchPeriodMs.
// Each round trip to the window, sent once a period has passed since the
// last reply, is answered by a loop iteration in which the tick was due:
// n round trips are n ticks at least.
constexpr int kWatchPeriodMs = 250;

void passWatchTicks(ProgramSession& session, int n) {
    for (int tick = 0; tick < n; ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchPeriodMs + 50));
        EXPECT_FALSE(session.call(kWindowObject, "org.gtk.Actions.List").empty()) << "the window answers";
    }
}

constexpr const char* kSystemPreferences =
    R"({"audiodevice":"system","audiodeviceapi":22,"samplerate":48000,"buffersize":512,"firstUse":0})";

// Starts the program with those preferences (empty: none stored) and waits
// until it plays; the device it plays on, empty (and a failure) otherwise.
std::string launchPlaying(ProgramSession& session, const char* preferences) {
    if (!session.ready()) {
        ADD_FAILURE() << session.error();
        return {};
    }
    if (*preferences) storePreferences(session, preferences);
    if (!session.launch() || session.findWindow(kWindowTitle).empty() ||
        !waitUntil([&] { return !playingDevice(session.logPath()).empty(); })) {
        ADD_FAILURE() << "the program does not play\n" << session.output();
        return {};
    }
    return playingDevice(session.logPath());
}

struct LostServerCase {
    const char* name;
    int signal;               // how the server ends
    const char* preferences;  // stored before the start; empty: the first device
    const char* advice;       // what the loss box tells the user to do
};

const LostServerCase kCases[] = {
    // The first listed device, an ALSA device over JACK: its callbacks stop.
    {"FirstDeviceServerStopped", SIGTERM, "", "Choose an audio device in Preferences once it is back."},
    // PortAudio's JACK device: its stream stops being active, and it cannot
    // be used again in this run.
    {"JackSystemServerDies", SIGKILL, kSystemPreferences, "restart the program to use it, or choose the ALSA device"},
};

void PrintTo(const LostServerCase& c, std::ostream* os) { *os << c.name; }

class ProgramLostAudio : public ::testing::TestWithParam<LostServerCase> {};

TEST_P(ProgramLostAudio, TheLossIsToldAndTheProgramStaysUsable) {
    const LostServerCase& c = GetParam();
    ProgramSession session;
    const std::string device = launchPlaying(session, c.preferences);
    ASSERT_FALSE(device.empty());
    if (*c.preferences) {
        EXPECT_EQ(device, "system");
    }
    std::printf("playing on %s\n", device.c_str());

    ASSERT_TRUE(session.audio().killJack(c.signal));
    const std::string lost = device + ", audio device lost";
    ASSERT_TRUE(waitUntil([&] {
        for (const testsupport::LogLine& line : testsupport::readLog(session.logPath()))
            if (line.level == "E:" && line.message.rfind(lost, 0) == 0) return true;
        return false;
    })) << "the loss is logged naming the device\n"
        << testsupport::readFile(session.logPath());
    ASSERT_TRUE(waitUntil([&] { return !lossBoxes(session).empty(); })) << "the user is told";

    // The window answers, and Preferences opens (its open would have closed
    // the dead stream on the GTK thread).
    EXPECT_FALSE(session.call(kWindowObject, "org.gtk.Actions.List").empty()) << "the window answers";
    session.activate("Application.Preferences");
    const std::string dialog = session.findWindow("Audio/MIDI Preferences", kLossWaitMs);
    ASSERT_FALSE(dialog.empty()) << "Preferences opens";
    EXPECT_TRUE(session.closeWindow("Audio/MIDI Preferences", kLossWaitMs));

    // A few more watch ticks: still one box for one loss.
    passWatchTicks(session, 4);
    const auto boxes = lossBoxes(session);
    ASSERT_EQ(boxes.size(), 1u);
    bool named = false;
    bool advised = false;
    for (const std::string& arg : boxes.front()) {
        named = named || contains(arg, "\"" + device + "\"");
        advised = advised || contains(arg, c.advice);
    }
    EXPECT_TRUE(named) << "the box names the device";
    EXPECT_TRUE(advised) << "the box tells what to do: " << c.advice;

    session.activate("Application.Quit");
    const auto quit = Clock::now();
    ASSERT_EQ(session.waitExit(kQuitSeconds), 0) << session.output();
    const double seconds = std::chrono::duration<double>(Clock::now() - quit).count();
    std::printf("quit took %.2f s\n", seconds);

    const std::string log = testsupport::readFile(session.logPath());
    if (getenv("LOST_AUDIO_SHOW_LOG")) std::printf("%s\n", log.c_str());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '@') << "the log is closed";
    const nlohmann::json prefs = nlohmann::json::parse(testsupport::readFile(session.prefsPath()), nullptr, false);
    ASSERT_TRUE(prefs.is_object());
    EXPECT_EQ(prefs.value("audiodevice", std::string()), device) << "the chosen device stays chosen";
}

INSTANTIATE_TEST_SUITE_P(Servers, ProgramLostAudio, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The server comes back: closing Preferences starts audio again on the same
// ALSA device over JACK.
TEST(ProgramLostAudioAgain, AudioStartsAgainOnceTheServerIsBack) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    ASSERT_TRUE(waitUntil([&] { return !playingDevice(session.logPath()).empty(); })) << session.output();
    const std::string device = playingDevice(session.logPath());

    ASSERT_TRUE(session.audio().killJack(SIGKILL));
    ASSERT_TRUE(waitUntil([&] { return !lossBoxes(session).empty(); })) << testsupport::readFile(session.logPath());
    ASSERT_TRUE(session.audio().startJack());
    const size_t starts = countEnding(session.logPath(), "I:", ", has started Playing");

    session.activate("Application.Preferences");
    ASSERT_FALSE(session.findWindow("Audio/MIDI Preferences", kLossWaitMs).empty());
    ASSERT_TRUE(session.closeWindow("Audio/MIDI Preferences", kLossWaitMs));
    EXPECT_TRUE(waitUntil([&] { return countEnding(session.logPath(), "I:", ", has started Playing") == starts + 1; }))
        << testsupport::readFile(session.logPath());
    EXPECT_EQ(playingDevice(session.logPath()), device);

    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(kQuitSeconds), 0) << session.output();
    EXPECT_EQ(testsupport::readFile(session.logPath()).back(), '@');
}

} // namespace
} // namespace programtest

namespace programtest {
namespace {

std::vector<std::vector<std::string>> boxesWith(const ProgramSession& session, const std::string& part) {
    std::vector<std::vector<std::string>> found;
    for (const auto& box : session.boxes())
        if (std::any_of(box.begin(), box.end(), [&](const std::string& arg) { return contains(arg, part); }))
            found.push_back(box);
    return found;
}

// PortAudio's JACK device cannot start again after its server died, even
// once a server is back: the start that follows Preferences fails, and a
// box says so and how to get audio again.
TEST(ProgramLostAudioAgain, AJackDeviceThatCannotStartAgainIsTold) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    storePreferences(session, kSystemPreferences);
    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    ASSERT_TRUE(waitUntil([&] { return playingDevice(session.logPath()) == "system"; })) << session.output();

    ASSERT_TRUE(session.audio().killJack(SIGKILL));
    ASSERT_TRUE(waitUntil([&] { return !lossBoxes(session).empty(); })) << testsupport::readFile(session.logPath());
    const size_t starts = countEnding(session.logPath(), "I:", ", has started Playing");
    ASSERT_TRUE(session.audio().startJack());

    session.activate("Application.Preferences");
    ASSERT_FALSE(session.findWindow("Audio/MIDI Preferences", kLossWaitMs).empty());
    ASSERT_TRUE(session.closeWindow("Audio/MIDI Preferences", kLossWaitMs));
    ASSERT_TRUE(waitUntil([&] { return !boxesWith(session, "Audio could not start").empty(); }))
        << "the failed start is told\n"
        << testsupport::readFile(session.logPath());
    const auto boxes = boxesWith(session, "Audio could not start");
    EXPECT_EQ(boxes.size(), 1u);
    const std::string text = std::accumulate(boxes.front().begin(), boxes.front().end(), std::string());
    EXPECT_TRUE(contains(text, "\"system\"")) << text;
    EXPECT_TRUE(contains(text, "restart the program")) << text;
    EXPECT_EQ(countEnding(session.logPath(), "I:", ", has started Playing"), starts) << "it does not start";

    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(kQuitSeconds), 0) << session.output();
}

// A JACK server that only pauses (SIGSTOP, then SIGCONT) is not lost: the
// device's callbacks come back. A pause of two seconds shows no box; one
// past 10 s is told once, in its own box.
struct StallCase {
    const char* name;
    const char* preferences; // stored before the start; empty: the first device
    int stallSeconds;
    size_t stallBoxes;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

const StallCase kStallCases[] = {
    {"FirstDevice", "", 2, 0},
    {"JackSystem", kSystemPreferences, 2, 0},
    {"FirstDeviceThirteenSeconds", "", 13, 1},
};

class ProgramStalledAudio : public ::testing::TestWithParam<StallCase> {};

TEST_P(ProgramStalledAudio, AudioGoesOnAndALongStallIsToldOnce) {
    const StallCase& c = GetParam();
    ProgramSession session;
    const std::string device = launchPlaying(session, c.preferences);
    ASSERT_FALSE(device.empty());

    const pid_t jack = session.audio().jackPid();
    ASSERT_GT(jack, 0);
    ASSERT_EQ(kill(jack, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::seconds(c.stallSeconds));
    if (c.stallBoxes > 0) {
        EXPECT_TRUE(waitUntil([&] { return !boxesWith(session, "has had no sound").empty(); }))
            << "told while it lasts";
    }
    ASSERT_EQ(kill(jack, SIGCONT), 0);

    EXPECT_TRUE(waitUntil([&] {
        return countStarting(session.logPath(), "W:", device + ", callbacks back after a stall of ") == 1;
    })) << testsupport::readFile(session.logPath());
    passWatchTicks(session, 4);
    EXPECT_TRUE(lossBoxes(session).empty()) << "no loss box";
    EXPECT_EQ(countStarting(session.logPath(), "E:", device + ", audio device lost"), 0u);
    const auto stallBoxes = boxesWith(session, "has had no sound");
    ASSERT_EQ(stallBoxes.size(), c.stallBoxes);
    if (!stallBoxes.empty()) {
        const std::string text = std::accumulate(stallBoxes.front().begin(), stallBoxes.front().end(), std::string());
        EXPECT_TRUE(contains(text, "\"" + device + "\"")) << text;
        EXPECT_TRUE(contains(text, "JACK server does not answer")) << text;
    }

    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(kQuitSeconds), 0) << session.output();
    EXPECT_EQ(testsupport::readFile(session.logPath()).back(), '@');
}

INSTANTIATE_TEST_SUITE_P(Servers, ProgramStalledAudio, ::testing::ValuesIn(kStallCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The server is killed and started again under the same name while the
// program cannot look (it is stopped meanwhile, as a quick supervisor's
// restart beats its watch): the new server is not the one the stream was
// opened on, and the loss is told as a server's death is.
class ProgramRestartedServer : public ::testing::TestWithParam<StallCase> {};

TEST_P(ProgramRestartedServer, TheLossIsTold) {
    const StallCase& c = GetParam();
    ProgramSession session;
    const std::string device = launchPlaying(session, c.preferences);
    ASSERT_FALSE(device.empty());

    ASSERT_EQ(kill(session.pid(), SIGSTOP), 0);
    const bool restarted = session.audio().killJack(SIGKILL) && session.audio().startJack();
    ASSERT_EQ(kill(session.pid(), SIGCONT), 0);
    ASSERT_TRUE(restarted);

    ASSERT_TRUE(waitUntil([&] { return !lossBoxes(session).empty(); }))
        << "the user is told\n"
        << testsupport::readFile(session.logPath());
    EXPECT_EQ(countStarting(session.logPath(), "E:", device + ", audio device lost"), 1u);
    passWatchTicks(session, 4);
    EXPECT_EQ(lossBoxes(session).size(), 1u);

    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(kQuitSeconds), 0) << session.output();
    EXPECT_EQ(testsupport::readFile(session.logPath()).back(), '@');
}

const StallCase kRestartCases[] = {
    {"FirstDevice", "", 0, 0},
    {"JackSystem", kSystemPreferences, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Servers, ProgramRestartedServer, ::testing::ValuesIn(kRestartCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace programtest

namespace programtest {
namespace {

// Preferences opened during a stall: it opens while the server is still
// stopped (nothing asks the stalled server for its rates), audio that cannot
// start on it at the close is told, and once the server is back, closing
// Preferences again starts audio on the same device.
TEST(ProgramStalledAudioPreferences, OpenDuringAStallAndAudioComesBack) {
    ProgramSession session;
    const std::string device = launchPlaying(session, "");
    ASSERT_FALSE(device.empty());
    const pid_t jack = session.audio().jackPid();
    ASSERT_GT(jack, 0);
    ASSERT_EQ(kill(jack, SIGSTOP), 0);
    ASSERT_TRUE(waitUntil([&] {
        return countStarting(session.logPath(), "W:", device + ", no callback for ") == 1;
    })) << testsupport::readFile(session.logPath());

    session.activate("Application.Preferences");
    const bool opened = !session.findWindow("Audio/MIDI Preferences", kLossWaitMs).empty();
    (void)kill(jack, opened ? SIGSTOP : SIGCONT);
    ASSERT_TRUE(opened) << "Preferences waited on the stopped server\n" << testsupport::readFile(session.logPath());
    ASSERT_TRUE(session.closeWindow("Audio/MIDI Preferences", kLossWaitMs));
    EXPECT_TRUE(waitUntil([&] { return !boxesWith(session, "Audio could not start").empty(); }))
        << "the failed start is told\n"
        << testsupport::readFile(session.logPath());
    ASSERT_EQ(kill(jack, SIGCONT), 0);
    const size_t starts = countEnding(session.logPath(), "I:", ", has started Playing");

    session.activate("Application.Preferences");
    ASSERT_FALSE(session.findWindow("Audio/MIDI Preferences", kLossWaitMs).empty());
    ASSERT_TRUE(session.closeWindow("Audio/MIDI Preferences", kLossWaitMs));
    EXPECT_TRUE(waitUntil([&] { return countEnding(session.logPath(), "I:", ", has started Playing") == starts + 1; }))
        << testsupport::readFile(session.logPath());
    EXPECT_EQ(playingDevice(session.logPath()), device);
    EXPECT_TRUE(lossBoxes(session).empty()) << "a stall is no loss";

    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(kQuitSeconds), 0) << session.output();
    EXPECT_EQ(testsupport::readFile(session.logPath()).back(), '@');
}

} // namespace
} // namespace programtest
