// The editor view: the engine's editor inside the host's window, its
// descriptor and timers on the host's run loop (or a timer factory), the
// fallbacks, and teardown in any order.
#include "ControllerTestSupport.h"

#include "HolderRegistry.h"
#include "SostraVST3Editor.h"
#include "Xvfb.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

bool contains(const std::vector<int>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

void command(int fd, const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(EditorView, UnderXvfbTheEngineEditorLivesInTheHostWindowAndTicksOnItsRunLoop) {
    testsupport::Xvfb xvfb;
    // The test needs a real X server; without Xvfb it is skipped, not failed.
    if (!xvfb.start()) GTEST_SKIP() << xvfb.error();
    inPreparedChild([&](const Machine& machine) {
        // DISPLAY is set inside the child so the engine editor opens its own connection to the
        // same Xvfb server that holds the host window.
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        vst3host::X11Window window;
        ASSERT_TRUE(window.open(xvfb.display()));
        ControllerSession s = ControllerSession::open();
        ASSERT_NE(s.plugin, nullptr);
        vst3host::RunLoop& loop = s.host->runLoop();

        // 720 by 440 is the editor's default size; the resize test below grows it by half.
        const vst3host::ViewResults r = s.plugin->openView(window.id());
        ASSERT_TRUE(r.created);
        EXPECT_EQ(r.platformSupported, kResultTrue);
        EXPECT_EQ(r.getSize, kResultOk);
        EXPECT_EQ(r.size.left, 0);
        EXPECT_EQ(r.size.top, 0);
        EXPECT_EQ(r.size.right, 720);
        EXPECT_EQ(r.size.bottom, 440);
        ASSERT_EQ(r.attached, kResultOk);

        void* editor = engineEditor(s.engine.standin);
        ASSERT_NE(editor, nullptr);
        // editorSync must succeed (0) before the child list is read, so the editor's window is
        // there to be found.
        ASSERT_EQ(s.engine.standin.editorSync(editor), 0);
        const std::vector<uint64> children = window.children();
        EXPECT_NE(std::find(children.begin(), children.end(), s.engine.standin.editorWindow(editor)), children.end());
        EXPECT_EQ(s.engine.standin.editorIsMapped(editor), 1);
        // The single watched descriptor is the editor's own X connection, which comes back to the
        // engine as fd events.
        EXPECT_EQ(loop.watchedFds().size(), 1u);
        // The engine's timer, and the one that hands over other threads' callbacks.
        std::vector<uint64> intervals = loop.timerIntervals();
        // The intervals are sorted because registration order is not checked. The comparison then
        // also requires kDeliveryPeriodMs to be no greater than 50, which the factory-timer test
        // shows is the engine timer's period.
        std::sort(intervals.begin(), intervals.end());
        EXPECT_EQ(intervals, (std::vector<uint64>{velkor::PlugController::kDeliveryPeriodMs, 50}));

        // Two ticks show the timer repeats rather than firing once.
        EXPECT_TRUE(loop.runUntil([&] { return callsOf(s.engine.standin, ENGINE_EDITOR_TIMER_EVENT) >= 2; }, 10000));
        // An expose from another client makes the editor's connection readable.
        Display* display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        // Width and height 0 clear to the window's edges, and exposures True makes the server send
        // an Expose to the editor's client, so its descriptor becomes readable without the test
        // writing to it.
        XClearArea(display, s.engine.standin.editorWindow(editor), 0, 0, 0, 0, True);
        XFlush(display);
        EXPECT_TRUE(loop.runUntil([&] { return callsOf(s.engine.standin, ENGINE_EDITOR_FD_EVENT) >= 1; }, 10000));
        XCloseDisplay(display);

        s.plugin->closeView();
        EXPECT_EQ(loop.eventHandlerCount(), 0u);
        EXPECT_EQ(loop.timerCount(), 0u);
        EXPECT_EQ(s.engine.standin.editorIsMapped(editor), -1);
        window.sync();
        EXPECT_TRUE(window.children().empty());
        const std::vector<LogLine> lines = readLog(vst3LogPath(machine));
        EXPECT_TRUE(hasLine(lines, {"I:", "Editor attached"}));
        // This host gives the view no timer factory, so the view falls back to the run loop and
        // logs that it is doing so.
        EXPECT_TRUE(hasLine(lines, {"I:", "No host context to create timers attempting workaround"}));
        EXPECT_TRUE(hasLine(lines, {"I:", "Editor removed"}));
    });
}

TEST(EditorView, EditorGesturesResizesAndOtherThreadsReachTheHostThroughTheRunLoop) {
    // No display: the engine editor takes commands on a pipe.
    inSession<ControllerSession>([&](ControllerSession& s) {
        ASSERT_GT(s.controller()->getParameterCount(), 0);
        s.fire(HOST_PARAMETERS_CHANGED);
        vst3host::RunLoop& loop = s.host->runLoop();
        vst3host::ComponentHandler& handler = s.host->handler();
        const vst3host::ViewResults r = s.plugin->openView(0);
        ASSERT_EQ(r.attached, kResultOk);
        void* editor = engineEditor(s.engine.standin);
        const int fd = s.engine.standin.editorCommandFd(editor);
        ASSERT_GE(fd, 0);
        velkor::ZUNOWrapperHolder* holder = sentHolder(*s.host);
        ASSERT_NE(holder, nullptr);
        // The handler is cleared after setup so the exact call lists below hold only what the
        // gestures cause.
        handler.clear();

        // A drag on Main Polyphony (1..32) to 16.
        command(fd, "drag 2 16");
        ASSERT_TRUE(loop.runUntil([&] { return handler.count(vst3host::HandlerCall::EndEdit) == 1; }, 10000));
        // Polyphony 1..32 set to 16 maps to (16 - 1) / (32 - 1) = 15/31, printed as 0.483871. The
        // extra 60 of loop time lets any late handler call arrive, so the equality also shows that
        // none does.
        loop.runFor(60);
        EXPECT_EQ(s.handlerLines(),
                  (std::vector<std::string>{"beginEdit 2", "performEdit 2 0.483871", "endEdit 2"}));
        // Once endEdit is sent, the holder no longer records an edited parameter and holds -1.
        EXPECT_EQ(holder->m_editedParameter.load(), -1);

        // A key asks the host for the larger size.
        handler.clear();
        command(fd, "key");
        ASSERT_TRUE(loop.runUntil([&] { return !s.host->frame().resizes().empty(); }, 10000));
        const vst3host::ResizeCall resize = s.host->frame().resizes().front();
        EXPECT_EQ(resize.view, s.plugin->view());
        // 1080 by 660 is 1.5 times the default 720 by 440, and the frame records the request along
        // with the view it came from.
        EXPECT_EQ(resize.rect.right, 1080);
        EXPECT_EQ(resize.rect.bottom, 660);
        // The resize also marks the project dirty, and that is the only component-handler call the
        // key causes.
        EXPECT_EQ(s.handlerLines(), std::vector<std::string>{"setDirty 1"});
        ViewRect proposed(0, 0, 10, 10);
        // checkSizeConstraint does not judge the proposal: it overwrites it with the editor's
        // current size, here the enlarged one.
        EXPECT_EQ(s.plugin->view()->checkSizeConstraint(&proposed), kResultOk);
        EXPECT_EQ(proposed.right, 1080);
        EXPECT_EQ(proposed.bottom, 660);

        // An engine thread's edit arrives with no call into the controller.
        handler.clear();
        std::thread worker([&] { s.fire(HOST_PARAMETER_EDITED, 0, 4, 0, 0.75f); });
        worker.join();
        // After join nothing has reached the handler yet: the worker's edit was only queued, and
        // it runs when the host's loop turns.
        EXPECT_TRUE(s.handlerLines().empty());
        ASSERT_TRUE(loop.runUntil([&] { return handler.size() == 3; }, 10000));
        EXPECT_EQ(s.handlerLines(), (std::vector<std::string>{"beginEdit 4", "performEdit 4 0.75", "endEdit 4"}));
        // Both counters at zero show the edit and the earlier resize ran on the host's main
        // thread, not on the worker.
        EXPECT_EQ(handler.offMainThreadCalls(), 0u);
        EXPECT_EQ(loop.offMainThreadCalls(), 0);
        EXPECT_EQ(s.host->frame().resizes().size(), 1u);
        for (const vst3host::ResizeCall& call : s.host->frame().resizes()) EXPECT_TRUE(call.onMainThread);
    });
}

TEST(EditorView, ViewAttachedAgainAfterRemovedStillDeliversOtherThreadsCallbacks) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        ASSERT_GT(s.controller()->getParameterCount(), 0);
        ASSERT_EQ(s.plugin->openView(0).attached, kResultOk);
        IPlugView* view = s.plugin->view();
        ASSERT_EQ(view->removed(), kResultOk);
        // Re-attached with no parent window. Since removed() drops every loop registration, this
        // attach must set up the cross-thread hand-over again.
        ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);

        vst3host::ComponentHandler& handler = s.host->handler();
        handler.clear();
        std::thread worker([&] { s.fire(HOST_PARAMETER_EDITED, 0, 4, 0, 0.75f); });
        worker.join();
        EXPECT_TRUE(s.host->runLoop().runUntil([&] { return handler.size() == 3; }, 10000));
        EXPECT_EQ(s.handlerLines(), (std::vector<std::string>{"beginEdit 4", "performEdit 4 0.75", "endEdit 4"}));
        EXPECT_EQ(handler.offMainThreadCalls(), 0u);
    });
}

