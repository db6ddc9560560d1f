// The engine's callback: editor edits reach the host as complete gestures,
// parameter changes ask for a rescan or a restart, and the host functions
// reserved for its main thread are only ever called there.
#include "ClapTestSupport.h"
#include "RealtimeProbe.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace claptest {
namespace {


// Short names for the three CLAP event types that every expected event list below is built from.
constexpr uint16_t kBegin = CLAP_EVENT_PARAM_GESTURE_BEGIN;
constexpr uint16_t kValue = CLAP_EVENT_PARAM_VALUE;
constexpr uint16_t kEnd = CLAP_EVENT_PARAM_GESTURE_END;

// One engine callback as the tests fire it: the id, then the a, b and c integers and the float.
// When withDescriptor is set, the session's descriptor for parameter b is passed as the pointer
// argument.
struct Call {
    uint32_t id;
    int32_t a;
    int32_t b;
    int32_t c;
    float value;
    bool withDescriptor = false;
};

// edit puts the parameter in b and leaves a at 0. The cases below call an edit whose c is nonzero
// a bookkeeping edit: it produces no value event of its own.
Call edit(int32_t parameter, float value, int32_t c = 0) { return {HOST_PARAMETER_EDITED, 0, parameter, c, value}; }
Call begin(int32_t parameter) { return {HOST_BEGIN_EDIT, 0, parameter, 0, 0.0f}; }
Call end(int32_t parameter) { return {HOST_END_EDIT, 0, parameter, 0, 0.0f}; }

// Host calls other than the extension look-ups and thread checks.
std::vector<std::string> hostCalls(const TestHost& host) {
    std::vector<std::string> out;
    // rfind with position 0 is a starts-with test, so every thread-check call is filtered out. The
    // lists the tests compare then hold only the host functions the plug-in itself chose to call.
    for (const clap_test::HostCall& call : host.calls())
        if (call.name != "host.get_extension" && call.name.rfind("thread-check.", 0) != 0) out.push_back(call.str());
    return out;
}

TEST(ClapEngineCallbacks, EditsReachTheHostAsCompleteGestures) {
    struct Case {
        const char* name;
        std::vector<Call> calls;
        std::vector<ParamEvent> expected;
    };
    // Examples: an edit with a nonzero a produces nothing. A second begin closes the first gesture
    // before it opens its own. A repeated begin of the same parameter yields one gesture. A
    // bookkeeping edit closes an open gesture but adds no value. Indices outside the parameters,
    // such as 300, 70000 or -7, produce nothing at all.
    const std::vector<Case> cases = {
        {"an edit with a nonzero a", {{HOST_PARAMETER_EDITED, 1, 12, 0, 0.5f}}, {}},
        {"an edit with no gesture open", {edit(12, 0.5f)}, {{kBegin, 12, 0}, {kValue, 12, 0.5}, {kEnd, 12, 0}}},
        {"an edit of the open gesture, then its end",
         {begin(3), edit(3, 0.25f), end(3)},
         {{kBegin, 3, 0}, {kValue, 3, 0.25}, {kEnd, 3, 0}}},
        {"a second begin ends the first", {begin(3), begin(4), end(4)},
         {{kBegin, 3, 0}, {kEnd, 3, 0}, {kBegin, 4, 0}, {kEnd, 4, 0}}},
        {"the same begin twice", {begin(3), begin(3), end(3)}, {{kBegin, 3, 0}, {kEnd, 3, 0}}},
        {"an edit of another parameter ends the open gesture",
         {begin(3), edit(4, 0.75f)},
         {{kBegin, 3, 0}, {kEnd, 3, 0}, {kBegin, 4, 0}, {kValue, 4, 0.75}, {kEnd, 4, 0}}},
        // Four entries in one edit: the last keeps its parameter (not the count of entries).
        {"an edit of a parameter other than the fourth ends the open gesture",
         {begin(3), edit(6, 0.75f)},
         {{kBegin, 3, 0}, {kEnd, 3, 0}, {kBegin, 6, 0}, {kValue, 6, 0.75}, {kEnd, 6, 0}}},
        {"a bookkeeping edit of the open gesture ends it", {begin(3), edit(3, 0.5f, 1), end(3)},
         {{kBegin, 3, 0}, {kEnd, 3, 0}}},
        {"a bookkeeping edit of another parameter ends the open gesture", {begin(3), edit(4, 0.5f, 1), end(3)},
         {{kBegin, 3, 0}, {kEnd, 3, 0}}},
        {"a bookkeeping edit alone", {edit(4, 0.5f, 1)}, {}},
        {"an end without a begin", {end(3)}, {}},
        {"parameters changed end the open gesture", {begin(5), {HOST_PARAMETERS_CHANGED, 0, 0, 0, 0.0f}},
         {{kBegin, 5, 0}, {kEnd, 5, 0}}},
        {"a boolean travels as 0 or 1",
         {{HOST_PARAMETER_EDITED, 0, sostra::kMainVoiceSteal, 0, 0.3f, true}},
         {{kBegin, sostra::kMainVoiceSteal, 0}, {kValue, sostra::kMainVoiceSteal, 1.0}, {kEnd, sostra::kMainVoiceSteal, 0}}},
        {"indices beyond the parameters", {begin(300), edit(70000, 0.5f), begin(-7), end(300)}, {}},
    };
    inSession([&](Session& s) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.host->clearCalls();
            for (const Call& call : c.calls) {
                // Only the boolean case sets withDescriptor. Its 0.3 arrives in the flushed value
                // event as 1.0.
                const void* info = call.withDescriptor ? s.descriptor(call.b) : nullptr;
                EXPECT_EQ(s.fire(call.id, call.a, call.b, call.c, call.value, const_cast<void*>(info)), HOST_HANDLED);
            }
            // A flush is requested exactly when the case has events to deliver. A case that
            // produces nothing must not ask for one.
            EXPECT_EQ(s.host->countCalls("params.request_flush") > 0, !c.expected.empty());
            OutputEvents out;
            ASSERT_TRUE(s.host->flush(nullptr, &out));
            EXPECT_EQ(paramEvents(out), c.expected);
            // Every event is due at time 0, in the core event space, with no flags. Value events
            // also carry the parameter's descriptor as their cookie and -1 in note_id, port_index,
            // channel and key, which CLAP reads as matching any.
            for (size_t i = 0; i < out.size(); ++i) {
                const clap_event_header_t* h = out.at(i);
                EXPECT_EQ(h->time, 0u);
                EXPECT_EQ(h->space_id, CLAP_CORE_EVENT_SPACE_ID);
                EXPECT_EQ(h->flags, 0u);
                if (h->type == kValue) {
                    const auto& v = out.as<clap_event_param_value_t>(i);
                    EXPECT_EQ(h->size, sizeof(clap_event_param_value_t));
                    EXPECT_EQ(v.cookie, s.descriptor(static_cast<int>(v.param_id)));
                    EXPECT_EQ(v.note_id, -1);
                    EXPECT_EQ(v.port_index, -1);
                    EXPECT_EQ(v.channel, -1);
                    EXPECT_EQ(v.key, -1);
                } else {
                    EXPECT_EQ(h->size, sizeof(clap_event_param_gesture_t));
                }
            }
        }
    });
}

