#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace velkor {

// The name a process logs to when another process holds the log at path:
// path + ".process-<pid>", then + ".process-<pid>-<n>" for n of 2 and more.
// No host's log is named so (a host's name always ends in ".log"), nor does
// a log rotation name its files so (numbers, dates, compression endings).
std::string processLogPath(const std::string& path, pid_t pid, int n);

// Per-process logs beside path (as processLogPath names them) that are
// certainly ours (they begin with a log's opening line), whose process is
// gone, that no one holds and that were last written more than a week
// before now are removed; every other file is kept. Returns how many were
// removed.
int removeStaleProcessLogs(const std::string& path, std::time_t now);

} // namespace velkor
