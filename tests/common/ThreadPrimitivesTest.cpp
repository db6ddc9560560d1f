/*
 * Exercises the velkor thread primitives: Mutex and its MutexGuard, Condition, the bounded
 * Semaphore, RealtimeSemaphore and the self-deleting ThreadDetached. Most tests use a fixture that
 * opens a ConsoleLogger on a temporary file and reads back the "E:" lines, so each test checks its
 * results and also the exact error text. Tests that need several threads blocked first poll with
 * eventually and waitingIn until testsupport reports the published thread ids as waiting. Tests
 * that depend on process-wide state or on denied system calls run in a child process through
 * runInChild, and the child's exit code names the step that failed.
 */
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Condition.h"
#include "Log.h"
#include "LogMessages.h"
#include "Mutex.h"
#include "RealtimeSemaphore.h"
#include "Semaphore.h"
#include "SyscallDenial.h"
#include "TestSupport.h"
#include "Threads.h"
#include "ThreadDetached.h"

using namespace std::chrono_literals;
using testsupport::logMessages;
using testsupport::runInChild;
using testsupport::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Uses the steady clock, so a change of the wall clock cannot shift the measured time.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Polls until pred holds or the generous limit passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
    // The deadline is fixed once. A pred that already holds returns true at once without sleeping,
    // and false comes only after the deadline has passed with pred still false.
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The threads whose ids were all set wait (see testsupport::threadsWaiting).
bool waitingIn(const std::vector<std::atomic<int>>& ids) {
    std::vector<int> known;
    for (const auto& id : ids)
        if (id.load() != 0) known.push_back(id.load());
    // A slot still at 0 belongs to a thread that has not yet stored its id, so the size check
    // fails and eventually keeps polling.
    return known.size() == ids.size() && testsupport::threadsWaiting(known);
}

// Each test gets its own TempDir and log file, so errors() sees only that test's lines.
class LoggedTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs if the log cannot be opened.
    void SetUp() override { ASSERT_TRUE(m_logger.open(m_logPath)); }
    std::vector<std::string> errors() const { return logMessages(m_logPath, "E:"); }

    TempDir m_dir;
    // Members are initialised in declaration order, so m_dir must stay declared before this path
    // built from it.
    std::string m_logPath = m_dir / "primitives.log";
    velkor::ConsoleLogger m_logger;
};

using MutexTest = LoggedTest;
using ConditionTest = LoggedTest;
using SemaphoreTest = LoggedTest;
using ThreadDetachedTest = LoggedTest;

// --- Mutex -----------------------------------------------------------------

TEST_F(MutexTest, HeldMutexRefusesOtherThreadsTryLockSilently) {
    // Both kinds must refuse another thread, because a recursive mutex only lets its owner in
    // again.
    for (bool recursive : {false, true}) {
        SCOPED_TRACE(recursive ? "recursive" : "plain");
        velkor::Mutex mutex("Shared", recursive);
        ASSERT_TRUE(mutex.lock());
        bool otherGotIt = true;
        // The join happens before the check, so the thread's write to otherGotIt is visible here.
        std::thread([&] { otherGotIt = mutex.tryLock(); }).join();
        EXPECT_FALSE(otherGotIt);
        ASSERT_TRUE(mutex.unlock());
        std::thread([&] {
            otherGotIt = mutex.tryLock();
            // The probe unlocks from the thread that locked, keeping the mutex free for the next
            // round.
            if (otherGotIt) mutex.unlock();
        }).join();
        EXPECT_TRUE(otherGotIt);
    }
    EXPECT_TRUE(errors().empty());
}

// For each case the owner's tryLock succeeds only when the mutex is recursive, and every
// successful lock needs its own unlock.
TEST_F(MutexTest, OnlyRecursiveMutexLetsItsOwnerInTwice) {
    struct Case {
        bool recursive;
        bool secondTry;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.recursive ? "recursive" : "plain");
        velkor::Mutex mutex("Twice", c.recursive);
        ASSERT_TRUE(mutex.lock());
        EXPECT_EQ(mutex.tryLock(), c.secondTry);
        if (c.secondTry) {
            EXPECT_TRUE(mutex.unlock());
        }
        EXPECT_TRUE(mutex.unlock());
    }
    // A Condition's own mutex behaves like the plain case: its owner's second tryLock is refused.
    velkor::Condition condition("CondMutex");
    ASSERT_TRUE(condition.lock());
    EXPECT_FALSE(condition.tryLock());
    EXPECT_TRUE(condition.unlock());
    EXPECT_TRUE(errors().empty());
}

