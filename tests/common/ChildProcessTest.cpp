#include "ChildProcess.h"

#include "FakeTool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace testsupport;

namespace {

std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// Polls until the child has ended; the exit status it leaves, or -2 on time-out.
int waitForEnd(int32_t& pid, int32_t& exitStatus) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (velkor::pollDialogChild(pid, exitStatus) == 1) {
        if (std::chrono::steady_clock::now() > deadline) return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exitStatus;
}

bool processGone(int pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(ChildProcessTest, OutputComesBackThroughThePipeAndExitStatusIsReported) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;
        int exitStatus;
    };
    const std::vector<Case> cases = {
        {"absolute path", {"/bin/sh", "-c", "printf 'a b\\n'; exit 3"}, "a b\n", 3},
        {"searched on PATH", {"sh", "-c", "echo found"}, "found\n", 0},
        {"exec fails", {"/nonexistent/program"}, "", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t pid = -1, pipeFd = -1, exitStatus = -1;
        ASSERT_TRUE(velkor::startDialogChild(c.args, pid, pipeFd));
        EXPECT_GT(pid, 0);
        ASSERT_GE(pipeFd, 0);
        EXPECT_EQ(readAll(pipeFd), c.output);
        EXPECT_EQ(waitForEnd(pid, exitStatus), c.exitStatus);
        EXPECT_EQ(pid, -1);
        velkor::stopDialogChild(pid, pipeFd);
        EXPECT_EQ(pipeFd, -1);
    }
}

TEST(ChildProcessTest, EnvironmentDropsOnlyLibraryPathEntries) {
    EXPECT_IN_CHILD(
        [] {
            // Built by hand: duplicates and near-misses cannot be made with setenv.
            static char a[] = "FIRST=1";
            static char b[] = "LD_LIBRARY_PATH=/opt/one";
            static char c[] = "LD_LIBRARY_PATHX=kept";
            static char d[] = "MIDDLE=two words";
            static char e[] = "LD_LIBRARY_PATH=";
            static char f[] = "LD_LIBRARY_PATH";
            static char g[] = "PATH=/usr/bin:/bin";
            static char* custom[] = {a, b, c, d, e, f, g, nullptr};
            environ = custom;
            const std::vector<std::string> expected = {"FIRST=1", "LD_LIBRARY_PATHX=kept",
                                                       "MIDDLE=two words", "LD_LIBRARY_PATH",
                                                       "PATH=/usr/bin:/bin"};
            EXPECT_EQ(velkor::childEnvironment(), expected);

            // What the child really gets.
            int32_t pid = -1, pipeFd = -1, exitStatus = -1;
            ASSERT_TRUE(velkor::startDialogChild({"cat", "/proc/self/environ"}, pid, pipeFd));
            std::string seen = readAll(pipeFd);
            std::string want;
            for (const std::string& entry : expected) want += entry + '\0';
            EXPECT_EQ(seen, want);
            EXPECT_EQ(waitForEnd(pid, exitStatus), 0);
            velkor::stopDialogChild(pid, pipeFd);
        },
        false);
}

TEST(ChildProcessTest, StartingAgainStopsTheHeldChild) {
    int32_t pid = -1, pipeFd = -1;
    ASSERT_TRUE(velkor::startDialogChild({"sleep", "60"}, pid, pipeFd));
    const int32_t first = pid;
    ASSERT_TRUE(velkor::startDialogChild({"sleep", "60"}, pid, pipeFd));
    EXPECT_NE(pid, first);
    // The first child was terminated and reaped: no zombie is left behind.
    EXPECT_TRUE(processGone(first));

    const int32_t second = pid;
    velkor::stopDialogChild(pid, pipeFd);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(pipeFd, -1);
    EXPECT_TRUE(processGone(second));

    // Stopping an empty record is harmless.
    velkor::stopDialogChild(pid, pipeFd);
    EXPECT_EQ(pid, -1);
}

TEST(ChildProcessTest, ARunningChildPollsAsRunningAndAStoppedOneStaysRunning) {
    int32_t pid = -1, pipeFd = -1, exitStatus = -1;
    ASSERT_TRUE(velkor::startDialogChild({"sleep", "60"}, pid, pipeFd));
    const int32_t child = pid;
    EXPECT_EQ(velkor::pollDialogChild(pid, exitStatus), 1);
    kill(child, SIGSTOP);
    EXPECT_EQ(velkor::pollDialogChild(pid, exitStatus), 1);
    EXPECT_EQ(pid, child);
    kill(child, SIGCONT);
    kill(child, SIGKILL);
    EXPECT_EQ(waitForEnd(pid, exitStatus), -1) << "a signal leaves the exit status unset";
    velkor::stopDialogChild(pid, pipeFd);
}

TEST(ChildProcessTest, OpenerRunsXdgOpenAndReplacesItsPredecessor) {
    FakeTool fake;
    fake.setSleepSeconds(60);
    const std::string folder = fake.pathFolderWith("xdg-open");
    EXPECT_IN_CHILD(
        [&] {
            setenv("PATH", folder.c_str(), 1);
            setenv("LD_LIBRARY_PATH", "/somewhere", 1);
            velkor::openWithDefaultApplication("https://example.invalid/a b");
            ASSERT_TRUE(fake.waitForRuns(1));
            velkor::openWithDefaultApplication("/tmp/document.pdf");
            ASSERT_TRUE(fake.waitForRuns(2));
            auto runs = fake.runs();
            EXPECT_EQ(runs[0].args, (std::vector<std::string>{folder + "/xdg-open",
                                                               "https://example.invalid/a b"}));
            EXPECT_EQ(runs[1].args,
                      (std::vector<std::string>{folder + "/xdg-open", "/tmp/document.pdf"}));
            for (const std::string& entry : runs[1].env)
                EXPECT_NE(entry.rfind("LD_LIBRARY_PATH=", 0), 0u) << entry;
            EXPECT_TRUE(fake.waitForEvent("term " + std::to_string(runs[0].pid)));
            // Process exit ends the last opener.
            std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        false);
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(fake.waitForEvent("term " + std::to_string(runs[1].pid)));
}
