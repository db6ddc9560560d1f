// Starting and quitting the program as a user does: the window with the
// engine's editor embedded under the menubar, the menus on the session bus,
// the first-use box once, quitting with ctrl+q and with the window manager,
// the preferences kept compactly, the crash guard of the device listing and
// preferences that do not hold what they should.
#include "ProgramSession.h"

#include "LogReader.h"
#include "ThreadStacks.h"
#include "Threads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <regex>

namespace programtest {
namespace {

const std::vector<std::string> kFirstUseBox = {
    "/usr/bin/zenity", "--info", "--modal", "--no-markup",
    "--text=This is the first time you are running this application. Please go to Preferences to set your Audio "
    "and MIDI devices.",
    "--title=orbitone DXQ", "--timeout=5"};

struct Geometry {
    int x = -1, y = -1, width = -1, height = -1;
    bool viewable = false;
};

Geometry geometry(ProgramSession& session, const std::string& id) {
    Geometry g;
    const std::string info = session.tool({"xwininfo", "-id", id}).out;
    std::smatch m;
    if (std::regex_search(info, m, std::regex("Relative upper-left X:\\s+(-?\\d+)"))) g.x = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Relative upper-left Y:\\s+(-?\\d+)"))) g.y = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Width:\\s+(\\d+)"))) g.width = std::stoi(m[1]);
    if (std::regex_search(info, m, std::regex("Height:\\s+(\\d+)"))) g.height = std::stoi(m[1]);
    g.viewable = info.find("Map State: IsViewable") != std::string::npos;
    return g;
}

// The ids of the window's direct children, as xwininfo lists them.
std::vector<std::string> children(ProgramSession& session, const std::string& id) {
    const std::string info = session.tool({"xwininfo", "-children", "-id", id}).out;
    std::vector<std::string> ids;
    const std::regex child("^\\s+(0x[0-9a-f]+) ");
    std::istringstream in(info);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, child)) ids.push_back(m[1]);
    }
    return ids;
}

nlohmann::json readPrefs(const ProgramSession& session, std::string* text = nullptr) {
    const std::string content = testsupport::readFile(session.prefsPath());
    if (text) *text = content;
    return nlohmann::json::parse(content, nullptr, false);
}

::testing::AssertionResult hasBox(const ProgramSession& session, const std::vector<std::string>& box) {
    std::string seen;
    for (const auto& b : session.boxes()) {
        if (b == box) return ::testing::AssertionSuccess();
        for (const std::string& arg : b) seen += "[" + arg + "] ";
        seen += "\n";
    }
    return ::testing::AssertionFailure() << "boxes shown:\n" << seen;
}

