#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "LogMessages.h"
#include "SyscallDenial.h"
#include "System.h"
#include "TestSupport.h"

using testsupport::logMessages;
using testsupport::readFile;
using testsupport::runInChild;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;
using velkor::System;

namespace {

const char kBegin[] = "<<test begin>>";
const char kEnd[] = "<<test end>>";

// Runs action in a child process (the unit keeps process-wide values) with
// a log open, and returns the Info messages the action wrote.
std::vector<std::string> infoLinesOfChild(const std::function<void()>& action) {
    TempDir dir;
    const std::string logPath = dir / "system.log";
    const int status = runInChild([&] {
        velkor::ConsoleLogger logger;
        if (!logger.open(logPath)) return 10;
        velkor::logInfo(kBegin);
        action();
        velkor::logInfo(kEnd);
        return 0;
    });
    EXPECT_EQ(status, 0);
    std::vector<std::string> all = logMessages(logPath, "I:");
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& message : all) {
        if (message == kBegin) inside = true;
        else if (message == kEnd) inside = false;
        else if (inside) lines.push_back(message);
    }
    return lines;
}

TEST(SystemTest, OSNameIsPrettyNameElseVersionWithoutOnePairOfQuotes) {
    struct Case {
        const char* content; // null: no file
        std::string expected;
    };
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION=\"12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME=\"\"\nVERSION=\"12 (bookworm)\"\n", "12 (bookworm)"},
        {"NAME=Foo\nVERSION=3.1\n", "3.1"},
        {"PRETTY_NAME = Plain Name \n", "Plain Name"},
        {"PRETTY_NAME=\"\"twice\"\"\n", "\"twice\""},
        {"PRETTY_NAME=\"half\n", "\"half"},
        {"PRETTY_NAME=\"\n", "\""},
        {"NAME=Foo\nPRETTY_NAME=\nVERSION=\n", "unchanged"},
        {"", "unchanged"},
        {nullptr, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(missing file)");
        TempDir dir;
        const std::string path = dir / "os-release";
        if (c.content) writeFile(path, c.content);
        std::string name = "unchanged";
        System::getOSName(name, path);
        EXPECT_EQ(name, c.expected);
    }
}