TEST(ClapEngineCallbacks, AnswersOnlyItsIds) {
    inSession([&](Session& s, const Machine& machine) {
        s.host->clearCalls();
        for (uint32_t id : {HOST_ENGINE_MESSAGE, HOST_NOTIFY_1001, HOST_NOTIFY_1002, HOST_NOTIFY_1003, 0x2000u, 0x2001u,
                            0x200au, 0x200bu, 0x2010u, 0x3000u}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(s.fire(id), HOST_NOT_HANDLED);
        }
        for (uint32_t id : {HOST_LATENCY_CHANGED, HOST_NOTIFY_2005}) EXPECT_EQ(s.fire(id), HOST_HANDLED);
        EXPECT_TRUE(hostCalls(*s.host).empty());
        // Called without its instance.
        ASSERT_NE(s.callback, nullptr);
        // The second argument is the instance. Without it, even a valid edit is refused, and it
        // leaves no VSE_HostOpcode message in the log.
        EXPECT_EQ(s.callback(HOST_PARAMETER_EDITED, nullptr, nullptr, 0, 12, 0, 0.5f, nullptr), HOST_NOT_HANDLED);
        EXPECT_EQ(countMessages(readLog(clapLogPath(machine)), "VSE_HostOpcode"), 0u);

        // On the main thread, resize and voice-count changes reach the host at once. The reported
        // voice count follows the callback's b (5), while the capacity stays 8.
        EXPECT_EQ(s.fire(HOST_RESIZE_EDITOR, 640, 480), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_VOICE_COUNT_CHANGED, 0, 5), HOST_HANDLED);
        EXPECT_EQ(hostCalls(*s.host), (std::vector<std::string>{"gui.request_resize(640, 480)", "voice-info.changed()"}));
        clap_voice_info_t voices{};
        ASSERT_TRUE(s.ext<clap_plugin_voice_info_t>(CLAP_EXT_VOICE_INFO)->get(s.plugin(), &voices));
        EXPECT_EQ(voices.voice_count, 5u);
        EXPECT_EQ(voices.voice_capacity, 8u);
    });
}

