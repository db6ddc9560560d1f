#pragma once

#include <ctime>
#include <string>

namespace velkor {

// Per-process logs beside path ("<stem>_<pid>.log", "<stem>_<pid>_<n>.log")
// whose process is gone, that no one holds and that were last written more
// than a week before now are removed. Returns how many were removed.
int removeStaleProcessLogs(const std::string& path, std::time_t now);

} // namespace velkor