TEST(EditorView, DescriptorWatchesAreIndependentAndTimersFollowTheirRequests) {
    inSession<ControllerSession>([&](ControllerSession& s, const Machine& machine) {
        vst3host::RunLoop& loop = s.host->runLoop();
        ASSERT_EQ(s.plugin->openView(0).attached, kResultOk);
        // The engine's own descriptor is kept so the checks after unregistering can show it
        // survives.
        const std::vector<int> engineFds = loop.watchedFds();
        ASSERT_EQ(engineFds.size(), 1u);
        const size_t timers = loop.timerCount();

        int a[2], b[2];
        ASSERT_EQ(pipe2(a, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(b, O_CLOEXEC), 0);
        // Each registration is its own watch: two pipes plus the engine's connection make three.
        EXPECT_EQ(s.fire(HOST_REGISTER_FD, a[0]), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(s.fire(HOST_REGISTER_FD, b[0]), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(loop.watchedFds().size(), 3u);
        EXPECT_EQ(s.fire(HOST_UNREGISTER_FD, a[0]), std::vector<int32_t>{HOST_HANDLED});
        std::vector<int> watched = loop.watchedFds();
        EXPECT_FALSE(contains(watched, a[0]));
        EXPECT_TRUE(contains(watched, b[0]));
        EXPECT_TRUE(contains(watched, engineFds[0]));

        // The remaining watch still reaches the engine.
        ASSERT_EQ(write(b[1], "x", 1), 1);
        const auto fdEventFor = [&](int fd) {
            for (const SostraTraceEntry& e : s.engine.standin.trace())
                if (e.opcode == ENGINE_EDITOR_FD_EVENT && e.index == fd) return true;
            return false;
        };
        EXPECT_TRUE(loop.runUntil([&] { return fdEventFor(b[0]); }, 10000));

        // Timers: a new id on the fallback, period 0 refused, a repeated id keeps its first timer.
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 77, 30), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(loop.timerCount(), timers + 1);
        // Both requests answer HOST_HANDLED, yet only one timer was added. Id 77 keeps its first
        // timer with period 30, and id 78 with period 0 gets no timer, only the logged error.
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 77, 10), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 78, 0), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(loop.timerCount(), timers + 1);
        EXPECT_TRUE(logged(machine, {"E:", "Timer init failed this won't work!!"}));
        EXPECT_TRUE(loop.runUntil([&] { return timerEventOf(s.engine.standin, 77); }, 10000));
        // Destroying the unknown id 99 is still reported as handled and changes nothing. The count
        // goes back to the engine's own timers.
        EXPECT_EQ(s.fire(HOST_DESTROY_TIMER, 77), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(s.fire(HOST_DESTROY_TIMER, 99), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(loop.timerCount(), timers);

        // removed() drops everything, the engine's own requests and ours alike.
        s.plugin->closeView();
        EXPECT_EQ(loop.eventHandlerCount(), 0u);
        EXPECT_EQ(loop.timerCount(), 0u);
        // The view never owned these pipes, so the test closes both ends of each itself.
        for (int fd : {a[0], a[1], b[0], b[1]}) close(fd);
    });
}

TEST(EditorView, WithoutRunLoopOrFrameTheTimerFallbackExplainsItself) {
    struct Case {
        const char* name;
        bool frame;
        LogLine line;
    };
    const std::vector<Case> cases = {
        {"frame without run loop", true, {"E:", "Frame is not a runloop this won't work!!"}},
        {"no frame", false, {"E:", "Nor frame to create timers this won't work!!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inSession<ControllerSession>([&](ControllerSession& s, const Machine& machine) {
            // With the frame offering no run loop, the view can set up neither descriptor watches
            // nor timers on the host.
            s.host->frame().setOffersRunLoop(false);
            IPtr<IPlugView> view = owned(s.controller()->createView(kEditor));
            ASSERT_TRUE(view);
            if (c.frame) {
                EXPECT_EQ(view->setFrame(&s.host->frame()), kResultOk);
            }
            // attached still succeeds. The missing timers appear only as one error log line per
            // case, not as a failed result.
            EXPECT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
            EXPECT_TRUE(logged(machine, {"I:", "No host context to create timers attempting workaround"}));
            EXPECT_TRUE(logged(machine, c.line));
            EXPECT_EQ(s.host->runLoop().eventHandlerCount() + s.host->runLoop().timerCount(), 0u);
            EXPECT_EQ(view->removed(), kResultOk);
            // The frame is cleared only in the case that set one.
            if (c.frame) view->setFrame(nullptr);
        });
    }
}

TEST(EditorView, ViewBasicsAndAnEditorMadeForGetSizeIsClosed) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        // Only the exact view type kEditor is accepted. The check is case-sensitive, so "Editor"
        // gets no view, and neither does a null type.
        EXPECT_EQ(s.controller()->createView("Editor"), nullptr);
        EXPECT_EQ(s.controller()->createView(nullptr), nullptr);
        IPtr<IPlugView> view = owned(s.controller()->createView(kEditor));
        ASSERT_TRUE(view);

        // Only the exact X11 embed name is supported; a trailing space or an empty string is
        // refused.
        for (const char* type : {"HWND", "NSView", "X11EmbedWindowID ", ""}) {
            EXPECT_EQ(view->isPlatformTypeSupported(type), kResultFalse) << type;
        }
        EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);
        EXPECT_EQ(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID), kResultTrue);
        EXPECT_EQ(view->canResize(), kResultTrue);
        // onSize accepts any rectangle, but checkSizeConstraint rewrites the proposal to the
        // editor's current size: 0, 0, 720, 440.
        ViewRect any(5, 5, 6000, 9);
        EXPECT_EQ(view->onSize(&any), kResultOk);
        EXPECT_EQ(view->checkSizeConstraint(&any), kResultOk);
        EXPECT_EQ(any.left, 0);
        EXPECT_EQ(any.top, 0);
        EXPECT_EQ(any.right, 720);
        EXPECT_EQ(any.bottom, 440);
        EXPECT_EQ(view->getSize(nullptr), kInvalidArgument);

        // The view offers content scaling but not the Linux event or timer handler interfaces, so
        // the host cannot register the view itself on its loop.
        IPtr<IPlugViewContentScaleSupport> scale = FUnknownPtr<IPlugViewContentScaleSupport>(view.get());
        ASSERT_TRUE(scale);
        EXPECT_EQ(scale->setContentScaleFactor(2.0f), kResultOk);
        scale.reset();
        EXPECT_FALSE(FUnknownPtr<Linux::IEventHandler>(view.get()));
        EXPECT_FALSE(FUnknownPtr<Linux::ITimerHandler>(view.get()));
        EXPECT_TRUE(FUnknownPtr<FUnknown>(view.get()));

        // getSize made the engine editor; releasing the view closes it.
        void* editor = engineEditor(s.engine.standin);
        ASSERT_NE(editor, nullptr);
        // 0 means the editor exists but was never mapped, because no attach happened.
        EXPECT_EQ(s.engine.standin.editorIsMapped(editor), 0);
        view.reset();
        EXPECT_EQ(s.engine.standin.editorIsMapped(editor), -1);
        EXPECT_EQ(callsOf(s.engine.standin, ENGINE_EDITOR_DESTROY), 1u);

        // The view is gone: its requests are no longer handled.
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 5, 20), std::vector<int32_t>{HOST_NOT_HANDLED});
        EXPECT_EQ(s.fire(HOST_RESIZE_EDITOR, 100, 100), std::vector<int32_t>{HOST_NOT_HANDLED});
    });
}

