// The stacks of every thread of a running process, for the message of a test
// that waited for it in vain: where a stuck program is stuck.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// Asks gdb for a backtrace of each thread (the process pauses for that
// while); a line saying why when gdb is missing or cannot attach.
std::string threadStacks(pid_t pid);

} // namespace testsupport
