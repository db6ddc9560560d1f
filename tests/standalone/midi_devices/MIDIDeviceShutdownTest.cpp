// The worker's end: the order of die's log lines, a die on a worker that
// never ran (never created, or whose thread failed to start), a worker that
// hangs (die gives up and the late worker writes no stale flag), the
// registry enumerating again after shutdown, the output request queue, and
// many create/open/die cycles without a hang or a thread left behind.
#include "MIDITestSupport.h"

#include "Condition.h"
#include "MIDIDriver.h"
#include "OutputCapture.h"
#include "ThreadStartFailure.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace mditest {
namespace {

const std::vector<std::string> kDieLines = {
    "MIDIDevice::Factory()::die() in",
    "MIDIDeviceFactory::Entry die set, clearing all requests NOW:0",
    "WorkerThread::Entry die set done!",
    "MIDIDevice::Factory()::die() out",
};

// The log's lines from "die() in" on, without the worker's first and last
// lines (which may come anywhere around die's own).
std::vector<std::string> dieLines(const TestLog& log) {
    std::vector<std::string> lines = log.messages();
    auto first = std::find(lines.begin(), lines.end(), kDieLines.front());
    std::vector<std::string> out(first, lines.end());
    for (const char* loose : {"MIDIFactory::entry() in", "MIDIDevice::Factory()::onExit()"})
        out.erase(std::remove(out.begin(), out.end(), loose), out.end());
    return out;
}

TEST(MIDIDeviceCondition, ASignalWhileNobodyWaitsEndsTheNextWait) {
    velkor::Condition condition("test");
    condition.signal();
    EXPECT_TRUE(returnsWithin([&] { condition.wait(); }, 10000));
}

TEST_F(MIDIDevices, DieClosesTheStreamsBetweenItsOwnLogLines) {
    pmStandinAddDevice("Keys", 1);
    pmStandinAddDevice("Pads", 1);
    TestLog log;
    ASSERT_NE(MIDIDeviceRegistry::find(0), nullptr);
    Factory* factory = Factory::existing();
    ASSERT_TRUE(factory->openInput(0));
    ASSERT_TRUE(factory->openInput(1));
    ASSERT_TRUE(eventually([&] { return log.has("I:", "MIDIFactory::entry() in"); }));

    ASSERT_TRUE(returnsWithin([] { EXPECT_TRUE(MIDIDeviceRegistry::shutdown()); }));
    EXPECT_EQ(dieLines(log), kDieLines);
    EXPECT_EQ(pmStandinCloseCount(0), 1);
    EXPECT_EQ(pmStandinCloseCount(1), 1);
    EXPECT_EQ(pmStandinTerminateCount(), 1) << "PortMidi ends before die returns";
    EXPECT_EQ(Factory::existing(), nullptr);
    EXPECT_TRUE(eventually([&] { return log.has("I:", "MIDIDevice::Factory()::onExit()"); }));
}

// The worker may see the die flag before die signals it: the object (and
// the worker's thread) ends only once die has stopped touching it.
TEST_F(MIDIDevices, TheWorkerEndsOnlyAfterDieIsDone) {
    pmStandinAddDevice("Keys", 1);
    TestLog log;
    ASSERT_NE(MIDIDeviceRegistry::find(0), nullptr);
    ASSERT_TRUE(eventually([&] { return log.has("I:", "MIDIFactory::entry() in"); }));
    ASSERT_TRUE(returnsWithin([] { EXPECT_TRUE(MIDIDeviceRegistry::shutdown()); }));
    ASSERT_TRUE(eventually([&] { return log.has("I:", "MIDIDevice::Factory()::onExit()"); }));
    const std::vector<std::string> lines = log.messages();
    const auto out = std::find(lines.begin(), lines.end(), "MIDIDevice::Factory()::die() out");
    const auto exit = std::find(lines.begin(), lines.end(), "MIDIDevice::Factory()::onExit()");
    ASSERT_NE(out, lines.end());
    EXPECT_LT(out, exit) << "the worker ended while die still ran";
}

// A worker created right after die returns initialises PortMidi at once:
// the last one must have terminated it before.
TEST_F(MIDIDevices, DieReturnsOnlyOncePortMidiIsTerminated) {
    pmStandinAddDevice("Keys", 1);
    ASSERT_NE(MIDIDeviceRegistry::find(0), nullptr);
    pmStandinHold(PM_STANDIN_TERMINATE, 1);
    std::atomic<bool> returned{false};
    std::thread gtk([&] {
        MIDIDeviceRegistry::shutdown();
        returned = true;
    });
    EXPECT_TRUE(eventually([&] { return pmStandinParked(PM_STANDIN_TERMINATE) == 1; }));
    // die waits for the worker (up to its five-second bound) while
    // Pm_Terminate is parked.
    EXPECT_FALSE(eventually([&] { return returned.load(); }, 1000)) << "die returned before Pm_Terminate";
    pmStandinHold(PM_STANDIN_TERMINATE, 0);
    gtk.join();
    EXPECT_EQ(pmStandinTerminateCount(), 1);
    ASSERT_NE(MIDIDeviceRegistry::find(0), nullptr);
    EXPECT_TRUE(pmStandinInitialized());
}

TEST_F(MIDIDevices, ShutdownOfANeverUsedWorkerCreatesItAndEndsIt) {
    pmStandinAddDevice("Keys", 1);
    TestLog log;
    ASSERT_EQ(Factory::existing(), nullptr);
    ASSERT_TRUE(returnsWithin([] { EXPECT_TRUE(MIDIDeviceRegistry::shutdown()); }));
    EXPECT_TRUE(log.has("I:", "MIDIDevice::Factory()"));
    EXPECT_EQ(dieLines(log), kDieLines);
    EXPECT_EQ(pmStandinTerminateCount(), 0) << "PortMidi was never initialised";
    EXPECT_EQ(pmStandinInitializeCount(), 0);

    // The next use enumerates again, on a fresh worker.
    const MIDIDeviceRecord* record = MIDIDeviceRegistry::find(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->name, "Keys");
    EXPECT_EQ(pmStandinInitializeCount(), 1);
    ASSERT_TRUE(returnsWithin([] { MIDIDeviceRegistry::shutdown(); }));
    EXPECT_EQ(pmStandinTerminateCount(), 1);
    EXPECT_EQ(MIDIDeviceRegistry::find(0)->name, "Keys");
    EXPECT_EQ(pmStandinInitializeCount(), 2);
}

TEST_F(MIDIDevices, DieWithoutAWorkerThreadStillShutsDown) {
    pmStandinAddDevice("Keys", 1);
    TestLog log;
    failThreadStarts(true);
    Factory* factory = Factory::instance();
    failThreadStarts(false);
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(log.has("E:", "pthread_create failed"));
    factory->enumerate();
    MIDIDriver keys(0);
    ASSERT_TRUE(keys.isOpen());

    ASSERT_TRUE(returnsWithin([] { EXPECT_TRUE(MIDIDeviceRegistry::shutdown()); }, 30000)) << "die hung";
    EXPECT_EQ(dieLines(log), kDieLines);
    EXPECT_FALSE(log.has("E:", "MIDIDevice::Factory()::die() gave up"));
    EXPECT_EQ(pmStandinCloseCount(0), 1);
    EXPECT_EQ(pmStandinOpenStreams(0), 0);
    EXPECT_EQ(pmStandinTerminateCount(), 1);
    EXPECT_EQ(Factory::existing(), nullptr);
    // keys now belongs to an ended worker: its destructor touches nothing.
}

TEST_F(MIDIDevices, DieGivesUpOnAHungWorkerWhichLaterWritesNoStaleFlag) {
    pmStandinAddDevice("Keys", 1);
    TestLog log;
    Factory* factory = Factory::instance();
    factory->enumerate();
    ASSERT_TRUE(factory->openInput(0));
    pmStandinHold(PM_STANDIN_CLOSE, 1); // the worker's Pm_Close hangs

    auto done = std::make_unique<int>(-1);
    Factory::forget();
    ASSERT_TRUE(returnsWithin([&] { factory->die(done.get(), 200); }, 30000));
    EXPECT_EQ(*done, 0);
    EXPECT_TRUE(log.has("E:", "MIDIDevice::Factory()::die() gave up waiting for the worker after 200 ms"));
    EXPECT_EQ(log.messages().back(), "MIDIDevice::Factory()::die() out");

    // The flag may be gone by the time the worker goes on; it must not write it.
    int* stale = done.get();
    std::memset(stale, 0x5A, sizeof(int));
    ASSERT_EQ(pmStandinParked(PM_STANDIN_CLOSE), 1);
    pmStandinHold(PM_STANDIN_CLOSE, 0);
    EXPECT_TRUE(eventually([&] { return log.has("I:", "MIDIDevice::Factory()::onExit()"); }));
    EXPECT_EQ(*stale, 0x5A5A5A5A);
    EXPECT_EQ(pmStandinCloseCount(0), 1);
}

TEST_F(MIDIDevices, ADriverOfAnEndedWorkerLeavesTheNextWorkersStreamsAlone) {
    pmStandinAddDevice("Keys", 1);
    MIDIDeviceRegistry::find(0);
    auto old = std::make_unique<MIDIDriver>(0);
    ASSERT_TRUE(old->isOpen());
    MIDIDeviceRegistry::shutdown();
    EXPECT_EQ(pmStandinCloseCount(0), 1);

    MIDIDeviceRegistry::find(0); // a new worker, perhaps at the old address
    MIDIDriver current(0);
    ASSERT_TRUE(current.isOpen());
    old.reset();
    EXPECT_EQ(pmStandinOpenStreams(0), 1);
    EXPECT_TRUE(Factory::existing()->isInputOpen(0));
}

TEST_F(MIDIDevices, QueuedRequestsOwnTheirDataAndAreDroppedAtDie) {
    pmStandinAddDevice("Synth", 0);
    TestLog log;
    Factory* factory = Factory::instance();
    factory->enumerate();
    velkor::MIDIDevice::ExternalMIDIData request;
    char* block = static_cast<char*>(std::malloc(3));
    std::memcpy(block, "abc", 3);
    request.length = 3;
    request.data = block;
    factory->pushToFirstOpened(&request); // no output: nothing queued

    testsupport::OutputCapture console(STDOUT_FILENO);
    ASSERT_TRUE(factory->openOutput(0));
    EXPECT_EQ(console.finish(), "Pm_OpenOutput returned0\n");
    int64_t id = -1;
    std::string name;
    EXPECT_TRUE(factory->getOpenedOutput(&id, &name));
    EXPECT_EQ(id, 0);
    EXPECT_EQ(name, "Synth");
    for (int i = 0; i < 3; ++i) factory->pushToFirstOpened(&request);
    std::free(block); // the queue holds copies

    ASSERT_TRUE(returnsWithin([] { MIDIDeviceRegistry::shutdown(); }));
    EXPECT_EQ(pmStandinCloseCount(0), 1) << "the output closes at die";
    EXPECT_FALSE(log.has("E:", "WorkerThread::addToRequestQueue when dying???"));
}

TEST_F(MIDIDevices, ManyCyclesNeitherHangNorLeaveThreads) {
    pmStandinAddDevice("Keys", 1);
    pmStandinAddDevice("Pads", 1);
    TestLog log;
    const int threads = threadCount();
    int opened = 0;
    ASSERT_TRUE(returnsWithin(
        [&] {
            for (int cycle = 0; cycle < 200; ++cycle) {
                std::vector<int32_t> ids;
                MIDIDeviceRegistry::listDeviceIds(ids);
                if (ids.size() != 2) break;
                {
                    MIDIDriver keys(cycle % 2);
                    if (keys.isOpen()) ++opened;
                    pmStandinPushShort(cycle % 2, 0x90, 60, 100);
                    velkor::MIDIDevice::pollInput();
                }
                MIDIDeviceRegistry::shutdown();
            }
        },
        240000));
    EXPECT_EQ(opened, 200) << "a fresh worker opens at once after the last one ended";
    EXPECT_EQ(pmStandinTerminateCount(), 200);
    EXPECT_FALSE(log.has("E:", "MIDIDevice::Factory()::die() gave up"));
    EXPECT_TRUE(eventually([&] { return threadCount() <= threads; })) << threadCount() << " threads, were " << threads;
}

} // namespace
} // namespace mditest