TEST(ClapEngineCallbacks, ParameterChangesAskForARescanOrARestart) {
    inSession([&](Session& s) {
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), HOST_HANDLED);
        // While the plug-in is inactive, a parameter change marks the state dirty and asks for a
        // rescan with flags 9.
        EXPECT_EQ(hostCalls(*s.host), (std::vector<std::string>{"state.mark_dirty()", "params.rescan(9)"}));

        ASSERT_TRUE(s.host->activate(48000, 1, 256));
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), HOST_HANDLED);
        // While it is active, the change asks for a restart instead, and the rescan waits for
        // deactivate. The later activate and deactivate pair checks that the rescan is asked for
        // only once.
        EXPECT_EQ(hostCalls(*s.host), (std::vector<std::string>{"state.mark_dirty()", "host.request_restart()"}));
        s.host->clearCalls();
        s.host->deactivate();
        EXPECT_EQ(hostCalls(*s.host), std::vector<std::string>{"params.rescan(9)"});
        s.host->clearCalls();
        ASSERT_TRUE(s.host->activate(48000, 1, 256));
        s.host->deactivate();
        EXPECT_TRUE(hostCalls(*s.host).empty()) << "the rescan is asked for once";
    });
    // A host without the params extension: the queue still works, nothing is asked for.
    inSession([&](Session& s) {
        // This session's host does not offer the params extension. Its events are therefore
        // collected through process after start, not through a flush.
        ASSERT_TRUE(s.start(48000, 256));
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_PARAMETER_EDITED, 0, 12, 0, 0.5f), HOST_HANDLED);
        // Without the extension only mark_dirty reaches the host, yet the edit still comes out of
        // the next process call as a whole gesture.
        EXPECT_EQ(hostCalls(*s.host), std::vector<std::string>{"state.mark_dirty()"});
        OutputEvents out;
        s.host->process(256, nullptr, &out);
        EXPECT_EQ(paramEvents(out), (std::vector<ParamEvent>{{kBegin, 12, 0}, {kValue, 12, 0.5}, {kEnd, 12, 0}}));
        s.host->deactivate();
        EXPECT_EQ(hostCalls(*s.host), std::vector<std::string>{"state.mark_dirty()"});
    }, {.host = [](TestHost& host) { host.offer(clap_test::HostExtension::Params, false); }});
}

