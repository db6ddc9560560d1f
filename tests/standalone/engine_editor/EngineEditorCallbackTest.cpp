// The host callback without a GTK application: the editor's timers and
// descriptor watches on GLib's default context, requests from other threads
// handed to the main thread (from inside the engine's render without an
// allocation or a blocking lock; a full hand-over queue drops and the main
// thread logs the count), and a module that leaves nothing behind that could
// call into it.
#include "EngineEditorTestSupport.h"

#include "HostRequestQueue.h"
#include "RealtimeProbe.h"

#include <unistd.h>

#include <numeric>
#include <thread>
#include <tuple>

namespace editortest {
namespace {


int32_t callHost(SMPLModule& module, uint32_t id, int32_t a, int32_t b = 0) {
    return SMPLModule::hostCallback(id, nullptr, nullptr, a, b, 0, 0.0f, &module);
}

size_t timerEvents(const Standin& engine, int32_t engineId) {
    size_t n = 0;
    for (const SostraTraceEntry& e : engine.calls(ENGINE_EDITOR_TIMER_EVENT))
        if (e.index == engineId) ++n;
    return n;
}

// The descriptor events of fd the editor got.
size_t fdEvents(const Standin& engine, int fd, const void* editor) {
    size_t n = 0;
    for (const SostraTraceEntry& e : engine.calls(ENGINE_EDITOR_FD_EVENT))
        if (e.index == fd && e.handle == editor) ++n;
    return n;
}

// A loaded module with its editor shown (no application: no window) and the
// stand-in engine's trace emptied.
struct ShownEditor {
    explicit ShownEditor(Machine& machine) : session(machine), module(session.loadModule()) {
        module->showUI(nullptr);
        engine.reset();
    }
    Session session;
    std::unique_ptr<SMPLModule> module;
    Standin engine = Standin::attach();
};

// The editor is created and the module made the active listener before the
// window is asked for: without an application there is no window and the
// editor is not opened into nothing.
TEST(EngineEditorCallback, ShowWithoutApplicationOpensNothing) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto module = session.loadModule();
        Standin engine = Standin::attach();
        engine.reset();
        EXPECT_FALSE(module->showUI(nullptr));
        const std::vector<SostraTraceEntry> t = engine.trace();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].opcode, ENGINE_EDITOR_CREATE);
        EXPECT_EQ(std::string(t[0].text), kDataDir + "/Product.xml");
        EXPECT_EQ(t[0].ptrC, module->engineInstance());
        EXPECT_NE(module->editorHandle(), nullptr);
        EXPECT_EQ(t[1].opcode, ENGINE_EDITOR_GET_SIZE);
        EXPECT_EQ(t[1].handle, module->editorHandle());
        EXPECT_EQ(module->window(), nullptr);
        EXPECT_EQ(SMPLModule::activeTimerListener(), static_cast<TimerListener*>(module.get()));
        EXPECT_EQ(SMPLModule::activeFDListener(), static_cast<FDListener*>(module.get()));
        const std::vector<LogLine> lines = session.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogLine& l) { return l.level == "E:"; }));
    });
}

TEST(EngineEditorCallback, TimersRunUnderTheirEngineIdsAndEndOneByOne) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        ShownEditor shown(machine);
        auto& module = shown.module;
        Standin& engine = shown.engine;

        // Ids the callback ignores.
        for (uint32_t id : {HOST_ENGINE_MESSAGE, HOST_PARAMETERS_CHANGED, 0x7fffu})
            EXPECT_EQ(callHost(*module, id, 1, 2), 0);
        EXPECT_TRUE(SMPLModule::engineTimers().empty());

        // Two timers under the same engine id; a destroy ends the first only.
        EXPECT_EQ(callHost(*module, HOST_CREATE_TIMER, 7, 40), 0);
        EXPECT_EQ(callHost(*module, HOST_CREATE_TIMER, 7, 40), 0);
        EXPECT_EQ(callHost(*module, HOST_CREATE_TIMER, 9, 40), 0);
        std::map<int32_t, int32_t> timers = SMPLModule::engineTimers();
        ASSERT_EQ(timers.size(), 3u);
        const int32_t first7 = timers.begin()->first;
        EXPECT_EQ(timers.begin()->second, 7);
        EXPECT_TRUE(pumpUntil([&] { return timerEvents(engine, 7) >= 4 && timerEvents(engine, 9) >= 2; }));
        for (const SostraTraceEntry& e : engine.calls(ENGINE_EDITOR_TIMER_EVENT))
            EXPECT_EQ(e.handle, module->editorHandle());

        EXPECT_EQ(callHost(*module, HOST_DESTROY_TIMER, 8), 0);
        EXPECT_EQ(SMPLModule::engineTimers().size(), 3u);
        EXPECT_EQ(callHost(*module, HOST_DESTROY_TIMER, 7), 0);
        timers = SMPLModule::engineTimers();
        EXPECT_EQ(timers.size(), 2u);
        EXPECT_EQ(timers.count(first7), 0u);
        EXPECT_EQ(callHost(*module, HOST_DESTROY_TIMER, 7), 0);
        EXPECT_EQ(callHost(*module, HOST_DESTROY_TIMER, 9), 0);
        EXPECT_TRUE(SMPLModule::engineTimers().empty());
    });
}

