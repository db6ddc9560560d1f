// The test host against a fixture module of its own.
#include "ClapTestHost.h"
#include "FixtureControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace clap_test;

namespace {

std::unique_ptr<ClapModule> loadFixture() {
    std::string error;
    auto module = ClapModule::load(FIXTURE_CLAP_PATH, &error);
    EXPECT_TRUE(module) << error;
    return module;
}

const fixture_control_t* control(TestHost& host) {
    return host.extension<fixture_control_t>(FIXTURE_EXT_CONTROL);
}

fixture_observations_t observe(TestHost& host) {
    fixture_observations_t seen{};
    control(host)->observe(host.plugin(), &seen);
    return seen;
}

// A host with the fixture created and initialised.
struct Fixture {
    std::unique_ptr<ClapModule> module = loadFixture();
    TestHost host;
    bool start() {
        return module && host.createPlugin(*module, FIXTURE_PLUGIN_ID) && host.init();
    }
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

TEST(ClapModuleLoad, LoadsTheFixtureAndRefusesBrokenModules) {
    auto module = loadFixture();
    ASSERT_TRUE(module);
    EXPECT_EQ(module->pluginCount(), 1u);
    ASSERT_NE(module->descriptor(0), nullptr);
    EXPECT_STREQ(module->descriptor(0)->id, FIXTURE_PLUGIN_ID);
    EXPECT_EQ(module->getFactory("clap.other-factory"), nullptr);

    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"/nonexistent/module.clap", "cannot open module"},
        {FIXTURE_NO_ENTRY_PATH, "no clap_entry symbol"},
        {FIXTURE_V0_CLAP_PATH, "incompatible CLAP version 0.1.8"},
        {FIXTURE_INIT_FAILS_CLAP_PATH, "entry init failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_EQ(ClapModule::load(c.path, &error), nullptr);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(ClapTestHost, CreatePluginPassesTheHostVersionAndId) {
    auto module = loadFixture();
    ASSERT_TRUE(module);
    TestHost host;
    EXPECT_EQ(host.createPlugin(*module, "some.other.id"), nullptr);
    host.setVersion({0, 9, 0});
    EXPECT_EQ(host.createPlugin(*module, FIXTURE_PLUGIN_ID), nullptr);
    host.setVersion(CLAP_VERSION);
    const clap_plugin_t* plugin = host.createPlugin(*module, FIXTURE_PLUGIN_ID);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->desc, module->descriptor(0));
    EXPECT_TRUE(host.init());
}

TEST(ClapTestHost, RecordsEveryHostCallWithItsArguments) {
    Fixture f;
    ASSERT_TRUE(f.start());
    f.host.setNextTimerId(40);
    f.host.clearCalls();
    control(f.host)->call_host(f.host.plugin());
    const std::vector<std::string> expected = {
        "params.rescan(9)",
        "params.clear(7, 1)",
        "params.request_flush()",
        "state.mark_dirty()",
        "gui.resize_hints_changed()",
        "gui.request_resize(640, 480)",
        "gui.request_show()",
        "gui.request_hide()",
        "gui.closed(1)",
        "latency.changed()",
        "voice-info.changed()",
        "posix-fd-support.register_fd(5, 7)",
        "posix-fd-support.modify_fd(5, 1)",
        "posix-fd-support.unregister_fd(5)",
        "timer-support.register_timer(30, 40)",
        "timer-support.unregister_timer(40)",
        "log.log(2, \"fixture\")",
        "thread-check.is_main_thread(1)",
        "thread-check.is_audio_thread(0)",
        "host.request_restart()",
        "host.request_process()",
        "host.request_callback()",
    };
    EXPECT_EQ(f.host.callStrings(), expected);
    EXPECT_TRUE(f.host.timers().empty());
    EXPECT_TRUE(f.host.fds().empty());
}

TEST(ClapTestHost, EachExtensionCanBeWithheld) {
    for (HostExtension missing : kAllHostExtensions) {
        SCOPED_TRACE(extensionId(missing));
        Fixture f;
        f.host.offer(missing, false);
        ASSERT_TRUE(f.start());
        const auto queried = f.host.calls("host.get_extension");
        ASSERT_EQ(queried.size(), std::size(kAllHostExtensions));
        for (size_t i = 0; i < queried.size(); ++i) EXPECT_EQ(queried[i].text, extensionId(kAllHostExtensions[i]));
        EXPECT_EQ(observe(f.host).host_extensions, 0x1FFu & ~(1u << int(missing)));

        f.host.clearCalls();
        control(f.host)->call_host(f.host.plugin());
        const std::string prefix = std::string(extensionName(missing)) + ".";
        size_t others = 0;
        for (const HostCall& call : f.host.calls()) {
            EXPECT_NE(call.name.rfind(prefix, 0), 0u) << call.str();
            if (call.name.rfind("host.", 0) != 0) ++others;
        }
        EXPECT_GT(others, 0u);
    }
    TestHost host;
    EXPECT_EQ(host.clapHost()->get_extension(host.clapHost(), "clap.unknown"), nullptr);
    host.offerAll(false);
    EXPECT_EQ(host.clapHost()->get_extension(host.clapHost(), CLAP_EXT_PARAMS), nullptr);
}

TEST(ClapTestHost, ForcedResultsAndRegisteredTimersAndDescriptors) {
    Fixture f;
    ASSERT_TRUE(f.start());
    const clap_host_t* h = f.host.clapHost();
    const auto* timer = static_cast<const clap_host_timer_support_t*>(h->get_extension(h, CLAP_EXT_TIMER_SUPPORT));
    const auto* posix = static_cast<const clap_host_posix_fd_support_t*>(h->get_extension(h, CLAP_EXT_POSIX_FD_SUPPORT));
    const auto* gui = static_cast<const clap_host_gui_t*>(h->get_extension(h, CLAP_EXT_GUI));

    clap_id id = 0;
    ASSERT_TRUE(timer->register_timer(h, 25, &id));
    EXPECT_EQ(f.host.timers(), (std::map<clap_id, uint32_t>{{id, 25}}));
    EXPECT_TRUE(f.host.fireTimer(id));
    EXPECT_EQ(observe(f.host).last_timer_id, id);
    EXPECT_FALSE(timer->unregister_timer(h, id + 1));
    EXPECT_TRUE(timer->unregister_timer(h, id));

    ASSERT_TRUE(posix->register_fd(h, 9, CLAP_POSIX_FD_READ));
    EXPECT_FALSE(posix->modify_fd(h, 10, CLAP_POSIX_FD_WRITE));
    EXPECT_EQ(f.host.fds(), (std::map<int, clap_posix_fd_flags_t>{{9, CLAP_POSIX_FD_READ}}));
    EXPECT_TRUE(f.host.fireFd(9, CLAP_POSIX_FD_READ));
    EXPECT_EQ(observe(f.host).last_fd, 9);
    EXPECT_EQ(observe(f.host).last_fd_flags, uint32_t(CLAP_POSIX_FD_READ));

    f.host.setResult("timer-support.register_timer", false);
    f.host.setResult("posix-fd-support.unregister_fd", false);
    f.host.setResult("gui.request_resize", false);
    clap_id untouched = 77;
    EXPECT_FALSE(timer->register_timer(h, 25, &untouched));
    EXPECT_EQ(untouched, 77u);
    EXPECT_FALSE(posix->unregister_fd(h, 9));
    EXPECT_FALSE(gui->request_resize(h, 1, 1));
    EXPECT_EQ(f.host.calls("timer-support.register_timer").back().str(), "timer-support.register_timer(25)");
    f.host.clearResults();
    EXPECT_TRUE(posix->unregister_fd(h, 9));
    EXPECT_TRUE(f.host.fds().empty());
}

TEST(ClapTestHost, StreamsMoveAllBytesInTheChunksTheTestChooses) {
    const std::vector<uint8_t> state = pattern(10000);
    const uint64_t chunks[] = {0, 1, 7, 4096, 10000, 20000};
    for (uint64_t chunk : chunks) {
        SCOPED_TRACE(chunk);
        Fixture f;
        ASSERT_TRUE(f.start());
        const auto* st = f.host.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
        control(f.host)->set_state(f.host.plugin(), state.data(), uint32_t(state.size()));

        MemoryOStream out(chunk);
        ASSERT_TRUE(st->save(f.host.plugin(), out.stream()));
        EXPECT_EQ(out.data(), state);
        const uint64_t perCall = chunk ? std::min<uint64_t>(chunk, state.size()) : state.size();
        EXPECT_EQ(out.calls().size(), (state.size() + perCall - 1) / perCall);
        for (const StreamCall& c : out.calls()) EXPECT_EQ(uint64_t(c.result), std::min(c.asked, perCall));

        control(f.host)->set_state(f.host.plugin(), nullptr, 0);
        MemoryIStream in(state, chunk);
        ASSERT_TRUE(st->load(f.host.plugin(), in.stream()));
        EXPECT_EQ(in.position(), state.size());
        ASSERT_FALSE(in.calls().empty());
        EXPECT_EQ(in.calls().back().result, 0);  // the end of the data
        for (const StreamCall& c : in.calls()) EXPECT_LE(uint64_t(c.result), chunk ? std::min(chunk, c.asked) : c.asked);
        std::vector<uint8_t> loaded(state.size() + 1);
        EXPECT_EQ(control(f.host)->get_state(f.host.plugin(), loaded.data(), uint32_t(loaded.size())), state.size());
        loaded.pop_back();
        EXPECT_EQ(loaded, state);
    }
}

TEST(ClapTestHost, StreamErrorsFromAChosenCall) {
    const std::vector<uint8_t> state = pattern(100);
    for (size_t failFrom : {size_t(0), size_t(3)}) {
        SCOPED_TRACE(failFrom);
        Fixture f;
        ASSERT_TRUE(f.start());
        const auto* st = f.host.extension<clap_plugin_state_t>(CLAP_EXT_STATE);
        control(f.host)->set_state(f.host.plugin(), state.data(), uint32_t(state.size()));

        MemoryOStream out(10);
        out.failFromCall(failFrom);
        EXPECT_FALSE(st->save(f.host.plugin(), out.stream()));
        EXPECT_EQ(out.data().size(), failFrom * 10);
        EXPECT_EQ(out.calls().back().result, -1);

        MemoryIStream in(state, 10);
        in.failFromCall(failFrom);
        EXPECT_FALSE(st->load(f.host.plugin(), in.stream()));
        EXPECT_EQ(in.position(), failFrom * 10);
        EXPECT_EQ(in.calls().back().result, -1);
    }
}

TEST(ClapTestHost, InputEventsOfEveryKindReachThePluginAndOutputRecordsPushes) {
    Fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.host.activate(48000, 1, 256));
    ASSERT_TRUE(f.host.startProcessing());

