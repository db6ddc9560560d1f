// The GLib timers, descriptor watches and the Application's 25 ms poll, on
// GLib's default main context, which the tests iterate themselves: real
// pipes, real timeouts, the real log. Counts of ticks over a window have
// generous bounds only.
#include "Application.h"
#include "FDListener.h"
#include "GLibSourceManager.h"
#include "GTKApplication.h"
#include "LogReader.h"
#include "TimerListener.h"

#include "Log.h"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::LogLine;

// The shared source manager, whose timer and watch counts follow GTKApplication's start, stop, add
// and remove calls; each test takes the count first and compares differences, so sources left by
// other tests don't matter.
GLibSourceManager& manager() { return *GLibSourceManager::instance(); }

// Iterates the default main context for ms milliseconds; the number of
// iterations that dispatched something.
int runLoop(int ms) {
    int dispatched = 0;
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        // Non-blocking iteration returns true only when a source was dispatched, so the returned
        // count shows whether the loop went idle; the 1 ms sleep on an idle pass keeps the wait
        // from spinning.
        if (g_main_context_iteration(nullptr, FALSE))
            ++dispatched;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return dispatched;
}

// Checks done() before each iteration, so a condition that already holds returns at once; returns
// false once timeoutMs passes, which lets a missing callback fail an ASSERT instead of hanging the
// test.
template <class Done>
bool runLoopUntil(Done done, int timeoutMs = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Ticks : velkor::TimerListener {
    // A key appears only once its timer ticks, so count.size() tells how many distinct ids fired.
    std::map<int, int> count;  // timer id -> ticks
    std::vector<int> order;
    void onTimer(int timerId) override {
        ++count[timerId];
        order.push_back(timerId);
    }
};

// Records each event and reads what is there, as an engine would.
struct Events : velkor::FDListener {
    std::vector<int> fds;
    void onFDEvent(int fd) override {
        fds.push_back(fd);
        char buffer[64];
        // The pipes are non-blocking, so this ends when read returns -1 on an empty or broken
        // descriptor or 0 at end of file; draining keeps a readable descriptor from dispatching
        // its watch again for data already seen.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
    }
    size_t of(int fd) const { return static_cast<size_t>(std::count(fds.begin(), fds.end(), fd)); }
};

struct Pipe {
    int in = -1;   // read end
    int out = -1;  // write end
    Pipe() {
        int fds[2];
        // Non-blocking so the listener's drain loop ends on an empty pipe; if pipe2 fails both
        // ends stay -1, which tests check with ASSERT_GE before using them.
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            in = fds[0];
            out = fds[1];
        }
    }
    // closeIn and closeOut reset the end to -1, so an end a test already closed is not closed a
    // second time here.
    ~Pipe() {
        closeIn();
        closeOut();
    }
    // One byte makes the read end readable once.
    void send() const { EXPECT_EQ(::write(out, "x", 1), 1); }
    void closeIn() {
        if (in >= 0) ::close(in);
        in = -1;
    }
    void closeOut() {
        if (out >= 0) ::close(out);
        out = -1;
    }
};

struct TestLog {
    testsupport::TempDir dir;
    velkor::ConsoleLogger logger;
    TestLog() { logger.open(dir / "test.log"); }
    size_t warningsAbout(int fd) const {
        // The trailing space keeps descriptor 5 from matching a warning about descriptor 50.
        const std::string needle = "descriptor " + std::to_string(fd) + " ";
        size_t n = 0;
        for (const LogLine& line : testsupport::readLog(logger.path()))
            if (line.level == "W:" && line.message.find(needle) != std::string::npos) ++n;
        return n;
    }
};

