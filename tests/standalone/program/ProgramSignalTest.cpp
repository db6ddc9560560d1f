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
    EXPECT_NE(session.waitExit(), 124) << "the program ends with its display";
    EXPECT_EQ(storedBlockSize(), 1024) << session.output();
}

} // namespace
} // namespace programtest
