// The offline render thread through the device manager: rendering far
// faster than real time in whole blocks, a start and a stop confirmed by
// the thread (a stop waits for a long block, a later start never replaces
// the buffer under one still running), a refused block, replacing the
// thread, and many switching cycles without a hang or a leaked thread.
#include "AudioDeviceTestSupport.h"

#include "OfflineThread.h"

namespace audiotest {
namespace {


// An offline back end: settings switched to offline, the thread started.
struct OfflineBackend : Backend {
    OfflineBackend(const AudioServers& servers, velkor::Module* instrument, int block = kBlock)
        : Backend(servers, kRate, block, instrument) {
        instance.setOffline(true);
        manager->setOffline(&instance, true);
    }
};

// The offline thread's kernel id: the one thread setOffline adds.
int offlineThreadId(Backend& backend) {
    const std::vector<int> before = testsupport::threadIds();
    backend.manager->setOffline(&backend.instance, true);
    for (int id : testsupport::threadIds())
        if (std::find(before.begin(), before.end(), id) == before.end()) return id;
    return -1;
}

TEST(OfflineThread, RendersWholeBlocksFarFasterThanRealTime) {
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new RampInstrument;
            Backend backend(servers, kRate, kBlock, instrument);
            backend.instance.setOffline(true);
            const int baseline = threadCount();
            const int id = offlineThreadId(backend);
            ASSERT_GT(id, 0);
            EXPECT_EQ(threadCount(), baseline + 1) << "one idle render thread";
            ASSERT_TRUE(eventually([&] { return testsupport::threadSleeps(id); }));
            EXPECT_EQ(backend.position(), 0) << "an idle thread renders nothing";

            // Unpaced: thousands of blocks with hardly a sleep between
            // them, where a paced thread would sleep once a block.
            constexpr uint64_t kBlocks = 4000;
            const long wakeUpsBefore = testsupport::threadWakeUps(id);
            ASSERT_TRUE(backend.play());
            EXPECT_TRUE(backend.playing());
            EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= kBlocks; }, 60000));
            ASSERT_TRUE(backend.stop());
            EXPECT_FALSE(backend.playing());
            EXPECT_EQ(backend.manager->getCPULoad(&backend.instance), 0.0f);

            const uint64_t blocks = instrument->blocks.load();
            EXPECT_EQ(backend.position(), static_cast<int64_t>(blocks * kBlock));
            // The stop came back after the last block: once the thread
            // sleeps again, no block has been added.
            ASSERT_TRUE(eventually([&] { return testsupport::threadSleeps(id); }));
            EXPECT_LT(testsupport::threadWakeUps(id) - wakeUpsBefore, static_cast<long>(blocks / 10))
                << blocks << " blocks";
            EXPECT_EQ(instrument->blocks.load(), blocks);
            EXPECT_TRUE(inOrder(backend.lines(),
                                {info("DeviceManager::privPlay()"), info("playReq 3"),
                                 info("###### PSR LOCK RELEASED ###### sc:1"), info("stopReq 1"),
                                 info("DeviceManager::privStop()"),
                                 info("DeviceManager::privStop(), exiting, stateChanged:1"),
                                 info("###### PSR LOCK RELEASED ###### sc:1")}));

            // Offline on again: the first thread ends, a second takes its place.
            backend.manager->setOffline(&backend.instance, true);
            EXPECT_TRUE(eventually([&] { return threadCount() == baseline + 1; }));
            EXPECT_TRUE(inOrder(backend.lines(),
                                {info("###### PSR LOCK ACQUIRED for setOffline ######"),
                                 info("DeviceManager::setOffline(1)"),
                                 info("###### PSR LOCK RELEASED for setOffline ######")}));
            ASSERT_TRUE(backend.play());
            EXPECT_TRUE(eventually([&] { return instrument->blocks.load() > blocks; }));
            ASSERT_TRUE(backend.stop());
            EXPECT_EQ(backend.position(), static_cast<int64_t>(instrument->blocks.load() * kBlock));

            backend.manager->setOffline(&backend.instance, false);
            EXPECT_TRUE(eventually([&] { return threadCount() == baseline; }));
            EXPECT_FALSE(backend.play()) << "offline without a thread";
        },
        false);
}

// The thread confirms it left its block: a stop returns only after a long
// block ended, and nothing renders afterwards.
TEST(OfflineThread, AStopWaitsForTheRunningBlock) {
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new HoldingInstrument;
            Backend backend(servers, kRate, kBlock, instrument);
            backend.instance.setOffline(true);
            const int id = offlineThreadId(backend);
            ASSERT_GT(id, 0);
            ASSERT_TRUE(backend.play());
            ASSERT_TRUE(instrument->waitHeld(10000));
            // The block is let go once the stop has cleared the playing
            // flag, so the stop is then waiting for it.
            velkor::OfflineThread* thread = backend.manager->stateOf(&backend.instance)->offlineThread;
            ASSERT_NE(thread, nullptr);
            std::thread releaser([&] {
                EXPECT_TRUE(eventually([&] { return !thread->isPlaying(); }, 60000));
                instrument->hold(false);
            });
            ASSERT_TRUE(backend.stop());
            EXPECT_FALSE(instrument->inBlock.load()) << "the stop returned inside a block";
            const int64_t position = backend.position();
            EXPECT_EQ(position, static_cast<int64_t>(instrument->blocks.load() * kBlock));
            releaser.join();
            // Once the thread sleeps again, it has rendered nothing more.
            ASSERT_TRUE(eventually([&] { return testsupport::threadSleeps(id); }));
            EXPECT_EQ(backend.position(), position);
        },
        false);
}

