// The plug-in's lifecycle against the stand-in engine: the host extensions it
// asks for, the exact engine traffic of each call, its log lines, and what
// calls out of the lifecycle order get.
#include "ClapTestSupport.h"
#include "RealtimeProbe.h"

#include <cmath>
#include <limits>
#include <set>

namespace claptest {
namespace {


// Copy of the current engine trace.
std::vector<SostraTraceEntry> traceOf(const Session& s) { return s.engine.trace(); }

TEST(ClapLifecycle, InitAsksForTheHostExtensionsAndLoadsTheEngine) {
    inPreparedChild([&](const Machine& machine) {
        Session s;
        ASSERT_TRUE(s.create());
        ASSERT_TRUE(s.init());

        std::vector<std::string> asked;
        // Collects the extension ids the plug-in asked the host for, in the order asked.
        for (const clap_test::HostCall& call : s.host->calls("host.get_extension")) asked.push_back(call.text);
        const std::vector<std::string> expected = {"clap.log",    "clap.thread-check", "clap.latency",
                                                   "clap.voice-info", "clap.state",    "clap.params",
                                                   "clap.gui",    "clap.posix-fd-support", "clap.timer-support"};
        // Nine host extensions, in this exact order.
        EXPECT_EQ(asked, expected);

        const std::vector<SostraTraceEntry> t = traceOf(s);
        std::vector<int32_t> codes;
        // ENGINE_REQUEST entries are folded into their selector, so requests and direct opcodes
        // form one list.
        for (const SostraTraceEntry& e : t) codes.push_back(e.opcode == ENGINE_REQUEST ? e.selector : e.opcode);
        const std::vector<int32_t> expectedCodes = {ENGINE_GET_VERSION,       ENGINE_CREATE,
                                                    ENGINE_GET_INFO,          ENGINE_ADD_HOST_CALLBACK,
                                                    ENGINE_GET_CURRENT_PRODUCT, ENGINE_SET_SAMPLE_RATE};
        ASSERT_EQ(codes, expectedCodes);
        EXPECT_EQ(t[1].hostFormatWord, 0x084CFA96);
        EXPECT_EQ(t[1].createValue1, 0);
        EXPECT_EQ(t[1].createValue2, 2);
        // The create call is given the data directory as its text.
        EXPECT_STREQ(t[1].text, kDataDir.c_str());
        // The engine callback is registered with the instance's plugin_data, which is how
        // callbacks find their instance.
        EXPECT_EQ(t[3].callbackUser, s.plugin()->plugin_data);
        EXPECT_EQ(t[3].callbackFlags, 240);
        // Before any activate, the rate is set to 44100 Hz with 1024-frame blocks.
        EXPECT_EQ(t[5].sampleRate, 44100);
        EXPECT_EQ(t[5].maxBlockSize, 1024);
        // Exactly one host callback is registered for the instance.
        EXPECT_EQ(s.engine.callbackCount(s.instance), 1);
        // init has created the CLAP log file.
        EXPECT_TRUE(std::filesystem::exists(clapLogPath(machine)));
    });
}

TEST(ClapLifecycle, EachCallSendsItsEngineTrafficAndLogsItsName) {
    inSession([&](Session& s, const Machine& machine) {
        void* callbackUser = s.plugin()->plugin_data;

        struct Step {
            const char* name;
            std::function<void()> call;
            std::vector<int32_t> opcodes;
        };
        OutputEvents out;
        // The steps run in order on one instance, and the engine trace is cleared before each, so
        // every opcode list belongs to a single call. deactivate sends nothing, while each start
        // sets the rate again before ENGINE_START.
        const std::vector<Step> steps = {
            {"activate", [&] { EXPECT_TRUE(s.host->activate(48000, 32, 256)); }, {ENGINE_SET_AUDIO_CONFIG}},
            {"start", [&] { EXPECT_TRUE(s.host->startProcessing()); }, {ENGINE_SET_SAMPLE_RATE, ENGINE_START}},
            {"process", [&] { EXPECT_EQ(s.host->process(256, nullptr, &out), CLAP_PROCESS_CONTINUE); },
             {ENGINE_RENDER}},
            {"stop", [&] { s.host->stopProcessing(); }, {ENGINE_STOP}},
            {"deactivate", [&] { s.host->deactivate(); }, {}},
            {"reactivate at 96000", [&] { EXPECT_TRUE(s.host->activate(96000, 32, 128)); }, {ENGINE_SET_AUDIO_CONFIG}},
            {"restart", [&] { EXPECT_TRUE(s.host->startProcessing()); }, {ENGINE_SET_SAMPLE_RATE, ENGINE_START}},
            {"destroy", [&] { s.host->destroy(); },
             {ENGINE_STOP, ENGINE_REMOVE_HOST_CALLBACK, ENGINE_DESTROY}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            s.engine.reset();
            step.call();
            const std::vector<SostraTraceEntry> t = traceOf(s);
            EXPECT_EQ(s.opcodes(), step.opcodes);
            for (const SostraTraceEntry& e : t) {
                if (e.opcode == ENGINE_SET_AUDIO_CONFIG) {
                    EXPECT_EQ(e.inputChannels, 0);
                    EXPECT_EQ(e.outputChannels, 2);
                    // Only the activate steps send an audio config, so the step name alone tells
                    // the expected values: 48000 Hz and 256 frames for the first, 96000 Hz and 128
                    // frames after reactivation.
                    EXPECT_EQ(e.sampleRate, std::string(step.name) == "activate" ? 48000 : 96000);
                    EXPECT_EQ(e.maxBlockSize, std::string(step.name) == "activate" ? 256 : 128);
                }
                if (e.opcode == ENGINE_SET_SAMPLE_RATE) {
                    // ENGINE_SET_SAMPLE_RATE appears only in start and restart, which repeat the
                    // values from the preceding activate.
                    EXPECT_EQ(e.sampleRate, std::string(step.name) == "start" ? 48000 : 96000);
                    EXPECT_EQ(e.maxBlockSize, std::string(step.name) == "start" ? 256 : 128);
                }
                if (e.opcode == ENGINE_START) {
                    // The engine is started with index 0 and a request tag of -1.
                    EXPECT_EQ(e.index, 0);
                    EXPECT_EQ(e.valueRequestTag, -1);
                }
                if (e.opcode == ENGINE_RENDER) {
                    EXPECT_EQ(e.frames, 256);
                    EXPECT_EQ(e.outputChannelCount, 2);
                    // Each render is given 256 frames, two output channels and transport
                    // information.
                    EXPECT_EQ(e.hasTransport, 1);
                }
                if (e.opcode == ENGINE_REMOVE_HOST_CALLBACK) {
                    EXPECT_EQ(e.callbackUser, callbackUser);
                }
            }
        }
        // After destroy, no engine instance is left.
        EXPECT_EQ(s.engine.instanceCount(), 0);

        // reset() is in the set, so its absence from the expected list shows nothing logged a
        // reset.
        const std::set<std::string> lifecycle = {"activate()",       "deactivate()", "start_processing()",
                                                 "stop_processing()", "reset()",      "close()"};
        std::vector<std::string> names;
        // Only info lines whose whole message is a lifecycle name are kept.
        for (const LogLine& l : readLog(clapLogPath(machine)))
            if (l.level == "I:" && lifecycle.count(l.message)) names.push_back(l.message);
        // Destroying while processing still logs stop_processing() and deactivate() before
        // close(), matching the ENGINE_STOP in the destroy step's traffic.
        const std::vector<std::string> expected = {"activate()",       "start_processing()", "stop_processing()",
                                                   "deactivate()",     "activate()",         "start_processing()",
                                                   "stop_processing()", "deactivate()",      "close()"};
        EXPECT_EQ(names, expected);
    });
}

// The host goes on processing after a reset without starting again.
TEST(ClapLifecycle, ResetLeavesTheEngineStarted) {
    inStartedSession([&](Session& s, const Machine& machine) {
        s.engine.reset();
        s.host->reset();
        const std::vector<SostraTraceEntry> t = traceOf(s);
        // A reset while processing restarts the engine in place. It sets the rate again with the
        // values of the started session, 48000 Hz and 256 frames.
        ASSERT_EQ(s.opcodes(), (std::vector<int32_t>{ENGINE_STOP, ENGINE_SET_SAMPLE_RATE, ENGINE_START}));
        EXPECT_EQ(t[1].sampleRate, 48000);
        EXPECT_EQ(t[1].maxBlockSize, 256);

        InputEvents in;
        // A note on key 60 at full velocity. Non-silent output shows the engine is running again
        // after the reset.
        in.add(clap_test::makeNote(CLAP_EVENT_NOTE_ON, 0, -1, 0, 0, 60, 1.0));
        EXPECT_EQ(s.host->process(256, &in, nullptr), CLAP_PROCESS_CONTINUE);
        EXPECT_GT(peak(s.host->outputs().channel(0, 0), 0, 256), 0.01f);
        // Logged on the audio thread: written out by the main-thread tick.
        EXPECT_TRUE(s.host->runMainThreadCallback());
        EXPECT_TRUE(hasLine(readLog(clapLogPath(machine)), {"I:", "reset()"}));

        // A reset while stopped stops and starts nothing more.
        s.host->stopProcessing();
        s.engine.reset();
        s.host->reset();
        EXPECT_EQ(s.opcodes(), std::vector<int32_t>{ENGINE_STOP});
    });
}

// A rate the engine refuses is a refused start: the engine is not started
// and the plug-in does not process; a later start at an accepted rate works.
TEST(ClapLifecycle, RefusedSampleRateRefusesTheStart) {
    inSession([&](Session& s) {
        ASSERT_TRUE(s.host->activate(48000, 1, 256));

        s.engine.reset();
        // The failure is one-shot, so only this start is refused and the next attempt can succeed.
        s.engine.failOpcode(ENGINE_SET_SAMPLE_RATE, 3, SOSTRA_FAIL_ONCE);
        EXPECT_FALSE(s.host->startProcessing());
        // ENGINE_START is never sent after the refused rate.
        EXPECT_EQ(s.opcodes(), std::vector<int32_t>{ENGINE_SET_SAMPLE_RATE});
        EXPECT_EQ(s.host->process(64, nullptr, nullptr), CLAP_PROCESS_ERROR) << "not processing";

        s.engine.reset();
        // The one-shot failure is spent, so the same start now goes through.
        EXPECT_TRUE(s.host->startProcessing());
        EXPECT_EQ(s.opcodes(), (std::vector<int32_t>{ENGINE_SET_SAMPLE_RATE, ENGINE_START}));
        EXPECT_EQ(s.host->process(64, nullptr, nullptr), CLAP_PROCESS_CONTINUE);

        // A reset restarts the engine; a refused rate there ends processing too.
        s.engine.reset();
        s.engine.failOpcode(ENGINE_SET_SAMPLE_RATE, 3, SOSTRA_FAIL_ONCE);
        s.host->reset();
        // The reset stops the engine, and the refused rate means it is never started again.
        EXPECT_EQ(s.opcodes(), (std::vector<int32_t>{ENGINE_STOP, ENGINE_SET_SAMPLE_RATE}));
        EXPECT_EQ(s.host->process(64, nullptr, nullptr), CLAP_PROCESS_ERROR) << "not processing after the reset";
    });
}

TEST(ClapLifecycle, InitFailuresLeaveAnInertPluginThatDestroysCleanly) {
    // This child runs with no base directory (the option at the end of the call), so init fails
    // before the engine library is mapped. One run is expected on machine.zenity.
    inPreparedChild([&](const Machine& machine) {
        Session s;
        ASSERT_TRUE(s.create());
        EXPECT_FALSE(s.host->init());
        EXPECT_FALSE(Standin::isMapped());
        EXPECT_TRUE(machine.zenity.waitForRuns(1));
        // Nothing of an engine: every call refuses.
        EXPECT_FALSE(s.host->activate(48000, 1, 256));
        // With no engine, params reports zero parameters and state save is refused.
        EXPECT_EQ(s.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS)->count(s.plugin()), 0u);
        clap_test::MemoryOStream saved;
        EXPECT_FALSE(s.ext<clap_plugin_state_t>(CLAP_EXT_STATE)->save(s.plugin(), saved.stream()));
        s.host->destroy();
    }, {.baseDir = std::nullopt});
    inPreparedChild([&] {
        Standin engine = Standin::load();
        // A sticky failure makes every current-product request fail, so init fails after the
        // instance has already been created.
        engine.failRequest(ENGINE_GET_CURRENT_PRODUCT, 4, SOSTRA_FAIL_STICKY);
        Session s;
        ASSERT_TRUE(s.create());
        EXPECT_FALSE(s.host->init());
        // The failed init leaves that one instance alive until destroy.
        EXPECT_EQ(engine.instanceCount(), 1);
        engine.reset();
        s.host->destroy();
        // The failed load left the instance; the plug-in withdraws its callback and ends it.
        EXPECT_EQ(engine.opcodes(), (std::vector<int32_t>{ENGINE_REMOVE_HOST_CALLBACK, ENGINE_DESTROY}));
        EXPECT_EQ(engine.instanceCount(), 0);
    });
}

TEST(ClapLifecycle, CallsOutOfOrderAreRefusedWithoutReachingTheEngine) {
    inSession([&](Session& s) {
        const clap_plugin_t* p = s.plugin();
        s.engine.reset();

        // Before activate, both process and start_processing are refused.
        EXPECT_EQ(s.host->process(64, nullptr, nullptr), CLAP_PROCESS_ERROR) << "before activate";
        EXPECT_FALSE(p->start_processing(p)) << "before activate";
        const struct {
            double rate;
            uint32_t maxFrames;
        } badActivations[] = {{0.0, 256}, {-48000.0, 256}, {std::nan(""), 256},
                              {std::numeric_limits<double>::infinity(), 256}, {1e12, 256}, {48000.0, 0}};
        for (const auto& a : badActivations) {
            SCOPED_TRACE(a.rate);
            EXPECT_FALSE(p->activate(p, a.rate, 1, a.maxFrames));
        }
        // None of these refusals reached the engine.
        EXPECT_TRUE(s.opcodes().empty());

        ASSERT_TRUE(s.host->activate(48000, 1, 256));
        // A second activate while already active is refused.
        EXPECT_FALSE(p->activate(p, 44100, 1, 256)) << "already active";
        EXPECT_EQ(s.host->process(64, nullptr, nullptr), CLAP_PROCESS_ERROR) << "before start";
        ASSERT_TRUE(s.host->startProcessing());
        EXPECT_FALSE(p->start_processing(p)) << "already processing";
        s.engine.reset();

        // 257 frames is one more than the 256 given to activate.
        EXPECT_EQ(s.host->process(257, nullptr, nullptr), CLAP_PROCESS_ERROR) << "more frames than activated";
        // A null process record is refused.
        EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_ERROR);
        // Neither a missing output port nor a one-channel port can be rendered into.
        s.host->setAudioPorts({}, {});
        EXPECT_EQ(s.host->process(64, nullptr, nullptr), CLAP_PROCESS_ERROR) << "no output port";
        s.host->setAudioPorts({}, {1});
        EXPECT_EQ(s.host->process(64, nullptr, nullptr), CLAP_PROCESS_ERROR) << "mono output port";
        EXPECT_TRUE(s.opcodes().empty());
        s.host->setAudioPorts({}, {2});
        // A zero-frame block is accepted.
        EXPECT_EQ(s.host->process(0, nullptr, nullptr), CLAP_PROCESS_CONTINUE) << "an empty block";
        EXPECT_EQ(s.host->process(256, nullptr, nullptr), CLAP_PROCESS_CONTINUE);

        // A plug-in pointer that carries no instance is refused by every entry.
        clap_plugin_t stray = *p;
        stray.plugin_data = nullptr;
        EXPECT_FALSE(stray.init(&stray));
        EXPECT_FALSE(stray.activate(&stray, 48000, 1, 256));
        EXPECT_FALSE(stray.start_processing(&stray));
        EXPECT_EQ(stray.process(&stray, nullptr), CLAP_PROCESS_ERROR);
        EXPECT_EQ(stray.get_extension(&stray, CLAP_EXT_PARAMS), nullptr);
        stray.stop_processing(&stray);
        stray.reset(&stray);
        stray.deactivate(&stray);
        stray.on_main_thread(&stray);
        stray.destroy(&stray);
        // A null extension id and an unknown id both return null.
        EXPECT_EQ(p->get_extension(p, nullptr), nullptr);
        EXPECT_EQ(p->get_extension(p, "clap.note-name"), nullptr);
    });
}

// Each wrong call of a host is named once in the log, whatever the number of
// times it is made; the audio thread only notes it, and the line is written
// by the next main-thread call.
TEST(ClapLifecycle, EachKindOfHostFaultIsLoggedOnce) {
    inSession([&](Session& s, const Machine& machine) {
        const clap_plugin_t* p = s.plugin();
        // Collects the lines that mention a host fault, each prefixed with its level.
        const auto faultLines = [&] {
            std::vector<std::string> lines;
            for (const auto& l : readLog(clapLogPath(machine)))
                if (l.message.find("host fault") != std::string::npos) lines.push_back(l.level + l.message);
            return lines;
        };

        for (int twice = 0; twice < 2; ++twice) {
            // The second pass uses NaN instead of 0. It is the same kind of fault, so no new line
            // appears, and the logged rate stays the 0 of the first call.
            EXPECT_FALSE(p->activate(p, twice ? std::nan("") : 0.0, 1, 256));
            EXPECT_FALSE(p->activate(p, 48000, 1, 0));
        }
        EXPECT_EQ(faultLines(), (std::vector<std::string>{
                                    "W:CLAP: host fault: activate with sample rate 0, outside 1 to 2147483647 Hz; refused",
                                    "W:CLAP: host fault: activate with a maximum of 0 frames; refused"}))
            << "main-thread faults are written at once";

        ASSERT_TRUE(s.host->activate(48000, 1, 256));
        // On the audio thread: nothing written, one main-thread call asked for per new kind.
        s.host->clearCalls();
        const auto wrongCalls = [&] {
            for (int twice = 0; twice < 2; ++twice) {
                EXPECT_EQ(s.host->process(64, nullptr, nullptr), CLAP_PROCESS_ERROR) << "before start";
                EXPECT_EQ(p->process(p, nullptr), CLAP_PROCESS_ERROR);
            }
        };
        wrongCalls();
        // Four wrong calls on the audio thread write no new lines. They ask for only two
        // main-thread callbacks, one per new kind of fault.
        EXPECT_EQ(faultLines().size(), 2u);
        EXPECT_EQ(s.host->countCalls("host.request_callback"), 2u);
        ASSERT_TRUE(s.host->startProcessing());
        s.host->clearCalls();
        // Refused blocks neither allocate nor wait (the host's own work aside).
        rtprobe::Counts made;
        // Runs the call with rtprobe counting allocations and blocking locks, and adds them to
        // made. Where rtprobe is unavailable, the call simply runs and the totals stay zero.
        const auto probed = [&](auto call) {
            if (!rtprobe::available()) return call();
            rtprobe::arm();
            const auto result = call();
            const rtprobe::Counts counted = rtprobe::disarm();
            made.allocations += counted.allocations;
            made.blockingLocks += counted.blockingLocks;
            return result;
        };
        // Records of the test's own making: the host would size its buffers
        // for each new block, which is its cost, not the plug-in's.
        float monoSamples[64] = {};
        // A fixed one-channel buffer for the mono case, built by the test so that no buffer setup
        // is counted.
        float* monoChannels[1] = {monoSamples};
        clap_audio_buffer_t mono{};
        mono.data32 = monoChannels;
        mono.channel_count = 1;
        // Builds the process record directly so that only the plug-in's own work falls inside the
        // probe.
        const auto block = [&](uint32_t frames, clap_audio_buffer_t* port) {
            clap_process_t process{};
            process.frames_count = frames;
            process.audio_outputs = port;
            process.audio_outputs_count = 1;
            return probed([&] { return p->process(p, &process); });
        };
        const auto badBlocks = [&] {
            for (int twice = 0; twice < 2; ++twice) {
                // The host's stereo buffers with 257 frames, one more than activated.
                EXPECT_EQ(block(257, s.host->outputs().buffers()), CLAP_PROCESS_ERROR) << "more frames than activated";
                EXPECT_EQ(block(64, &mono), CLAP_PROCESS_ERROR) << "mono output port";
            }
        };
        badBlocks();
        EXPECT_EQ(made.allocations, 0u);
        EXPECT_EQ(made.blockingLocks, 0u);
        // Two new kinds are noted but not written, and each asks for one callback.
        EXPECT_EQ(faultLines().size(), 2u);
        EXPECT_EQ(s.host->countCalls("host.request_callback"), 2u);

        // Written by the main-thread call; never again.
        while (s.host->runMainThreadCallback()) {}
        badBlocks();
        s.host->stopProcessing();
        wrongCalls();
        s.host->deactivate();
        // Repeating every fault after the lines are written adds none, so each kind is logged once
        // over the plug-in's life.
        while (s.host->runMainThreadCallback()) {}
        const std::vector<std::string> lines = faultLines();
        const std::vector<std::string> expected = {
            "W:CLAP: host fault: activate with sample rate 0, outside 1 to 2147483647 Hz; refused",
            "W:CLAP: host fault: activate with a maximum of 0 frames; refused",
            "W:CLAP: host fault: process outside start_processing and stop_processing; refused",
            "W:CLAP: host fault: process without a process record; refused",
            "W:CLAP: host fault: process with more frames than the maximum given to activate; refused",
            "W:CLAP: host fault: process without a stereo output port; refused",
        };
        // Compared as multisets: the order is not checked, but each line must appear exactly once.
        EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()),
                  std::multiset<std::string>(expected.begin(), expected.end()));
    });
}