TEST(GLibTimers, TwoTimersOfOneOwnerTickApartAtTheirPeriodAndStopApart) {
    Ticks owner, stranger;
    const size_t timersBefore = manager().timerCount();
    // Two timers for one owner with the same 20 ms period must get distinct positive ids, each
    // counted by the manager.
    const int first = GTKApplication::startTimer(&owner, 20);
    const int second = GTKApplication::startTimer(&owner, 20);
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(manager().timerCount(), timersBefore + 2);

    // 600 / 20 gives 30 periods; accepting 5 to 60 ticks per timer leaves room for scheduling
    // delays either way.
    runLoop(600);  // about 30 periods
    ASSERT_EQ(owner.count.size(), 2u) << "ticks carry only the ids startTimer returned";
    for (int id : {first, second}) {
        EXPECT_GE(owner.count[id], 5) << "a repeating timer keeps firing";
        EXPECT_LE(owner.count[id], 60) << "not faster than its period";
    }

    // Pairs that were never started change nothing.
    GTKApplication::stopTimer(&stranger, first);
    GTKApplication::stopTimer(&owner, first + second + 1000);
    // Neither the right id under another owner nor the right owner with an id never returned
    // matched a timer, so both still count.
    EXPECT_EQ(manager().timerCount(), timersBefore + 2);

    GTKApplication::stopTimer(&owner, second);
    EXPECT_EQ(manager().timerCount(), timersBefore + 1);
    // Snapshots right after the stop: over the next 300 ms (15 periods) the stopped timer must add
    // no tick and the other at least 3.
    const int secondTicks = owner.count[second];
    const int firstTicks = owner.count[first];
    runLoop(300);
    EXPECT_EQ(owner.count[second], secondTicks) << "the stopped timer is gone";
    EXPECT_GE(owner.count[first] - firstTicks, 3) << "the other one still fires";
    EXPECT_TRUE(stranger.count.empty());

    GTKApplication::stopTimer(&owner, first);
    EXPECT_EQ(manager().timerCount(), timersBefore);
    runLoop(100);
    // With both timers stopped, 100 ms of iterations must leave no source on the default context
    // ready to dispatch.
    EXPECT_FALSE(g_main_context_pending(nullptr)) << "no source is left behind";
}

// An owner that stops its timer from its own tick, and one that stops
// another's timer between ticks: no tick after the stop, no stale record.
struct SelfStopping : velkor::TimerListener {
    int id = 0;
    int ticks = 0;
    void onTimer(int timerId) override {
        ++ticks;
        // The stop is made while this timer is being dispatched; the test then expects no further
        // tick and the manager's count back at its start.
        GTKApplication::stopTimer(this, timerId);
    }
};

TEST(GLibTimers, AnOwnerMayStopItsTimerFromItsOwnTick) {
    SelfStopping owner;
    const size_t timersBefore = manager().timerCount();
    owner.id = GTKApplication::startTimer(&owner, 5);
    ASSERT_TRUE(runLoopUntil([&] { return owner.ticks > 0; }));
    // 100 ms covers about 20 periods of the 5 ms timer, so a single tick shows the stop from
    // inside the tick held.
    runLoop(100);
    EXPECT_EQ(owner.ticks, 1);
    EXPECT_EQ(manager().timerCount(), timersBefore);
}

TEST(GLibWatches, ReadableDescriptorsReachTheirListenerAndAreRemovedApart) {
    Pipe five, seven;
    ASSERT_GE(five.in, 0);
    ASSERT_GE(seven.in, 0);
    Events listener, stranger;
    const size_t watchesBefore = manager().watchCount();
    // One listener on two descriptors gets one watch per add, so the count grows by two.
    GTKApplication::addFDListener(&listener, five.in);
    GTKApplication::addFDListener(&listener, seven.in);
    EXPECT_EQ(manager().watchCount(), watchesBefore + 2);
    runLoop(50);
    EXPECT_TRUE(listener.fds.empty()) << "nothing readable yet, and callbacks only come from the loop";

    five.send();
    // five is readable now, yet nothing arrived: events are delivered only while the test iterates
    // the context.
    EXPECT_TRUE(listener.fds.empty()) << "never from inside the caller";
    ASSERT_TRUE(runLoopUntil([&] { return listener.of(five.in) > 0; }));
    // Only the descriptor that was written is reported.
    EXPECT_EQ(listener.of(seven.in), 0u);
    seven.send();
    ASSERT_TRUE(runLoopUntil([&] { return listener.of(seven.in) > 0; }));

    // Unknown pairs remove nothing.
    GTKApplication::removeFDListener(&stranger, five.in);
    GTKApplication::removeFDListener(&listener, 12345);
    // Removal matches the (listener, descriptor) pair: another listener on a watched descriptor,
    // or a descriptor never added, leaves both watches.
    EXPECT_EQ(manager().watchCount(), watchesBefore + 2);

    GTKApplication::removeFDListener(&listener, seven.in);
    EXPECT_EQ(manager().watchCount(), watchesBefore + 1);
    listener.fds.clear();
    // Both pipes get a byte: five's event proves the loop ran, and the extra 100 ms then shows
    // seven's unread byte reaches nobody.
    seven.send();
    five.send();
    ASSERT_TRUE(runLoopUntil([&] { return listener.of(five.in) > 0; })) << "the watch on the other stays";
    runLoop(100);
    EXPECT_EQ(listener.of(seven.in), 0u);
    EXPECT_TRUE(stranger.fds.empty());

    GTKApplication::removeFDListener(&listener, five.in);
    EXPECT_EQ(manager().watchCount(), watchesBefore);
}

