#include "AtomicReplace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

namespace velkor {

namespace {

std::string temporaryName(const std::string& path, pid_t pid, unsigned n) {
    return path + ".tmp." + std::to_string(pid) + "." + std::to_string(n);
}

// The process id in name when it is exactly a temporary file's name of
// fileName; 0 otherwise.
pid_t temporaryFileProcess(const std::string& name, const std::string& fileName) {
    const std::string prefix = fileName + ".tmp.";
    if (name.compare(0, prefix.size(), prefix) != 0) return 0;
    unsigned long pid = 0, n = 0;
    int used = 0;
    if (std::sscanf(name.c_str() + prefix.size(), "%lu.%lu%n", &pid, &n, &used) != 2 || pid == 0 ||
        pid != static_cast<unsigned long>(static_cast<pid_t>(pid)) || n > UINT_MAX ||
        name != temporaryName(fileName, static_cast<pid_t>(pid), static_cast<unsigned>(n)))
        return 0;
    return static_cast<pid_t>(pid);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Moves temp to path when path is a regular file or missing: 0, or an errno
// value or kNotARegularFile with temp still at its name. Whatever takes
// path's place meanwhile is taken out by the same exchange and put back.
int putInPlace(const std::string& temp, const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            if (isRegularFile(temp)) {
                ::unlink(temp.c_str()); // the replaced file
                return 0;
            }
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0)
                return kNotARegularFile;
            // Cannot be put back: it is left at the temporary name.
            return errno;
        }
        if (errno == ENOENT) {
            if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
            if (errno == EEXIST) continue; // made meanwhile: exchanged instead
            if (errno != EINVAL) return errno;
        } else if (errno != EINVAL && errno != ENOSYS) {
            return errno;
        }
        // No exchange on this file system: what is there is looked at just before.
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kNotARegularFile;
        return ::rename(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    }
    return EEXIST;
}

} // namespace

bool replaceFileAtomically(const std::string& path, const std::string& text, int& error) {
    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = temporaryName(path, getpid(), counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    if (fd < 0) return false;

    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

    error = 0;
    size_t done = 0;
    while (error == 0 && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) done += static_cast<size_t>(n);
        else if (n < 0 && errno == EINTR) continue;
        else error = n < 0 ? errno : EIO;
    }
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0) error = putInPlace(temp, path);
    if (error != 0) ::unlink(temp.c_str());
    return error == 0;
}

void removeAbandonedTemporaryFiles(const std::string& path) {
    const std::filesystem::path file(path);
    const std::string fileName = file.filename().string();
    DIR* dir = ::opendir(file.has_parent_path() ? file.parent_path().c_str() : ".");
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = temporaryFileProcess(entry->d_name, fileName);
        struct stat st {};
        if (pid == 0 || pid == getpid() || ::kill(pid, 0) == 0 || errno != ESRCH ||
            ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace velkor
