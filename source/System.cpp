/*
 * Gathers machine facts for the start-up log and adjusts the process's open-file limit. init runs
 * once per process and calls detectCPU and mathSelfTest; detectCPU fills the file-scope CPU speed
 * and logs it with the core count init stored. getOSName, detectCPU and logMemoryReport read
 * /etc/os-release and files under /proc through readKeyValueFile, so each sees a file as trimmed
 * key-to-value pairs with the later of repeated keys kept. setMaxFileHandles and logMemoryReport
 * stand alone, working from getrlimit, setrlimit and sysinfo.
 */
#include "System.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "Assert.h"
#include "Log.h"
#include "PlatformTools.h"
#include "StringTools.h"

namespace velkor {

namespace {

// 1 until the first init swaps it to 0; compare_exchange lets exactly one caller through, and any
// other returns at once, even while the first is still logging.
std::atomic<uint32_t> g_initOnce{1};
// 1 until init stores the online-processor count from sysconf.
int32_t g_coreCount = 1;
// Stays 0.0 unless detectCPU finds a "cpu MHz" entry.
double g_cpuSpeedMHz = 0.0;

constexpr rlim_t kWantedFileHandles = 524288;

// One pair of surrounding double quotes removed.
std::string unquoted(const std::string& value) {
    // Only a matching pair is removed: a value quoted at both ends loses both quotes, while one
    // quote alone or single quotes stay as they are.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

std::string valueOf(const std::map<std::string, std::string>& values, const char* key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

unsigned mebibytes(uint64_t bytes) {
    // Integer division drops the remainder: 1572863 bytes give 1.
    return static_cast<unsigned>(bytes / 1048576u);
}

// A figure of /proc/meminfo in bytes ("MemAvailable:  123 kB").
bool meminfoBytes(const std::map<std::string, std::string>& values, const char* key, uint64_t& bytes) {
    auto it = values.find(key);
    if (it == values.end()) return false;
    char* end = nullptr;
    // strtoull stops at the unit, so a trimmed value "123 kB" reads 123 and gives 125952 bytes;
    // with no digits end stays at the start and bytes is left untouched.
    unsigned long long kib = std::strtoull(it->second.c_str(), &end, 10);
    if (end == it->second.c_str()) return false;
    bytes = static_cast<uint64_t>(kib) * 1024u;
    return true;
}

} // namespace

void System::init(TimerMethod_t /*method*/) {
    uint32_t expected = 1;
    if (!g_initOnce.compare_exchange_strong(expected, 0)) return;

    utsname info{};
    if (uname(&info) != 0) {
        logError("Failed to get system info");
    } else {
        logInfo("System : ", info.sysname);
        logInfo("Node   : ", info.nodename);
        logInfo("Release: ", info.release);
        logInfo("Version: ", info.version);
        logInfo("Machine: ", info.machine);
    }
    g_coreCount = static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN));

    for (const char* entry : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE", "GDMSESSION", "TERM"}) {
        if (const char* value = std::getenv(entry)) logInfo(entry, ": ", value);
    }
    logInfo("TIMER METHOD: gettimeofday()");
    detectCPU();
    logInfo(isLittleEndian() ? "System: Little Endian" : "System: Big Endian");

    // Seeded from the clock in whole seconds, so processes started in the same second draw the
    // same sequence.
    seedRandom(static_cast<int>(time(nullptr)));
    const double r1 = random01();
    const double r2 = random01();
    const double r3 = random01();
    const double r4 = random01();
    logInfo("Testing random numbers: ", r1, " ", r2, " ", r3, " ", r4);

    logInfo("Math assessments--------");
    const bool pass = mathSelfTest();
    if (pass) {
        logInfo("Math assessments passed");
    } else {
        logInfo("Math assessments FAILED!!!!");
        VKR_ASSERT(pass);
    }
    logInfo("Initialising System Done!");
}

void System::setMaxFileHandles() {
    rlimit limits{};
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        perror("getrlimit()");
        return;
    }
    printf("SetFileLimits before %d %d ", static_cast<int>(limits.rlim_cur), static_cast<int>(limits.rlim_max));
    // The hard limit may be below the wanted count and cannot be raised
    // without privileges: go as far as it allows.
    const rlim_t target = limits.rlim_max < kWantedFileHandles ? limits.rlim_max : kWantedFileHandles;
    // Example: soft 1024 and hard 4096 give target 4096; soft 1024 and hard 1048576 give 524288; a
    // soft limit already at or above the target changes nothing.
    if (limits.rlim_cur >= target) {
        printf("No need to change anything\n");
        fflush(stdout);
        return;
    }
    limits.rlim_cur = target;
    // The before figures were printed without a newline; flushing now puts them out ahead of any
    // perror message on stderr.
    fflush(stdout);
    if (setrlimit(RLIMIT_NOFILE, &limits) != 0) {
        perror("setrlimit()");
        return;
    }
    // Read back so the printed figures are the ones the kernel now holds.
    if (getrlimit(RLIMIT_NOFILE, &limits) != 0) {
        perror("getrlimit()");
        return;
    }
    printf("setMaxFileHandles after %d %d \n", static_cast<int>(limits.rlim_cur), static_cast<int>(limits.rlim_max));
    fflush(stdout);
}

bool System::isLittleEndian() {
    return true;
}

void System::getOSName(std::string& name) {
    getOSName(name, "/etc/os-release");
}

void System::getOSName(std::string& name, const std::string& osReleasePath) {
    std::map<std::string, std::string> values;
    if (!readKeyValueFile(osReleasePath, values, '=', false)) return;
    // PRETTY_NAME wins; VERSION is used only when PRETTY_NAME is missing or empty after unquoting.
    for (const char* key : {"PRETTY_NAME", "VERSION"}) {
        std::string value = unquoted(valueOf(values, key));
        if (!value.empty()) {
            name = value;
            return;
        }
    }
}