TEST(GLibWatches, BrokenDescriptorIsReportedOnceAndItsWatchRemoved) {
    enum class Break { WriterCloses, WriterClosesWithDataLeft, ReaderCloses, ClosedUnderTheWatch };
    struct Case {
        const char* name;
        Break how;
    };
    const Case cases[] = {
        {"hang-up: the writer closes", Break::WriterCloses},
        {"hang-up with data left to read", Break::WriterClosesWithDataLeft},
        {"error: writing end whose reader closed", Break::ReaderCloses},
        {"invalid: the descriptor closed while watched", Break::ClosedUnderTheWatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log per case, so warningsAbout counts only this case's warnings.
        TestLog log;
        Pipe pipe;
        Events listener;
        const size_t watchesBefore = manager().watchCount();
        // The reader-closes case watches the write end, whose error comes from closing the read
        // end; every other case watches the read end.
        const int fd = c.how == Break::ReaderCloses ? pipe.out : pipe.in;
        GTKApplication::addFDListener(&listener, fd);
        // 20 ms of iterations before the break show that an intact pipe raises no event.
        runLoop(20);
        ASSERT_TRUE(listener.fds.empty());

        switch (c.how) {
        // A byte is written before the hang-up, so the descriptor is readable and hung up at once
        // and must still be reported only once.
        case Break::WriterClosesWithDataLeft: pipe.send(); [[fallthrough]];
        case Break::WriterCloses: pipe.closeOut(); break;
        case Break::ReaderCloses: pipe.closeIn(); break;
        case Break::ClosedUnderTheWatch:
            ::close(pipe.in);
            // Reset by hand so Pipe's destructor skips the descriptor already closed.
            pipe.in = -1;
            break;
        }
        // The broken descriptor reaches the listener through onFDEvent like input, within 3000 ms.
        ASSERT_TRUE(runLoopUntil([&] { return !listener.fds.empty(); }, 3000)) << "the listener hears of it";
        EXPECT_EQ(manager().watchCount(), watchesBefore) << "its watch is removed";
        // Zero dispatches over 200 ms and a single entry in fds show the broken descriptor is
        // neither dispatched again nor reported twice.
        EXPECT_EQ(runLoop(200), 0) << "the loop goes idle instead of spinning on the descriptor";
        EXPECT_EQ(listener.fds, std::vector<int>{fd}) << "delivered once, with its descriptor";
        EXPECT_EQ(log.warningsAbout(fd), 1u);

        // Removing it again afterwards is an unknown pair.
        GTKApplication::removeFDListener(&listener, fd);
        // A second removal finds no pair and leaves the count at its starting value.
        EXPECT_EQ(manager().watchCount(), watchesBefore);
    }
}

TEST(GLibWatches, ListenerMayRemoveItsWatchFromItsOwnEvent) {
    struct Remover : Events {
        void onFDEvent(int fd) override {
            Events::onFDEvent(fd);
            // Removes its own watch during its own event; the test expects the count back at its
            // start and no later event.
            GTKApplication::removeFDListener(this, fd);
        }
    };
    for (bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "on hang-up" : "on input");
        TestLog log;
        Pipe pipe;
        Remover listener;
        const size_t watchesBefore = manager().watchCount();
        GTKApplication::addFDListener(&listener, pipe.in);
        // Either a hang-up or a byte triggers the one event, which the listener answers by
        // removing itself.
        if (hangUp)
            pipe.closeOut();
        else
            pipe.send();
        ASSERT_TRUE(runLoopUntil([&] { return !listener.fds.empty(); }, 3000));
        EXPECT_EQ(manager().watchCount(), watchesBefore);
        // For input a second byte is written after the self-removal; it must reach nobody, so the
        // next runLoop counts zero dispatches.
        if (!hangUp) pipe.send();
        EXPECT_EQ(runLoop(100), 0);
        // On hang-up too, the listener's own removal together with the broken-descriptor handling
        // yields exactly one event.
        EXPECT_EQ(listener.fds.size(), 1u);
    }
}

