#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace velkor {

// The name a process logs to when another process holds the log at path:
// path + ".<pid>", then + ".<pid>.<n>" for n of 2 and more. Such a name never
// ends with ".log", so it is never the log of another host, whatever the
// host's name holds.
std::string processLogPath(const std::string& path, pid_t pid, int n);

// Per-process logs beside path (as processLogPath names them) whose process
// is gone, that no one holds and that were last written more than a week
// before now are removed; every other file is kept. Returns how many were
// removed.
int removeStaleProcessLogs(const std::string& path, std::time_t now);

} // namespace velkor
