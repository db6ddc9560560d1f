// GTK main thread, at start-up.
#include "ListingGuard.h"

#include "LinuxPaths.h"
#include "Log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace velkor::samplerapp {

namespace {

constexpr const char kMarker[] = "listing";
// Another instance's listing is waited for this long; a listing stuck in a
// driver for longer leaves this one unguarded.
constexpr auto kLockWait = std::chrono::seconds(20);
constexpr auto kLockRetry = std::chrono::milliseconds(20);

bool takeLock(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(kLockRetry);
    }
}

} // namespace

ListingGuard::ListingGuard(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/." + name;
    if (folder.empty() || createDirectories(folder) != 0) {
        logError("no folder for the listing guard ", path);
        return;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        logError("cannot open the listing guard ", path, ": ", std::strerror(errno));
        return;
    }
    if (!takeLock(fd)) {
        logError("the listing guard ", path, " stays locked by another instance; listing unguarded");
        ::close(fd);
        return;
    }
    char text[sizeof kMarker] = {};
    m_previousUnfinished = ::pread(fd, text, sizeof text, 0) > 0;
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, kMarker, sizeof kMarker - 1, 0) != sizeof kMarker - 1 ||
        ::fdatasync(fd) != 0)
        logError("cannot mark the listing in ", path, ": ", std::strerror(errno));
    m_fd = fd;
}

ListingGuard::~ListingGuard() {
    if (m_fd < 0) return;
    (void)::ftruncate(m_fd, 0);
    ::close(m_fd); // lets the lock go
}

} // namespace velkor::samplerapp
