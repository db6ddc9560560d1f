// Waiting for another thread's work, and counting this process's threads
// and how often one of them woke up.
#pragma once

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Kernel ids of this process's threads now.
inline std::vector<int> threadIds() {
    std::vector<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
        closedir(dir);
    }
    return ids;
}

// Threads of this process now.
inline int threadCount() { return static_cast<int>(threadIds().size()); }

// A field of a thread's status ("State", "voluntary_ctxt_switches"...); empty
// when the thread has ended.
inline std::string threadStatus(int id, const std::string& field) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", field.size() + 1));
    return {};
}

// Times the thread gave up the processor to wait (each sleep, each blocking
// wait); -1 when the thread has ended.
inline long threadWakeUps(int id) {
    const std::string count = threadStatus(id, "voluntary_ctxt_switches");
    return count.empty() ? -1 : std::atol(count.c_str());
}

// The thread sleeps (state S) now.
inline bool threadSleeps(int id) { return threadStatus(id, "State").rfind("S", 0) == 0; }

// The threads wait in a blocking call: each sleeps, and none woke up between
// two looks a few milliseconds apart (a thread passing through a contended
// lock on its way to the wait would have).
inline bool threadsWaiting(const std::vector<int>& ids) {
    std::vector<long> wakeUps;
    for (int id : ids) {
        if (!threadSleeps(id)) return false;
        wakeUps.push_back(threadWakeUps(id));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (size_t i = 0; i < ids.size(); ++i)
        if (!threadSleeps(ids[i]) || threadWakeUps(ids[i]) != wakeUps[i]) return false;
    return true;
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
