// A recording stand-in for the dialog programs (/usr/bin/zenity,
// /usr/bin/kdialog) and other helpers started by the library. Each run
// records its arguments and environment, prints a chosen answer, sleeps
// (ending early on SIGTERM) and exits with a chosen status.
#pragma once

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class FakeTool {
public:
    struct Run {
        int pid = -1;
        std::vector<std::string> args;  // the executed path, then the arguments
        std::vector<std::string> env;   // the environment it was started with, in order
    };

    FakeTool();
    // Takes down the overlay it put on /usr/bin, so its folder can go.
    ~FakeTool();
    FakeTool(const FakeTool&) = delete;
    FakeTool& operator=(const FakeTool&) = delete;

    // The script itself (mode 0755); usable directly, e.g. on a PATH folder.
    std::string scriptPath() const { return m_dir / "tool"; }
    // A folder holding the script under the given name, for PATH.
    std::string pathFolderWith(const std::string& name) const;

    void setAnswer(const std::string& standardOutput);
    void setExitStatus(int status);
    void setSleepSeconds(double seconds);

    // Inside a private mount namespace (/usr/bin becomes an overlay first): the
    // script becomes /usr/bin/NAME, bound over an existing file or added.
    bool installAs(const std::string& name);
    // Inside a private mount namespace: /usr/bin/NAME, when present, is covered
    // by a non-executable file.
    bool disable(const std::string& name);

    // Runs in start order.
    std::vector<Run> runs() const;
    // The event log: "start PID", "term PID" (SIGTERM received), "end PID".
    std::vector<std::string> events() const;
    // Waits (generously) until the log holds the given line.
    bool waitForEvent(const std::string& line, int timeoutMs = 20000) const;
    // Waits until at least count runs have started; false on time-out.
    bool waitForRuns(size_t count, int timeoutMs = 20000) const;

private:
    bool ensureOverlay();

    TempDir m_dir;
    bool m_overlaid = false;
};

// Runs body in a forked child (optionally in a private mount namespace);
// a failure when the child had a test failure or did not end normally. The
// child prints its own failures; the result only names the child. Used
// through EXPECT_IN_CHILD and ASSERT_IN_CHILD.
::testing::AssertionResult runChecked(const std::function<void()>& body, bool privateMounts = true);

} // namespace testsupport

// EXPECT_IN_CHILD([&] { checks... }[, privateMounts]): the checks run in a
// forked child; a failure is told in one line, not by the body's text.
#define TESTSUPPORT_IN_CHILD_(on_failure, ...)                                                        \
    switch (0)                                                                                         \
    case 0:                                                                                            \
    default:                                                                                           \
        if (const ::testing::AssertionResult testsupport_child_ = ::testsupport::runChecked(__VA_ARGS__)) \
            ;                                                                                          \
        else                                                                                           \
            on_failure << testsupport_child_.message()
#define EXPECT_IN_CHILD(...) TESTSUPPORT_IN_CHILD_(ADD_FAILURE(), __VA_ARGS__)
#define ASSERT_IN_CHILD(...) TESTSUPPORT_IN_CHILD_(FAIL(), __VA_ARGS__)