TEST(ProgramStart, WindowMenusFirstUseAndBothWaysToQuit) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();

    ASSERT_TRUE(session.launch());
    const std::string window = session.findWindow(kWindowTitle);
    ASSERT_FALSE(window.empty()) << session.output();
    EXPECT_EQ(session.windowCount(kWindowTitle), 1);

    // The editor sits under the 25-pixel menubar and fills the rest.
    const Geometry frame = geometry(session, window);
    Geometry editor;
    for (const std::string& child : children(session, window)) {
        const Geometry g = geometry(session, child);
        if (g.x == 0 && g.y == 25) editor = g;
    }
    EXPECT_TRUE(editor.viewable) << session.tool({"xwininfo", "-children", "-id", window}).out;
    EXPECT_EQ(frame.width, editor.width);
    EXPECT_EQ(frame.height, editor.height + 25);

    // The menus as the session bus shows them.
    const std::string menus = session.call(kMenubarObject, "org.gtk.Menus.Start", {"[0,1,2,3]"});
    for (const char* text : {"'Application'", "'About'", "'Preferences'", "'Quit'", "'<Primary>q'", "'File'",
                             "'Open...'", "'Save as...'", "'Save as default'", "'win.Application.About'",
                             "'win.Application.Preferences'", "'win.Application.Quit'", "'win.File.Open'",
                             "'win.File.Saveas'", "'win.File.Saveasdefault'"})
        EXPECT_NE(menus.find(text), std::string::npos) << text << " in " << menus;
    const std::string actions = session.call(kWindowObject, "org.gtk.Actions.List");
    for (const char* name : {"'Application.About'", "'Application.Preferences'", "'Application.Quit'",
                             "'File.Open'", "'File.Saveas'", "'File.Saveasdefault'"})
        EXPECT_NE(actions.find(name), std::string::npos) << name << " in " << actions;

    EXPECT_TRUE(hasBox(session, kFirstUseBox));

    // About: its texts are kept in a screenshot; Escape closes it.
    session.activate("Application.About");
    const std::string about = session.findWindow("About orbitone DXQ");
    EXPECT_FALSE(about.empty());
    if (!about.empty()) {
        EXPECT_TRUE(session.focus(about));
        session.tool({"import", "-window", about, ARTIFACT_DIR "/about.png"});
        session.tool({"xdotool", "key", "Escape"});
        EXPECT_TRUE(session.waitGone("About orbitone DXQ"));
    }

    // ctrl+q quits; the preferences are written compactly, keys in byte order.
    session.tool({"xdotool", "windowactivate", "--sync", window});
    session.tool({"xdotool", "key", "ctrl+q"});
    EXPECT_EQ(session.waitExit(), 0) << session.output();
    std::string text;
    const nlohmann::json prefs = readPrefs(session, &text);
    ASSERT_TRUE(prefs.is_object()) << text;
    EXPECT_EQ(text, prefs.dump());
    EXPECT_EQ(prefs.value("firstUse", -1), 0);
    EXPECT_EQ(prefs.value("samplerate", 0), 48000);
    EXPECT_FALSE(prefs.contains("listingaudiodevices"));
    EXPECT_FALSE(prefs.contains("listingmididevices"));
    for (const char* key : {"audiodevice", "audiodeviceapi", "audiodevicestereopair", "buffersize", "nbmididevice"})
        EXPECT_TRUE(prefs.contains(key)) << key;
    const std::string log = testsupport::readFile(session.logPath());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '@') << "the log is closed";

    // The next start shows no first-use box; the window manager's close quits.
    session.clearBoxes();
    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    session.tool({"wmctrl", "-c", kWindowTitle});
    EXPECT_EQ(session.waitExit(), 0) << session.output();
    EXPECT_FALSE(hasBox(session, kFirstUseBox));
    EXPECT_EQ(testsupport::readFile(session.logPath()).back(), '@');
}

TEST(ProgramStart, CrashGuardAndBadPreferencesStillGiveAWorkingWindow) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(),
                           R"({"buffersize":0,"firstUse":0,"listingaudiodevices":"listing","nbmididevice":2000000000,)"
                           R"("samplerate":"fast"})");
    // A log left by a run that died: kept as a dated copy.
    std::filesystem::create_directories(session.userFolder());
    testsupport::writeFile(session.logPath(), "a run that died\n");

    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    session.activate("Application.Quit");
    EXPECT_EQ(session.waitExit(), 0) << session.output();

    EXPECT_TRUE(hasBox(session, {"/usr/bin/zenity", "--info", "--modal", "--no-markup",
                                 "--text=Last audio devices listing failed or is not finished yet.\nPlease update your "
                                 "drivers or try removing some audio devices.",
                                 "--title=orbitone DXQ", "--timeout=5"}));
    const auto lines = testsupport::readLog(session.logPath());
    EXPECT_EQ(testsupport::count(lines, testsupport::warning("Last audio devices listing failed or is not finished yet!")), 1);
    const nlohmann::json prefs = readPrefs(session);
    EXPECT_FALSE(prefs.contains("listingaudiodevices"));
    EXPECT_GT(prefs.value("buffersize", 0), 0);

    bool datedCopy = false;
    for (const auto& entry : std::filesystem::directory_iterator(session.userFolder())) {
        const std::string name = entry.path().filename().string();
        if (name != "orbitone DXQ Standalone.log" && name.rfind("orbitone DXQ Standalone.log_", 0) == 0)
            datedCopy = testsupport::readFile(entry.path().string()) == "a run that died\n";
    }
    EXPECT_TRUE(datedCopy);
}