// A timer and a watched descriptor reach the editor until the engine ends
// them; after that nothing more arrives.
TEST(EngineEditorCallback, TimersAndDescriptorsReachTheEditorUntilTheyEnd) {
    struct Source {
        const char* name;
        bool descriptor;  // watched descriptor, else a timer
        uint32_t start;
        uint32_t end;
        int32_t interval;
        size_t atLeast;   // events before the end
    };
    const Source sources[] = {
        {"timer", false, HOST_CREATE_TIMER, HOST_DESTROY_TIMER, 40, 2},
        {"descriptor", true, HOST_REGISTER_FD, HOST_UNREGISTER_FD, 0, 1},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        Machine machine;
        EXPECT_IN_CHILD([&] {
            ShownEditor shown(machine);
            const auto& module = shown.module;
            const Standin& engine = shown.engine;
            int fds[2];
            ASSERT_EQ(::pipe(fds), 0);
            const int32_t key = source.descriptor ? fds[0] : 7;
            auto events = [&] {
                return source.descriptor ? fdEvents(engine, key, module->editorHandle()) : timerEvents(engine, key);
            };
            EXPECT_EQ(callHost(*module, source.start, key, source.interval), 0);
            ASSERT_EQ(::write(fds[1], "x", 1), 1);
            EXPECT_TRUE(pumpUntil([&] { return events() >= source.atLeast; }));
            EXPECT_EQ(callHost(*module, source.end, key), 0);
            pump(60);
            const size_t after = events();
            pump(250);
            EXPECT_EQ(events(), after);
            ::close(fds[0]);
            ::close(fds[1]);
        });
    }
}

// Requests from another thread wait for the main thread; the callback
// answers at once.
TEST(EngineEditorCallback, OtherThreadsHandTheirRequestsToTheMainThread) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        ShownEditor shown(machine);
        auto& module = shown.module;
        Standin& engine = shown.engine;
        // The main thread runs the context, as GTK's main loop does.
        ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));

        auto fromThread = [&](uint32_t id, int32_t a, int32_t b) {
            int32_t result = -1;
            std::thread([&] { result = callHost(*module, id, a, b); }).join();
            return result;
        };
        EXPECT_EQ(fromThread(HOST_CREATE_TIMER, 7, 40), 0);
        EXPECT_TRUE(SMPLModule::engineTimers().empty());
        EXPECT_TRUE(pumpUntil([] { return SMPLModule::engineTimers().size() == 1; }));
        EXPECT_TRUE(pumpUntil([&] { return timerEvents(engine, 7) >= 2; }));

        EXPECT_EQ(fromThread(HOST_DESTROY_TIMER, 7, 0), 0);
        EXPECT_EQ(SMPLModule::engineTimers().size(), 1u);
        EXPECT_TRUE(pumpUntil([] { return SMPLModule::engineTimers().empty(); }));

        // No window yet: a resize from anywhere is dropped.
        EXPECT_EQ(fromThread(HOST_RESIZE_EDITOR, 800, 500), 0);
        pump(50);

        // A request still queued when its module goes finds nothing to call.
        const size_t timersBefore = timerSources();
        EXPECT_EQ(fromThread(HOST_CREATE_TIMER, 5, 40), 0);
        module.reset();
        pump(200);
        EXPECT_TRUE(SMPLModule::engineTimers().empty());
        EXPECT_EQ(timerSources(), timersBefore);
        g_main_context_release(g_main_context_default());
    });
}

// The engine asks for a timer and a descriptor watch from inside its render
// on a rendering thread: the callback there neither allocates nor waits, and
// the main loop serves both.
TEST(EngineEditorCallback, RequestsFromInsideTheRenderReachTheMainThreadWithoutAllocating) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto module = session.loadModule();
        module->showUI(nullptr);
        // Without an application showUI stops before registering the callback.
        ASSERT_TRUE(module->setHostCallback(&SMPLModule::hostCallback, module.get(), HOST_CALLBACK_FLAGS_STANDALONE));
        module->start();
        Standin engine = Standin::attach();
        engine.reset();
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);

        float left[512] = {};
        float right[512] = {};
        float* out[2] = {left, right};
        std::vector<MIDIEvent16> events;
        events.reserve(16);
        rtprobe::Counts totals;
        for (const auto& [id, a, b] : {std::tuple<uint32_t, int32_t, int32_t>{HOST_CREATE_TIMER, 7, 40},
                                       {HOST_REGISTER_FD, fds[0], 0}}) {
            ASSERT_EQ(engine.scheduleCallback(module->engineInstance(), id, nullptr, nullptr, a, b, 0, 0.0f), 0);
            std::thread([&] {
                RealtimeThreadScope realtime;
                rtprobe::arm();
                module->processEvents(&events, nullptr, out, 512, 0);
                const rtprobe::Counts counts = rtprobe::disarm();
                totals.allocations += counts.allocations;
                totals.blockingLocks += counts.blockingLocks;
            }).join();
            int32_t results[4] = {};
            EXPECT_EQ(engine.scheduledResults(module->engineInstance(), results, 4), 1) << "delivered from the render";
        }
        if (rtprobe::available()) {
            EXPECT_EQ(totals.allocations, 0u);
            EXPECT_EQ(totals.blockingLocks, 0u);
        }
        EXPECT_TRUE(SMPLModule::engineTimers().empty()) << "served by the main loop, not on the rendering thread";

        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        EXPECT_TRUE(pumpUntil([&] { return timerEvents(engine, 7) >= 2; }));
        EXPECT_TRUE(pumpUntil([&] { return fdEvents(engine, fds[0], module->editorHandle()) >= 1; }));
        EXPECT_EQ(callHost(*module, HOST_DESTROY_TIMER, 7), 0);
        EXPECT_EQ(callHost(*module, HOST_UNREGISTER_FD, fds[0]), 0);
        module.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    });
}