    int cookie = 0;
    clap_event_transport_t transport = makeTransport(3, CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_IS_PLAYING);
    transport.tempo = 133.0;
    InputEvents in;
    in.add(makeNote(CLAP_EVENT_NOTE_ON, 0, 11, 0, 1, 60, 0.5))
        .add(makeNote(CLAP_EVENT_NOTE_OFF, 1, -1, 0, 1, 60, 0.25))
        .add(makeNoteExpression(2, CLAP_NOTE_EXPRESSION_TUNING, 11, 0, 1, 60, 0.5))
        .add(makeParamValue(2, 12, 0.75, &cookie))
        .add(makeParamMod(2, 12, -0.25))
        .add(makeParamGesture(CLAP_EVENT_PARAM_GESTURE_BEGIN, 2, 12))
        .add(transport)
        .add(makeMidi(4, 0, 0x90, 64, 100))
        .addSysex(5, 0, {0xF0, 0x7E, 0x7F, 0xF7})
        .add(makeMidi2(6, 0, 0x40906400, 0xFFFF0000, 0, 0))
        .addUnknown(7, CLAP_CORE_EVENT_SPACE_ID, 99, 24)
        .addUnknown(7, 0x1234, CLAP_EVENT_NOTE_ON, 40);
    ASSERT_EQ(in.size(), 12u);
    EXPECT_EQ(in.list()->get(in.list(), 12), nullptr);