TEST(ClapEngineCallbacks, TimersAndDescriptorsGoToTheHostsMainLoop) {
    inSession([&](Session& s) {
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(s.ext<clap_plugin_gui_t>(CLAP_EXT_GUI)->get_size(s.plugin(), &width, &height));  // the editor
        // Host timer ids are handed out from 40 on, so engine timer 77 becomes host timer 40 and
        // engine timer 78 becomes host timer 41.
        s.host->setNextTimerId(40);
        s.host->clearCalls();

        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 77, 30), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 78, 100), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_REGISTER_FD, 9), HOST_HANDLED);
        EXPECT_EQ(s.host->timers(), (std::map<clap_id, uint32_t>{{40, 30}, {41, 100}}));
        // Read and error only: a socket is nearly always writable.
        EXPECT_EQ(s.host->fds(), (std::map<int, clap_posix_fd_flags_t>{{9, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR}}));

        // The trace is reset first, so that it holds only what the fired timers and descriptor
        // deliver.
        s.engine.reset();
        // Firing host ids 41 then 40 reaches engine timers 78 then 77, in firing order. Host id 42
        // was never handed out and reaches nothing.
        s.host->fireTimer(41);
        s.host->fireTimer(40);
        s.host->fireTimer(42);  // not ours
        s.host->fireFd(9, CLAP_POSIX_FD_READ);
        const std::vector<SostraTraceEntry> t = s.engine.trace();
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[0].opcode, ENGINE_EDITOR_TIMER_EVENT);
        EXPECT_EQ(t[0].index, 78);
        EXPECT_EQ(t[1].opcode, ENGINE_EDITOR_TIMER_EVENT);
        EXPECT_EQ(t[1].index, 77);
        EXPECT_EQ(t[2].opcode, ENGINE_EDITOR_FD_EVENT);
        EXPECT_EQ(t[2].index, 9);

        // A second destroy of the same timer is still answered as handled.
        EXPECT_EQ(s.fire(HOST_DESTROY_TIMER, 77), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_DESTROY_TIMER, 77), HOST_HANDLED);  // already gone
        EXPECT_EQ(s.fire(HOST_UNREGISTER_FD, 9), HOST_HANDLED);
        EXPECT_EQ(s.host->timers(), (std::map<clap_id, uint32_t>{{41, 100}}));
        EXPECT_TRUE(s.host->fds().empty());

        // A registration the host refuses leaves nothing behind.
        s.host->setResult("timer-support.register_timer", false);
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 90, 25), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_DESTROY_TIMER, 90), HOST_HANDLED);
        EXPECT_EQ(hostCalls(*s.host), std::vector<std::string>{"timer-support.register_timer(25)"});
        s.engine.reset();
        for (clap_id id : {0u, CLAP_INVALID_ID}) s.host->fireTimer(id);
        EXPECT_TRUE(s.engine.trace().empty());
    });
    // Without the host's timer and descriptor support nothing is registered.
    inSession([&](Session& s) {
        // The host of this session offers neither timer nor descriptor support. The calls are
        // still answered, but none reaches the host.
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 77, 30), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_REGISTER_FD, 9), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_DESTROY_TIMER, 77), HOST_HANDLED);
        EXPECT_TRUE(hostCalls(*s.host).empty());
    }, {.host = [](TestHost& host) {
        host.offer(clap_test::HostExtension::TimerSupport, false);
        host.offer(clap_test::HostExtension::PosixFdSupport, false);
    }});
}

// From another thread the main-thread host functions wait for on_main_thread.
TEST(ClapEngineCallbacks, MainThreadHostCallsFromOtherThreadsAreDeferred) {
    // The test runs twice: once with the host's thread-check extension, and once without it, a run
    // the trace labels as the init thread.
    for (bool threadCheck : {true, false}) {
        SCOPED_TRACE(threadCheck ? "host thread check" : "init thread");
        inSession([&](Session& s) {
            s.host->setNextTimerId(50);
            s.host->clearCalls();
            // From this thread, only request_callback, request_flush and request_resize may reach
            // the host directly. Everything else must wait for the main-thread callback.
            std::thread other([&] {
                EXPECT_EQ(s.fire(HOST_VOICE_COUNT_CHANGED, 0, 3), HOST_HANDLED);
                EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), HOST_HANDLED);
                EXPECT_EQ(s.fire(HOST_REGISTER_FD, 11), HOST_HANDLED);
                EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 5, 20), HOST_HANDLED);
                EXPECT_EQ(s.fire(HOST_PARAMETER_EDITED, 0, 12, 0, 0.5f), HOST_HANDLED);
                EXPECT_EQ(s.fire(HOST_RESIZE_EDITOR, 300, 200), HOST_HANDLED);
            });
            other.join();
            for (const std::string& call : hostCalls(*s.host)) {
                SCOPED_TRACE(call);
                EXPECT_TRUE(call == "host.request_callback()" || call == "params.request_flush()" ||
                            call == "gui.request_resize(300, 200)");
            }
            // The voice count of 3 is readable at once, even though the changed() notification is
            // still waiting.
            EXPECT_TRUE(s.host->callbackRequested());
            clap_voice_info_t voices{};
            s.ext<clap_plugin_voice_info_t>(CLAP_EXT_VOICE_INFO)->get(s.plugin(), &voices);
            EXPECT_EQ(voices.voice_count, 3u);

            s.host->clearCalls();
            // The deferred calls run here, and each must run on this, the main, thread. They are
            // sorted because their order is not fixed.
            ASSERT_TRUE(s.host->runMainThreadCallback());
            std::vector<std::string> done;
            for (const clap_test::HostCall& call : s.host->calls()) {
                if (call.name == "host.get_extension" || call.name.rfind("thread-check.", 0) == 0) continue;
                EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.str();
                done.push_back(call.str());
            }
            std::sort(done.begin(), done.end());
            // The descriptor flags 5 are CLAP's read and error bits, and the timer has a period of
            // 20 under host id 50. The rescan appears because the session is inactive.
            EXPECT_EQ(done, (std::vector<std::string>{"params.rescan(9)", "posix-fd-support.register_fd(11, 5)",
                                                      "state.mark_dirty()", "timer-support.register_timer(20, 50)",
                                                      "voice-info.changed()"}));
            s.host->clearCalls();
            // A second main-thread pass finds nothing left, so each deferred call is made only
            // once.
            s.host->callOnMainThread();
            EXPECT_TRUE(hostCalls(*s.host).empty()) << "each deferred call is made once";
        }, {.host = [&](TestHost& host) { host.offer(clap_test::HostExtension::ThreadCheck, threadCheck); }});
    }
}

