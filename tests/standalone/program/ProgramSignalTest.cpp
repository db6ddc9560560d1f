// SIGINT (a terminal's ctrl+c), SIGTERM (a session logging out) and SIGHUP
// (the terminal closed) quit the program as Application > Quit does, also
// while a modal dialog runs: status 0, the preferences written, the log
// closed. A display that goes away ends the program without a quit: what the
// preferences dialog applied is kept all the same.
#include "ProgramSession.h"

#include "LogReader.h"
#include "Threads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>

namespace programtest {
namespace {

TEST(ProgramSignals, InterruptAndTerminateQuitAsQuitDoes) {
    struct Case {
        const char* what;
        int signal;
        const char* name;
        const char* dialog; // an action whose modal dialog is open, or null
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, "SIGTERM", nullptr},
        {"SIGINT", SIGINT, "SIGINT", nullptr},
        {"SIGHUP", SIGHUP, "SIGHUP", nullptr},
        {"SIGTERM while the preferences dialog is open", SIGTERM, "SIGTERM", "Application.Preferences"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramSession session;
        ASSERT_TRUE(session.ready()) << session.error();
        std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
        testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");

        ASSERT_TRUE(session.launch());
        ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
        if (c.dialog) {
            session.activate(c.dialog);
            ASSERT_FALSE(session.findWindow("Audio/MIDI Preferences").empty());
        }
        ASSERT_TRUE(session.signal(c.signal));
        EXPECT_EQ(session.waitExit(), 0) << session.output();

        const std::string log = testsupport::readFile(session.logPath());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '@') << "the log is closed";
        const auto lines = testsupport::readLog(session.logPath());
        EXPECT_TRUE(testsupport::inOrder(lines, {testsupport::info(std::string("Quit on signal ") + c.name),
                                                 testsupport::info("VE_ENGINE_SHUTDOWN")}));
        // What only the quit writes.
        const nlohmann::json prefs = nlohmann::json::parse(testsupport::readFile(session.prefsPath()), nullptr, false);
        for (const char* key : {"audiodevice", "audiodeviceapi", "samplerate", "buffersize", "nbmididevice"})
            EXPECT_TRUE(prefs.contains(key)) << key << " in " << prefs.dump();
    }
}

TEST(ProgramSignals, ALostDisplayKeepsWhatThePreferencesDialogApplied) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), R"({"buffersize":512,"firstUse":0})");
    const auto storedBlockSize = [&] {
        const nlohmann::json prefs = nlohmann::json::parse(testsupport::readFile(session.prefsPath()), nullptr, false);
        return prefs.is_object() ? prefs.value("buffersize", 0) : 0;
    };

    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    ASSERT_TRUE(chooseBlockSize1024(session));
    EXPECT_TRUE(testsupport::eventually([&] { return storedBlockSize() == 1024; }, 20000))
        << "the dialog's choice is stored when the dialog closes";

    session.killDisplay();
    EXPECT_EQ(session.waitExit(), 0) << "the program ends with its display" << session.output();
    EXPECT_EQ(storedBlockSize(), 1024) << session.output();
}

// A lost display quits as SIGHUP does: status 0, the log closed; also with
// SIGHUP ignored (nohup), while a modal dialog runs, and during the start:
// before the display is opened, and while the devices are set up (a device
// layer that never returns: ALSA reading its configuration from a FIFO).
TEST(ProgramSignals, ALostDisplayQuitsAsAQuitSignalDoes) {
    struct Case {
        const char* what;
        std::vector<int> ignored;
        const char* dialog;     // an action whose modal dialog is open, or null
        const char* killAfter;  // the log text the display goes after; null: the window shown
        bool stuckDevices;
    };
    const Case cases[] = {
        {"the window only", {}, nullptr, nullptr, false},
        {"under nohup", {SIGHUP}, nullptr, nullptr, false},
        {"the preferences open", {}, "Application.Preferences", nullptr, false},
        {"right after the log opens", {}, nullptr, "VE_ENGINE_APP_ARGUMENTS_SET", false},
        {"while the devices are set up", {}, nullptr, "Initialising Devices", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramSession session;
        ASSERT_TRUE(session.ready()) << session.error();
        std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
        testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");
        LaunchOptions options;
        options.ignoredSignals = c.ignored;
        if (c.stuckDevices) {
            options.alsaConfig = session.scratch("alsa.conf");
            ASSERT_EQ(mkfifo(options.alsaConfig.c_str(), 0600), 0);
        }
        ASSERT_TRUE(session.launch(options));
        if (c.killAfter) {
            ASSERT_TRUE(testsupport::eventually(
                [&] { return testsupport::readFile(session.logPath()).find(c.killAfter) != std::string::npos; },
                90000))
                << session.output();
        } else {
            ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
        }
        if (c.dialog) {
            session.activate(c.dialog);
            ASSERT_FALSE(session.findWindow("Audio/MIDI Preferences").empty());
        }
        session.killDisplay();
        EXPECT_EQ(session.waitExit(), 0) << session.output();
        const std::string log = testsupport::readFile(session.logPath());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '@') << "the log is closed";
        if (c.killAfter) continue;
        const auto lines = testsupport::readLog(session.logPath());
        EXPECT_TRUE(testsupport::inOrder(lines, {testsupport::info("Quit on a lost display"),
                                                 testsupport::info("VE_ENGINE_SHUTDOWN")}));
    }
}