    OutputEvents out;
    EXPECT_EQ(f.host.process(64, &in, &out, &transport), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(out.size(), in.size());
    for (uint32_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(out.at(i)->size, in.at(i)->size);
        EXPECT_EQ(std::memcmp(out.at(i), in.at(i), in.at(i)->size), 0);
    }
    EXPECT_EQ(out.as<clap_event_param_value_t>(3).cookie, &cookie);
    const auto& sysex = out.as<clap_event_midi_sysex_t>(8);
    ASSERT_EQ(sysex.size, 4u);
    EXPECT_EQ(sysex.buffer[3], 0xF7);
    EXPECT_EQ(out.at(11)->space_id, 0x1234);
    EXPECT_DOUBLE_EQ(observe(f.host).last_tempo, 133.0);

    // Refusal after a chosen number of pushes, through process and flush alike.
    out.clear();
    out.refuseAfter(5);
    f.host.process(64, &in, &out);
    EXPECT_EQ(out.size(), 5u);
    EXPECT_EQ(out.refused(), 7u);
    EXPECT_EQ(observe(f.host).refused_pushes, 7u);
    EXPECT_DOUBLE_EQ(observe(f.host).last_tempo, 0.0);

    out.clear();
    out.acceptAll();
    EXPECT_TRUE(f.host.flush(&in, &out));
    EXPECT_EQ(out.types(), (std::vector<uint16_t>{0, 1, 4, 5, 6, 7, 9, 10, 11, 12, 99, 0}));

    // Missing lists are passed as null.
    const uint32_t before = observe(f.host).processed_events;
    f.host.process(16, nullptr, nullptr);
    EXPECT_EQ(observe(f.host).processed_events, before);
}

TEST(ClapTestHost, AudioBuffersFollowTheFrameCountAndLayout) {
    Fixture f;
    ASSERT_TRUE(f.start());
    f.host.setAudioPorts({1}, {2, 1});
    ASSERT_TRUE(f.host.activate(44100, 1, 128));
    ASSERT_TRUE(f.host.startProcessing());
    for (uint32_t frames : {1u, 64u, 128u, 300u}) {
        SCOPED_TRACE(frames);
        f.host.outputs().fill(-1.0f);
        f.host.process(frames, nullptr, nullptr);
        EXPECT_EQ(observe(f.host).last_frames, frames);
        ASSERT_GE(f.host.outputs().frames(), frames);
        const struct {
            uint32_t port, channel;
            float value;
        } channels[] = {{0, 0, 1.0f}, {0, 1, 2.0f}, {1, 0, 101.0f}};
        for (const auto& c : channels) {
            const float* samples = f.host.outputs().channel(c.port, c.channel);
            ASSERT_NE(samples, nullptr);
            EXPECT_EQ(samples[0], c.value);
            EXPECT_EQ(samples[frames - 1], c.value);
            if (frames < f.host.outputs().frames()) {
                EXPECT_EQ(samples[frames], -1.0f);
            }
        }
    }
    EXPECT_EQ(f.host.outputs().channel(1, 1), nullptr);
    EXPECT_EQ(f.host.inputs().count(), 1u);
}

TEST(ClapTestHost, ThreadCheckAnswersByThreadOrAsTheTestSays) {
    Fixture f;
    ASSERT_TRUE(f.start());
    ASSERT_TRUE(f.host.activate(48000, 1, 64));
    ASSERT_TRUE(f.host.startProcessing());

    // Processing on a separate thread, as a real host's audio thread.
    std::thread audio([&] { f.host.process(32, nullptr, nullptr); });
    audio.join();
    EXPECT_EQ(observe(f.host).audio_check_in_process, 1);
    EXPECT_EQ(observe(f.host).main_check_in_process, 0);
    const auto checks = f.host.calls("thread-check.is_audio_thread");
    ASSERT_FALSE(checks.empty());
    EXPECT_TRUE(checks.back().onAudioThread);
    EXPECT_NE(checks.back().thread, std::this_thread::get_id());

    // Processing on the main thread still counts as audio inside the call.
    f.host.process(32, nullptr, nullptr);
    EXPECT_EQ(observe(f.host).audio_check_in_process, 1);
    EXPECT_EQ(observe(f.host).main_check_in_process, 1);

    f.host.setThreadCheck([] { return false; }, [] { return false; });
    f.host.process(32, nullptr, nullptr);
    EXPECT_EQ(observe(f.host).audio_check_in_process, 0);
    EXPECT_EQ(observe(f.host).main_check_in_process, 0);

    f.host.setThreadCheck(nullptr, nullptr);
    f.host.setMainThread(std::thread::id());
    f.host.clearCalls();
    control(f.host)->call_host(f.host.plugin());
    EXPECT_EQ(f.host.calls("thread-check.is_main_thread").at(0).str(), "thread-check.is_main_thread(0)");
    EXPECT_FALSE(f.host.calls("params.request_flush").at(0).onAudioThread);
}

TEST(ClapTestHost, RequestCallbackRunsOnMainThreadOnce) {
    Fixture f;
    ASSERT_TRUE(f.start());
    EXPECT_FALSE(f.host.runMainThreadCallback());
    const clap_host_t* h = f.host.clapHost();
    std::thread other([h] { h->request_callback(h); });
    other.join();
    EXPECT_TRUE(f.host.callbackRequested());
    EXPECT_TRUE(f.host.runMainThreadCallback());
    EXPECT_FALSE(f.host.runMainThreadCallback());
    EXPECT_EQ(observe(f.host).main_thread_calls, 1u);
    f.host.callOnMainThread();
    EXPECT_EQ(observe(f.host).main_thread_calls, 2u);
}

TEST(ClapTestHost, CallLogIsSafeUnderConcurrentCalls) {
    TestHost host;
    const clap_host_t* h = host.clapHost();
    const auto* params = static_cast<const clap_host_params_t*>(h->get_extension(h, CLAP_EXT_PARAMS));
    const int threads = 4, perThread = 500;
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < perThread; ++i) {
                params->request_flush(h);
                h->request_process(h);
            }
        });
    go = true;
    for (auto& w : workers) w.join();
    EXPECT_EQ(host.countCalls("params.request_flush"), size_t(threads * perThread));
    EXPECT_EQ(host.countCalls("host.request_process"), size_t(threads * perThread));
}

TEST(ClapTestHost, DestroyingTheHostEndsALivePlugin) {
    auto module = loadFixture();
    ASSERT_TRUE(module);
    {
        TestHost host;
        ASSERT_TRUE(host.createPlugin(*module, FIXTURE_PLUGIN_ID));
        ASSERT_TRUE(host.init());
        ASSERT_TRUE(host.activate(48000, 1, 64));
        ASSERT_TRUE(host.startProcessing());
    }
    // Leaks or use after free would show under the sanitizers.
    TestHost again;
    ASSERT_TRUE(again.createPlugin(*module, FIXTURE_PLUGIN_ID));
    again.destroy();
    EXPECT_EQ(again.plugin(), nullptr);
}

}  // namespace
