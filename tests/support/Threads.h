// Waiting for another thread's work, and counting this process's threads.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace testsupport {

// Threads of this process now.
inline int threadCount() {
    int n = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        closedir(dir);
    }
    return n;
}

// Polls until done() holds; false when timeoutMs (generous) passed first.
template <class Done>
bool eventually(Done done, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testsupport
