#include "ThreadStacks.h"

#include <cstdio>
#include <string>

namespace testsupport {

std::string threadStacks(pid_t pid) {
    if (pid <= 0) return "no process to show stacks of\n";
    const std::string command = "gdb -nx -batch -p " + std::to_string(pid) +
                                " -ex 'thread apply all bt' </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "gdb could not be started\n";
    std::string text = "stacks of process " + std::to_string(pid) + ":\n";
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) text += "(gdb ended with status " + std::to_string(status) + ")\n";
    return text;
}

} // namespace testsupport
