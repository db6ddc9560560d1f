// Machine facts for the start-up report, the floating-point rounding
// self-test and the open-file limit.
#pragma once

#include <string>

namespace velkor {

// Timer the report names; the only one this platform uses.
enum TimerMethod_t { TIMER_METHOD_GETTIMEOFDAY = 0 };

class System {
public:
    // Once per process: logs the system, environment, CPU and random-number
    // facts and runs mathSelfTest. Later calls return at once.
    static void init(TimerMethod_t method);
    // Raises the soft open-file limit to min(524288, hard limit); failures
    // are printed and the program goes on.
    static void setMaxFileHandles();
    static bool isLittleEndian();
    // PRETTY_NAME of /etc/os-release, else VERSION, without surrounding
    // quotes; name is kept when neither is there.
    static void getOSName(std::string& name);
    static void getOSName(std::string& name, const std::string& osReleasePath);
    // Logs the CPU facts of /proc/cpuinfo and keeps its speed.
    static void detectCPU();
    static void detectCPU(const std::string& cpuinfoPath);
    // true when floorf and ceilf round single-precision values correctly.
    static bool mathSelfTest();
    static bool getMachineUUID(std::string& uuid);
    // Physical, swap and address-space figures in mebibytes, as one Info line.
    static void logMemoryReport();
};

} // namespace velkor
