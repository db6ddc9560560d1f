/*
 * Builds FileIdentity values from stat results in three ways: through the path with links
 * followed, through the name itself, or through an open descriptor. A failed stat call gives the
 * default identity, whose known is false.
 */
#include "FileIdentity.h"

namespace velkor {

FileIdentity fileIdentity(const struct stat& status) {
    return {true, static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

FileIdentity fileIdentityOf(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? fileIdentity(status) : FileIdentity{};
}

FileIdentity entryIdentityOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? fileIdentity(status) : FileIdentity{};
}

FileIdentity openFileIdentity(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? fileIdentity(status) : FileIdentity{};
}

} // namespace velkor