enum class Step { View, Controller, Processor, ReleaseViewOnly };

TEST(EditorView, TeardownInAnyOrderLeavesNothingBehind) {
    struct Order {
        const char* name;
        std::vector<Step> steps;
    };
    // Each order runs in a fresh session. The last order drops the final reference while the view
    // is still attached, so the view must undo its attach without removed() being called.
    const std::vector<Order> orders = {
        {"view, controller, processor", {Step::View, Step::Controller, Step::Processor}},
        {"controller, view, processor", {Step::Controller, Step::View, Step::Processor}},
        {"controller, processor, view", {Step::Controller, Step::Processor, Step::View}},
        {"processor, view, controller", {Step::Processor, Step::View, Step::Controller}},
        {"processor, controller, view", {Step::Processor, Step::Controller, Step::View}},
        {"view released without removed", {Step::ReleaseViewOnly, Step::Controller, Step::Processor}},
    };
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        inSession<ControllerSession>([&](ControllerSession& s) {
            vst3host::RunLoop& loop = s.host->runLoop();
            // Plain pointers: a handler freed while registered is a use after free.
            loop.setHoldsReferences(false);
            ASSERT_GT(s.controller()->getParameterCount(), 0);

            IPtr<IPlugView> bareView;
            // The release-only case creates the view directly, so closeView is never called on it
            // and only bareView's reference keeps it alive.
            if (order.steps.front() == Step::ReleaseViewOnly) {
                bareView = owned(s.controller()->createView(kEditor));
                ASSERT_TRUE(bareView);
                bareView->setFrame(&s.host->frame());
                ASSERT_EQ(bareView->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
            } else {
                ASSERT_EQ(s.plugin->openView(0).attached, kResultOk);
            }
            void* editor = engineEditor(s.engine.standin);
            ASSERT_NE(editor, nullptr);
            ASSERT_GT(loop.timerCount(), 0u);
            // Lets the timers fire before teardown starts.
            loop.runFor(60);
            // A callback from another thread waits in the queue.
            std::thread worker([&] { s.fire(HOST_PARAMETER_EDITED, 0, 4, 0, 0.75f); });
            worker.join();

            // After each step the loop runs again, so any timer or watch still registered for a
            // freed object would fire into it.
            for (Step step : order.steps) {
                switch (step) {
                case Step::View: s.plugin->closeView(); break;
                case Step::ReleaseViewOnly: bareView.reset(); break;
                case Step::Controller: s.plugin->releaseController(); break;
                case Step::Processor: s.plugin->releaseComponent(); break;
                }
                loop.runFor(60);
            }
            EXPECT_EQ(loop.eventHandlerCount(), 0u);
            EXPECT_EQ(loop.timerCount(), 0u);
            EXPECT_EQ(s.engine.standin.editorIsMapped(editor), -1);
            // The queued edit from the worker may be delivered or dropped, but never from another
            // thread.
            EXPECT_EQ(s.host->handler().offMainThreadCalls(), 0u);
            s.host->destroyInstance(*s.plugin);
            s.plugin = nullptr;
            // Destroying the instance must leave no engine instance behind.
            EXPECT_EQ(s.engine.standin.instanceCount(), 0);
        });
    }
}

