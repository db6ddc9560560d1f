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

int runInChild(const std::function<int()>& fn, bool privateMounts) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (privateMounts) {
            if (unshare(CLONE_NEWNS) != 0) _exit(120);
            if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(121);
        }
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
