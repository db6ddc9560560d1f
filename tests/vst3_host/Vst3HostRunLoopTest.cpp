// The run loop: descriptor watches and timers, changes from inside callbacks,
// references, the plug frame's "no run loop" mode; and the X11 parent window.
#include "HostFixtureAccess.h"

#include "Xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

namespace vst3host::selftest {
namespace {

using namespace Steinberg;
using namespace Steinberg::Linux;

// A handler whose callbacks run a chosen action.
class Handler : public RefCounted<IEventHandler, ITimerHandler> {
public:
    // Reads until the non-blocking pipe reports empty, so the descriptor stops being readable;
    // without draining, every later poll would report it again and the single-call check after the
    // timer ticks would fail. The action runs only after draining, so a callback that unregisters
    // still sees a drained pipe.
    void PLUGIN_API onFDIsSet(FileDescriptor fd) override {
        ++fdCalls;
        lastFd = fd;
        char buffer[16];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
        if (action) action();
    }
    void PLUGIN_API onTimer() override {
        ++ticks;
        if (action) action();
    }
    int fdCalls = 0;
    int lastFd = -1;
    int ticks = 0;
    // Empty by default; a test sets it to change registrations from inside a callback.
    std::function<void()> action;
};

// Non-blocking, so the handler's drain loop ends with a failed read instead of blocking once the
// pipe is empty.
struct Pipe {
    Pipe() { EXPECT_EQ(0, pipe2(fds, O_NONBLOCK | O_CLOEXEC)); }
    ~Pipe() {
        close(fds[0]);
        close(fds[1]);
    }
    // One byte makes the read end readable; the handler drains it.
    void poke() { EXPECT_EQ(1, write(fds[1], "x", 1)); }
    int fds[2];
};

TEST(Vst3HostRunLoop, ServesDescriptorsAndTimersAndRefusesBadRegistrations) {
    IPtr<RunLoop> loop = owned(new RunLoop(std::this_thread::get_id()));
    IPtr<Handler> h = owned(new Handler);
    Pipe p;
    EXPECT_EQ(kResultOk, loop->registerEventHandler(h, p.fds[0]));
    // A second watch on an fd already watched is refused, even for the same handler.
    EXPECT_EQ(kInvalidArgument, loop->registerEventHandler(h, p.fds[0]));  // fd watched already
    EXPECT_EQ(kInvalidArgument, loop->registerEventHandler(nullptr, 5));
    EXPECT_EQ(kInvalidArgument, loop->registerEventHandler(h, -1));
    EXPECT_EQ(kInvalidArgument, loop->registerTimer(h, 0));
    EXPECT_EQ(kInvalidArgument, loop->registerTimer(nullptr, 10));
    EXPECT_EQ(kResultOk, loop->registerTimer(h, 5));
    // Counts 3: one from owned(), one for the watch and one for the timer; the refused calls above
    // took none.
    EXPECT_EQ(3u, h->refCount());  // ours and one per registration

    // The 5 ms timer may already be due on a loaded machine; the descriptor
    // must not be served before it is readable.
    loop->pumpOnce(0);
    // Nothing was written yet, so only the timer may have fired in that round.
    EXPECT_EQ(0, h->fdCalls);
    p.poke();
    EXPECT_TRUE(loop->runUntil([&] { return h->fdCalls == 1; }, 5000));
    EXPECT_EQ(p.fds[0], h->lastFd);
    EXPECT_TRUE(loop->runUntil([&] { return h->ticks >= 3; }, 5000));
    EXPECT_EQ(1, h->fdCalls);  // drained: not called again
    // Only this handler has a timer, so the loop's tick count equals the handler's.
    EXPECT_EQ(h->ticks, loop->timerTicks());

    const int ticks = h->ticks;
    // Calls the one registered timer now, whatever its due time, and returns the number of
    // callbacks made.
    EXPECT_EQ(1, loop->fireTimers());
    EXPECT_EQ(ticks + 1, h->ticks);

    EXPECT_EQ(kResultOk, loop->unregisterEventHandler(h));
    // The handler no longer watches any fd, so the answer is kResultFalse, logged with a suffix.
    EXPECT_EQ(kResultFalse, loop->unregisterEventHandler(h));
    EXPECT_EQ(kResultOk, loop->unregisterTimer(h));
    EXPECT_EQ(1u, h->refCount());
    // Refused calls appear with their answer's number as a suffix; successful ones have none.
    EXPECT_EQ((std::vector<std::string>{"registerEventHandler " + std::to_string(p.fds[0]),
                                        "registerEventHandler " + std::to_string(p.fds[0]) + " -> 2",
                                        "registerEventHandler 5 -> 2", "registerEventHandler -1 -> 2",
                                        "registerTimer 0 -> 2", "registerTimer 10 -> 2", "registerTimer 5",
                                        "unregisterEventHandler", "unregisterEventHandler -> 1", "unregisterTimer"}),
              loop->log());
    // Every call came from the thread passed to the constructor.
    EXPECT_EQ(0, loop->offMainThreadCalls());
}

TEST(Vst3HostRunLoop, CallbacksMayUnregisterThemselvesOrOthersAndFreeTheirHandler) {
    IPtr<RunLoop> loop = owned(new RunLoop(std::this_thread::get_id()));
    Pipe p;
    IPtr<Handler> self = owned(new Handler);
    IPtr<Handler> other = owned(new Handler);
    loop->registerTimer(self, 1);
    loop->registerTimer(other, 1);
    loop->registerEventHandler(self, p.fds[0]);
    // Within one round: self goes first and removes both its watch and the other timer.
    self->action = [&] {
        // Runs from both of self's callbacks; whichever comes first removes self's watch and timer
        // and other's timer.
        loop->unregisterTimer(self);
        loop->unregisterEventHandler(self);
        loop->unregisterTimer(other);
    };
    p.poke();
    // 5 ms lets both 1 ms timers become due, so the pipe and both timers are ready in the same
    // round.
    usleep(5000);
    // One callback: the fd call, which removed both due timers before they were dispatched, so
    // they are skipped.
    EXPECT_EQ(1, loop->pumpOnce(100));
    EXPECT_EQ(1, self->fdCalls);
    EXPECT_EQ(0, self->ticks);
    EXPECT_EQ(0, other->ticks);
    EXPECT_EQ(0u, loop->timerCount());

    // A handler whose last reference is the loop's is not freed inside its callback.
    Handler* raw = new Handler;
    loop->registerTimer(raw, 1);
    raw->action = [&] { loop->unregisterTimer(raw); };
    // After this, the loop's reference is the only one. The loop holds an extra one during the
    // callback, so unregistering inside it does not free the handler mid-call.
    raw->release();
    EXPECT_EQ(1, loop->fireTimers());
    EXPECT_EQ(0u, loop->timerCount());

    // clear() drops what is left and lets go of the references.
    loop->registerTimer(self, 1);
    // The loop took one reference for the new timer.
    EXPECT_EQ(2u, self->refCount());
    loop->clear();
    EXPECT_EQ(1u, self->refCount());
    // clear() left no timers, so nothing fires.
    EXPECT_EQ(0, loop->fireTimers());
}

TEST(Vst3HostRunLoop, WithoutReferencesTheLoopHoldsPlainPointers) {
    IPtr<RunLoop> loop = owned(new RunLoop(std::this_thread::get_id()));
    loop->setHoldsReferences(false);
    IPtr<Handler> h = owned(new Handler);
    loop->registerTimer(h, 1);
    // With references off, registering leaves the count at the one owned() gave.
    EXPECT_EQ(1u, h->refCount());
    EXPECT_EQ(1, loop->fireTimers());
    loop->unregisterTimer(h);
    EXPECT_EQ(1u, h->refCount());
}

TEST(Vst3HostRunLoop, OfferedOnTheFramesAndContextsChosen) {
    struct Case {
        const char* name;
        // Fields are plugFrame, factoryContext, initializeContext; {} keeps the defaults, the
        // frame only.
        RunLoopOffer offer;
    };
    const std::vector<Case> cases = {
        {"frame only (default)", {}},
        {"factory context only", {false, true, false}},
        {"initialize context only", {false, false, true}},
        {"both contexts, no frame", {false, true, true}},
        {"everywhere", {true, true, true}},
        {"nowhere", {false, false, false}},
    };
    TestHost host;
    // Two objects, so an offer on one context is not seen on the other.
    EXPECT_NE(&host.application(), &host.factoryContext());
    // Queries IRunLoop and checks that any answer is the host's own loop; returns whether one was
    // offered.
    const auto offers = [&](FUnknown* object) {
        IPtr<IRunLoop> loop = FUnknownPtr<IRunLoop>(object);
        EXPECT_TRUE(!loop || loop.get() == &host.runLoop());
        return static_cast<bool>(loop);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes effect for the queries that follow, so each case replaces the one before.
        host.offerRunLoop(c.offer);
        EXPECT_EQ(c.offer.plugFrame, offers(&host.frame()));
        EXPECT_EQ(c.offer.factoryContext, offers(static_cast<Vst::IHostApplication*>(&host.factoryContext())));
        EXPECT_EQ(c.offer.initializeContext, offers(static_cast<Vst::IHostApplication*>(&host.application())));
    }
}

class Vst3HostViewLoop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.ok());
        ASSERT_TRUE(host.load(kFixtureBundle)) << host.error();
        ASSERT_TRUE(plugin.setUp(kFixtureProcessor));
    }
    FixtureModule fixture;
    TestHost host;
    // Members initialise in declaration order, so host exists before createInstance runs here.
    PluginInstance& plugin = host.createInstance();
};

