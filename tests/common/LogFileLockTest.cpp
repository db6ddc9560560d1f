// Two processes opening a log of the same name: the one holding the file
// keeps it; the other logs to the name with its process id.
#include "Log.h"

#include "LogLines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace velkor;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// A forked process that opens a logger on a path and keeps it open until
// released (then closes it cleanly) or killed.
class LoggerProcess {
public:
    // Uses two pipes. The child reports on ready once its logger is open under the exact path,
    // then waits on release until finish or the destructor acts. If a pipe cannot be made, no
    // child is forked and ready stays false.
    explicit LoggerProcess(const std::string& path) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        // Buffered output is flushed first, or the child would inherit it and write it a second
        // time.
        std::fflush(nullptr);
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(release[1]);
            int rc = 0;
            {
                ConsoleLogger logger;
                // The child exits with 1 when the log could not be opened or landed under another
                // name, and with 2 or 3 when a pipe broke.
                if (!logger.open(path) || logger.path() != path) rc = 1;
                logInfo("holder first line");
                char c = rc ? 'n' : 'y';
                if (write(ready[1], &c, 1) != 1) rc = 2;
                if (read(release[0], &c, 1) != 1) rc = 3;
                logInfo("holder last line");
            }
            _exit(rc);
        }
        close(ready[1]);
        close(release[0]);
        m_release = release[1];
        char c = 0;
        // Blocks until the child answers, and only a 'y' means the log is open and held.
        m_ready = read(ready[0], &c, 1) == 1 && c == 'y';
        close(ready[0]);
    }
    // A child that was never finished or killed is killed and reaped here, so no test leaves one
    // behind.
    ~LoggerProcess() {
        if (m_pid > 0) kill();
    }
    bool ready() const { return m_pid > 0 && m_ready; }
    // Lets the process close its log and exit; its exit status.
    int finish() {
        char c = 'q';
        if (write(m_release, &c, 1) != 1) return -1;
        return reap();
    }
    int kill() {
        ::kill(m_pid, SIGKILL);
        return reap();
    }

private:
    // Waits again when a signal interrupts the wait. Returns the exit code, or 128 plus the signal
    // number when a signal ended the child, as a shell does: 137 for SIGKILL.
    int reap() {
        int status = 0;
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        close(m_release);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t m_pid = -1;
    int m_release = -1;
    bool m_ready = false;
};

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Opens a separate file description and tries a non-blocking exclusive flock. Only a refusal with
// EWOULDBLOCK counts as held by someone else; a missing file or any other error counts as not
// held.
bool lockedElsewhere(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

struct NameCase {
    const char* name;
    std::string pidName;
};

TEST(LogFileLockTest, SecondProcessLogsUnderItsPidAndLeavesTheHeldLogAlone) {
    const std::string pid = std::to_string(getpid());
    // The process suffix is appended to the whole name, extensions included.
    const NameCase cases[] = {
        {"x.log", "x.log.process-" + pid},
        {"trace", "trace.process-" + pid},
        {"a.log.txt", "a.log.txt.process-" + pid},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / c.name;
        LoggerProcess holder(path);
        ASSERT_TRUE(holder.ready());
        // The holder's content is read while it is still open, so it can be compared after the
        // second logger is done.
        const std::string held = readFile(path);
        ASSERT_NE(std::string::npos, held.find("holder first line"));

        {
            ConsoleLogger logger;
            ASSERT_TRUE(logger.open(path));
            EXPECT_EQ(dir / c.pidName, logger.path());
            logInfo("second process");
        }
        EXPECT_EQ(held, readFile(path)) << "the held log is neither truncated nor written to";
        EXPECT_EQ((std::vector<std::string>{c.name, c.pidName}), filesIn(dir.path())) << "no dated copy of the held log";

        const std::string second = readFile(dir / c.pidName);
        EXPECT_NE(std::string::npos, second.find("second process"));
        EXPECT_NE(std::string::npos, second.find(dir / c.pidName + " opened on: "));
        EXPECT_NE(std::string::npos, second.find(dir / c.pidName + " closed on: "));
        // An at-sign as the last character marks a log that was closed cleanly.
        EXPECT_EQ('@', second.back());

        ASSERT_EQ(0, holder.finish());
        const std::string closed = readFile(path);
        // The holder's file must start with what it held before and go on only with its own last
        // line.
        EXPECT_EQ(0u, closed.find(held));
        EXPECT_NE(std::string::npos, closed.find("holder last line"));
        EXPECT_EQ(std::string::npos, closed.find("second process"));
        EXPECT_EQ('@', closed.back());

        // With the holder gone, the plain name is this process's again.
        {
            ConsoleLogger logger;
            ASSERT_TRUE(logger.open(path));
            EXPECT_EQ(path, logger.path());
            logInfo("third session");
        }
        const std::string third = readFile(path);
        EXPECT_EQ(std::string::npos, third.find("holder")) << "a cleanly closed log is truncated as usual";
        EXPECT_NE(std::string::npos, third.find("third session"));
        EXPECT_EQ(2u, filesIn(dir.path()).size());
    }
}

TEST(LogFileLockTest, PidNameFollowsTheRotationRule) {
    TempDir dir;
    const std::string path = dir / "x.log";
    const std::string pidPath = dir / ("x.log.process-" + std::to_string(getpid()));
    const std::string unclean = "I:0:1:2:unclean pid log\n";
    // A leftover process log that does not end with the at-sign counts as not closed cleanly.
    // Opening under that name must first move it to a copy whose name adds an underscore and more
    // text, and then start the name empty.
    writeFile(pidPath, unclean);
    LoggerProcess holder(path);
    ASSERT_TRUE(holder.ready());
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        EXPECT_EQ(pidPath, logger.path());
    }
    EXPECT_EQ(std::string::npos, readFile(pidPath).find("unclean"));
    std::vector<std::string> copies;
    for (const std::string& name : filesIn(dir.path()))
        if (name.rfind("x.log.process-" + std::to_string(getpid()) + "_", 0) == 0) copies.push_back(name);
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(unclean, readFile(dir / copies[0]));
    EXPECT_EQ(0, holder.finish());
}