TEST(SystemTest, DetectCPULogsWhatCpuinfoOffersAndKeepsTheLastSpeed) {
    struct Case {
        const char* title;
        const char* content; // null: no file
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"two x86 processors",
         "processor\t: 0\nmodel name\t: First CPU\ncpu MHz\t\t: 3100.250\nflags\t\t: fpu\n\n"
         "processor\t: 1\nmodel name\t: Second CPU\ncpu MHz\t\t: 2400.000\nflags\t\t: fpu sse2\n",
         {"cpu MHz:2400.000", "model name:Second CPU", "flags:fpu sse2", "Detecting CPU speed: 2400 MHz",
          "Active cores : 1"}},
        {"speed only", "cpu MHz : 1000.5\n",
         {"cpu MHz:1000.5", "model name:", "flags:", "Detecting CPU speed: 1000.5 MHz", "Active cores : 1"}},
        {"no speed field",
         "processor : 0\nBogoMIPS : 50.00\nFeatures : fp asimd\nCPU implementer : 0x41\n",
         {"------/proc/cpuinfo is in a different format, logging fields out of order", "BogoMIPS:50.00",
          "CPU implementer:0x41", "Features:fp asimd", "processor:0", "------", "Detecting CPU speed: 0 MHz",
          "Active cores : 1"}},
        {"missing file", nullptr, {"Detecting CPU speed: 0 MHz", "Active cores : 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        const std::string path = dir / "cpuinfo";
        if (c.content) writeFile(path, c.content);
        EXPECT_EQ(infoLinesOfChild([&] { System::detectCPU(path); }), c.expected);
    }
}

TEST(SystemTest, FixedAnswersOfThisPlatform) {
    EXPECT_TRUE(System::mathSelfTest());
    EXPECT_TRUE(System::isLittleEndian());
    std::string uuid = "old";
    EXPECT_TRUE(System::getMachineUUID(uuid));
    EXPECT_EQ(uuid, "DUMMY_MACHINE_UUID");
}

TEST(SystemTest, InitReportsOnceAcrossThreadsAndCalls) {
    ScopedEnv desktop("XDG_CURRENT_DESKTOP", "TestDesk");
    ScopedEnv sessionDesktop("XDG_SESSION_DESKTOP", std::nullopt);
    ScopedEnv sessionType("XDG_SESSION_TYPE", "x11");
    ScopedEnv gdm("GDMSESSION", std::nullopt);
    ScopedEnv term("TERM", "xterm-test");
    const std::vector<std::string> lines = infoLinesOfChild([] {
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) threads.emplace_back([] { System::init(velkor::TIMER_METHOD_GETTIMEOFDAY); });
        for (auto& t : threads) t.join();
        System::init(velkor::TIMER_METHOD_GETTIMEOFDAY);
    });

    utsname info{};
    ASSERT_EQ(uname(&info), 0);
    const std::vector<std::string> head = {
        std::string("System : ") + info.sysname, std::string("Node   : ") + info.nodename,
        std::string("Release: ") + info.release, std::string("Version: ") + info.version,
        std::string("Machine: ") + info.machine, "XDG_CURRENT_DESKTOP: TestDesk",
        "XDG_SESSION_TYPE: x11",                 "TERM: xterm-test",
        "TIMER METHOD: gettimeofday()",
    };
    ASSERT_GT(lines.size(), head.size() + 7);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);

    // The CPU part depends on the machine; the report goes on after it.
    const size_t tail = lines.size() - 6;
    EXPECT_EQ(lines[tail], "Active cores : " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(lines[tail + 1], "System: Little Endian");
    std::smatch numbers;
    ASSERT_TRUE(std::regex_match(lines[tail + 2], numbers,
                                 std::regex(R"(Testing random numbers: (\S+) (\S+) (\S+) (\S+))")));
    for (size_t i = 1; i <= 4; ++i) {
        const double value = std::strtod(numbers[i].str().c_str(), nullptr);
        EXPECT_GE(value, 0.0);
        EXPECT_LE(value, 1.0);
    }
    EXPECT_EQ(std::vector<std::string>(lines.begin() + tail + 3, lines.end()),
              (std::vector<std::string>{"Math assessments--------", "Math assessments passed",
                                        "Initialising System Done!"}));
    EXPECT_EQ(lines[tail - 1].rfind("Detecting CPU speed: ", 0), 0u) << lines[tail - 1];
}

TEST(SystemTest, MemoryReportKeepsItsLayoutWithConsistentFigures) {
    TempDir dir;
    const std::string logPath = dir / "memory.log";
    {
        velkor::ConsoleLogger logger;
        ASSERT_TRUE(logger.open(logPath));
        System::logMemoryReport();
    }
    const std::string text = readFile(logPath);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m,
                                  std::regex("\nI:[0-9]+:[0-9]+:[0-9]+:\nCurrent Memory footprint:\n"
                                             "([0-9]+) total Mbytes of physical memory\\.\n"
                                             "([0-9]+) free  Mbytes of physical memory\\.\n\n"
                                             "([0-9]+) total Mbytes of paging file\\.\n"
                                             "([0-9]+) free  Mbytes of paging file\\.\n\n"
                                             "([0-9]+) total Mbytes of virtual memory\\.\n"
                                             "([0-9]+) free  Mbytes of virtual memory\\.\n"
                                             "get_sbh_threshold:([0-9]+)\n"
                                             "distincs process heaps:([0-9]+)\n\n")))
        << text;
    auto figure = [&](int i) { return std::stoull(m[i].str()); };
    struct sysinfo sys{};
    ASSERT_EQ(sysinfo(&sys), 0);
    EXPECT_EQ(figure(1), static_cast<unsigned long long>(sys.totalram) * sys.mem_unit / 1048576);
    EXPECT_EQ(figure(3), static_cast<unsigned long long>(sys.totalswap) * sys.mem_unit / 1048576);
    EXPECT_GT(figure(1), 0u);
    EXPECT_LE(figure(2), figure(1));
    EXPECT_LE(figure(4), figure(3));
    EXPECT_GT(figure(5), 0u);
    EXPECT_LT(figure(6), figure(5)) << "this process maps some memory";
}

// setMaxFileHandles runs in a child with preset limits; standard output and
// error go to files, and the limits afterwards to a third one.
struct LimitRun {
    int status;
    std::string out;
    std::string err;
    std::string after;
};