// A host that flushes at once, on the thread that asked for it.
struct FlushAtOnce {
    // These members are static because the replaced host functions are plain C function pointers
    // and carry no state of their own.
    static inline const void* (*originalGetExtension)(const clap_host_t*, const char*) = nullptr;
    static inline const clap_host_params_t* original = nullptr;
    static inline clap_host_params_t table{};
    static inline const clap_plugin_t* plugin = nullptr;
    static inline OutputEvents* out = nullptr;

    // install swaps the host's get_extension. It must run before open so that the plug-in's own
    // look-up of the params extension gets the wrapped table.
    static void install(const clap_host_t* host) {
        auto* h = const_cast<clap_host_t*>(host);
        originalGetExtension = h->get_extension;
        h->get_extension = &FlushAtOnce::getExtension;
    }
    static const void* getExtension(const clap_host_t* host, const char* id) {
        const void* ext = originalGetExtension(host, id);
        // Every other extension is passed through unchanged. Only CLAP_EXT_PARAMS gets a copy
        // whose request_flush also flushes.
        if (!ext || !id || std::strcmp(id, CLAP_EXT_PARAMS) != 0) return ext;
        original = static_cast<const clap_host_params_t*>(ext);
        table = *original;
        table.request_flush = &FlushAtOnce::requestFlush;
        return &table;
    }
    // The original request is recorded first. Then the plug-in is flushed inside the same request,
    // and therefore inside the engine callback that caused it.
    static void requestFlush(const clap_host_t* host) {
        original->request_flush(host);
        // plugin stays null until after open, so any request made while the plug-in opens only
        // reaches the original function.
        if (!plugin) return;
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        params->flush(plugin, nullptr, out->list());
    }
};

TEST(ClapEngineCallbacks, AHostMayFlushAsSoonAsItIsAsked) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        // The test body runs in a child process. If a lock were held across the flush request, the
        // flush would deadlock, and the alarm would end the child instead of hanging the run.
        alarm(30);  // a lock held across the request would hang here
        prepare(machine);
        Session s;
        FlushAtOnce::install(s.host->clapHost());
        ASSERT_TRUE(s.open());
        OutputEvents out;
        FlushAtOnce::plugin = s.plugin();
        FlushAtOnce::out = &out;
        EXPECT_EQ(s.fire(HOST_PARAMETER_EDITED, 0, 12, 0, 0.5f), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_BEGIN_EDIT, 0, 4), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_END_EDIT, 0, 4), HOST_HANDLED);
        EXPECT_EQ(paramEvents(out), (std::vector<ParamEvent>{{kBegin, 12, 0},
                                                             {kValue, 12, 0.5},
                                                             {kEnd, 12, 0},
                                                             {kBegin, 4, 0},
                                                             {kEnd, 4, 0}}));
        // plugin is cleared so that no later request flushes into out, which ends with this scope.
        FlushAtOnce::plugin = nullptr;
    });
}

