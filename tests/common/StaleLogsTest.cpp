// Per-process logs of processes that are gone pile up; opening a log removes
// those older than a week, and nothing else.
#include "Log.h"
#include "StaleLogs.h"

#include "SyscallDenial.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <ucontext.h>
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

// The opening line every log of ours begins with, then a line.
const std::string kOurs = "I:3:139872467:1520:g_pluginStream:0x55e1c3a0\nI:3:139872467:1530:opened\n";

void writeAged(const std::string& path, std::time_t age, const std::string& content = kOurs) {
    writeFile(path, content);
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
    std::string content = kOurs;
};

} // namespace

TEST(StaleLogsTest, OpeningALogRemovesOnlyOldLogsOfEndedProcesses) {
    TempDir dir;
    const std::string log = "orbitone DXQ_CLAP_host.log";
    const std::string dead = std::to_string(endedProcessId());
    const std::string live = std::to_string(getppid());
    const std::string own = std::to_string(getpid());
    const std::string ended = log + ".process-" + dead;
    const Case cases[] = {
        {"ended process, eight days", ended, 8 * kDay, true},
        {"ended process, second name", ended + "-2", 8 * kDay, true},
        {"ended process, sixteenth name", ended + "-16", 8 * kDay, true},
        {"ended process, six days", ended + "-3", 6 * kDay, false},
        // Only a file that begins with a log's opening line is certainly ours.
        {"other content", ended + "-4", 30 * kDay, false, "old lines\n"},
        {"empty", ended + "-5", 30 * kDay, false, ""},
        {"opening text not on the first line", ended + "-6", 30 * kDay, false, "x\n" + kOurs},
        {"live process", log + ".process-" + live, 30 * kDay, false},
        {"this process", log + ".process-" + own, 30 * kDay, false},
        {"the shared log", log, 30 * kDay, false},
        {"dated copy", ended + "_Thu Jan  1 00_00_00 2026.log", 30 * kDay, false},
        {"dated copy of the shared log", log + "_Thu Jan  1 00_00_00 2026.log", 30 * kDay, false},
        // Rotations number, date and compress logs: never ours, whatever
        // the number and whether or not a process of that number lives.
        {"rotated log", log + "." + dead, 30 * kDay, false},
        {"rotated log, low number", log + ".3", 30 * kDay, false},
        {"rotated log with two numbers", log + "." + dead + ".2", 30 * kDay, false},
        {"compressed rotated log", log + "." + dead + ".gz", 30 * kDay, false},
        {"dated rotation", log + "-20260101", 30 * kDay, false},
        // A host's name may hold anything: its log still ends in ".log".
        {"host named host_<pid>", "orbitone DXQ_CLAP_host_" + dead + ".log", 30 * kDay, false},
        {"host named host.log.process-<pid>", ended + ".log", 30 * kDay, false},
        {"another host's process log", "orbitone DXQ_CLAP_other.log.process-" + dead, 30 * kDay, false},
        // Per-process names of earlier versions are left alone.
        {"earlier per-process name", "orbitone DXQ_CLAP_host_" + dead + "_3.log", 30 * kDay, false},
        {"not a number", log + ".process-x" + dead, 30 * kDay, false},
        {"signed number", log + ".process-+" + dead, 30 * kDay, false},
        {"leading zero", log + ".process-0" + dead, 30 * kDay, false},
        {"first name with a counter", ended + "-1", 30 * kDay, false},
        {"counter with a leading zero", ended + "-02", 30 * kDay, false},
        {"trailing text", ended + "-2x", 30 * kDay, false},
        {"trailing dash", ended + "-", 30 * kDay, false},
        {"another file", "notes.txt", 30 * kDay, false},
    };
    for (const Case& c : cases) writeAged(dir / c.name, c.age, c.content);

    ConsoleLogger logger;
    ASSERT_TRUE(logger.open(dir / log));
    for (const Case& c : cases) EXPECT_EQ(!exists(dir / c.name), c.removed) << c.what << ": " << c.name;
}

TEST(StaleLogsTest, KeepsLogsThatAreHeldOrNotPlainFiles) {
    TempDir dir;
    const std::string log = dir / "orbitone DXQ_VST3_host.log";
    const std::string dead = std::to_string(endedProcessId());

    // Held through a lock: a process of another pid namespace writing it.
    const std::string held = log + ".process-" + dead;
    writeAged(held, 30 * kDay);
    const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);

    // A link by that name, and a folder: neither is removed, nor the file linked to.
    const std::string target = dir / "elsewhere.log";
    writeAged(target, 30 * kDay);
    const std::string link = log + ".process-" + dead + "-2";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string folder = log + ".process-" + dead + "-3";
    ASSERT_TRUE(std::filesystem::create_directory(folder));

    const std::string gone = log + ".process-" + dead + "-4";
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

// A process that takes a stale log's name on a trapped unlink of it, just
// before it goes: it opens the file and takes its lock, as a new process of
// that number would.
int g_takenFd = -1;

void takeOnUnlink(int, siginfo_t*, void* context) {
#if defined(__x86_64__)
    const int savedErrno = errno;
    greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const char* name = reinterpret_cast<const char*>(regs[REG_RDI]);
    const int fd = ::open(name, O_RDWR | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) g_takenFd = fd;
    else if (fd >= 0) ::close(fd);
    regs[REG_RAX] = syscall(SYS_unlinkat, AT_FDCWD, name, 0) == 0 ? 0 : -errno;
    errno = savedErrno;
#else
    (void)context;
#endif
}

// A stale log is removed while its lock is held: one that a new process
// takes meanwhile is not removed, and one taken is kept by it.
TEST(StaleLogsTest, AStaleLogIsRemovedUnderItsLock) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the trapped call's answer is set for x86-64 only";
#endif
    TempDir dir;
    const std::string log = dir / "orbitone DXQ_CLAP_host.log";
    const std::string stale = log + ".process-" + std::to_string(endedProcessId());
    writeAged(stale, 30 * kDay);
    const int status = testsupport::runInChild([&] {
        if (!testsupport::trapSyscall(__NR_unlink, takeOnUnlink)) return 20;
        const int removed = removeStaleProcessLogs(log, std::time(nullptr));
        // Taken before it went: it must still be there.
        if (g_takenFd >= 0) return exists(stale) ? 2 : 1;
        return removed == 1 && !exists(stale) ? 0 : 3;
    });
    EXPECT_EQ(0, status);
}

TEST(StaleLogsTest, AMissingFolderRemovesNothing) {
    TempDir dir;
    EXPECT_EQ(removeStaleProcessLogs(dir / "missing/orbitone DXQ_CLAP_host.log", std::time(nullptr)), 0);
    EXPECT_EQ(removeStaleProcessLogs("", std::time(nullptr)), 0);
}