// A signal the program was started with ignored (nohup, a shell's
// background job) stays ignored; the others still quit.
TEST(ProgramSignals, SignalsIgnoredAtStartStayIgnored) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");
    LaunchOptions options;
    options.ignoredSignals = {SIGHUP, SIGINT};
    ASSERT_TRUE(session.launch(options));
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    // Delivered in this order: the ignored ones are gone before SIGTERM.
    ASSERT_TRUE(session.signal(SIGHUP));
    ASSERT_TRUE(session.signal(SIGINT));
    ASSERT_TRUE(session.signal(SIGTERM));
    EXPECT_EQ(session.waitExit(), 0) << session.output();
    const auto lines = testsupport::readLog(session.logPath());
    EXPECT_EQ(testsupport::count(lines, testsupport::info("Quit on signal SIGHUP")), 0u);
    EXPECT_EQ(testsupport::count(lines, testsupport::info("Quit on signal SIGINT")), 0u);
    EXPECT_EQ(testsupport::count(lines, testsupport::info("Quit on signal SIGTERM")), 1u);
    EXPECT_EQ(testsupport::readFile(session.logPath()).back(), '@');
}

// A quit signal that comes as soon as the log is open, long before the
// window, still quits cleanly: status 0 and the log closed.
TEST(ProgramSignals, ASignalRightAfterTheLogOpensQuitsCleanly) {
    for (int signalNumber : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        ProgramSession session;
        ASSERT_TRUE(session.ready()) << session.error();
        std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
        testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");
        std::filesystem::create_directories(session.userFolder());
        // Told of every write into the log's folder, the signal follows the
        // log's first operation line at once.
        const int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_GE(inotify_add_watch(watch, session.userFolder().c_str(), IN_MODIFY | IN_CREATE), 0);
        ASSERT_TRUE(session.launch());
        bool sent = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!sent && std::chrono::steady_clock::now() < deadline) {
            pollfd fd{watch, POLLIN, 0};
            if (poll(&fd, 1, 1000) > 0) {
                char events[4096];
                (void)read(watch, events, sizeof events);
            }
            if (testsupport::readFile(session.logPath()).find("VE_ENGINE_APP_ARGUMENTS_SET") != std::string::npos)
                sent = session.signal(signalNumber);
        }
        close(watch);
        ASSERT_TRUE(sent);
        EXPECT_EQ(session.waitExit(), 0) << session.output();
        const std::string log = testsupport::readFile(session.logPath());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '@') << "the log is closed";
    }
}

// A close of the main window or a Quit asked for while a modal dialog runs
// is carried out once the dialog ends; a dialog that ends without one leaves
// the program running, and a close after it quits at once.
TEST(ProgramSignals, AQuitAskedDuringADialogIsCarriedOutWhenItEnds) {
    struct Case {
        const char* what;
        const char* action;   // the dialog's
        const char* title;
        std::vector<const char*> keys;  // that end it
        bool closeWindow;     // the window manager closes the main window
        bool quitAction;      // Application > Quit over the bus
    };
    // OK follows the preferences' four menu buttons.
    const std::vector<const char*> ok = {"Tab", "Tab", "Tab", "Tab", "Return"};
    const Case cases[] = {
        {"main window closed during the preferences", "Application.Preferences", "Audio/MIDI Preferences", ok, true,
         false},
        {"main window closed during About", "Application.About", "About orbitone DXQ", {"Escape"}, true, false},
        {"Quit asked during the preferences", "Application.Preferences", "Audio/MIDI Preferences", ok, false, true},
        {"nothing asked during the preferences", "Application.Preferences", "Audio/MIDI Preferences", ok, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramSession session;
        ASSERT_TRUE(session.ready()) << session.error();
        std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
        testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");

        ASSERT_TRUE(session.launch());
        ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
        session.activate(c.action);
        const std::string dialog = session.findWindow(c.title);
        ASSERT_FALSE(dialog.empty());
        if (c.closeWindow) session.tool({"wmctrl", "-c", kWindowTitle});
        if (c.quitAction) session.activate("Application.Quit");
        if (c.closeWindow) {
            // The program has taken the close in before the dialog ends.
            EXPECT_TRUE(testsupport::eventually([&] {
                return testsupport::readFile(session.logPath()).find("closes once the dialog") != std::string::npos;
            }));
        }
        ASSERT_TRUE(session.focus(dialog));
        for (const char* key : c.keys) session.tool({"xdotool", "key", key});
        ASSERT_TRUE(session.waitGone(c.title));
        if (!c.closeWindow && !c.quitAction) {
            // The program goes on; a close now quits at once.
            EXPECT_FALSE(session.findWindow(kWindowTitle).empty());
            session.tool({"wmctrl", "-c", kWindowTitle});
        }
        EXPECT_EQ(session.waitExit(), 0) << session.output();
        const std::string log = testsupport::readFile(session.logPath());
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), '@') << "the log is closed";
    }
}

} // namespace
} // namespace programtest