// --- the view's timers with the code linked in -------------------------------------

// A timer factory as a host toolkit would install: timers the test ticks.
struct FactoryTimer : Steinberg::Timer {
    // Every created timer is listed in live until it is destroyed, so the test can reach the timer
    // the view made and see when it is released.
    static inline std::vector<FactoryTimer*> live;
    ITimerCallback* callback;
    uint32 period;
    bool stopped = false;
    FactoryTimer(ITimerCallback* cb, uint32 ms) : callback(cb), period(ms) { live.push_back(this); }
    // erase on the found position relies on the timer being listed, which the constructor ensures.
    ~FactoryTimer() override { live.erase(std::find(live.begin(), live.end(), this)); }
    // stop only records the request; the test drives the ticks itself.
    void stop() override { stopped = true; }
    // The function installed with InjectCreateTimerFunction; each call allocates a new timer that
    // the view later releases.
    static Steinberg::Timer* create(ITimerCallback* cb, uint32 ms) { return new FactoryTimer(cb, ms); }
};

TEST(EditorView, EngineTimersUseTheTimerFactoryWhenOneIsInstalled) {
    inPreparedChild([&](const Machine& machine) {
        const std::thread::id main = std::this_thread::get_id();
        auto holder = std::make_unique<velkor::ZUNOWrapperHolder>();
        holder->m_wrapper = loadWrapper(nullptr, HOST_FORMAT_WORD_VST3);
        velkor::HolderRegistry::registerHolder(holder.get());
        IPtr<vst3host::HostApplication> application = owned(new vst3host::HostApplication(main));
        IPtr<vst3host::RunLoop> loop = owned(new vst3host::RunLoop(main));
        IPtr<vst3host::PlugFrame> frame = owned(new vst3host::PlugFrame(main, loop.get()));
        // The previous factory is kept so it can be restored at the end; otherwise later tests in
        // this process would also get FactoryTimer.
        const CreateTimerFunc previous = InjectCreateTimerFunction(&FactoryTimer::create);

        IPtr<IEditController> controller =
            owned(static_cast<IEditController*>(velkor::PlugController::createInstance(nullptr)));
        ASSERT_EQ(controller->initialize(static_cast<IHostApplication*>(application.get())), kResultOk);
        void* obj = nullptr;
        TUID iid;
        std::memcpy(iid, IMessage::iid, sizeof iid);
        // The message is made through the host application, as a real host would, and carries the
        // holder's address as an integer attribute so the controller can reach the holder.
        ASSERT_EQ(application->createInstance(iid, iid, &obj), kResultOk);
        IPtr<IMessage> handshake = owned(static_cast<IMessage*>(obj));
        handshake->setMessageID("SostraHandle");
        handshake->getAttributes()->setInt("No", reinterpret_cast<intptr_t>(holder.get()));
        FUnknownPtr<IConnectionPoint>(controller.get())->notify(handshake);

        IPtr<IPlugView> view = owned(controller->createView(kEditor));
        ASSERT_TRUE(view);
        view->setFrame(frame);
        ASSERT_EQ(view->attached(nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
        ASSERT_EQ(FactoryTimer::live.size(), 1u);
        FactoryTimer* timer = FactoryTimer::live.front();
        // The factory timer is the engine's timer with period 50. The hand-over timer stays on the
        // run loop, and no fallback message is logged.
        EXPECT_EQ(timer->period, 50u);
        EXPECT_EQ(loop->timerCount(), 1u);  // only the hand-over timer is on the run loop
        EXPECT_FALSE(logged(machine, {"I:", "No host context to create timers attempting workaround"}));

        Standin standin = Standin::attach();
        const size_t before = callsOf(standin, ENGINE_EDITOR_TIMER_EVENT);
        // The test ticks the timer itself, doing the toolkit's job.
        timer->callback->onTimer(timer);
        EXPECT_EQ(callsOf(standin, ENGINE_EDITOR_TIMER_EVENT), before + 1);

        // The engine withdraws its timer as its editor closes: stopped and released.
        EXPECT_EQ(view->removed(), kResultOk);
        // removed() made the engine withdraw its timer; destroying it took it out of live.
        EXPECT_TRUE(FactoryTimer::live.empty());
        view->setFrame(nullptr);
        view.reset();
        controller->terminate();
        controller.reset();
        EXPECT_EQ(loop->timerCount() + loop->eventHandlerCount(), 0u);
        // Restoring the factory and unregistering the holder return the global state to how the
        // test found it.
        InjectCreateTimerFunction(previous);
        velkor::HolderRegistry::unregisterHolder(holder.get());
    });
}

TEST(EditorView, FallbackTimerMayStopAndReleaseItselfInsideItsTick) {
    const std::thread::id main = std::this_thread::get_id();
    IPtr<vst3host::RunLoop> loop = owned(new vst3host::RunLoop(main));
    // The loop holds plain pointers, so a timer that releases itself inside its tick must leave
    // the loop before it is freed.
    loop->setHoldsReferences(false);

    struct Callback : ITimerCallback {
        std::function<void(Steinberg::Timer*)> tick;
        void onTimer(Steinberg::Timer* timer) override { tick(timer); }
    };
    int ticksA = 0, ticksB = 0;
    auto* a = new velkor::LinuxPlatformTimer2;
    auto* b = new velkor::LinuxPlatformTimer2;
    Callback stopSelf, count;
    // Timer a stops and releases itself inside its first tick.
    stopSelf.tick = [&](Steinberg::Timer* timer) {
        ++ticksA;
        timer->stop();
        timer->release();
    };
    count.tick = [&](Steinberg::Timer*) { ++ticksB; };

    // start refuses a period of 0 and a null loop, returning false and registering nothing.
    EXPECT_FALSE(a->start(loop, &stopSelf, 0));
    EXPECT_FALSE(a->start(nullptr, &stopSelf, 10));
    ASSERT_TRUE(a->start(loop, &stopSelf, 10));
    ASSERT_TRUE(b->start(loop, &count, 10));
    EXPECT_EQ(loop->timerCount(), 2u);
    // One pass ticks both timers. Timer a leaves the loop during its own tick without costing b
    // its tick, so one timer remains.
    loop->fireTimers();
    EXPECT_EQ(ticksA, 1);
    EXPECT_EQ(ticksB, 1);
    EXPECT_EQ(loop->timerCount(), 1u);
    loop->fireTimers();
    EXPECT_EQ(ticksA, 1);
    EXPECT_EQ(ticksB, 2);

    // Stopped: no tick even when the loop calls it anyway.
    b->stop();
    EXPECT_FALSE(b->active());
    EXPECT_EQ(loop->timerCount(), 0u);
    // Calling onTimer directly after stop must not reach the callback.
    b->onTimer();
    EXPECT_EQ(ticksB, 2);
    // Released while running: it leaves the loop.
    ASSERT_TRUE(b->start(loop, &count, 10));
    // Releasing a running timer takes it off the loop without a stop call first.
    b->release();
    EXPECT_EQ(loop->timerCount(), 0u);
}

} // namespace
} // namespace vst3test