TEST(LogFileLockTest, AKilledHoldersLogIsKeptAndItsNameReused) {
    TempDir dir;
    const std::string path = dir / "killed.log";
    LoggerProcess holder(path);
    ASSERT_TRUE(holder.ready());
    // The content is read before the kill, because a killed holder never writes its closing line.
    // The reopened name must keep this text in a copy named killed.log_ followed by more text.
    const std::string crashed = readFile(path);
    EXPECT_EQ(128 + SIGKILL, holder.kill());
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        EXPECT_EQ(path, logger.path());
    }
    std::vector<std::string> names = filesIn(dir.path());
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("killed.log", names[0]);
    EXPECT_EQ(0u, names[1].find("killed.log_"));
    EXPECT_EQ(crashed, readFile(dir / names[1]));
}

TEST(LogFileLockTest, LockLastsAsLongAsTheLoggerAndIsNotInherited) {
    TempDir dir;
    const std::string path = dir / "own.log";
    auto logger = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(logger->open(path));
    EXPECT_TRUE(lockedElsewhere(path));

    // A program started meanwhile must not keep the log locked.
    // The pipe closes at the exec, so the read returns once it happened.
    int exec[2];
    // The write end closes at a successful exec, or when the child exits after a failed one.
    // Either way the read then returns 0 with no byte.
    ASSERT_EQ(0, pipe2(exec, O_CLOEXEC));
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    close(exec[1]);
    char c;
    EXPECT_EQ(0, read(exec[0], &c, 1));
    close(exec[0]);
    // Closing the logger must release the lock even while the started program is still alive, so
    // the child is killed only after the check.
    logger.reset();
    const bool heldAfterClose = lockedElsewhere(path);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(heldAfterClose);
}

// Within one process, a second logger on the same name gets another path, so the first logger's
// lines survive.
TEST(LogFileLockTest, SecondLoggerOfOneProcessDoesNotTruncateTheFirst) {
    TempDir dir;
    const std::string path = dir / "same.log";
    auto first = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(first->open(path));
    logInfo("first logger line");
    {
        ConsoleLogger second;
        ASSERT_TRUE(second.open(path));
        EXPECT_NE(path, second.path());
    }
    first.reset();
    EXPECT_NE(std::string::npos, readFile(path).find("first logger line"));
}

} // namespace

namespace {

// Holds the advisory lock on a file with the given content, as another live
// logger would: flock locks conflict between open files of one process too.
class HeldFile {
public:
    // Writes the content, then takes the lock on a description of its own. held is false if either
    // the open or the lock fails, and the destructor's close releases the lock.
    HeldFile(const std::string& path, const std::string& content) {
        writeFile(path, content);
        m_fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        m_held = m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    }
    ~HeldFile() {
        if (m_fd >= 0) close(m_fd);
    }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace

TEST(LogFileLockTest, EveryNameHeldFailsWithoutTouchingAnyLog) {
    TempDir dir;
    const std::string path = dir / "all.log";
    const std::string pid = std::to_string(getpid());
    // Lists the plain name, the process name and its -2 to -16 variants: seventeen names, all of
    // them locked.
    std::vector<std::string> names{path, dir / ("all.log.process-" + pid)};
    for (int n = 2; n <= 16; ++n) names.push_back(dir / ("all.log.process-" + pid + "-" + std::to_string(n)));
    std::vector<std::unique_ptr<HeldFile>> holders;
    for (size_t i = 0; i < names.size(); ++i) {
        // Not ending with the at-sign: a log that is still being written.
        holders.push_back(std::make_unique<HeldFile>(names[i], "live log " + std::to_string(i) + "\n"));
        ASSERT_TRUE(holders.back()->held()) << names[i];
    }
    const std::vector<std::string> before = filesIn(dir.path());

    {
        ConsoleLogger logger;
        // With every name held, open fails, the logger reports not good, and a line logged
        // afterwards must reach no file.
        EXPECT_FALSE(logger.open(path));
        EXPECT_FALSE(logger.isGood());
        logInfo("must go nowhere");
    }

    EXPECT_EQ(before, filesIn(dir.path())) << "no file made, no dated copy";
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ("live log " + std::to_string(i) + "\n", readFile(names[i])) << names[i];
    // The global stream pointer must stay null after the failed open.
    EXPECT_EQ(nullptr, g_pluginStream.load());
}