// Sources whose last reference went, seen through GLib's dispose hook.
std::vector<GSource*> g_disposed;
// GLib calls a source's dispose function when its last reference goes, so each entry marks one
// freed source.
void noteDisposed(GSource* source) { g_disposed.push_back(source); }

// Looks the id up on the default context and hooks its disposal; null when no such source is
// attached, which the test asserts against.
GSource* watchDisposal(unsigned sourceId) {
    GSource* source = g_main_context_find_source_by_id(nullptr, sourceId);
    if (source) g_source_set_dispose_function(source, &noteDisposed);
    return source;
}

// True only for exactly one disposal of that source, so a double dispose fails too.
bool disposed(GSource* source) { return std::count(g_disposed.begin(), g_disposed.end(), source) == 1; }

TEST(GLibSources, StoppedAndRemovedSourcesAreFreed) {
    g_disposed.clear();
    Ticks owner;
    Events listener;
    Pipe kept, broken;
    const int timer = GTKApplication::startTimer(&owner, 10);
    GTKApplication::addFDListener(&listener, kept.in);
    GTKApplication::addFDListener(&listener, broken.in);
    // The id startTimer returned is used here as a GLib source id on the default context.
    GSource* timerSource = watchDisposal(static_cast<unsigned>(timer));
    GSource* keptSource = watchDisposal(manager().watchSourceId(&listener, kept.in));
    GSource* brokenSource = watchDisposal(manager().watchSourceId(&listener, broken.in));
    ASSERT_TRUE(timerSource && keptSource && brokenSource);
    ASSERT_TRUE(runLoopUntil([&] { return !owner.count.empty(); }));
    // The timer has ticked, and none of the three sources is freed yet.
    EXPECT_TRUE(g_disposed.empty()) << "attached sources live on";

    GTKApplication::stopTimer(&owner, timer);
    // Checked without iterating the loop: the stopped timer's and the removed watch's sources must
    // be freed by the call itself.
    EXPECT_TRUE(disposed(timerSource)) << "a stopped timer's source is freed";
    GTKApplication::removeFDListener(&listener, kept.in);
    EXPECT_TRUE(disposed(keptSource)) << "a removed watch's source is freed";
    broken.closeOut();
    ASSERT_TRUE(runLoopUntil([&] { return listener.of(broken.in) > 0; }));
    // The hung-up watch is checked after 20 more ms of iterations, not straight after its event.
    runLoop(20);
    EXPECT_TRUE(disposed(brokenSource)) << "a hung-up watch's source is freed";
    // Exactly three disposals: the timer, the removed watch and the hung-up watch, and nothing
    // else.
    EXPECT_EQ(g_disposed.size(), 3u);
}

