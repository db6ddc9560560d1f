// The run loop of the host context: the controller ticks on it from
// initialize to terminate, so engine callbacks from other threads reach the
// host with no view open, and the editor's engine timers run on it without
// the plug frame's help. The references taken are given back.
#include "ControllerTestSupport.h"

#include <algorithm>
#include <thread>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Checks that the controller runs its hand-over timer on a run loop taken from a host context
// rather than from the plug frame. The initialize context's loop wins over the factory's, and with
// neither offered no timer exists, so callbacks from other threads never reach the component
// handler. Each session fires callbacks from a worker thread and from inside render, pumps the
// loop until the handler holds the expected lines, and checks that nothing ran off the main
// thread. Terminate must remove the timer and give back every reference taken. Editor timers and
// descriptor watches share that loop, so the workaround line must never be logged.
constexpr const char* kWorkaroundLine = "No host context to create timers attempting workaround";

// Sorted so that comparisons do not depend on the order in which the controller and the engine
// registered their timers.
std::vector<uint64> sortedIntervals(const vst3host::RunLoop& loop) {
    std::vector<uint64> intervals = loop.timerIntervals();
    std::sort(intervals.begin(), intervals.end());
    return intervals;
}

// The offer's fields are plug frame, factory context and initialize context; delivers is true
// exactly when a context run loop is offered.
TEST(ControllerRunLoop, OtherThreadsCallbacksArriveByPumpingTheContextRunLoopWithNoView) {
    struct Case {
        const char* name;
        vst3host::RunLoopOffer offer;
        bool delivers;
    };
    const std::vector<Case> cases = {
        {"plug frame only: no view, nothing ticks", {true, false, false}, false},
        {"factory context only", {false, true, false}, true},
        {"initialize context only", {false, false, true}, true},
        {"frame and both contexts", {true, true, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inSession<ControllerSession>([&](ControllerSession& s) {
            ASSERT_GT(s.controller()->getParameterCount(), 0);
            s.fire(HOST_PARAMETERS_CHANGED);
            vst3host::RunLoop& loop = s.host->runLoop();
            vst3host::ComponentHandler& handler = s.host->handler();
            // With no view open, the plug frame alone gives no loop to tick on, so the expected
            // interval list is empty.
            EXPECT_EQ(sortedIntervals(loop),
                      c.delivers ? std::vector<uint64>{velkor::PlugController::kDeliveryPeriodMs} : std::vector<uint64>{});
            // Delivering cases get a generous bound against slow machines; the others only need to
            // show that nothing arrives within 300 ms.
            const int waitMs = c.delivers ? 10000 : 300;

            // An engine thread.
            handler.clear();
            std::thread worker([&] { s.fire(HOST_LATENCY_CHANGED); });
            worker.join();
            // Firing from a worker thread only queues the callback; the handler stays empty until
            // the main-thread loop is pumped.
            EXPECT_TRUE(s.handlerLines().empty());
            // A latency change yields two handler lines, restartComponent and setDirty, so the
            // wait ends at size 2.
            EXPECT_EQ(c.delivers, loop.runUntil([&] { return handler.size() == 2; }, waitMs));
            if (c.delivers) {
                EXPECT_EQ(s.handlerLines(), (std::vector<std::string>{"restartComponent 0x8", "setDirty 1"}));
            }

            // The audio thread: the engine calls back from inside its render.
            handler.clear();
            s.plugin->startProcessing({44100, 64});
            ASSERT_EQ(0, s.engine.standin.scheduleCallback(s.instance, HOST_PARAMETER_EDITED, nullptr, nullptr, 0, 3,
                                                           0, 0.5f));
            vst3host::ProcessBlock block(64);
            block.setFrames(64);
            std::thread audio([&] { s.plugin->process(block); });
            audio.join();
            // The single edit reaches the host as begin, perform and end edit, so three lines are
            // awaited.
            EXPECT_EQ(c.delivers, loop.runUntil([&] { return handler.size() == 3; }, waitMs));
            if (c.delivers) {
                EXPECT_EQ(s.handlerLines(),
                          (std::vector<std::string>{"beginEdit 3", "performEdit 3 0.5", "endEdit 3"}));
            }
            EXPECT_EQ(handler.offMainThreadCalls(), 0u);
            EXPECT_EQ(loop.offMainThreadCalls(), 0);

            // terminate stops the timer.
            s.plugin->releaseController();
            // releaseController terminates the controller, which must drop its timer from
            // whichever loop carried it.
            EXPECT_EQ(loop.timerCount(), 0u);
        }, {.runLoop = c.offer});
    }
}

TEST(ControllerRunLoop, TheInitializeContextComesBeforeTheFactorysAndReferencesAreGivenBack) {
    inPreparedChild([&] {
        vst3host::TestHost host;
        vst3host::RunLoop& loop = host.runLoop();
        // A second loop for the factory context; the IPtr holds the test's own reference, so its
        // count can be compared later.
        IPtr<vst3host::RunLoop> factoryLoop = owned(new vst3host::RunLoop(host.mainThread()));
        host.offerRunLoop({false, false, true});
        host.factoryContext().setRunLoop(factoryLoop);
        const uint32 contextRefs = host.factoryContext().refCount();
        ASSERT_TRUE(host.load(kBundlePath)) << host.error();
        // Loading the module takes exactly one reference on the factory context.
        EXPECT_EQ(host.factoryContext().refCount(), contextRefs + 1);

        vst3host::PluginInstance& plugin = host.createInstance();
        ASSERT_EQ(plugin.createComponent(kProcessorId), kResultOk);
        ASSERT_EQ(plugin.initializeComponent(), kResultOk);
        // Counts are taken after the component is set up and before the controller exists, so they
        // measure only what the controller takes and gives back.
        const uint32 applicationRefs = host.application().refCount();
        const uint32 loopRefs = loop.refCount();
        const uint32 factoryLoopRefs = factoryLoop->refCount();
        ASSERT_EQ(plugin.createController(), kResultOk);
        ASSERT_EQ(plugin.initializeController(), kResultOk);

        // The initialize context's run loop carries the timer; the factory's stays unused.
        EXPECT_EQ(sortedIntervals(loop), std::vector<uint64>{velkor::PlugController::kDeliveryPeriodMs});
        EXPECT_EQ(factoryLoop->timerCount(), 0u);
        // Pumping for three delivery periods must run something on the initialize context's loop.
        EXPECT_GT(loop.runFor(3 * velkor::PlugController::kDeliveryPeriodMs), 0);

        // terminate gives back the context and both run loops, even to a
        // controller the host keeps alive.
        IPtr<IEditController> kept = plugin.controller();
        plugin.releaseController();
        EXPECT_EQ(loop.timerCount(), 0u);
        EXPECT_EQ(host.application().refCount(), applicationRefs);
        EXPECT_EQ(loop.refCount(), loopRefs);
        EXPECT_EQ(factoryLoop->refCount(), factoryLoopRefs);
        kept.reset();
        // Dropping the last controller reference changes nothing further, so nothing is released
        // twice.
        EXPECT_EQ(factoryLoop->refCount(), factoryLoopRefs);

        // The factory gives back its context when it goes.
        host.destroyInstance(plugin);
        EXPECT_TRUE(host.unload());
        EXPECT_EQ(host.factoryContext().refCount(), contextRefs);
        // The loop is detached from the context before both go out of scope.
        host.factoryContext().setRunLoop(nullptr);
    });
}

TEST(ControllerRunLoop, WithOnlyTheFactorysContextItsRunLoopIsUsed) {
    inPreparedChild([&] {
        vst3host::TestHost host;
        IPtr<vst3host::RunLoop> factoryLoop = owned(new vst3host::RunLoop(host.mainThread()));
        host.offerRunLoop({true, false, false});
        host.factoryContext().setRunLoop(factoryLoop);
        ASSERT_TRUE(host.load(kBundlePath)) << host.error();
        vst3host::PluginInstance& plugin = host.createInstance();
        ASSERT_TRUE(plugin.setUp(kProcessorId));
        // With no initialize context loop, the factory context's loop carries the one hand-over
        // timer.
        EXPECT_EQ(factoryLoop->timerCount(), 1u);
        EXPECT_EQ(host.runLoop().timerCount(), 0u);
        plugin.releaseController();
        EXPECT_EQ(factoryLoop->timerCount(), 0u);
        host.destroyInstance(plugin);
        factoryLoop->clear();
        host.factoryContext().setRunLoop(nullptr);
    });
}

TEST(ControllerRunLoop, EditorTimersAndWatchesUseTheContextRunLoopWithoutTheWorkaround) {
    struct Case {
        const char* name;
        vst3host::RunLoopOffer offer;
    };
    const std::vector<Case> cases = {
        {"initialize context, frame without run loop", {false, false, true}},
        {"factory context, frame without run loop", {false, true, false}},
        {"context and frame", {true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No display: the engine editor takes commands on a pipe.
        inSession<ControllerSession>([&](ControllerSession& s, const Machine& machine) {
            vst3host::RunLoop& loop = s.host->runLoop();
            ASSERT_EQ(s.plugin->openView(0).attached, kResultOk);

            // The controller's hand-over timer and the engine's 50 ms timer;
            // the view adds no hand-over timer of its own.
            EXPECT_EQ(sortedIntervals(loop), (std::vector<uint64>{velkor::PlugController::kDeliveryPeriodMs, 50}));
            // The one watched descriptor is the engine editor's command pipe.
            EXPECT_EQ(loop.watchedFds().size(), 1u);
            // At least two timer events show the engine's 50 ms timer really runs on this loop.
            EXPECT_TRUE(loop.runUntil([&] { return callsOf(s.engine.standin, ENGINE_EDITOR_TIMER_EVENT) >= 2; },
                                      10000));
            // A timer the engine asks for later, and its removal.
            EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 77, 30), std::vector<int32_t>{HOST_HANDLED});
            EXPECT_EQ(loop.timerCount(), 3u);
            EXPECT_TRUE(loop.runUntil([&] { return timerEventOf(s.engine.standin, 77); }, 10000));
            EXPECT_EQ(s.fire(HOST_DESTROY_TIMER, 77), std::vector<int32_t>{HOST_HANDLED});
            // An interval of 0 is refused, and the engine logs the error; after 77's removal only
            // the two earlier timers remain.
            EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 78, 0), std::vector<int32_t>{HOST_HANDLED});
            EXPECT_TRUE(logged(machine, {"E:", "Timer init failed this won't work!!"}));
            EXPECT_EQ(loop.timerCount(), 2u);

            s.plugin->closeView();
            // Closing the view removes the pipe watch and the engine's timer, leaving only the
            // controller's hand-over timer.
            EXPECT_EQ(loop.eventHandlerCount(), 0u);
            EXPECT_EQ(sortedIntervals(loop), std::vector<uint64>{velkor::PlugController::kDeliveryPeriodMs});
            EXPECT_FALSE(logged(machine, {"I:", kWorkaroundLine}));
            EXPECT_EQ(loop.offMainThreadCalls(), 0);
        }, {.runLoop = c.offer});
    }
}

} // namespace
} // namespace vst3test
