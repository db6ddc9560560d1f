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
    const std::string log = "orbitone DXQ_CLAP_host.log";
    const std::string dead = std::to_string(endedProcessId());
    const std::string live = std::to_string(getppid());
    const std::string own = std::to_string(getpid());
    const Case cases[] = {
        {"ended process, eight days", log + "." + dead, 8 * kDay, true},
        {"ended process, second name", log + "." + dead + ".2", 8 * kDay, true},
        {"ended process, sixteenth name", log + "." + dead + ".16", 8 * kDay, true},
        {"ended process, six days", log + "." + dead + ".3", 6 * kDay, false},
        {"live process", log + "." + live, 30 * kDay, false},
        {"this process", log + "." + own, 30 * kDay, false},
        {"the shared log", log, 30 * kDay, false},
        {"dated copy", log + "." + dead + "_Thu Jan  1 00_00_00 2026.log", 30 * kDay, false},
        {"dated copy of the shared log", log + "_Thu Jan  1 00_00_00 2026.log", 30 * kDay, false},
        // A host's name may end in "_<digits>" or ".log.<digits>": that is
        // another host's log, whatever the number.
        {"host named host_<pid>", "orbitone DXQ_CLAP_host_" + dead + ".log", 30 * kDay, false},
        {"host named host_<pid>_2", "orbitone DXQ_CLAP_host_" + dead + "_2.log", 30 * kDay, false},
        {"host named host.log.<pid>", log + "." + dead + ".log", 30 * kDay, false},
        {"another host's process log", "orbitone DXQ_CLAP_other.log." + dead, 30 * kDay, false},
        // Per-process names of earlier versions cannot be told from such a
        // host's log: kept.
        {"earlier per-process name", "orbitone DXQ_CLAP_host_" + dead + "_3.log", 30 * kDay, false},
        {"not a number", log + ".x" + dead, 30 * kDay, false},
        {"signed number", log + ".+" + dead, 30 * kDay, false},
        {"leading zero", log + ".0" + dead, 30 * kDay, false},
        {"first name with a counter", log + "." + dead + ".1", 30 * kDay, false},
        {"counter with a leading zero", log + "." + dead + ".02", 30 * kDay, false},
        {"trailing text", log + "." + dead + ".2x", 30 * kDay, false},
        {"trailing dot", log + "." + dead + ".", 30 * kDay, false},
        {"another file", "notes.txt", 30 * kDay, false},
    };
    for (const Case& c : cases) writeAged(dir / c.name, c.age);

    ConsoleLogger logger;
    ASSERT_TRUE(logger.open(dir / log));
    for (const Case& c : cases) EXPECT_EQ(!exists(dir / c.name), c.removed) << c.what << ": " << c.name;
}

TEST(StaleLogsTest, KeepsLogsThatAreHeldOrNotPlainFiles) {
    TempDir dir;
    const std::string log = dir / "orbitone DXQ_VST3_host.log";
    const std::string dead = std::to_string(endedProcessId());

    // Held through a lock: a process of another pid namespace writing it.
    const std::string held = log + "." + dead;
    writeAged(held, 30 * kDay);
    const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

    // A link by that name, and a folder: neither is removed, nor the file linked to.
    const std::string target = dir / "elsewhere.log";
    writeAged(target, 30 * kDay);
    const std::string link = log + "." + dead + ".2";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string folder = log + "." + dead + ".3";
    ASSERT_TRUE(std::filesystem::create_directory(folder));

    const std::string gone = log + "." + dead + ".4";
    writeAged(gone, 30 * kDay);

    EXPECT_EQ(removeStaleProcessLogs(log, std::time(nullptr)), 1);
    EXPECT_FALSE(exists(gone));
    EXPECT_TRUE(exists(held));
    EXPECT_TRUE(exists(link));
    EXPECT_TRUE(exists(target));
    EXPECT_TRUE(exists(folder));

    close(fd);
    EXPECT_EQ(removeStaleProcessLogs(log, std::time(nullptr)), 1);
    EXPECT_FALSE(exists(held));
}

TEST(StaleLogsTest, AMissingFolderRemovesNothing) {
    TempDir dir;
    EXPECT_EQ(removeStaleProcessLogs(dir / "missing/orbitone DXQ_CLAP_host.log", std::time(nullptr)), 0);
    EXPECT_EQ(removeStaleProcessLogs("", std::time(nullptr)), 0);
}
