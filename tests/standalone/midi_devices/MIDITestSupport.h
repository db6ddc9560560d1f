// What the MIDI device tests share: a clean stand-in PortMidi and no worker
// before and after each test, a log file of the test's own, a listener that
// records, and bounded waits.
#pragma once

#include "Log.h"
#include "LogReader.h"
#include "MIDIDeviceFactory.h"
#include "MIDIDeviceRegistry.h"
#include "PortMidiStandin.h"
#include "TestSupport.h"
#include "Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mditest {

using velkor::MIDIDevice::Factory;

using testsupport::LogLine;
using testsupport::readLog;

class TestLog {
public:
    TestLog() { m_logger.open(m_dir / "test.log"); }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const LogLine& l : readLog(m_logger.path())) out.push_back(l.message);
        return out;
    }
    bool has(const std::string& level, const std::string& prefix) const {
        for (const LogLine& l : readLog(m_logger.path()))
            if (l.level == level && l.message.rfind(prefix, 0) == 0) return true;
        return false;
    }

private:
    testsupport::TempDir m_dir;
    velkor::ConsoleLogger m_logger;
};

// Records every message it is handed.
class Recorder : public velkor::MIDIDevice::Listener {
public:
    void onMIDI(uint32_t message) override { messages.push_back(message); }
    void onNotification() override {}
    void onData(uintptr_t, uintptr_t) override {}
    std::vector<uint32_t> messages;
};

inline uint32_t shortMessage(int status, int data1, int data2) {
    return static_cast<uint32_t>(status | data1 << 8 | data2 << 16);
}

using testsupport::eventually;
using testsupport::threadCount;

// Runs fn on its own thread; false when it has not returned in time (the
// thread is then left behind: the test has failed).
inline bool returnsWithin(std::function<void()> fn, int ms = 60000) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    std::future<void> done = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    return done.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

// No worker and a clean stand-in before and after each test.
class MIDIDevices : public ::testing::Test {
protected:
    void SetUp() override {
        pmStandinReset();
        m_threads = threadCount();
    }
    void TearDown() override {
        MIDIDeviceRegistry::shutdown();
        // The worker's thread ends just after die returns.
        EXPECT_TRUE(eventually([&] { return threadCount() <= m_threads; })) << "a worker thread was left";
        pmStandinReset();
    }
    int m_threads = 0;
};

} // namespace mditest