void System::detectCPU() {
    detectCPU("/proc/cpuinfo");
}

void System::detectCPU(const std::string& cpuinfoPath) {
    std::map<std::string, std::string> values;
    // /proc/cpuinfo repeats its keys once per processor, so the map keeps the last processor's
    // values; keys such as "cpu MHz" lose their tab padding in trimming.
    if (readKeyValueFile(cpuinfoPath, values, ':', false)) {
        auto speed = values.find("cpu MHz");
        if (speed == values.end()) {
            logInfo("------/proc/cpuinfo is in a different format, logging fields out of order");
            // The map iterates in key order, not file order.
            for (const auto& [key, value] : values) logInfo(key, ":", value);
            logInfo("------");
        } else {
            parseDouble(speed->second.c_str(), g_cpuSpeedMHz);
            logInfo("cpu MHz:", speed->second);
            logInfo("model name:", valueOf(values, "model name"));
            logInfo("flags:", valueOf(values, "flags"));
        }
    }
    logInfo("Detecting CPU speed: ", g_cpuSpeedMHz, " MHz");
    logInfo("Active cores : ", g_coreCount);
}

bool System::mathSelfTest() {
    struct Case {
        float input;
        float floorValue;
        float ceilValue;
    };
    // Negative inputs check that floor rounds toward minus infinity; -0.4 ceils to -0.0, which
    // compares equal to 0.f; the 65536.5 values are exact in float, whose step there is 1/128.
    static const Case cases[] = {
        {4.5623f, 4.f, 5.f},         {-3.14159f, -4.f, -3.f},     {-4.5623f, -5.f, -4.f}, {65536.5f, 65536.f, 65537.f},
        {-65536.5f, -65537.f, -65536.f}, {-0.4f, -1.f, 0.f}, {-0.5f, -1.f, 0.f},     {-0.6f, -1.f, 0.f},
    };
    bool pass = true;
    for (const Case& c : cases) {
        // floorf's result passes through int32_t and back, so the test also covers that conversion
        // at these magnitudes.
        const float down = static_cast<float>(static_cast<int32_t>(floorf(c.input)));
        const float up = ceilf(c.input);
        // Every case is compared whatever came before, and any failure keeps pass false.
        pass = (down == c.floorValue) && pass;
        pass = (up == c.ceilValue) && pass;
    }
    return pass;
}

bool System::getMachineUUID(std::string& uuid) {
    uuid = "DUMMY_MACHINE_UUID";
    return true;
}

void System::logMemoryReport() {
    uint64_t totalPhysical = 0, freePhysical = 0, totalSwap = 0, freeSwap = 0;
    struct sysinfo sys{};
    if (sysinfo(&sys) == 0) {
        // sysinfo counts in units of mem_unit bytes; each count is widened to 64 bits before the
        // multiply.
        totalPhysical = static_cast<uint64_t>(sys.totalram) * sys.mem_unit;
        freePhysical = static_cast<uint64_t>(sys.freeram) * sys.mem_unit;
        totalSwap = static_cast<uint64_t>(sys.totalswap) * sys.mem_unit;
        freeSwap = static_cast<uint64_t>(sys.freeswap) * sys.mem_unit;
    }
    // Memory the kernel can hand out without swapping counts as free.
    std::map<std::string, std::string> meminfo;
    if (readKeyValueFile("/proc/meminfo", meminfo, ':', false)) {
        uint64_t available = 0;
        // Without a readable MemAvailable, freeram from sysinfo stays the free figure.
        if (meminfoBytes(meminfo, "MemAvailable", available)) freePhysical = available;
    }

    // Virtual memory: the process's address-space limit (the 47-bit user
    // space when unlimited) and what its mappings leave of it.
    uint64_t totalVirtual = uint64_t(1) << 47;
    rlimit addressSpace{};
    // An unlimited RLIMIT_AS keeps the 2^47 default, reported as 134217728 mebibytes.
    if (getrlimit(RLIMIT_AS, &addressSpace) == 0 && addressSpace.rlim_cur != RLIM_INFINITY)
        totalVirtual = addressSpace.rlim_cur;
    uint64_t usedVirtual = 0;
    std::map<std::string, std::string> status;
    // VmSize is in kB like meminfo; if it cannot be read, usedVirtual stays 0 and all of
    // totalVirtual counts as free.
    if (readKeyValueFile("/proc/self/status", status, ':', false)) meminfoBytes(status, "VmSize", usedVirtual);
    // Clamped so a mapping size above a low address-space limit gives 0 rather than an unsigned
    // wrap.
    const uint64_t freeVirtual = usedVirtual < totalVirtual ? totalVirtual - usedVirtual : 0;

    char text[1024];
    // snprintf cuts the report at 1024 bytes rather than writing past text.
    snprintf(text, sizeof text,
             "\nCurrent Memory footprint:\n"
             "%u total Mbytes of physical memory.\n"
             "%u free  Mbytes of physical memory.\n\n"
             "%u total Mbytes of paging file.\n"
             "%u free  Mbytes of paging file.\n\n"
             "%u total Mbytes of virtual memory.\n"
             "%u free  Mbytes of virtual memory.\n"
             "get_sbh_threshold:%lu"
             "\ndistincs process heaps:%lu"
             "\n",
             mebibytes(totalPhysical), mebibytes(freePhysical), mebibytes(totalSwap), mebibytes(freeSwap),
             mebibytes(totalVirtual), mebibytes(freeVirtual), 0ul /* no small-block heap */, 1ul /* one process heap */);
    logInfo(text);
}

} // namespace velkor
