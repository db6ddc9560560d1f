#include "StaleLogs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace velkor {

namespace {

constexpr std::time_t kStaleAge = 7 * 24 * 60 * 60;
constexpr std::string_view kExtension = ".log";

// Digits at the start of text, moved past; false when there are none or they
// do not fit.
bool takeNumber(std::string_view& text, long& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return true;
}

// The process id in name when it is stem + "_<pid>[_<n>].log"; 0 otherwise.
pid_t processOfLog(std::string_view name, std::string_view stem) {
    if (name.size() <= stem.size() + 1 || name.substr(0, stem.size()) != stem || name[stem.size()] != '_') return 0;
    std::string_view rest = name.substr(stem.size() + 1);
    if (rest.size() <= kExtension.size() || rest.substr(rest.size() - kExtension.size()) != kExtension) return 0;
    rest.remove_suffix(kExtension.size());
    long pid = 0, counter = 0;
    if (rest.empty() || rest[0] == '-' || rest[0] == '+' || !takeNumber(rest, pid) || pid <= 0) return 0;
    if (!rest.empty()) {
        if (rest[0] != '_') return 0;
        rest.remove_prefix(1);
        if (rest.empty() || rest[0] == '-' || rest[0] == '+' || !takeNumber(rest, counter) || !rest.empty()) return 0;
    }
    if (pid != static_cast<pid_t>(pid)) return 0;
    return static_cast<pid_t>(pid);
}

bool processAlive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// A process in another pid namespace may hold the file under a number that
// means nothing here: its lock still shows.
bool heldByAnyone(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return true;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held) flock(fd, LOCK_UN);
    ::close(fd);
    return held;
}

} // namespace

int removeStaleProcessLogs(const std::string& path, std::time_t now) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path logPath(path);
    std::string stem = logPath.filename().string();
    if (stem.size() > kExtension.size() && std::string_view(stem).substr(stem.size() - kExtension.size()) == kExtension)
        stem.resize(stem.size() - kExtension.size());
    if (stem.empty()) return 0;
    const fs::path folder = logPath.has_parent_path() ? logPath.parent_path() : fs::path(".");

    int removed = 0;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const fs::path file = it->path();
        const pid_t pid = processOfLog(file.filename().native(), stem);
        if (pid == 0 || pid == getpid()) continue;
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || now - info.st_mtime <= kStaleAge) continue;
        if (processAlive(pid) || heldByAnyone(file)) continue;
        std::error_code removeError;
        if (fs::remove(file, removeError)) ++removed;
    }
    return removed;
}

} // namespace velkor