TEST_F(Vst3HostViewLoop, ViewReachesTheRunLoopThroughTheFrame) {
    fixture->viewMode = 1 | 2 | 4;  // the timer unregisters itself on its first tick
    const ViewResults r = plugin.openView(0);
    EXPECT_TRUE(r.created);
    EXPECT_EQ(kResultOk, r.platformSupported);
    EXPECT_EQ(kResultOk, r.setFrame);
    EXPECT_EQ(kResultOk, r.getSize);
    EXPECT_EQ(400, r.size.getWidth());
    EXPECT_EQ(kResultOk, r.attached);
    // The view got the run loop through the frame and registered one watch and a single 10 ms
    // timer.
    EXPECT_EQ(1, fixture->viewGotRunLoop);
    EXPECT_EQ(1u, host.runLoop().eventHandlerCount());
    EXPECT_EQ(std::vector<uint64>{10}, host.runLoop().timerIntervals());

    // Makes the fixture's watched fd readable.
    ASSERT_EQ(2, write(fixture->pipeWriteFd, "go", 2));
    EXPECT_TRUE(host.runLoop().runUntil([&] { return fixture->fdEvents == 1 && fixture->timerTicks == 1; }, 5000));
    EXPECT_EQ(0u, host.runLoop().timerCount());
    // Four timer periods pass with no further tick, so the timer is really gone.
    host.runLoop().runFor(40);
    EXPECT_EQ(1, fixture->timerTicks);

    plugin.closeView();
    // Closing the view removed its watch.
    EXPECT_EQ(0u, host.runLoop().eventHandlerCount());
}