// The engine may call back from inside a render, on the audio thread: edits
// go out with that same block, the rest waits for the main thread.
TEST(ClapEngineCallbacks, CallbacksDuringARenderReachTheSameBlockOrTheMainThread) {
    inStartedSession([&](Session& s) {
        // Each block is rendered on a thread of its own, standing in for a host's audio thread.
        auto audio = [&](auto&& fn) {
            std::thread t(fn);
            t.join();
        };
        struct Scheduled {
            uint32_t id;
            int32_t b;
            float value;
        };
        for (const Scheduled& call : {Scheduled{HOST_PARAMETER_EDITED, 12, 0.5f}, Scheduled{HOST_VOICE_COUNT_CHANGED, 6, 6.0f}}) {
            SCOPED_TRACE(call.id);
            s.host->clearCalls();
            // scheduleCallback makes the engine call back with this id from inside its next
            // render.
            ASSERT_EQ(s.engine.scheduleCallback(s.instance, call.id, nullptr, nullptr, 0, call.b, 0, call.value), 0);
            OutputEvents first, second;
            audio([&] { s.host->process(256, nullptr, &first); });
            // The count of 1 shows that the scheduled callback was delivered inside the first
            // block. The second block then has nothing left to emit.
            EXPECT_EQ(s.engine.scheduledResults(s.instance, nullptr, 0), 1);
            audio([&] { s.host->process(256, nullptr, &second); });
            EXPECT_EQ(second.size(), 0u);
            // The check compares the bare call name, so it has no parentheses. On the audio thread
            // only request_callback and thread checks may occur.
            for (const clap_test::HostCall& c : s.host->calls()) {
                if (!c.onAudioThread) continue;
                EXPECT_TRUE(c.name == "host.request_callback" || c.name.rfind("thread-check.", 0) == 0) << c.str();
            }
            if (call.id == HOST_PARAMETER_EDITED) {
                EXPECT_EQ(paramEvents(first), (std::vector<ParamEvent>{{kBegin, 12, 0}, {kValue, 12, 0.5}, {kEnd, 12, 0}}));
            } else {
                // A voice-count change emits no event in the block. It reaches the host only when
                // the main-thread callback runs.
                EXPECT_EQ(first.size(), 0u);
                EXPECT_TRUE(s.host->runMainThreadCallback());
                EXPECT_EQ(s.host->countCalls("voice-info.changed"), 1u);
            }
        }
    });
}

// Edits from two threads at once: the gesture bookkeeping never waits, yet
// every edit still reaches the host whole and in order.
TEST(ClapEngineCallbacks, EditsFromTwoThreadsAtOnceStayWholeGestures) {
    inSession([&](Session& s) {
        // Each edit takes three entries, so 2 × 150 × 3 = 900 entries fit the queue of 1024
        // entries and no edit is dropped.
        constexpr int kEdits = 150;  // both threads' gestures fit the queue
        // Both threads spin on go, so their edits overlap instead of running one after the other.
        std::atomic<bool> go{false};
        auto edits = [&](int32_t parameter) {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kEdits; ++i) s.fire(HOST_PARAMETER_EDITED, 0, parameter, 0, static_cast<float>(i));
        };
        std::thread first(edits, 3);
        std::thread second(edits, 4);
        go.store(true);
        first.join();
        second.join();

        OutputEvents out;
        ASSERT_TRUE(s.host->flush(nullptr, &out));
        const std::vector<ParamEvent> events = paramEvents(out);
        ASSERT_EQ(events.size(), 2u * kEdits * 3u);
        std::map<clap_id, int> next;
        // Events are checked in triples. Each triple is one parameter's begin, value and end, and
        // next counts that parameter's values, so each thread's edits must appear in its own
        // order.
        for (size_t i = 0; i + 2 < events.size(); i += 3) {
            SCOPED_TRACE(i);
            const clap_id p = events[i].param;
            EXPECT_EQ(events[i], (ParamEvent{kBegin, p, 0}));
            EXPECT_EQ(events[i + 1], (ParamEvent{kValue, p, static_cast<double>(next[p]++)}));
            EXPECT_EQ(events[i + 2], (ParamEvent{kEnd, p, 0}));
        }
        EXPECT_EQ(next, (std::map<clap_id, int>{{3, kEdits}, {4, kEdits}}));
    });
}