TEST(ClapLifecycle, OffersItsNineExtensionsAndTheirFixedAnswers) {
    inSession([&](Session& s) {
        const clap_plugin_t* p = s.plugin();
        // The plug-in offers these nine extensions.
        for (const char* id : {CLAP_EXT_LATENCY, CLAP_EXT_AUDIO_PORTS, CLAP_EXT_NOTE_PORTS, CLAP_EXT_PARAMS, CLAP_EXT_GUI,
                               CLAP_EXT_STATE, CLAP_EXT_VOICE_INFO, CLAP_EXT_POSIX_FD_SUPPORT,
                               CLAP_EXT_TIMER_SUPPORT}) {
            SCOPED_TRACE(id);
            EXPECT_NE(p->get_extension(p, id), nullptr);
        }
        // Log and thread-check are extensions the plug-in asks of the host, not ones it offers.
        for (const char* id : {CLAP_EXT_LOG, CLAP_EXT_THREAD_CHECK, "clap.render", "clap.tail"}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(p->get_extension(p, id), nullptr);
        }

        const auto* notes = s.ext<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
        // One note input and no note output.
        EXPECT_EQ(notes->count(p, true), 1u);
        EXPECT_EQ(notes->count(p, false), 0u);
        clap_note_port_info_t note{};
        ASSERT_TRUE(notes->get(p, 0, true, &note));
        EXPECT_EQ(note.id, 0u);
        EXPECT_EQ(note.supported_dialects, 0xFu);
        EXPECT_EQ(note.preferred_dialect, static_cast<uint32_t>(CLAP_NOTE_DIALECT_CLAP));
        EXPECT_STREQ(note.name, "My Port Name");
        EXPECT_FALSE(notes->get(p, 1, true, &note));
        EXPECT_FALSE(notes->get(p, 0, false, &note));
        // A null info pointer is refused.
        EXPECT_FALSE(notes->get(p, 0, true, nullptr));

        const auto* audio = s.ext<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
        EXPECT_EQ(audio->count(p, true), 0u);
        // No audio input and one stereo output, marked main and not paired for in-place
        // processing.
        EXPECT_EQ(audio->count(p, false), 1u);
        clap_audio_port_info_t port{};
        ASSERT_TRUE(audio->get(p, 0, false, &port));
        EXPECT_EQ(port.id, 0u);
        EXPECT_STREQ(port.name, "main");
        EXPECT_EQ(port.flags, static_cast<uint32_t>(CLAP_AUDIO_PORT_IS_MAIN));
        EXPECT_EQ(port.channel_count, 2u);
        EXPECT_STREQ(port.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ(port.in_place_pair, CLAP_INVALID_ID);
        EXPECT_FALSE(audio->get(p, 0, true, &port));
        EXPECT_FALSE(audio->get(p, 1, false, &port));

        // The latency is 0. The voice info reports 8 voices with a capacity of 8 and overlapping
        // notes, and a null pointer is refused.
        EXPECT_EQ(s.ext<clap_plugin_latency_t>(CLAP_EXT_LATENCY)->get(p), 0u);
        clap_voice_info_t voices{};
        const auto* voiceInfo = s.ext<clap_plugin_voice_info_t>(CLAP_EXT_VOICE_INFO);
        ASSERT_TRUE(voiceInfo->get(p, &voices));
        EXPECT_EQ(voices.voice_count, 8u);
        EXPECT_EQ(voices.voice_capacity, 8u);
        EXPECT_EQ(voices.flags, static_cast<uint64_t>(CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES));
        EXPECT_FALSE(voiceInfo->get(p, nullptr));
    });
}

} // namespace
} // namespace claptest
