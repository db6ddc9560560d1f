// Helpers shared by the test suites: temporary folders, scoped environment
// changes, small file helpers and child processes in a private mount namespace.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder under TMPDIR (or /tmp), removed with its content.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    // Writes bytes to a file of that name in the folder; its path.
    std::string file(const std::string& name, const std::string& bytes) const;
private:
    std::string m_path;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
private:
    std::string m_name;
    std::optional<std::string> m_old;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, int mode = 0644);

// Runs fn in a forked child and returns its exit status (or 128 + signal).
// With privateMounts, the child first enters its own mount namespace with
// propagation turned off, so its mounts never reach the machine.
int runInChild(const std::function<int()>& fn, bool privateMounts = false);

// In a child just forked, before it execs a server: signal reaches the
// child when the thread that forked it ends (for a child of a test's main
// thread, when the test's process does, however it dies), and a child whose
// parent is already gone ends at once. Only system calls: safe after a fork.
void endWithParent(pid_t parent, int signal);

// Changes to an environment, in order: a value sets the variable, none
// removes it.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

// This process's environment with the changes made, as NAME=value entries.
std::vector<std::string> environmentWith(const EnvChanges& changes);

// How spawn starts a program.
struct SpawnOptions {
    // The file its standard input reads.
    std::string in = "/dev/null";
    // The program's whole environment, as NAME=value entries; this
    // process's own when unset.
    std::optional<std::vector<std::string>> env;
    // Files for standard output and error, created when missing and
    // appended to, or emptied first with truncate; one path for both shares
    // one open file. Empty, or a file that cannot be opened: the test's own.
    std::string out;
    std::string err;
    bool truncate = false;
    // Sent to the program when the test's thread that started it ends
    // (endWithParent); 0 for none.
    int deathSignal = 0;
    // A descriptor the program keeps (opened close-on-exec, as every
    // descriptor a test with threads opens should be); -1 for none.
    int keepOpen = -1;
    // The program runs in a mount namespace of its own, as runInChild's
    // privateMounts (exit status 120 or 121 when it cannot be entered).
    bool privateMounts = false;
    // Runs in the child before the exec; a status other than 0 ends the
    // child with it. It runs after a fork in a process with threads: only
    // async-signal-safe calls (system calls), on data prepared beforehand.
    std::function<int()> prepare;
};

// Starts a program as a child process; its pid, or -1. argv[0] is looked up
// in this process's PATH when it names no folder, as execvp does; a program
// that cannot be run ends with status 127. All the child needs is built
// before the fork.
pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// Process ids of this process's children now (running or not yet reaped),
// from every thread.
std::vector<int> childProcesses();

// Inside a private mount namespace: a tmpfs on /opt, so system stores can be
// written without touching the machine's /opt. options as mount(8) takes
// them ("size=64k" for a small file system that fills up).
bool mountTmpfs(const std::string& target, const std::string& options = {});
bool bindMount(const std::string& source, const std::string& target);

// Moves the calling thread, and the threads and processes it starts from
// then on, into a mount namespace of the process's own with a fresh tmpfs on
// /dev/shm, once per process: the shared memory of the servers a test starts
// (JACK's registry of servers, its database and semaphores) is then private
// to the test and its children. Call it before starting servers, from the
// thread that starts them; false when it cannot be done.
bool privateSharedMemory();

// Runs call on a thread of its own and tells whether it returned within
// limit. A call that is still waiting then (on the FIFO at fifoPath, a
// reader's open or read, or a writer's open) is set free by opening the
// FIFO's ends, so a failing test never hangs. The limit only bounds a call
// that would wait for ever: generous, for a loaded machine.
bool answersWithin(const std::function<void()>& call, const std::string& fifoPath,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

// Path of a built program or library next to the test executable's build tree,
// given through a compile definition by the test's CMakeLists.
std::string selfDir();

} // namespace testsupport
