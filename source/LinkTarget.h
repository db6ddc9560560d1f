// Where a path that may be a symbolic link leads.
#pragma once

#include <string>

namespace velkor {

// Links followed from one path before it counts as a loop (the kernel's own
// bound).
constexpr int kMaxLinkHops = 40;

// The file path stands for: path itself when it is not a link, else the
// file its links lead to (resolved to an absolute path without links). A
// dangling link leads to the file it names, in a folder that must exist.
// False when the links lead nowhere usable (a loop, a missing folder).
bool linkTarget(const std::string& path, std::string& target);

// Where the link at path points, one hop: a relative target is taken from
// the link's folder. False when path is no link.
bool nextLinkHop(const std::string& path, std::string& next);

} // namespace velkor
