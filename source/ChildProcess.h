// Child processes of the desktop helpers: dialog programs whose standard
// output comes back through a pipe, and the document opener.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor {

// The program's environment without any LD_LIBRARY_PATH entry, in order.
std::vector<std::string> childEnvironment();

// Starts args[0] (searched on PATH) with args, its standard output on a pipe
// and the environment of childEnvironment(). A child still held in pid is
// stopped first. On success pid is the child and pipeFd the pipe's read end;
// false when pipe or fork fails (pid and pipeFd then stay -1). An exec
// failure shows as the child's exit status 255.
bool startDialogChild(const std::vector<std::string>& args, int32_t& pid, int32_t& pipeFd);

// Stops a held child (SIGTERM when it still runs, then reaped) and closes the
// pipe; both become -1.
void stopDialogChild(int32_t& pid, int32_t& pipeFd);

// Checks a held child without blocking. 1 while it runs (or is only stopped);
// 0 once it has ended and was reaped, after which pid is -1 and exitStatus
// holds the exit code of a normal exit (unchanged after a signal).
int pollDialogChild(int32_t& pid, int32_t& exitStatus);

// Runs "xdg-open" on the target, replacing (and stopping) the previous one.
void openWithDefaultApplication(const std::string& target);

} // namespace velkor
