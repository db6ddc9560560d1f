// The engine's callback: editor edits reach the host as complete gestures,
// parameter changes ask for a rescan or a restart, and the host functions
// reserved for its main thread are only ever called there.
#include "ClapTestSupport.h"

#include <unistd.h>

#include <cstring>
#include <thread>

namespace claptest {
namespace {

using testsupport::runChecked;

constexpr uint16_t kBegin = CLAP_EVENT_PARAM_GESTURE_BEGIN;
constexpr uint16_t kValue = CLAP_EVENT_PARAM_VALUE;
constexpr uint16_t kEnd = CLAP_EVENT_PARAM_GESTURE_END;

struct Call {
    uint32_t id;
    int32_t a;
    int32_t b;
    int32_t c;
    float value;
    bool withDescriptor = false;
};

Call edit(int32_t parameter, float value, int32_t c = 0) { return {HOST_PARAMETER_EDITED, 0, parameter, c, value}; }
Call begin(int32_t parameter) { return {HOST_BEGIN_EDIT, 0, parameter, 0, 0.0f}; }
Call end(int32_t parameter) { return {HOST_END_EDIT, 0, parameter, 0, 0.0f}; }

// Host calls other than the extension look-ups and thread checks.
std::vector<std::string> hostCalls(const TestHost& host) {
    std::vector<std::string> out;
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
    Machine machine;
    EXPECT_EQ(0, runChecked([&] {
        prepare(machine);
        Session s;
        ASSERT_TRUE(s.open());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.host->clearCalls();
            for (const Call& call : c.calls) {
                const void* info = call.withDescriptor ? s.descriptor(call.b) : nullptr;
                EXPECT_EQ(s.fire(call.id, call.a, call.b, call.c, call.value, const_cast<void*>(info)), HOST_HANDLED);
            }
            EXPECT_EQ(s.host->countCalls("params.request_flush") > 0, !c.expected.empty());
            OutputEvents out;
            ASSERT_TRUE(s.host->flush(nullptr, &out));
            EXPECT_EQ(paramEvents(out), c.expected);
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
    }));
}

TEST(ClapEngineCallbacks, AnswersOnlyItsIds) {
    Machine machine;
    EXPECT_EQ(0, runChecked([&] {
        prepare(machine);
        Session s;
        ASSERT_TRUE(s.open());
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
        EXPECT_EQ(s.callback(HOST_PARAMETER_EDITED, nullptr, nullptr, 0, 12, 0, 0.5f, nullptr), HOST_NOT_HANDLED);
        EXPECT_EQ(countMessages(readLog(clapLogPath(machine)), "VSE_HostOpcode"), 0u);

        EXPECT_EQ(s.fire(HOST_RESIZE_EDITOR, 640, 480), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_VOICE_COUNT_CHANGED, 0, 5), HOST_HANDLED);
        EXPECT_EQ(hostCalls(*s.host), (std::vector<std::string>{"gui.request_resize(640, 480)", "voice-info.changed()"}));
        clap_voice_info_t voices{};
        ASSERT_TRUE(s.ext<clap_plugin_voice_info_t>(CLAP_EXT_VOICE_INFO)->get(s.plugin(), &voices));
        EXPECT_EQ(voices.voice_count, 5u);
        EXPECT_EQ(voices.voice_capacity, 8u);
    }));
}

TEST(ClapEngineCallbacks, ParameterChangesAskForARescanOrARestart) {
    Machine machine;
    EXPECT_EQ(0, runChecked([&] {
        prepare(machine);
        Session s;
        ASSERT_TRUE(s.open());
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), HOST_HANDLED);
        EXPECT_EQ(hostCalls(*s.host), (std::vector<std::string>{"state.mark_dirty()", "params.rescan(9)"}));

        ASSERT_TRUE(s.host->activate(48000, 1, 256));
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), HOST_HANDLED);
        EXPECT_EQ(hostCalls(*s.host), (std::vector<std::string>{"state.mark_dirty()", "host.request_restart()"}));
        s.host->clearCalls();
        s.host->deactivate();
        EXPECT_EQ(hostCalls(*s.host), std::vector<std::string>{"params.rescan(9)"});
        s.host->clearCalls();
        ASSERT_TRUE(s.host->activate(48000, 1, 256));
        s.host->deactivate();
        EXPECT_TRUE(hostCalls(*s.host).empty()) << "the rescan is asked for once";
    }));
    // A host without the params extension: the queue still works, nothing is asked for.
    EXPECT_EQ(0, runChecked([&] {
        prepare(machine);
        Session s;
        s.host->offer(clap_test::HostExtension::Params, false);
        ASSERT_TRUE(s.open());
        ASSERT_TRUE(s.start(48000, 256));
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_PARAMETER_EDITED, 0, 12, 0, 0.5f), HOST_HANDLED);
        EXPECT_EQ(hostCalls(*s.host), std::vector<std::string>{"state.mark_dirty()"});
        OutputEvents out;
        s.host->process(256, nullptr, &out);
        EXPECT_EQ(paramEvents(out), (std::vector<ParamEvent>{{kBegin, 12, 0}, {kValue, 12, 0.5}, {kEnd, 12, 0}}));
        s.host->deactivate();
        EXPECT_EQ(hostCalls(*s.host), std::vector<std::string>{"state.mark_dirty()"});
    }));
}