// Unlocking a recursive mutex that nobody holds gives EPERM, and the log line carries both the
// errno and the mutex name.
TEST_F(MutexTest, FailedUnlockIsLoggedWithErrorAndName) {
    velkor::Mutex mutex("Nobody.Holds", true);
    EXPECT_FALSE(mutex.unlock());
    EXPECT_EQ(errors(), std::vector<std::string>{"pthread_mutex_unlock failed with " + std::to_string(EPERM) +
                                                 " for Nobody.Holds"});
}

// Four threads add 20000 each through an unprotected read-modify-write, so any lost exclusion
// would leave the total below 80000.
TEST_F(MutexTest, ExcludesConcurrentWriters) {
    velkor::Mutex mutex("Counter");
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                mutex.lock();
                counter = counter + 1;
                mutex.unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 20000);
}

// What pthread_mutex_init failing leaves behind.
class UninitialisedMutex : public velkor::Mutex {
public:
    // The base constructor builds a working mutex, then its pthread mutex is destroyed and the
    // flag cleared, so later locks fail with EINVAL as the guard test expects.
    UninitialisedMutex() : Mutex("Never.Made") {
        pthread_mutex_destroy(&m_mutex);
        m_initialised = false;
    }
};

// The probe runs on a new thread, so a recursive hold by the caller does not let it in. On success
// it unlocks at once, leaving the mutex as it was.
bool otherThreadGets(velkor::Mutex& mutex) {
    bool got = false;
    std::thread([&] {
        got = mutex.tryLock();
        if (got) mutex.unlock();
    }).join();
    return got;
}

// The blocking guard's text is never written, because its lock succeeds. Once the guard's scope
// closes, another thread gets the mutex again.
TEST_F(MutexTest, GuardHoldsTheMutexForItsScopeOnly) {
    for (bool tryOnly : {false, true}) {
        SCOPED_TRACE(tryOnly ? "try" : "blocking");
        velkor::Mutex mutex("Scoped");
        {
            // Both branches yield a unique_ptr<MutexGuard>, which lets the ternary choose the
            // constructor at run time.
            const auto guard = tryOnly ? std::make_unique<velkor::MutexGuard>(mutex, velkor::MutexGuard::tryOnly)
                                       : std::make_unique<velkor::MutexGuard>(mutex, "never logged");
            EXPECT_TRUE(guard->locked());
            EXPECT_FALSE(otherThreadGets(mutex));
        }
        EXPECT_TRUE(otherThreadGets(mutex));
    }
    EXPECT_TRUE(errors().empty());
}

// A try guard refused by another owner neither logs nor, when it ends,
// releases what the owner holds (an unlock by a non-owner would fail and log).
TEST_F(MutexTest, TryGuardOnAHeldMutexStaysUnlockedAndQuiet) {
    velkor::Mutex mutex("Held", true);
    ASSERT_TRUE(mutex.lock());
    bool guardLocked = true;
    std::thread([&] {
        // The guard is destroyed at the end of this lambda. A release there would either free the
        // owner's mutex or log a failed unlock.
        const velkor::MutexGuard guard(mutex, velkor::MutexGuard::tryOnly);
        guardLocked = guard.locked();
    }).join();
    EXPECT_FALSE(guardLocked);
    EXPECT_FALSE(otherThreadGets(mutex));
    EXPECT_TRUE(mutex.unlock());
    EXPECT_TRUE(errors().empty());
}

// The mutex logs its own lock failure first; the guard adds its failure line only when one is
// given.
TEST_F(MutexTest, FailedGuardLogsItsLineAfterTheMutexsAndNeverUnlocks) {
    const std::string lockLine = "pthread_mutex_lock failed with " + std::to_string(EINVAL) + " for Never.Made";
    struct Case {
        const char* failureLine;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"Caller::call cannot lock", {lockLine, "Caller::call cannot lock"}},
        {nullptr, {lockLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failureLine ? c.failureLine : "no line");
        // The log keeps growing across cases, so only the lines after this count are compared.
        const size_t before = errors().size();
        UninitialisedMutex mutex;
        {
            const velkor::MutexGuard guard(mutex, c.failureLine);
            EXPECT_FALSE(guard.locked());
        }
        const std::vector<std::string> all = errors();
        // The count is cast to a signed type for the iterator arithmetic.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()), c.expected);
    }
}

// --- Condition -------------------------------------------------------------