TEST_F(Vst3HostViewLoop, FrameWithoutRunLoopAndLeftoverRegistrationsAreVisible) {
    fixture->viewMode = 2 | 8;  // a timer, left behind by removed()
    // The frame now answers kNoInterface for IRunLoop, so the view gets no loop.
    host.frame().setOffersRunLoop(false);
    ASSERT_EQ(kResultOk, plugin.openView(0).attached);
    EXPECT_EQ(0, fixture->viewGotRunLoop);
    plugin.closeView();

    // The host context offers the loop only on request.
    EXPECT_FALSE(FUnknownPtr<IRunLoop>(static_cast<Vst::IHostApplication*>(&host.application())));
    host.application().setRunLoop(&host.runLoop());
    EXPECT_EQ(static_cast<IRunLoop*>(&host.runLoop()),
              FUnknownPtr<IRunLoop>(static_cast<Vst::IHostApplication*>(&host.application())).get());

    // With the loop offered again, the view registers a timer that removed() leaves behind.
    host.frame().setOffersRunLoop(true);
    ASSERT_EQ(kResultOk, plugin.openView(0).attached);
    EXPECT_EQ(1, fixture->viewGotRunLoop);
    plugin.closeView();
    EXPECT_EQ(1u, host.runLoop().timerCount());
    host.destroyInstance(plugin);
    // Counts what is still registered, then releases the loop's references.
    host.clearRunLoop();
    EXPECT_EQ(1u, host.leftoverTimers());
    EXPECT_EQ(0u, host.leftoverEventHandlers());
    EXPECT_EQ(1, fixture->liveObjects);  // the view went with the loop's reference
}

TEST(Vst3HostX11, ParentWindowListsTheChildrenOtherConnectionsCreate) {
    testsupport::Xvfb xvfb;
    ASSERT_TRUE(xvfb.start()) << xvfb.error();
    X11Window parent;
    ASSERT_TRUE(parent.open(xvfb.display()));
    EXPECT_NE(0u, parent.id());
    EXPECT_TRUE(parent.children().empty());

    // A second connection, as a plug-in would open, creates a child of the parent window.
    Display* other = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(nullptr, other);
    const Window child = XCreateSimpleWindow(other, parent.id(), 0, 0, 100, 100, 0, 0, 0);
    // Makes the server create the child before the parent's connection lists children.
    XSync(other, False);
    EXPECT_EQ(std::vector<uint64>{child}, parent.children());
    XCloseDisplay(other);  // its windows go with it
    // A round trip on the parent's own connection before it lists the children again.
    parent.sync();
    EXPECT_TRUE(parent.children().empty());
}

} // namespace
} // namespace vst3host::selftest