TEST(ClapEngineCallbacks, TimersAndDescriptorsGoToTheHostsMainLoop) {
    Machine machine;
    EXPECT_EQ(0, runChecked([&] {
        prepare(machine);
        Session s;
        ASSERT_TRUE(s.open());
        uint32_t width = 0, height = 0;
        ASSERT_TRUE(s.ext<clap_plugin_gui_t>(CLAP_EXT_GUI)->get_size(s.plugin(), &width, &height));  // the editor
        s.host->setNextTimerId(40);
        s.host->clearCalls();

        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 77, 30), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 78, 100), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_REGISTER_FD, 9), HOST_HANDLED);
        EXPECT_EQ(s.host->timers(), (std::map<clap_id, uint32_t>{{40, 30}, {41, 100}}));
        EXPECT_EQ(s.host->fds(), (std::map<int, clap_posix_fd_flags_t>{{9, 7}}));

        s.engine.reset();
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
    }));
    // Without the host's timer and descriptor support nothing is registered.
    EXPECT_EQ(0, runChecked([&] {
        prepare(machine);
        Session s;
        s.host->offer(clap_test::HostExtension::TimerSupport, false);
        s.host->offer(clap_test::HostExtension::PosixFdSupport, false);
        ASSERT_TRUE(s.open());
        s.host->clearCalls();
        EXPECT_EQ(s.fire(HOST_CREATE_TIMER, 77, 30), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_REGISTER_FD, 9), HOST_HANDLED);
        EXPECT_EQ(s.fire(HOST_DESTROY_TIMER, 77), HOST_HANDLED);
        EXPECT_TRUE(hostCalls(*s.host).empty());
    }));
}