// A block that outlives the stop's wait: the stop gives up with an error
// line, and a new start is refused until that block has ended.
TEST(OfflineThread, AStartNeverReplacesTheBufferUnderARunningBlock) {
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new HoldingInstrument;
            OfflineBackend backend(servers, instrument);
            ASSERT_TRUE(backend.play());
            ASSERT_TRUE(instrument->waitHeld(10000));
            ASSERT_TRUE(backend.stop());
            EXPECT_FALSE(backend.playing());
            EXPECT_TRUE(inOrder(backend.lines(),
                                {error("OfflineThread::stop, the render thread has not left its block "
                                       "after 3000 ms"),
                                 info("DeviceManager::privStop(), exiting, stateChanged:1")}));

            EXPECT_TRUE(instrument->inBlock.load());
            EXPECT_FALSE(backend.play());
            EXPECT_FALSE(backend.playing());
            EXPECT_TRUE(inOrder(after(backend.lines(), info("###### PSR LOCK ACQUIRED ######")),
                                {info("DeviceManager::privPlay()"),
                                 error("OfflineThread::play, the render thread is still in a block; not "
                                       "started"),
                                 info("###### PSR LOCK RELEASED ###### sc:0")}));

            instrument->hold(false);
            EXPECT_TRUE(eventually([&] { return !instrument->inBlock.load(); }));
            ASSERT_TRUE(backend.play());
            EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= 5; }));
            ASSERT_TRUE(backend.stop());
            EXPECT_EQ(backend.position(), static_cast<int64_t>(instrument->blocks.load() * kBlock));
        },
        false);
}

// Wake-ups of an idle thread over a stretch in which a 1 ms poll would wake
// hundreds of times.
long idleWakeUps(int id) {
    EXPECT_TRUE(eventually([&] { return testsupport::threadSleeps(id); }));
    const long before = testsupport::threadWakeUps(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return testsupport::threadWakeUps(id) - before;
}

// Offline mode on and nothing rendering: the thread sleeps on its condition
// without waking, wakes for play, sleeps again after stop and ends on die.
TEST(OfflineThread, AnIdleThreadSleepsUntilPlayOrDie) {
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new RampInstrument;
            Backend backend(servers, kRate, kBlock, instrument);
            backend.instance.setOffline(true);
            const int id = offlineThreadId(backend);
            ASSERT_GT(id, 0);
            EXPECT_LE(idleWakeUps(id), 2);

            ASSERT_TRUE(backend.play());
            EXPECT_TRUE(eventually([&] { return instrument->blocks.load() >= 10; }));
            ASSERT_TRUE(backend.stop());
            EXPECT_LE(idleWakeUps(id), 2);
            EXPECT_EQ(backend.position(), static_cast<int64_t>(instrument->blocks.load() * kBlock));

            backend.manager->setOffline(&backend.instance, false);
            EXPECT_TRUE(eventually([&] { return testsupport::threadWakeUps(id) == -1; }))
                << "die wakes the idle thread, which ends";
        },
        false);
}

// Settings without a block to allocate: the start fails and nothing runs.
TEST(OfflineThread, AStartWithoutABlockBufferFails) {
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            testsupport::TempDir folder;
            velkor::ConsoleLogger logger;
            logger.open(folder / "offline.log");
            const int baseline = threadCount();
            velkor::Instance bare; // never initialised: no settings
            auto* thread = new velkor::OfflineThread;
            EXPECT_FALSE(thread->play(&bare));
            EXPECT_FALSE(thread->isPlaying());
            EXPECT_TRUE(thread->stop());
            thread->die();
            EXPECT_TRUE(eventually([&] { return threadCount() == baseline; }));
            velkor::flushPendingLogLines();
            EXPECT_TRUE(inOrder(readLog(logger.path()),
                                {error("OfflineThread::play, refused block size: 0")}));
        },
        false);
}

TEST(OfflineThread, ManySwitchingCyclesNeitherHangNorLeakThreads) {
    AudioServers servers;
    EXPECT_IN_CHILD(
        [&] {
            servers.enter();
            auto* instrument = new RampInstrument;
            Backend backend(servers, kRate, kBlock, instrument);
            backend.instance.setOffline(true);
            const int baseline = threadCount();
            for (int cycle = 0; cycle < 200; ++cycle) {
                SCOPED_TRACE("cycle " + std::to_string(cycle));
                backend.manager->setOffline(&backend.instance, true);
                ASSERT_TRUE(backend.play());
                ASSERT_TRUE(backend.stop());
                ASSERT_EQ(backend.position() % kBlock, 0);
                backend.manager->setOffline(&backend.instance, false);
            }
            EXPECT_TRUE(eventually([&] { return threadCount() == baseline; }))
                << threadCount() << " threads, " << baseline << " before";
            EXPECT_EQ(backend.position(), static_cast<int64_t>(instrument->blocks.load() * kBlock));
            EXPECT_GT(instrument->blocks.load(), 0u);
        },
        false);
}

} // namespace
} // namespace audiotest
