// Per-process logs of processes that are gone pile up; opening a log removes
// those older than a week, and nothing else.
#include "Log.h"
#include "StaleLogs.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

using namespace velkor;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

constexpr std::time_t kDay = 24 * 60 * 60;

// The id of a process that has ended and been reaped.
pid_t endedProcessId() {
    const pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid;
}

void writeAged(const std::string& path, std::time_t age) {
    writeFile(path, "old lines\n");
    const std::time_t when = std::time(nullptr) - age;
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

bool exists(const std::string& path) { return std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found; }

struct Case {
    const char* what;
    std::string name;
    std::time_t age;
    bool removed;
};

} // namespace

TEST(StaleLogsTest, OpeningALogRemovesOnlyOldLogsOfEndedProcesses) {
    TempDir dir;
    const std::string stem = "orbitone DXQ_CLAP_host";
    const std::string dead = std::to_string(endedProcessId());
    const std::string live = std::to_string(getppid());
    const std::string own = std::to_string(getpid());
    const Case cases[] = {
        {"ended process, eight days", stem + "_" + dead + ".log", 8 * kDay, true},
        {"ended process, second name", stem + "_" + dead + "_2.log", 8 * kDay, true},
        {"ended process, six days", stem + "_" + dead + "_3.log", 6 * kDay, false},
        {"live process", stem + "_" + live + ".log", 30 * kDay, false},
        {"this process", stem + "_" + own + ".log", 30 * kDay, false},
        {"the shared log", stem + ".log", 30 * kDay, false},
        {"dated copy", stem + "_" + dead + ".log_2026-01-01_00-00-00.log", 30 * kDay, false},
        {"another host", "orbitone DXQ_CLAP_other_" + dead + ".log", 30 * kDay, false},
        {"not a number", stem + "_x" + dead + ".log", 30 * kDay, false},
        {"signed number", stem + "_+" + dead + ".log", 30 * kDay, false},
        {"trailing text", stem + "_" + dead + "_2x.log", 30 * kDay, false},
        {"other extension", stem + "_" + dead + ".txt", 30 * kDay, false},
        {"another file", "notes.txt", 30 * kDay, false},
    };
    for (const Case& c : cases) writeAged(dir / c.name, c.age);

    ConsoleLogger logger;
    ASSERT_TRUE(logger.open(dir / (stem + ".log")));
    for (const Case& c : cases) EXPECT_EQ(!exists(dir / c.name), c.removed) << c.what << ": " << c.name;
}

TEST(StaleLogsTest, KeepsLogsThatAreHeldOrNotPlainFiles) {
    TempDir dir;
    const std::string stem = dir / "orbitone DXQ_VST3_host";
    const std::string dead = std::to_string(endedProcessId());

    // Held through a lock: a process of another pid namespace writing it.
    const std::string held = stem + "_" + dead + ".log";
    writeAged(held, 30 * kDay);
    const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

    // A link by that name, and a folder: neither is removed, nor the file linked to.
    const std::string target = dir / "elsewhere.log";
    writeAged(target, 30 * kDay);
    const std::string link = stem + "_" + dead + "_2.log";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string folder = stem + "_" + dead + "_3.log";
    ASSERT_TRUE(std::filesystem::create_directory(folder));

    const std::string gone = stem + "_" + dead + "_4.log";
    writeAged(gone, 30 * kDay);

    EXPECT_EQ(removeStaleProcessLogs(stem + ".log", std::time(nullptr)), 1);
    EXPECT_FALSE(exists(gone));
    EXPECT_TRUE(exists(held));
    EXPECT_TRUE(exists(link));
    EXPECT_TRUE(exists(target));
    EXPECT_TRUE(exists(folder));

    close(fd);
    EXPECT_EQ(removeStaleProcessLogs(stem + ".log", std::time(nullptr)), 1);
    EXPECT_FALSE(exists(held));
}

TEST(StaleLogsTest, AMissingFolderRemovesNothing) {
    TempDir dir;
    EXPECT_EQ(removeStaleProcessLogs(dir / "missing/orbitone DXQ_CLAP_host.log", std::time(nullptr)), 0);
    EXPECT_EQ(removeStaleProcessLogs("", std::time(nullptr)), 0);
}