// From another thread the main-thread host functions wait for on_main_thread.
TEST(ClapEngineCallbacks, MainThreadHostCallsFromOtherThreadsAreDeferred) {
    for (bool threadCheck : {true, false}) {
        SCOPED_TRACE(threadCheck ? "host thread check" : "init thread");
        Machine machine;
        EXPECT_EQ(0, runChecked([&] {
            prepare(machine);
            Session s;
            s.host->offer(clap_test::HostExtension::ThreadCheck, threadCheck);
            ASSERT_TRUE(s.open());
            s.host->setNextTimerId(50);
            s.host->clearCalls();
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
            EXPECT_TRUE(s.host->callbackRequested());
            clap_voice_info_t voices{};
            s.ext<clap_plugin_voice_info_t>(CLAP_EXT_VOICE_INFO)->get(s.plugin(), &voices);
            EXPECT_EQ(voices.voice_count, 3u);

            s.host->clearCalls();
            ASSERT_TRUE(s.host->runMainThreadCallback());
            std::vector<std::string> done;
            for (const clap_test::HostCall& call : s.host->calls()) {
                if (call.name == "host.get_extension" || call.name.rfind("thread-check.", 0) == 0) continue;
                EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.str();
                done.push_back(call.str());
            }
            std::sort(done.begin(), done.end());
            EXPECT_EQ(done, (std::vector<std::string>{"params.rescan(9)", "posix-fd-support.register_fd(11, 7)",
                                                      "state.mark_dirty()", "timer-support.register_timer(20, 50)",
                                                      "voice-info.changed()"}));
            s.host->clearCalls();
            s.host->callOnMainThread();
            EXPECT_TRUE(hostCalls(*s.host).empty()) << "each deferred call is made once";
        }));
    }
}

// A host that flushes at once, on the thread that asked for it.
struct FlushAtOnce {
    static inline const void* (*originalGetExtension)(const clap_host_t*, const char*) = nullptr;
    static inline const clap_host_params_t* original = nullptr;
    static inline clap_host_params_t table{};
    static inline const clap_plugin_t* plugin = nullptr;
    static inline OutputEvents* out = nullptr;

    static void install(const clap_host_t* host) {
        auto* h = const_cast<clap_host_t*>(host);
        originalGetExtension = h->get_extension;
        h->get_extension = &FlushAtOnce::getExtension;
    }
    static const void* getExtension(const clap_host_t* host, const char* id) {
        const void* ext = originalGetExtension(host, id);
        if (!ext || !id || std::strcmp(id, CLAP_EXT_PARAMS) != 0) return ext;
        original = static_cast<const clap_host_params_t*>(ext);
        table = *original;
        table.request_flush = &FlushAtOnce::requestFlush;
        return &table;
    }
    static void requestFlush(const clap_host_t* host) {
        original->request_flush(host);
        if (!plugin) return;
        const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
        params->flush(plugin, nullptr, out->list());
    }
};

TEST(ClapEngineCallbacks, AHostMayFlushAsSoonAsItIsAsked) {
    Machine machine;
    EXPECT_EQ(0, runChecked([&] {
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
        FlushAtOnce::plugin = nullptr;
    }));
}

// The engine may call back from inside a render, on the audio thread.
TEST(ClapEngineCallbacks, CallbacksDuringARenderWaitForTheNextBlockAndTheMainThread) {
    Machine machine;
    EXPECT_EQ(0, runChecked([&] {
        prepare(machine);
        Session s;
        ASSERT_TRUE(s.open());
        ASSERT_TRUE(s.start(48000, 256));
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
            ASSERT_EQ(s.engine.scheduleCallback(s.instance, call.id, nullptr, nullptr, 0, call.b, 0, call.value), 0);
            OutputEvents first, second;
            audio([&] { s.host->process(256, nullptr, &first); });
            EXPECT_EQ(s.engine.scheduledResults(s.instance, nullptr, 0), 1);
            EXPECT_EQ(first.size(), 0u);
            audio([&] { s.host->process(256, nullptr, &second); });
            for (const clap_test::HostCall& c : s.host->calls()) {
                if (!c.onAudioThread) continue;
                EXPECT_TRUE(c.name == "host.request_callback" || c.name.rfind("thread-check.", 0) == 0) << c.str();
            }
            if (call.id == HOST_PARAMETER_EDITED) {
                EXPECT_EQ(paramEvents(second), (std::vector<ParamEvent>{{kBegin, 12, 0}, {kValue, 12, 0.5}, {kEnd, 12, 0}}));
            } else {
                EXPECT_TRUE(s.host->runMainThreadCallback());
                EXPECT_EQ(s.host->countCalls("voice-info.changed"), 1u);
            }
        }
    }));
}

} // namespace
} // namespace claptest