// More requests than the queue holds, with no main loop running meanwhile:
// the first ones are served in order, the rest dropped, and the main thread
// logs how many once.
TEST(EngineEditorCallback, AFullHandOverQueueDropsAndTheMainThreadLogsTheCount) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto module = session.loadModule();
        module->showUI(nullptr);
        constexpr int32_t kRequests = static_cast<int32_t>(HostRequestQueue::kCapacity) + 10;
        // Timers far longer than the test: they only fill the map.
        std::thread([&] {
            for (int32_t id = 1; id <= kRequests; ++id) callHost(*module, HOST_CREATE_TIMER, id, 1000000);
        }).join();
        EXPECT_TRUE(SMPLModule::engineTimers().empty());
        EXPECT_TRUE(pumpUntil([] { return SMPLModule::engineTimers().size() == HostRequestQueue::kCapacity; }));
        std::map<int32_t, int32_t> timers = SMPLModule::engineTimers();
        std::vector<int32_t> engineIds;
        for (const auto& [gtkId, engineId] : timers) engineIds.push_back(engineId);
        std::vector<int32_t> served(HostRequestQueue::kCapacity);
        std::iota(served.begin(), served.end(), 1);
        EXPECT_EQ(engineIds, served) << "the first requests, in the order they were made";
        const LogLine dropped{"W:", "SMPLModule: 10 engine requests dropped, the queue to the main thread was full"};
        auto warnings = [&] {
            std::vector<LogLine> found;
            for (const LogLine& l : session.lines())
                if (l.level == "W:") found.push_back(l);
            return found;
        };
        EXPECT_EQ(warnings(), std::vector<LogLine>{dropped});

        // Room again: nothing more is dropped or logged.
        for (int32_t id = 1; id <= kRequests; ++id) callHost(*module, HOST_DESTROY_TIMER, id);
        EXPECT_TRUE(SMPLModule::engineTimers().empty());
        std::thread([&] { callHost(*module, HOST_CREATE_TIMER, 3, 1000000); }).join();
        EXPECT_TRUE(pumpUntil([] { return SMPLModule::engineTimers().size() == 1; }));
        pump(50);
        EXPECT_EQ(warnings(), std::vector<LogLine>{dropped});
        module.reset();
    });
}

// Nothing started for a module outlives it: its engine timers, its watches,
// its listener roles.
TEST(EngineEditorCallback, DestroyedModuleLeavesNoTimerOrWatch) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        const size_t timersBefore = timerSources();
        const size_t watchesBefore = watchSources();
        auto module = session.loadModule();
        module->showUI(nullptr);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        EXPECT_EQ(callHost(*module, HOST_CREATE_TIMER, 7, 20), 0);
        EXPECT_EQ(callHost(*module, HOST_CREATE_TIMER, 8, 30), 0);
        EXPECT_EQ(callHost(*module, HOST_REGISTER_FD, fds[0]), 0);
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        Standin engine = Standin::attach();
        EXPECT_TRUE(pumpUntil([&] { return timerEvents(engine, 8) >= 1; }));
        EXPECT_GT(timerSources(), timersBefore);

        module.reset();
        EXPECT_TRUE(SMPLModule::engineTimers().empty());
        EXPECT_EQ(SMPLModule::activeTimerListener(), nullptr);
        EXPECT_EQ(SMPLModule::activeFDListener(), nullptr);
        EXPECT_EQ(timerSources(), timersBefore);
        EXPECT_EQ(watchSources(), watchesBefore);
        engine.reset();
        // Anything left would call into the freed module here.
        pump(200);
        EXPECT_TRUE(engine.calls(ENGINE_EDITOR_TIMER_EVENT).empty());
        EXPECT_TRUE(engine.calls(ENGINE_EDITOR_FD_EVENT).empty());
        ::close(fds[0]);
        ::close(fds[1]);
    });
}

} // namespace
} // namespace editortest
