// The audio servers of a test are its own: their shared memory is not the
// machine's, and a JACK server that gives up while starting is started again.
#include "AudioServers.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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

} // namespace
} // namespace audiotest
