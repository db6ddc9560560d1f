// Where a path that may be a symbolic link leads.
#pragma once

#include <string>

namespace velkor {

// The file path stands for: path itself when it is not a link, else the
// file its links lead to (resolved to an absolute path without links). A
// dangling link leads to the file it names, in a folder that must exist.
// False when the links lead nowhere usable (a loop, a missing folder).
bool linkTarget(const std::string& path, std::string& target);

} // namespace velkor