TEST_F(ConditionTest, WakeUpSentBeforeTheWaitIsKeptForOneWait) {
    // A signal or broadcast with no waiter is kept for exactly one later wait. The second round
    // shows the kept state starts over once it has been used.
    for (bool useBroadcast : {false, true}) {
        SCOPED_TRACE(useBroadcast ? "broadcast" : "signal");
        velkor::Condition condition("Early");
        for (int round = 0; round < 2; ++round) {
            if (useBroadcast) condition.broadcast();
            else condition.signal();
            const auto start = Clock::now();
            // A return well under 4 s of the 5 s limit tells a kept wake-up apart from a time-out.
            EXPECT_TRUE(condition.timedWait(5000));
            EXPECT_LT(secondsSince(start), 4.0);
            EXPECT_FALSE(condition.timedWait(50)) << "the kept wake-up is used up";
        }
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(ConditionTest, PingPongWithoutWaitingForThePeerNeverLosesAWakeUp) {
    // Each side signals the other and then waits, without knowing whether the
    // peer is already waiting.
    velkor::Condition ping("Ping");
    velkor::Condition pong("Pong");
    // 2000 round trips, each allowed 5 s, so any lost wake-up shows up as a time-out and not as a
    // hang.
    constexpr int kRounds = 2000;
    std::atomic<bool> peerDone{false};
    int peerFailures = 0;
    std::thread peer([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!ping.wait()) ++peerFailures;
            pong.signal();
        }
        peerDone = true;
    });
    int lost = 0;
    for (int i = 0; i < kRounds; ++i) {
        ping.signal();
        // The loop stops at the first lost wake-up, so lost is 0 or 1.
        if (!pong.timedWait(5000)) {
            ++lost;
            break;
        }
    }
    // A peer left behind by a lost wake-up is pushed through to the end.
    while (!peerDone) {
        ping.signal();
        std::this_thread::sleep_for(1ms);
    }
    peer.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(peerFailures, 0);
    EXPECT_TRUE(errors().empty());
}

// The broadcast is sent only after all four waiters are seen blocked, so it reaches real waiters
// and is not kept for a later wait.
TEST_F(ConditionTest, BroadcastWakesEveryCurrentWaiterAndIsNotKept) {
    velkor::Condition condition("Everyone");
    constexpr int kWaiters = 4;
    std::atomic<int> woken{0};
    // Every slot starts at 0, meaning "id not yet published".
    std::vector<std::atomic<int>> ids(kWaiters);
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&, i] {
            ids[i] = static_cast<int>(gettid());
            if (condition.timedWait(20000)) ++woken;
        });
    }
    ASSERT_TRUE(eventually([&] { return waitingIn(ids); }));
    const auto start = Clock::now();
    condition.broadcast();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), kWaiters);
    // Staying under 10 s, half the waiters' 20 s limit, shows they were woken and did not time
    // out.
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_FALSE(condition.timedWait(50)) << "a broadcast that woke waiters leaves nothing behind";
}

TEST_F(ConditionTest, SignalWakesOneWaiterAtATime) {
    velkor::Condition condition("One");
    std::atomic<int> woken{0};
    std::vector<std::atomic<int>> ids(2);
    std::atomic<bool> wokenFlags[2] = {false, false};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&, i] {
            ids[i] = static_cast<int>(gettid());
            if (condition.timedWait(20000)) {
                wokenFlags[i] = true;
                ++woken;
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return waitingIn(ids); }));
    // Each waiter's wake-up count is taken before the signal, so a waiter woken and put back to
    // sleep would show a higher count afterwards.
    const long wakeUpsBefore[2] = {testsupport::threadWakeUps(ids[0]), testsupport::threadWakeUps(ids[1])};
    condition.signal();
    ASSERT_TRUE(eventually([&] { return woken >= 1; }));
    // A waiter the signal had woken too would be runnable, gone or asleep
    // again after one more wake-up by now: the other one still sleeps in the
    // same wait.
    const int other = wokenFlags[0] ? 1 : 0;
    EXPECT_TRUE(testsupport::threadSleeps(ids[other]));
    EXPECT_EQ(testsupport::threadWakeUps(ids[other]), wakeUpsBefore[other]);
    EXPECT_EQ(woken.load(), 1);
    // A second signal frees the remaining waiter, so both joins return.
    condition.signal();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 2);
}

