#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <future>
#include <thread>

namespace testsupport {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orbitone-test-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    // A helper still writing into the folder (a fake tool started late) can
    // refill it while it is emptied: tried again for up to a second.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
        if (!std::filesystem::exists(std::filesystem::symlink_status(m_path, ec))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    if (m_old) setenv(m_name.c_str(), m_old->c_str(), 1);
    else unsetenv(m_name.c_str());
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string TempDir::file(const std::string& name, const std::string& bytes) const {
    const std::string path = *this / name;
    writeFile(path, bytes);
    return path;
}

void writeFile(const std::string& path, const std::string& content, int mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    chmod(path.c_str(), mode);
}

namespace {

// In a child just forked: a mount namespace of its own whose mounts do not
// propagate; 0, or the exit status that tells which step failed.
int enterPrivateMounts() {
    if (unshare(CLONE_NEWNS) != 0) return 120;
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 121;
    return 0;
}

// Points fd at the file; false (fd untouched) when it cannot be opened.
bool redirect(int fd, const char* path, int flags) {
    const int file = ::open(path, flags | O_CLOEXEC, 0644);
    if (file < 0) return false;
    ::dup2(file, fd);
    ::close(file);
    return true;
}

// The file execvp would run for name: name itself when it holds a slash,
// else the first executable regular file of that name in the folders of
// path; empty when there is none.
std::string programFile(const std::string& name, const char* path) {
    if (name.find('/') != std::string::npos) return name;
    const std::string folders = path ? path : "/bin:/usr/bin";
    for (size_t start = 0;;) {
        const size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end == std::string::npos ? end : end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

std::vector<char*> pointers(const std::vector<std::string>& items) {
    std::vector<char*> out;
    for (const std::string& item : items) out.push_back(const_cast<char*>(item.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

int runInChild(const std::function<int()>& fn, bool privateMounts) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (privateMounts)
            if (const int failed = enterPrivateMounts()) _exit(failed);
        int rc = fn();
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

void endWithParent(pid_t parent, int signal) {
    prctl(PR_SET_PDEATHSIG, signal);
    if (getppid() != parent) _exit(126);
}

std::vector<std::string> environmentWith(const EnvChanges& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    for (const auto& [name, value] : changes) {
        const std::string prefix = name + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
        if (value) env.push_back(prefix + *value);
    }
    return env;
}

pid_t spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
    if (argv.empty()) return -1;
    // After the fork only system calls run: the child is a copy of a process
    // with threads, whose allocator or locks another thread may have held.
    const std::string program = programFile(argv[0], std::getenv("PATH"));
    const std::vector<char*> args = pointers(argv);
    const std::vector<std::string> env = options.env ? *options.env : environmentWith({});
    const std::vector<char*> envp = pointers(env);
    const int outFlags = O_WRONLY | O_CREAT | (options.truncate ? O_TRUNC : O_APPEND);
    const bool shared = !options.err.empty() && options.err == options.out;
    const pid_t parent = getpid();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (options.deathSignal != 0) endWithParent(parent, options.deathSignal);
    if (options.privateMounts)
        if (const int failed = enterPrivateMounts()) _exit(failed);
    if (options.prepare)
        if (const int failed = options.prepare()) _exit(failed);
    redirect(STDIN_FILENO, options.in.c_str(), O_RDONLY);
    const bool outDone = !options.out.empty() && redirect(STDOUT_FILENO, options.out.c_str(), outFlags);
    if (shared) {
        if (outDone) ::dup2(STDOUT_FILENO, STDERR_FILENO);
    } else if (!options.err.empty()) {
        redirect(STDERR_FILENO, options.err.c_str(), outFlags);
    }
    if (options.keepOpen >= 0) ::fcntl(options.keepOpen, F_SETFD, 0);
    ::execve(program.c_str(), args.data(), envp.data());
    _exit(127);
}

std::vector<int> childProcesses() {
    std::vector<int> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (int pid = 0; in >> pid;) children.push_back(pid);
    }
    return children;
}

bool mountTmpfs(const std::string& target, const std::string& options) {
    return mount("none", target.c_str(), "tmpfs", 0, options.empty() ? nullptr : options.c_str()) == 0;
}

bool bindMount(const std::string& source, const std::string& target) {
    return mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool privateSharedMemory() {
    static const bool entered = [] {
        return unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("none", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    }();
    return entered;
}

std::string selfDir() {
    char buf[4096] = {};
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    return std::filesystem::path(std::string(buf, n)).parent_path().string();
}

bool answersWithin(const std::function<void()>& call, const std::string& fifoPath,
                   std::chrono::milliseconds limit) {
    std::promise<void> done;
    std::future<void> answered = done.get_future();
    std::thread caller([&] {
        call();
        done.set_value();
    });
    const bool inTime = answered.wait_for(limit) == std::future_status::ready;
    // A reader waiting in open finds a writer; one waiting in read, the end.
    // A writer waiting in open finds a reader, kept until the call returns
    // so that its writes do not meet a closed pipe.
    std::vector<int> readers;
    while (answered.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        const int fd = ::open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        const int reader = ::open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader >= 0) readers.push_back(reader);
    }
    caller.join();
    for (int fd : readers) ::close(fd);
    return inTime;
}

} // namespace testsupport
