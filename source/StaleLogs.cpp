#include "StaleLogs.h"

#include "FileIdentity.h"
#include "Log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velkor {

namespace {

constexpr std::time_t kStaleAge = 7 * 24 * 60 * 60;

// Digits at the start of text, moved past; false when there are none or they
// do not fit.
bool takeNumber(std::string_view& text, long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

constexpr std::string_view kProcessPart = ".process-";

// The process id in name when it is exactly processLogPath(logName, pid, n);
// 0 otherwise. Per-process names of earlier versions ("<stem>_<pid>.log",
// "<log>.<pid>") are not matched: a host's log and a rotated log look the same.
pid_t processOfLog(std::string_view name, const std::string& logName) {
    if (name.size() <= logName.size() + kProcessPart.size() || name.substr(0, logName.size()) != logName ||
        name.substr(logName.size(), kProcessPart.size()) != kProcessPart)
        return 0;
    std::string_view rest = name.substr(logName.size() + kProcessPart.size());
    long pid = 0, counter = 1;
    if (!takeNumber(rest, pid) || pid <= 0 || pid != static_cast<pid_t>(pid)) return 0;
    if (!rest.empty()) {
        if (rest[0] != '-') return 0;
        rest.remove_prefix(1);
        if (!takeNumber(rest, counter) || counter < 2 || counter > INT_MAX || !rest.empty()) return 0;
    }
    // Only the exact spelling this program writes (no sign, no leading zero).
    if (processLogPath(logName, static_cast<pid_t>(pid), static_cast<int>(counter)) != name) return 0;
    return static_cast<pid_t>(pid);
}

bool processAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// True when the file begins with a log's opening line ("I:<cpu>:<thread>:
// <clock>:" and the opening text).
bool beginsWithOpeningLine(int fd) {
    char head[256];
    ssize_t n = 0;
    do {
        n = ::pread(fd, head, sizeof head, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    std::string_view line(head, static_cast<size_t>(n));
    line = line.substr(0, line.find('\n'));
    if (line.substr(0, 2) != "I:") return false;
    line.remove_prefix(2);
    for (int field = 0; field < 3; ++field) {
        if (!line.empty() && line[0] == '-') line.remove_prefix(1);
        long value = 0;
        if (!takeNumber(line, value) || line.empty() || line[0] != ':') return false;
        line.remove_prefix(1);
    }
    return line.substr(0, std::strlen(kOpeningLineText)) == kOpeningLineText;
}

// Removes a stale log of ours that no one holds: a process in another pid
// namespace may hold the file under a number that means nothing here, and
// its lock still shows. Removed while locked, and only while still at its
// name, so a process that takes the name meanwhile keeps its log.
bool removeIfOursAndFree(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool removed = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        removed = beginsWithOpeningLine(fd) && entryIdentityOf(file.string()).sameFileAs(fileIdentity(st)) &&
                  ::unlink(file.c_str()) == 0;
        flock(fd, LOCK_UN);
    }
    ::close(fd);
    return removed;
}

} // namespace

std::string processLogPath(const std::string& path, pid_t pid, int n) {
    std::string name = path;
    name.append(kProcessPart).append(std::to_string(pid));
    if (n > 1) name.append(1, '-').append(std::to_string(n));
    return name;
}

int removeStaleProcessLogs(const std::string& path, std::time_t now) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path logPath(path);
    const std::string logName = logPath.filename().string();
    if (logName.empty()) return 0;
    const fs::path folder = logPath.has_parent_path() ? logPath.parent_path() : fs::path(".");

    int removed = 0;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path file = it->path();
        const pid_t pid = processOfLog(file.filename().native(), logName);
        if (pid == 0 || pid == getpid()) continue;
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || now - info.st_mtime <= kStaleAge) continue;
        if (!processAlive(pid) && removeIfOursAndFree(file)) ++removed;
    }
    return removed;
}

} // namespace velkor