// The lower bounds sit slightly under each time to allow for clock granularity. 0 ms must fail at
// once, and the 10 s upper bound catches a wait that never ends.
TEST_F(ConditionTest, TimedWaitReturnsFalseAtItsDeadline) {
    struct Case {
        long ms;
        double atLeast;
    };
    // 1500 ms carries into the seconds of the deadline.
    for (const Case& c : {Case{1500, 1.4}, Case{250, 0.2}, Case{0, 0.0}}) {
        SCOPED_TRACE(c.ms);
        velkor::Condition condition("Deadline");
        const auto start = Clock::now();
        EXPECT_FALSE(condition.timedWait(c.ms));
        const double elapsed = secondsSince(start);
        EXPECT_GE(elapsed, c.atLeast);
        EXPECT_LT(elapsed, 10.0);
    }
    EXPECT_TRUE(errors().empty()) << "a time-out is not a failure";
}

// The child starts as a fresh process, so the first timed-wait failure there is the first of its
// process. Three failures on two conditions must give one line, naming First.
TEST(ConditionFailureTest, OnlyTheFirstTimedWaitFailureOfTheProcessIsLogged) {
    TempDir dir;
    const std::string logPath = dir / "child.log";
    const int status = runInChild([&] {
        velkor::ConsoleLogger logger;
        // Exit codes 10 to 14 name the step that went wrong; 0 means every step passed.
        if (!logger.open(logPath)) return 10;
        velkor::Condition first("First");
        velkor::Condition second("Second");
        // A negative time gives an invalid deadline.
        if (first.timedWait(-5000)) return 11;
        if (second.timedWait(-5000)) return 12;
        if (first.timedWait(-5000)) return 13;
        // The conditions still work afterwards.
        second.signal();
        if (!second.timedWait(5000)) return 14;
        return 0;
    });
    ASSERT_EQ(status, 0);
    // This is compared after the child has exited, so the log holds everything the child wrote.
    EXPECT_EQ(logMessages(logPath, "E:"),
              std::vector<std::string>{"pthread_cond_timedwait failed with " + std::to_string(EINVAL) + " for First"});
}

// --- Semaphore -------------------------------------------------------------

int drain(velkor::Semaphore& semaphore) {
    // Takes units until tryWait is refused. This leaves the count at zero and returns what it was.
    int units = 0;
    while (semaphore.tryWait()) ++units;
    return units;
}

