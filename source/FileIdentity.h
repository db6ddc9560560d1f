// A file as the system tells files apart: the device it lies on and its
// inode there. Every name (hard link) of a file gives the same identity; a
// file made anew at a name gets another.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace velkor {

struct FileIdentity {
    // False when the file could not be asked (nothing at the name).
    bool known = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
    // Both known, and the same file.
    bool sameFileAs(const FileIdentity& other) const { return known && *this == other; }
};

FileIdentity fileIdentity(const struct stat& status);
// The file path leads to (links followed).
FileIdentity fileIdentityOf(const std::string& path);
// What the name itself is (a link is not followed).
FileIdentity entryIdentityOf(const std::string& path);
// The file open at fd.
FileIdentity openFileIdentity(int fd);

} // namespace velkor
