// The audio servers of a test are its own: their shared memory is not the
// machine's, and a JACK server that gives up while starting is started again.
#include "AudioServers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace audiotest {
namespace {

// The entries of a /dev/shm whose names hold text.
std::vector<std::string> entriesWith(const std::string& folder, const std::string& text) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        if (entry.path().filename().string().find(text) != std::string::npos)
            found.push_back(entry.path().filename().string());
    return found;
}

TEST(AudioServers, JackKeepsItsSharedMemoryOutOfTheMachines) {
    AudioServers servers;
    ASSERT_TRUE(servers.startJack());
    // The process that started the test sees the machine's /dev/shm.
    const std::string machineShm = "/proc/" + std::to_string(getppid()) + "/root/dev/shm";
    struct stat ours {}, machines {};
    ASSERT_EQ(0, stat("/dev/shm", &ours));
    ASSERT_EQ(0, stat(machineShm.c_str(), &machines));
    EXPECT_NE(ours.st_dev, machines.st_dev);
    EXPECT_FALSE(entriesWith("/dev/shm", servers.jackName()).empty());
    EXPECT_TRUE(entriesWith(machineShm, servers.jackName()).empty());
}

TEST(AudioServers, AJackServerThatGivesUpIsStartedAgain) {
    AudioServers servers;
    // A folder where JACK's registry belongs: the first server cannot open
    // it and ends; the folder goes once it has.
    ASSERT_TRUE(testsupport::privateSharedMemory());
    const std::string registry = "/dev/shm/jack-shm-registry";
    std::filesystem::remove(registry);  // left by an earlier server of this process
    ASSERT_EQ(0, mkdir(registry.c_str(), 0700));
    std::atomic<bool> done{false};
    std::atomic<bool> firstEnded{false};
    std::thread clearer([&] {
        while (!done) {
            if (testsupport::readFile(servers.folder("jackd.log")).find("Failed to open server") != std::string::npos) {
                firstEnded = true;
                rmdir(registry.c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool started = servers.startJack();
    done = true;
    clearer.join();
    EXPECT_TRUE(firstEnded);
    EXPECT_TRUE(started);
    EXPECT_GT(servers.jackPid(), 0);
    rmdir(registry.c_str());
}

// Whether the process has ended: reaped (by us or by whoever adopted it) or
// a zombie.
bool ended(pid_t pid) {
    (void)waitpid(pid, nullptr, WNOHANG);
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name = stat.rfind(')');
    return name == std::string::npos || (name + 2 < stat.size() && stat[name + 2] == 'Z');
}

// What a test's process tells of the servers it started.
struct Started {
    int count = 0;
    pid_t servers[4] = {};
    char folder[512] = {};
};

// A test killed (a time-out's SIGKILL) takes its servers with it: a running
// one, one it had paused, and a PulseAudio server.
TEST(AudioServers, EndWithTheTestThatStartedThem) {
    struct Case {
        const char* name;
        bool pulse;
        bool paused;
    };
    const Case cases[] = {{"jackd", false, false}, {"jackd paused", false, true}, {"pulseaudio", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::fflush(nullptr);
        const pid_t test = fork();
        ASSERT_GE(test, 0);
        if (test == 0) {
            close(fds[0]);
            Started started;
            {
                auto* servers = new AudioServers;  // never destroyed: the process is killed
                if (c.pulse ? servers->startPulse() : servers->startJack()) {
                    if (c.paused) kill(servers->jackPid(), SIGSTOP);
                    for (int pid : testsupport::childProcesses())
                        if (started.count < 4) started.servers[started.count++] = pid;
                }
                std::snprintf(started.folder, sizeof started.folder, "%s", servers->folder("").c_str());
            }
            if (write(fds[1], &started, sizeof started) != sizeof started) _exit(1);
            while (true) pause();
        }
        close(fds[1]);
        Started started;
        pollfd ready{fds[0], POLLIN, 0};
        const bool told = poll(&ready, 1, 120000) == 1 && read(fds[0], &started, sizeof started) == sizeof started;
        close(fds[0]);
        kill(test, SIGKILL);
        waitpid(test, nullptr, 0);
        ASSERT_TRUE(told);
        EXPECT_EQ(started.count, 1) << "the server alone";
        for (int i = 0; i < started.count; ++i) {
            const pid_t server = started.servers[i];
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!ended(server) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(ended(server)) << "server " << server << " outlived its test";
            if (!ended(server)) kill(server, SIGKILL);
        }
        std::error_code ignored;
        if (*started.folder) std::filesystem::remove_all(started.folder, ignored);
    }
}

} // namespace
} // namespace audiotest
