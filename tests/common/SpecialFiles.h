// Files that are not what a path is expected to hold: things other than a
// regular file, and a regular file whose read fails.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace testsupport {

enum class SpecialKind { Fifo, Device, Folder };

struct SpecialCase {
    const char* label;
    SpecialKind kind;
    bool throughLink; // the path is a link to it
};

inline const std::vector<SpecialCase>& specialFileCases() {
    static const std::vector<SpecialCase> cases = {
        {"FIFO", SpecialKind::Fifo, false},          {"FIFO through a link", SpecialKind::Fifo, true},
        {"device node", SpecialKind::Device, false}, {"device node through a link", SpecialKind::Device, true},
        {"folder", SpecialKind::Folder, false},      {"folder through a link", SpecialKind::Folder, true},
    };
    return cases;
}

// Status a test child returns when no device node can be made here.
constexpr int kNoDeviceNodes = 77;

// Makes one at path: 0 on success, kNoDeviceNodes when device nodes cannot
// be made here, else -1. A device node (the null device's numbers) only in a
// private file system of a test child: never beside the machine's own.
inline int makeSpecialFile(const std::string& path, SpecialKind kind) {
    int made = -1;
    switch (kind) {
    case SpecialKind::Fifo: made = ::mkfifo(path.c_str(), 0644); break;
    case SpecialKind::Device: made = ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)); break;
    case SpecialKind::Folder: made = ::mkdir(path.c_str(), 0755); break;
    }
    if (made == 0) return 0;
    return kind == SpecialKind::Device && errno == EPERM ? kNoDeviceNodes : -1;
}

// True when path is still what before recorded: the same file, of the same kind.
inline bool sameFile(const std::string& path, const struct stat& before) {
    struct stat after {};
    return ::lstat(path.c_str(), &after) == 0 && after.st_ino == before.st_ino &&
           (after.st_mode & S_IFMT) == (before.st_mode & S_IFMT);
}

// A regular file that opens but refuses to be read: a kernel attribute
// with no value for the loopback interface.
inline const std::string kUnreadableFile = "/sys/class/net/lo/speed";

// The error a read of kUnreadableFile gives after its open; 0 when it is no
// such file here (the test that needs one is then skipped).
inline int unreadableFileError() {
    struct stat st {};
    const int fd = ::open(kUnreadableFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char byte;
    const int error = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, &byte, 1) < 0 ? errno : 0;
    ::close(fd);
    return error;
}

} // namespace testsupport