// Two instances started together with one HOME list their devices at the
// same time: neither takes the other's listing for one that did not finish.
TEST(ProgramStart, TwoInstancesWithOneHomeRaiseNoListingAlarm) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");

    ASSERT_TRUE(session.launch());
    ASSERT_TRUE(session.launchSecond());
    EXPECT_TRUE(testsupport::eventually([&] { return session.windowCount(kWindowTitle) == 2; }, 60000))
        << session.output() << session.output(true) << testsupport::threadStacks(session.pid())
        << testsupport::threadStacks(session.secondPid());
    ASSERT_TRUE(session.signal(SIGTERM));
    ASSERT_EQ(kill(session.secondPid(), SIGTERM), 0);
    EXPECT_EQ(session.waitExit(), 0) << session.output();
    EXPECT_EQ(session.waitSecondExit(), 0) << session.output(true);

    for (const auto& box : session.boxes())
        for (const std::string& arg : box) EXPECT_EQ(arg.find("listing failed"), std::string::npos) << arg;
    const nlohmann::json prefs = readPrefs(session);
    EXPECT_FALSE(prefs.contains("listingaudiodevices"));
    EXPECT_FALSE(prefs.contains("listingmididevices"));
}

namespace {

// Holds the lock another instance's listing holds on the listing's marker
// beside the preferences.
class ListingLock {
public:
    ListingLock(const ProgramSession& session, const char* name) {
        const std::string folder = std::filesystem::path(session.prefsPath()).parent_path();
        std::filesystem::create_directories(folder);
        m_fd = ::open((folder + "/." + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        locked = m_fd >= 0 && flock(m_fd, LOCK_EX) == 0;
    }
    ~ListingLock() { release(); }
    void release() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    bool locked = false;

private:
    int m_fd = -1;
};

const char* const kDeviceWaitText =
    "--text=The audio and MIDI devices have not answered for 15 seconds: another instance of the program may be "
    "setting them up, or a device driver or audio server (such as JACK) is stuck.\nThe program goes on once they "
    "answer; quit it if nothing changes.";

bool hasDeviceWaitBox(const ProgramSession& session) {
    for (const auto& box : session.boxes())
        if (std::find(box.begin(), box.end(), kDeviceWaitText) != box.end()) return true;
    return false;
}

bool logHas(const ProgramSession& session, const std::string& text) {
    return testsupport::readFile(session.logPath()).find(text) != std::string::npos;
}

} // namespace

// Devices are probed under the listing's guard: while another instance
// lists, this one waits without probing, says so in a box after a while,
// and comes up once the other is done.
TEST(ProgramStart, DevicesAreProbedOnlyOnceAnotherInstancesListingEnds) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");
    ListingLock other(session, "listingaudiodevices");
    ASSERT_TRUE(other.locked);

    ASSERT_TRUE(session.launch());
    EXPECT_TRUE(testsupport::eventually([&] { return hasDeviceWaitBox(session); }, 90000)) << session.output();
    EXPECT_FALSE(logHas(session, "Initialising Devices")) << "no probe while the other instance lists";
    other.release();
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    EXPECT_TRUE(logHas(session, "Initialising Devices"));
    session.activate("Application.Quit");
    EXPECT_EQ(session.waitExit(), 0) << session.output();
    EXPECT_EQ(testsupport::readFile(session.logPath()).back(), '@');
}

// A device layer that never returns (ALSA reading its configuration from a
// FIFO nobody writes): the program tells it after a while, and a quit signal
// still ends it with status 0 and the log closed, before the box or after.
TEST(ProgramStart, AStuckDeviceLayerIsToldAndQuitSignalsStillEndTheProgram) {
    for (bool afterTheBox : {false, true}) {
        SCOPED_TRACE(afterTheBox ? "after the box" : "before the box");
        ProgramSession session;
        ASSERT_TRUE(session.ready()) << session.error();
        std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
        testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");
        const std::string fifo = session.scratch("alsa.conf");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        LaunchOptions options;
        options.alsaConfig = fifo;
        ASSERT_TRUE(session.launch(options));
        ASSERT_TRUE(testsupport::eventually([&] { return logHas(session, "Initialising Devices"); }, 90000))
            << session.output();
        if (afterTheBox)
            EXPECT_TRUE(testsupport::eventually([&] { return hasDeviceWaitBox(session); }, 90000)) << session.output();
        ASSERT_TRUE(session.signal(SIGTERM));
        EXPECT_EQ(session.waitExit(), 0) << session.output() << testsupport::threadStacks(session.pid());
        const std::string log = testsupport::readFile(session.logPath());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '@') << "the log is closed";
        EXPECT_FALSE(logHas(session, "VE_ENGINE_INITIALIZE OK"));
        EXPECT_EQ(hasDeviceWaitBox(session), afterTheBox);
    }
}