// Max 0 means no bound. The drained total is the starting count plus the accepted posts: for {0,
// 3, 5, 3}, posts one to three raise the count to 3, posts four and five are refused, and drain
// returns 3.
TEST_F(SemaphoreTest, PostStopsAtMaxUnlessUnbounded) {
    struct Case {
        uint64_t count;
        uint64_t max;
        int posts;
        int acceptedPosts;
    };
    const Case cases[] = {
        {1, 1, 1, 0},       // full: refused, count stays
        {0, 1, 2, 1},       // the second post finds the count at max
        {0, 3, 5, 3},
        {0, 0, 1000, 1000}, // max 0: no bound
        {2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " max " << c.max << " posts " << c.posts);
        velkor::Semaphore semaphore("Units", c.count, c.max);
        int accepted = 0;
        for (int i = 0; i < c.posts; ++i) accepted += semaphore.post() ? 1 : 0;
        EXPECT_EQ(accepted, c.acceptedPosts);
        EXPECT_EQ(drain(semaphore), static_cast<int>(c.count) + c.acceptedPosts);
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(SemaphoreTest, WaitTimeoutTakesAnAvailableUnitAtOnceElseTimesOut) {
    // An available unit is taken without waiting; tryWait then finds none left.
    velkor::Semaphore ready("Ready", 1, 0);
    auto start = Clock::now();
    EXPECT_TRUE(ready.waitTimeout(5000));
    EXPECT_LT(secondsSince(start), 4.0);
    EXPECT_FALSE(ready.tryWait());

    velkor::Semaphore empty("Empty", 0, 0);
    start = Clock::now();
    // With no unit, the call waits out its whole 1.5 s before returning false.
    EXPECT_FALSE(empty.waitTimeout(1500));
    const double elapsed = secondsSince(start);
    EXPECT_GE(elapsed, 1.4);
    EXPECT_LT(elapsed, 10.0);
    EXPECT_TRUE(errors().empty());
}

// With max 0 no post is refused. The pause every 500 posts lets the consumer empty the count and
// block at times, so both the blocking and the non-blocking paths of the wait are used.
TEST_F(SemaphoreTest, EveryPostFromAnotherThreadIsTakenOnce) {
    for (bool timed : {true, false}) {
        SCOPED_TRACE(timed ? "waitTimeout" : "wait");
        velkor::Semaphore semaphore("Blocks", 0, 0);
        constexpr int kUnits = 5000;
        int taken = 0;
        std::thread consumer([&] {
            for (int i = 0; i < kUnits; ++i) taken += (timed ? semaphore.waitTimeout(5000) : semaphore.wait()) ? 1 : 0;
        });
        for (int i = 0; i < kUnits; ++i) {
            semaphore.post();
            if (i % 500 == 0) std::this_thread::sleep_for(1ms);
        }
        consumer.join();
        EXPECT_EQ(taken, kUnits);
        EXPECT_FALSE(semaphore.tryWait());
    }
    EXPECT_TRUE(errors().empty());
}

// --- RealtimeSemaphore -------------------------------------------------------

TEST_F(SemaphoreTest, RealtimeSemaphoreKeepsEveryPostAndTimesOutWithoutOne) {
    // The default-constructed semaphore starts empty: tryWait is refused, and waitTimeout returns
    // false only after its 300 ms.
    velkor::RealtimeSemaphore semaphore;
    EXPECT_FALSE(semaphore.tryWait());
    auto start = Clock::now();
    EXPECT_FALSE(semaphore.waitTimeout(300));
    EXPECT_GE(secondsSince(start), 0.29);

    // Posts made before a wait are kept, one unit each.
    EXPECT_TRUE(semaphore.post());
    EXPECT_TRUE(semaphore.post());
    // Each of the two posts is one unit: the wait takes one, tryWait the other, and a third try is
    // refused.
    EXPECT_TRUE(semaphore.waitTimeout(5000));
    EXPECT_TRUE(semaphore.tryWait());
    EXPECT_FALSE(semaphore.tryWait());

    constexpr int kUnits = 5000;
    int taken = 0;
    std::thread consumer([&] {
        for (int i = 0; i < kUnits; ++i) taken += semaphore.waitTimeout(5000) ? 1 : 0;
    });
    for (int i = 0; i < kUnits; ++i) {
        EXPECT_TRUE(semaphore.post());
        if (i % 500 == 0) std::this_thread::sleep_for(1ms);
    }
    consumer.join();
    EXPECT_EQ(taken, kUnits);
    EXPECT_FALSE(semaphore.tryWait());
    EXPECT_TRUE(errors().empty());
}

// timedWait is called with the semaphore's lock held, as taken and released around the loop.
// Unlike Condition, every failure is logged. The loop reads the log after each try and stops at
// two lines, giving up after 200 tries.
TEST_F(SemaphoreTest, InvalidDeadlineIsLoggedEveryTime) {
    velkor::Semaphore semaphore("Sem.Bad", 0, 0);
    ASSERT_TRUE(semaphore.lock());
    // -999 ms gives a negative nanosecond count unless the current
    // microseconds happen to be 999000 or more.
    for (int i = 0; i < 200 && errors().size() < 2; ++i) EXPECT_FALSE(semaphore.timedWait(-999));
    semaphore.unlock();
    const std::string expected =
        "Semaphore - pthread_cond_timedwait_relative_np failed with " + std::to_string(EINVAL) + " for Sem.Bad";
    EXPECT_EQ(errors(), (std::vector<std::string>{expected, expected}));
}

// --- ThreadDetached --------------------------------------------------------

struct ThreadRecord {
    // Each hook appends to events and stores its pthread_self. The test reads these fields only
    // after the deleted future is ready, and set_value synchronises with that wait.
    std::vector<std::string> events;
    pthread_t entryThread{};
    pthread_t exitThread{};
    pthread_t destructorThread{};
    std::string threadName;
    // -1 marks values that entry has not filled in yet.
    int policy = -1;
    int priority = -1;
    std::promise<void> deleted;
};

class RecordingThread : public velkor::ThreadDetached {
public:
    RecordingThread(ThreadRecord& record, bool realtime, const char* name, std::atomic<bool>* release = nullptr)
        : velkor::ThreadDetached(realtime, name), m_record(record), m_release(release) {}
    // set_value comes last, so everything the destructor wrote is visible once the test's wait
    // returns.
    ~RecordingThread() override {
        m_record.events.push_back("deleted");
        m_record.destructorThread = pthread_self();
        m_record.deleted.set_value();
    }
    // Reads back the name and scheduling the new thread actually got. With a release flag it keeps
    // running until the test sets the flag.
    void* entry() override {
        m_record.events.push_back("entry");
        m_record.entryThread = pthread_self();
        char name[32] = {};
        // Linux thread names hold at most 15 characters plus the terminator, which explains the
        // truncated name expected below.
        pthread_getname_np(pthread_self(), name, sizeof name);
        m_record.threadName = name;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &m_record.policy, &param);
        m_record.priority = param.sched_priority;
        while (m_release && !m_release->load()) std::this_thread::sleep_for(1ms);
        return nullptr;
    }
    void onExit() override {
        m_record.events.push_back("onExit");
        m_record.exitThread = pthread_self();
    }

private:
    ThreadRecord& m_record;
    std::atomic<bool>* m_release;
};

TEST_F(ThreadDetachedTest, RunsEntryAndOnExitThenDeletesItselfOnItsOwnThread) {
    char ownName[32] = {};
    pthread_getname_np(pthread_self(), ownName, sizeof ownName);
    struct Case {
        bool realtime;
        int percent;
        const char* name;
        std::string expectedName;
    };
    const Case cases[] = {
        {false, 80, "MIDIDevice", "MIDIDevice"},
        {false, 60, "AVeryLongThreadNameBeyondTheLimit", "AVeryLongThread"},
        {true, 80, nullptr, ownName}, // no name: the inherited one stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedName);
        ThreadRecord record;
        auto deleted = record.deleted.get_future();
        // The thread is never deleted here, because it deletes itself on its own thread after
        // onExit. The test only waits for the deleted promise.
        auto* thread = new RecordingThread(record, c.realtime, c.name);
        // The percentage set before start is read back unchanged, while the started thread still
        // runs with policy SCHED_OTHER and priority 0.
        thread->setPriority(c.percent);
        EXPECT_EQ(thread->getPriority(), c.percent);
        ASSERT_TRUE(thread->start());
        // This ASSERT ends the case before any record field is read without synchronisation.
        ASSERT_EQ(deleted.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(record.events, (std::vector<std::string>{"entry", "onExit", "deleted"}));
        // entry ran on a new thread, and onExit and the destructor ran on that same thread.
        EXPECT_FALSE(pthread_equal(record.entryThread, pthread_self()));
        EXPECT_TRUE(pthread_equal(record.entryThread, record.exitThread));
        EXPECT_TRUE(pthread_equal(record.entryThread, record.destructorThread));
        EXPECT_EQ(record.threadName, c.expectedName);
        // The default policy has no priority range, and the policy is
        // inherited from the starting thread even for a realtime thread.
        EXPECT_EQ(record.policy, SCHED_OTHER);
        EXPECT_EQ(record.priority, 0);
    }
    EXPECT_TRUE(errors().empty());
}

// The release flag holds the first run inside entry, so the second start comes while the thread is
// still alive. Setting release then lets it finish and delete itself.
TEST_F(ThreadDetachedTest, SecondStartIsRefusedWithoutALogLine) {
    ThreadRecord record;
    auto deleted = record.deleted.get_future();
    std::atomic<bool> release{false};
    auto* thread = new RecordingThread(record, false, "Once", &release);
    ASSERT_TRUE(thread->start());
    EXPECT_FALSE(thread->start());
    release = true;
    ASSERT_EQ(deleted.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(record.events, (std::vector<std::string>{"entry", "onExit", "deleted"}));
    EXPECT_TRUE(errors().empty());
}

// In the child, clone3 and clone fail with EAGAIN, so pthread_create fails. start returns false
// each time and logs one line per try, and no hook runs.
TEST(ThreadDetachedFailureTest, FailedCreateLeavesTheObjectWithItsOwner) {
    TempDir dir;
    const std::string logPath = dir / "child.log";
    const int status = runInChild([&] {
        velkor::ConsoleLogger logger;
        if (!logger.open(logPath)) return 10;
        // Exit code 11 means the system calls could not be denied.
        if (!testsupport::denySyscalls({{__NR_clone3, EAGAIN}, {__NR_clone, EAGAIN}})) return 11;
        ThreadRecord record;
        auto deleted = record.deleted.get_future();
        auto* thread = new RecordingThread(record, false, "NeverRuns");
        if (thread->start()) return 12;
        // Not marked as started: a later start tries again.
        if (thread->start()) return 13;
        if (!record.events.empty()) return 14;
        // No thread took the object over, so its owner still deletes it, and the destructor
        // records only "deleted".
        delete thread;
        return record.events == std::vector<std::string>{"deleted"} ? 0 : 15;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(logMessages(logPath, "E:"), (std::vector<std::string>{"pthread_create failed", "pthread_create failed"}));
}

} // namespace