enum class Denial { None, SetLimit, AllLimitCalls };

LimitRun runSetMaxFileHandles(rlim_t soft, rlim_t hard, Denial denial) {
    TempDir dir;
    const std::string outPath = dir / "out", errPath = dir / "err", afterPath = dir / "after";
    const int status = runInChild([&] {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) return 10;
        rlimit preset{soft, hard};
        if (setrlimit(RLIMIT_NOFILE, &preset) != 0) return 11;
        bool denied = true;
        if (denial == Denial::SetLimit)
            denied = testsupport::denySyscalls({{__NR_prlimit64, EPERM, true}, {__NR_setrlimit, EPERM}});
        else if (denial == Denial::AllLimitCalls)
            denied = testsupport::denySyscalls(
                {{__NR_prlimit64, EPERM}, {__NR_setrlimit, EPERM}, {__NR_getrlimit, EPERM}});
        if (!denied) return 12;
        System::setMaxFileHandles();
        fflush(stdout);
        fflush(stderr);
        rlimit after{};
        if (denial != Denial::AllLimitCalls && getrlimit(RLIMIT_NOFILE, &after) == 0) {
            FILE* file = fopen(afterPath.c_str(), "w");
            if (!file) return 13;
            fprintf(file, "%llu %llu", static_cast<unsigned long long>(after.rlim_cur),
                    static_cast<unsigned long long>(after.rlim_max));
            fclose(file);
        }
        return 0;
    });
    return {status, readFile(outPath), readFile(errPath), readFile(afterPath)};
}

TEST(SystemTest, SetMaxFileHandlesRaisesTheSoftLimitAsFarAsTheHardLimitAllows) {
    rlimit machine{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &machine), 0);
    const rlim_t machineHard = machine.rlim_max;
    const rlim_t target = machineHard < 524288 ? machineHard : 524288;
    auto text = [](rlim_t value) { return std::to_string(static_cast<int>(value)); };
    struct Case {
        rlim_t soft, hard;
        std::string out;
        std::string after;
    };
    const Case cases[] = {
        {1024, 4096, "SetFileLimits before 1024 4096 setMaxFileHandles after 4096 4096 \n", "4096 4096"},
        {4096, 4096, "SetFileLimits before 4096 4096 No need to change anything\n", "4096 4096"},
        {1024, machineHard,
         "SetFileLimits before 1024 " + text(machineHard) + " setMaxFileHandles after " + text(target) + " " +
             text(machineHard) + " \n",
         std::to_string(target) + " " + std::to_string(machineHard)},
        // Only where the machine's hard limit allows these presets.
        {524287, 524288, "SetFileLimits before 524287 524288 setMaxFileHandles after 524288 524288 \n",
         "524288 524288"},
        {524288, 600000, "SetFileLimits before 524288 600000 No need to change anything\n", "524288 600000"},
    };
    for (const Case& c : cases) {
        if (c.hard > machineHard) {
            std::printf("hard limit %llu above this machine's: case not run\n", static_cast<unsigned long long>(c.hard));
            continue;
        }
        SCOPED_TRACE(testing::Message() << "soft " << c.soft << " hard " << c.hard);
        const LimitRun run = runSetMaxFileHandles(c.soft, c.hard, Denial::None);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.after, c.after);
    }
}

TEST(SystemTest, SetMaxFileHandlesPrintsFailuresAndGoesOn) {
    const std::string denied = std::string(": ") + std::strerror(EPERM) + "\n";
    const LimitRun setFails = runSetMaxFileHandles(1024, 4096, Denial::SetLimit);
    EXPECT_EQ(setFails.status, 0) << "the program is not ended";
    EXPECT_EQ(setFails.out, "SetFileLimits before 1024 4096 ");
    EXPECT_EQ(setFails.err, "setrlimit()" + denied);
    EXPECT_EQ(setFails.after, "1024 4096");

    const LimitRun getFails = runSetMaxFileHandles(1024, 4096, Denial::AllLimitCalls);
    EXPECT_EQ(getFails.status, 0);
    EXPECT_EQ(getFails.out, "");
    EXPECT_EQ(getFails.err, "getrlimit()" + denied);
}

} // namespace