// Edits the host does not take fill the queue: what does not fit is dropped
// whole (the host never sees half a gesture), counted, and logged by the next
// main-thread tick.
TEST(ClapEngineCallbacks, AFullQueueDropsWholeGesturesAndTellsTheLog) {
    inSession([&](Session& s, const Machine& machine) {
        s.host->clearCalls();
        // 1024 entries hold 341 gestures of three and one begin; a begin
        // that has to end the open gesture first needs two.
        for (int i = 0; i < 400; ++i) s.fire(HOST_PARAMETER_EDITED, 0, 12, 0, static_cast<float>(i));
        EXPECT_EQ(s.fire(HOST_BEGIN_EDIT, 0, 5), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_BEGIN_EDIT, 0, 6), HOST_HANDLED);
        // However many entries are dropped, only one main-thread callback is requested, and the
        // log stays empty until it runs.
        EXPECT_EQ(s.host->countCalls("host.request_callback"), 1u);
        EXPECT_EQ(countMessages(readLog(clapLogPath(machine)), "CLAP: queue full"), 0u);
        ASSERT_TRUE(s.host->runMainThreadCallback());
        EXPECT_TRUE(hasLine(readLog(clapLogPath(machine)), {"W:", "CLAP: queue full, 179 engine callback entries dropped"}));

        OutputEvents out;
        ASSERT_TRUE(s.host->flush(nullptr, &out));
        const std::vector<ParamEvent> events = paramEvents(out);
        // 341 × 3 + 1 = 1024 events: the whole gestures followed by begin 5.
        ASSERT_EQ(events.size(), 341u * 3u + 1u);
        for (size_t i = 0; i + 3 <= events.size(); i += 3) {
            const double v = static_cast<double>(i / 3);
            ASSERT_EQ((std::vector<ParamEvent>(events.begin() + i, events.begin() + i + 3)),
                      (std::vector<ParamEvent>{{kBegin, 12, 0}, {kValue, 12, v}, {kEnd, 12, 0}}));
        }
        EXPECT_EQ(events.back(), (ParamEvent{kBegin, 5, 0}));
        // The dropped begin left the earlier gesture open; with room again all goes through.
        out.clear();
        // The end of 6 produces nothing, because gesture 5 is still the open one. The end of 5
        // then closes it, and the new edit passes whole.
        EXPECT_EQ(s.fire(HOST_END_EDIT, 0, 6), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_END_EDIT, 0, 5), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_PARAMETER_EDITED, 0, 13, 0, 0.5f), HOST_HANDLED);
        ASSERT_TRUE(s.host->flush(nullptr, &out));
        EXPECT_EQ(paramEvents(out),
                  (std::vector<ParamEvent>{{kEnd, 5, 0}, {kBegin, 13, 0}, {kValue, 13, 0.5}, {kEnd, 13, 0}}));
        s.host->clearCalls();
        // No entry was dropped since the warning, so another main-thread pass logs no second one.
        s.host->callOnMainThread();
        EXPECT_EQ(countMessages(readLog(clapLogPath(machine)), "CLAP: queue full"), 1u);
    });
}