// Audio that cannot start at start-up (the JACK server of the stored JACK
// device went away after the devices were listed) is told with the device's
// name and the likely cause, after the start box's own text.
TEST(ProgramStart, TheAudioStartErrorNamesTheDevice) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), R"({"audiodevice":"system","audiodeviceapi":22,"firstUse":0})");
    // The start-up waits at the MIDI listing's guard once the audio device is
    // chosen: the server goes then.
    ListingLock midiListing(session, "listingmididevices");
    ASSERT_TRUE(midiListing.locked);
    ASSERT_TRUE(session.launch());
    ASSERT_TRUE(testsupport::eventually([&] { return logHas(session, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET"); },
                                        90000))
        << session.output();
    ASSERT_TRUE(session.audio().killJack(SIGKILL));
    midiListing.release();
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    const std::vector<std::string> box = {
        "/usr/bin/zenity", "--info", "--modal", "--no-markup",
        "--text=Please check sample rate\nAudio could not start on the audio device \"system\". Audio is stopped.\nA "
        "JACK device cannot be used again once its server went away: restart the program to use it, or choose the "
        "ALSA device \"jack\", which works over the same server once it is back.",
        "--title=init: Audio Engine Start Error", "--timeout=5"};
    EXPECT_TRUE(testsupport::eventually([&] { return bool(hasBox(session, box)); }, 20000));
    EXPECT_TRUE(hasBox(session, box));
    session.activate("Application.Quit");
    EXPECT_EQ(session.waitExit(), 0) << session.output();
}

// Without the engine's or the data folder's entry in the system stores, or
// with an engine library that does not load, the program ends at start with
// status 1 and a box that names what is missing.
TEST(ProgramStart, WithoutAConfiguredEngineTheProgramEndsWithABox) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");
    const std::string notALibrary = session.scratch("engine.so");
    testsupport::writeFile(notALibrary, "not a library\n");

    struct Case {
        const char* what;
        bool dataFolderStore;
        bool engineStore;
        std::string enginePath;
        std::string text;
    };
    const Case cases[] = {
        {"no engine registered", true, false, "",
         "The Sostra engine is not configured: /opt/Velkor/Sostra/.config holds no \"path\". Please re-install."},
        {"no data folder registered", false, true, "",
         "The data folder is not configured: /opt/Velkor/orbitone DXQ/.config holds no \"base_dir\". Please "
         "re-install."},
        {"an engine that does not load", true, true, notALibrary,
         "Cannot find Sostra engine component, please re-install"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.clearBoxes();
        LaunchOptions options;
        options.dataFolderStore = c.dataFolderStore;
        options.engineStore = c.engineStore;
        options.enginePath = c.enginePath;
        ASSERT_TRUE(session.launch(options));
        EXPECT_EQ(session.waitExit(), 1) << session.output();
        // The box outlives the program: it may be asked for after the exit.
        const std::vector<std::string> box = {"/usr/bin/zenity", "--info", "--modal", "--no-markup",
                                              "--text=" + c.text, "--title=" + std::string(kWindowTitle),
                                              "--timeout=5"};
        testsupport::eventually([&] { return bool(hasBox(session, box)); }, 20000);
        EXPECT_TRUE(hasBox(session, box));
    }
}

} // namespace
} // namespace programtest