TEST(ApplicationPoll, RecordedDescriptorIsPolledEvery25msUntilAnyRemoval) {
    Application& app = Application::instance();
    Pipe pipe;
    Events listener, stranger;
    const size_t watchesBefore = manager().watchCount();
    GTKApplication::addFDListener(&listener, pipe.in);
    // Adding a listener also records the pair in the Application, before any poll runs.
    EXPECT_EQ(app.polledDescriptor(), pipe.in);
    EXPECT_EQ(app.polledListener(), &listener);
    EXPECT_EQ(app.pollTimerId(), -1) << "only start-up starts the poll";
    runLoop(100);
    EXPECT_TRUE(listener.fds.empty()) << "nothing readable and no poll yet";

    app.startPoll();
    ASSERT_GT(app.pollTimerId(), 0);
    runLoop(500);  // about 20 periods, nothing ever readable
    // The poll calls the listener every 25 ms with nothing readable: 500 / 25 gives 20 calls,
    // accepted between 4 and 40.
    EXPECT_GE(listener.of(pipe.in), 4u);
    EXPECT_LE(listener.of(pipe.in), 40u);
    // Every call so far was for the recorded descriptor.
    EXPECT_EQ(listener.fds.size(), listener.of(pipe.in));

    // Only the poll timer's own id serves the descriptor.
    const size_t polled = listener.fds.size();
    // Called directly with an id that is not the poll timer's, onTimer serves no descriptor.
    app.onTimer(app.pollTimerId() + 1000);
    EXPECT_EQ(listener.fds.size(), polled);

    // Removing any pair, even one never added, stops the poll for good.
    GTKApplication::removeFDListener(&stranger, 12345);
    // The removed pair was never added, yet the record is cleared.
    EXPECT_EQ(app.polledDescriptor(), -1);
    EXPECT_EQ(app.polledListener(), nullptr);
    EXPECT_EQ(manager().watchCount(), watchesBefore + 1) << "the watch itself stays";
    listener.fds.clear();
    runLoop(200);
    EXPECT_TRUE(listener.fds.empty()) << "no more polling";
    pipe.send();
    // The watch outlives the poll and still delivers real input.
    ASSERT_TRUE(runLoopUntil([&] { return listener.of(pipe.in) > 0; })) << "the watch still serves input";

    GTKApplication::removeFDListener(&listener, pipe.in);
    EXPECT_EQ(manager().watchCount(), watchesBefore);
}

TEST(ApplicationPoll, MinusOneStopsThePollAndLaterDescriptorsAreNotPolled) {
    Application& app = Application::instance();
    Pipe first, second, later;
    Events listener, other;
    const size_t watchesBefore = manager().watchCount();
    const size_t timersBefore = manager().timerCount();
    GTKApplication::addFDListener(&listener, first.in);
    app.startPoll();
    ASSERT_GT(app.pollTimerId(), 0);
    // Two events with nothing written show the poll now serves first.in.
    ASSERT_TRUE(runLoopUntil([&] { return listener.of(first.in) >= 2; }));

    // A new descriptor replaces the polled pair; the running poll serves it.
    GTKApplication::addFDListener(&other, second.in);
    // Adding another pair moves the record to it: only other is polled from here, so first.in's
    // count stays put.
    EXPECT_EQ(app.polledDescriptor(), second.in);
    const size_t firstEvents = listener.of(first.in);
    ASSERT_TRUE(runLoopUntil([&] { return other.of(second.in) >= 2; }));
    EXPECT_EQ(listener.of(first.in), firstEvents);

    // Adding -1 clears the record and stops the poll timer, yet still adds a watch, giving three:
    // first, second and -1.
    GTKApplication::addFDListener(&other, -1);
    EXPECT_EQ(app.polledDescriptor(), -1);
    EXPECT_EQ(app.polledListener(), nullptr);
    EXPECT_EQ(manager().timerCount(), timersBefore) << "the poll timer is stopped";
    EXPECT_EQ(manager().watchCount(), watchesBefore + 3) << "the watch on -1 is kept, never firing";
    other.fds.clear();
    runLoop(150);
    // 150 ms is six 25 ms periods with no poll call reaching other.
    EXPECT_TRUE(other.fds.empty());

    // Recorded after the poll stopped: served by its watch only.
    GTKApplication::addFDListener(&listener, later.in);
    EXPECT_EQ(app.polledDescriptor(), later.in);
    // Recording a pair after the stop does not restart the poll, so later.in, never written, gets
    // no event.
    EXPECT_EQ(app.pollTimerId(), -1);
    runLoop(150);
    EXPECT_EQ(listener.of(later.in), 0u);

    // All four watches are removed, including the one on -1, so both counts return to their start.
    GTKApplication::removeFDListener(&listener, first.in);
    GTKApplication::removeFDListener(&other, -1);
    GTKApplication::removeFDListener(&other, second.in);
    GTKApplication::removeFDListener(&listener, later.in);
    EXPECT_EQ(manager().watchCount(), watchesBefore);
    EXPECT_EQ(manager().timerCount(), timersBefore);
}

} // namespace