// Every callback the engine may make from inside a render, on the audio
// thread: the plug-in's part allocates nothing, waits for no lock and uses
// only the host's thread-safe functions; parameter events go out with the
// same block and the rest follows on the main thread.
TEST(ClapEngineCallbacks, CallbacksFromInsideARenderNeitherAllocateNorWait) {
    struct Case {
        const char* name;
        uint32_t id;
        int32_t a, b, c;
        float value;
        // Each case names the host calls it expects inside the render, those on the following
        // main-thread pass, and the parameter events of the block that rendered.
        std::vector<std::string> audioThread;  // host calls inside the render, thread checks aside
        std::vector<std::string> mainThread;   // host calls of the next main-thread tick
        std::vector<ParamEvent> sameBlock;     // parameter events of the block that rendered
    };
    const std::string tick = "host.request_callback()";
    // The cases run in order. The destroy-timer case unregisters host id 40, which the
    // create-timer case before it was given, and the descriptor cases likewise register before
    // they unregister.
    const std::vector<Case> cases = {
        {"parameters changed", HOST_PARAMETERS_CHANGED, 0, 0, 0, 0.0f, {tick, "host.request_restart()"},
         {"state.mark_dirty()"}, {}},
        {"an edit", HOST_PARAMETER_EDITED, 0, 12, 0, 0.5f, {}, {}, {{kBegin, 12, 0}, {kValue, 12, 0.5}, {kEnd, 12, 0}}},
        {"a bookkeeping edit", HOST_PARAMETER_EDITED, 0, 12, 1, 0.25f, {}, {}, {}},
        {"a begin", HOST_BEGIN_EDIT, 0, 7, 0, 0.0f, {}, {}, {{kBegin, 7, 0}}},
        {"an end", HOST_END_EDIT, 0, 7, 0, 0.0f, {}, {}, {{kEnd, 7, 0}}},
        {"latency changed", HOST_LATENCY_CHANGED, 0, 0, 0, 0.0f, {}, {}, {}},
        {"resize", HOST_RESIZE_EDITOR, 640, 480, 0, 0.0f, {"gui.request_resize(640, 480)"}, {}, {}},
        {"voice count", HOST_VOICE_COUNT_CHANGED, 0, 6, 0, 6.0f, {tick}, {"voice-info.changed()"}, {}},
        {"register descriptor", HOST_REGISTER_FD, 9, 0, 0, 0.0f, {tick}, {"posix-fd-support.register_fd(9, 5)"}, {}},
        {"unregister descriptor", HOST_UNREGISTER_FD, 9, 0, 0, 0.0f, {tick}, {"posix-fd-support.unregister_fd(9)"}, {}},
        {"create timer", HOST_CREATE_TIMER, 77, 30, 0, 0.0f, {tick}, {"timer-support.register_timer(30, 40)"}, {}},
        {"destroy timer", HOST_DESTROY_TIMER, 77, 0, 0, 0.0f, {tick}, {"timer-support.unregister_timer(40)"}, {}},
    };
    // The probe is armed and disarmed only when it is available. Without it, the allocation and
    // lock checks see Counts as constructed.
    const bool probe = rtprobe::available();
    inStartedSession([&](Session& s) {
        s.host->setNextTimerId(40);
        // Each block on a thread of its own, as a host's audio thread.
        auto block = [&](OutputEvents* out) {
            rtprobe::Counts counts;
            std::thread audio([&] {
                if (probe) rtprobe::arm();
                s.host->process(256, nullptr, out);
                if (probe) counts = rtprobe::disarm();
            });
            audio.join();
            return counts;
        };
        auto callsOn = [&](bool audioThread) {
            std::vector<std::string> calls;
            for (const clap_test::HostCall& call : s.host->calls())
                if (call.onAudioThread == audioThread && call.name != "host.get_extension" &&
                    call.name.rfind("thread-check.", 0) != 0)
                    calls.push_back(call.str());
            return calls;
        };
        // A first render runs before the cases, so that whatever the engine does in its first
        // render falls outside every case's counts.
        block(nullptr);  // the engine's first render

        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.host->clearCalls();
            // scheduleCallback makes the engine call back with this case's id and arguments from
            // inside the next render.
            ASSERT_EQ(s.engine.scheduleCallback(s.instance, c.id, nullptr, nullptr, c.a, c.b, c.c, c.value), 0);
            OutputEvents first;
            const rtprobe::Counts counts = block(&first);
            EXPECT_EQ(s.engine.scheduledResults(s.instance, nullptr, 0), 1) << "delivered inside the render";
            EXPECT_EQ(counts.allocations, 0u);
            EXPECT_EQ(counts.blockingLocks, 0u);
            EXPECT_EQ(paramEvents(first), c.sameBlock);
            EXPECT_EQ(callsOn(true), c.audioThread);

            s.host->clearCalls();
            // The loop drains every pending main-thread callback before the main-thread calls are
            // compared.
            while (s.host->runMainThreadCallback()) {
            }
            EXPECT_EQ(callsOn(false), c.mainThread);
            OutputEvents next;
            // The following block must carry no leftover parameter events from the callback.
            block(&next);
            EXPECT_TRUE(paramEvents(next).empty());
        }
    });
}

} // namespace
} // namespace claptest
