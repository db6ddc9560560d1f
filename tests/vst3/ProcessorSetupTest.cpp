// The processor's set-up against the stand-in engine: initialisation with
// and without an engine, bus arrangements, processing set-up, latency, the
// transport it asks for, and the handshake toward the controller.
#include "ProcessorTestSupport.h"

#include "HolderRegistry.h"
#include "OutputCapture.h"
#include "vst3abi/IAudioProcessor.h"

#include <unistd.h>

#include <filesystem>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Converts the fixed 128-unit name field of a BusInfo to UTF-8 so bus names can be compared with
// plain strings.
std::string busName(const BusInfo& info) {
    return vst3host::toUtf8(info.name, 128);
}

// Checks what a successful initialise leaves behind: the engine created for the VST3 host word, a
// matching add and remove of the processor callback, one stereo output bus, one 16-channel event
// input, the controller class id and the requested transport fields.
TEST(ProcessorSetup, InitialiseLoadsTheEngineWithAStubCallbackAndAddsTheBuses) {
    inSession([&](Session& s) {
        IComponent* component = s.plugin->component();
        // Everything below depends on initialise having succeeded, so the ASSERT ends the body if
        // it did not.
        ASSERT_EQ(kResultOk, s.plugin->componentInitResult());

        // The stub is registered by the load with flags 112 and withdrawn at once.
        const auto added = s.engine.calls(ENGINE_REQUEST);
        // The removal must carry the same callback and user pointer as the added stub, so the same
        // registration is withdrawn rather than some other one.
        const auto removed = s.engine.calls(ENGINE_REMOVE_HOST_CALLBACK);
        const SostraTraceEntry* stub = nullptr;
        // Of all ENGINE_REQUEST calls, only the add-callback selector with the processor flags
        // counts; if several match, the last one is kept.
        for (const auto& e : added)
            if (e.selector == ENGINE_ADD_HOST_CALLBACK && e.callbackFlags == HOST_CALLBACK_FLAGS_VST3_PROCESSOR) stub = &e;
        ASSERT_NE(stub, nullptr);
        EXPECT_NE(stub->callbackUser, nullptr);
        // Exactly one removal: two would mean a double withdrawal, and none would mean the stub
        // stays registered.
        ASSERT_EQ(1u, removed.size());
        EXPECT_EQ(stub->callback, removed[0].callback);
        EXPECT_EQ(stub->callbackUser, removed[0].callbackUser);
        // The engine was created for the VST3 host format.
        const auto created = s.engine.calls(ENGINE_CREATE);
        ASSERT_EQ(1u, created.size());
        EXPECT_EQ(HOST_FORMAT_WORD_VST3, created[0].hostFormatWord);

        // The product has no audio input, so the input count is zero while the output and event
        // input counts are one each.
        EXPECT_EQ(0, component->getBusCount(kAudio, kInput));
        ASSERT_EQ(1, component->getBusCount(kAudio, kOutput));
        ASSERT_EQ(1, component->getBusCount(kEvent, kInput));
        BusInfo out{};
        ASSERT_EQ(kResultOk, component->getBusInfo(kAudio, kOutput, 0, out));
        EXPECT_EQ("Stereo Output", busName(out));
        EXPECT_EQ(2, out.channelCount);
        // Comparing the whole flags word means no bit other than kDefaultActive may be set on the
        // output bus.
        EXPECT_EQ(uint32(BusInfo::kDefaultActive), out.flags);
        EXPECT_EQ(kMain, out.busType);
        BusInfo midi{};
        ASSERT_EQ(kResultOk, component->getBusInfo(kEvent, kInput, 0, midi));
        EXPECT_EQ("MIDI Input", busName(midi));
        EXPECT_EQ(16, midi.channelCount);

        TUID cid{};
        ASSERT_EQ(kResultOk, component->getControllerClassId(cid));
        // Wrapping both sides in FUID compares all four 32-bit words of the class id at once.
        EXPECT_EQ(FUID(0x3B57678B, 0x49484734, 0xA76756FC, 0xF0F5EDA1), FUID(cid));

        // Every transport field the engine reads is asked for.
        auto requirements = s.plugin->componentAs<IProcessContextRequirements>();
        ASSERT_TRUE(requirements);
        using R = IProcessContextRequirements;
        // The mask must match exactly, so asking for one field more or one fewer both fail.
        EXPECT_EQ(uint32(R::kNeedSystemTime | R::kNeedProjectTimeMusic | R::kNeedBarPositionMusic | R::kNeedCycleMusic |
                         R::kNeedSamplesToNextClock | R::kNeedTempo | R::kNeedTimeSignature | R::kNeedTransportState),
                  requirements->getProcessContextRequirements());
    });
}

// Without an install folder the processor stays alive and inert: no buses,
// silence from process and an empty state, without touching an engine.
TEST(ProcessorSetup, WithoutAnEngineTheProcessorAnswersSilenceAndAnEmptyState) {
    // The stores leave their first entry empty and give kEnginePath for the second; the message
    // box expected below shows that initialise then finds no install directory.
    inPreparedChild([&](const Machine& machine) {
        // stdout is captured before the open so that the message box printed during loading can be
        // parsed by boxesIn.
        testsupport::OutputCapture out(STDOUT_FILENO);
        Session s = Session::open();
        const std::vector<Box> boxes = boxesIn(out.finish());
        ASSERT_NE(s.plugin, nullptr);
        // Initialise answers kResultFalse, yet the instance exists and keeps answering the calls
        // below.
        EXPECT_EQ(kResultFalse, s.plugin->componentInitResult());
        EXPECT_EQ((std::vector<Box>{{kBoxTitle, "Can't find install directory, please reinstall"}}), boxes);
        // Neither a log file nor a mapped engine may appear after the failed initialise.
        EXPECT_FALSE(std::filesystem::exists(vst3LogPath(machine)));
        EXPECT_FALSE(Standin::isMapped());

        IComponent* component = s.plugin->component();
        EXPECT_EQ(0, component->getBusCount(kAudio, kOutput));
        EXPECT_EQ(0, component->getBusCount(kEvent, kInput));

        IAudioProcessor* processor = s.plugin->processor();
        SpeakerArrangement stereo = SpeakerArr::kStereo;
        // With no buses, even the stereo pair this product would normally accept is refused.
        EXPECT_EQ(kResultFalse, processor->setBusArrangements(&stereo, 1, &stereo, 1));
        ProcessSetup setup{kRealtime, kSample32, 512, 48000.0};
        EXPECT_EQ(kResultFalse, processor->setupProcessing(setup));
        EXPECT_EQ(0u, processor->getLatencySamples());
        // setProcessing still answers kResultOk, so a host that ignores the failed set-up can go
        // on to call process.
        EXPECT_EQ(kResultOk, processor->setProcessing(1));

        vst3host::ProcessBlock block(256);
        // Outputs are prefilled with 0.25 and the silence flags cleared, so the checks below prove
        // that process itself wrote zeros and set the flags.
        block.fillOutputs(0.25f);
        block.outputBus(0).silenceFlags = 0;
        block.events().add(vst3host::noteOn(0, 60, 1.0f));
        block.setFrames(256);
        EXPECT_EQ(kResultOk, s.plugin->process(block));
        EXPECT_TRUE(block.outputsAre(0.0f, 256));
        // 3 sets bits 0 and 1, the silence bits of the first two output channels.
        EXPECT_EQ(3u, block.outputBus(0).silenceFlags);

        vst3host::MemoryStream state;
        EXPECT_EQ(kResultOk, component->getState(&state));
        // The empty state is eight zero bytes; handing those same bytes back to setState after the
        // rewind is refused.
        EXPECT_EQ(std::vector<uint8_t>(8, 0), state.bytes());
        state.rewind();
        EXPECT_EQ(kResultFalse, component->setState(&state));
    }, {std::nullopt, kEnginePath});
}

// Each case clears the trace, calls setBusArrangements and checks that ENGINE_SET_AUDIO_CONFIG
// goes out only for one identical mono or stereo pair; the call itself always answers
// kResultFalse.
TEST(ProcessorSetup, BusArrangementsTellTheEngineOnlyForOneMatchingPair) {
    struct Case {
        const char* name;
        int32 ins;
        int32 outs;
        SpeakerArrangement in;
        SpeakerArrangement out;
        // For example, the stereo pair sends 2 input and 2 output channels, and the mono pair
        // sends 1 and 1.
        int64_t configured;  // channels sent to the engine, 0 for none
        const char* logged;  // nullptr for none
    };
    const std::vector<Case> cases = {
        // The base refuses the input this product does not have.
        {"stereo pair", 1, 1, SpeakerArr::kStereo, SpeakerArr::kStereo, 2, "setBusArrangements kStereo"},
        {"mono pair", 1, 1, SpeakerArr::kMono, SpeakerArr::kMono, 1, "setBusArrangements kMono"},
        {"other arrangement", 1, 1, 0x7, 0x7, 0, "setBusArrangements other"},
        {"pair differs", 1, 1, SpeakerArr::kMono, SpeakerArr::kStereo, 0, nullptr},
        {"no input", 0, 1, SpeakerArr::kStereo, SpeakerArr::kStereo, 0, nullptr},
    };
    inSession([&](Session& s, const Machine& machine) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Resetting before each case keeps earlier calls out of config, so a size of 1 means
            // this call alone sent it.
            s.engine.standin.reset();
            SpeakerArrangement in = c.in;
            SpeakerArrangement out = c.out;
            EXPECT_EQ(kResultFalse, s.plugin->processor()->setBusArrangements(&in, c.ins, &out, c.outs));
            const auto config = s.engine.calls(ENGINE_SET_AUDIO_CONFIG);
            if (c.configured) {
                ASSERT_EQ(1u, config.size());
                EXPECT_EQ(c.configured, config[0].inputChannels);
                EXPECT_EQ(c.configured, config[0].outputChannels);
                // The configuration carries a rate of 44100 and a block size of 2048;
                // setupProcessing is never called in this test.
                EXPECT_EQ(44100, config[0].sampleRate);
                EXPECT_EQ(2048, config[0].maxBlockSize);
            } else {
                EXPECT_TRUE(config.empty());
            }
            if (c.logged) {
                // The log is only checked for cases that name a line; the log is not cleared
                // between cases.
                EXPECT_TRUE(hasLine(readLog(vst3LogPath(machine)), {"I:", c.logged}));
            }
        }
        // Null arrays are refused, not read.
        EXPECT_EQ(kResultFalse, s.plugin->processor()->setBusArrangements(nullptr, 1, nullptr, 1));
    });
}

// For every process mode the engine must see exactly two calls, set rate and then start, and only
// kRealtime selects ENGINE_START_REALTIME.
TEST(ProcessorSetup, SetupProcessingStartsTheEngineOfflineForEveryModeButRealtime) {
    struct Case {
        int32 mode;
        int32_t startIndex;
    };
    const Case cases[] = {{kRealtime, ENGINE_START_REALTIME}, {kPrefetch, ENGINE_START_OFFLINE}, {kOffline, ENGINE_START_OFFLINE}};
    inSession([&](Session& s, const Machine& machine) {
        IAudioProcessor* processor = s.plugin->processor();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.mode);
            s.engine.standin.reset();
            // A rate of 48000.7 shows the rate is truncated rather than rounded: the engine
            // receives 48000.
            ProcessSetup setup{c.mode, kSample32, 512, 48000.7};
            EXPECT_EQ(kResultOk, processor->setupProcessing(setup));
            const auto trace = s.engine.standin.trace();
            // Exactly two entries, so set-up makes no other engine call.
            ASSERT_EQ(2u, trace.size());
            EXPECT_EQ(ENGINE_SET_SAMPLE_RATE, trace[0].opcode);
            EXPECT_EQ(48000, trace[0].sampleRate);
            EXPECT_EQ(512, trace[0].maxBlockSize);
            EXPECT_EQ(ENGINE_START, trace[1].opcode);
            EXPECT_EQ(c.startIndex, trace[1].index);
            EXPECT_EQ(ENGINE_VALUE_REQUEST_TAG, trace[1].valueRequestTag);
        }
        EXPECT_TRUE(hasLine(readLog(vst3LogPath(machine)), {"I:", "setupProcessing"}));

        // A refused start is the host's answer too.
        s.engine.standin.failOpcode(ENGINE_START, 5, SOSTRA_FAIL_ONCE);
        // ENGINE_START was made to fail once with code 5 just before this call, so only this
        // set-up sees the refusal.
        ProcessSetup setup{kRealtime, kSample32, 256, 44100.0};
        EXPECT_EQ(kResultFalse, processor->setupProcessing(setup));

        // A block size of zero or less never reaches the engine.
        for (int32 maxBlock : {0, -1}) {
            SCOPED_TRACE(maxBlock);
            s.engine.standin.reset();
            // Both 0 and -1 answer kInvalidArgument before any engine call, which leaves the trace
            // empty.
            ProcessSetup bad{kRealtime, kSample32, maxBlock, 48000.0};
            EXPECT_EQ(kInvalidArgument, processor->setupProcessing(bad));
            EXPECT_TRUE(s.engine.standin.trace().empty());
        }
        // The host is told once what it did wrong.
        size_t faults = 0;
        // The whole log holds a single host-fault warning, and its text names a size of 0, so the
        // later -1 call is refused without a second warning.
        for (const LogLine& l : readLog(vst3LogPath(machine)))
            if (l.message.find("host fault") != std::string::npos) {
                ++faults;
                EXPECT_EQ(l, (LogLine{"W:", "VST3: host fault: setupProcessing with a maximum block size of 0; refused"}));
            }
        EXPECT_EQ(1u, faults);

        s.engine.standin.setLatency(77);
        EXPECT_EQ(77u, processor->getLatencySamples());
        s.engine.standin.setLatency(-5);
        // A negative engine latency is reported as zero for the unsigned result: 77 passes
        // through, while -5 becomes 0.
        EXPECT_EQ(0u, processor->getLatencySamples());
    });
}

// A rate the engine refuses leaves it at its previous one: the host is told
// so and the engine is not started.
TEST(ProcessorSetup, SetupProcessingAtARefusedRateAnswersFalseWithoutStarting) {
    struct Case {
        const char* name;
        double rate;
        int32_t injected;  // code injected into ENGINE_SET_SAMPLE_RATE, 0 for none
    };
    // Two kinds of refusal: 768 kHz is rejected by the engine on its own with nothing injected,
    // and 48 kHz is rejected through an injected code 6.
    const std::vector<Case> cases = {
        {"768 kHz, above the engine's highest rate", 768000.0, 0},
        {"48 kHz refused by the engine", 48000.0, 6},
    };
    inSession([&](Session& s, const Machine& machine) {
        IAudioProcessor* processor = s.plugin->processor();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.engine.standin.reset();
            // The failure is injected only when the case names a nonzero code, and only for the
            // next call.
            if (c.injected) s.engine.standin.failOpcode(ENGINE_SET_SAMPLE_RATE, c.injected, SOSTRA_FAIL_ONCE);
            ProcessSetup setup{kRealtime, kSample32, 512, c.rate};
            EXPECT_EQ(kResultFalse, processor->setupProcessing(setup));
            const auto trace = s.engine.standin.trace();
            // A single trace entry shows that the failed rate change stops before ENGINE_START.
            ASSERT_EQ(1u, trace.size());
            EXPECT_EQ(ENGINE_SET_SAMPLE_RATE, trace[0].opcode);
            EXPECT_EQ(int64_t(c.rate), trace[0].sampleRate);
            EXPECT_NE(0, trace[0].result);
            // The log carries the engine's result after "engine error:", for example "engine
            // error:6" in the injected case.
            EXPECT_TRUE(hasLine(readLog(vst3LogPath(machine)),
                                {"E:", "engine error:" + std::to_string(trace[0].result)}));
        }
        s.engine.standin.reset();
        ProcessSetup good{kRealtime, kSample32, 512, 48000.0};
        // After both refusals a valid rate starts normally, so a refusal leaves nothing that
        // blocks a later set-up.
        EXPECT_EQ(kResultOk, processor->setupProcessing(good));
        EXPECT_EQ((std::vector<int32_t>{ENGINE_SET_SAMPLE_RATE, ENGINE_START}), s.engine.standin.opcodes());
    });
}

// The processor's connect sends its holder's address; any text from the
// controller makes it send it again.
TEST(ProcessorSetup, HandshakeReachesTheConnectedControllerAndIsResentOnText) {
    inPreparedChild([&] {
        // Both connection orders are tried; in each, every SostraHandle message sent to the
        // controller must be delivered and carry exactly one nonzero "No" attribute.
        for (bool controllerFirst : {false, true}) {
            SCOPED_TRACE(controllerFirst ? "controller connected first" : "processor connected first");
            vst3host::SetUpOptions options;
            options.controllerConnectsFirst = controllerFirst;
            Session s = Session::open("vst3 test host", options);
            ASSERT_NE(s.plugin, nullptr);
            std::vector<vst3host::MessageRecord> handshakes;
            for (const auto& m : s.host->messages().to(vst3host::Side::Controller))
                if (m.id == "SostraHandle") handshakes.push_back(m);
            ASSERT_FALSE(handshakes.empty());
            for (const auto& m : handshakes) {
                EXPECT_TRUE(m.delivered);
                ASSERT_EQ(1u, m.attributes.size());
                ASSERT_EQ(1u, m.attributes.count("No"));
                EXPECT_NE(0, std::get<int64_t>(m.attributes.at("No")));
                // Every handshake is compared with the first, so resending never changes the value
                // sent.
                EXPECT_EQ(std::get<int64_t>(handshakes[0].attributes.at("No")), std::get<int64_t>(m.attributes.at("No")));
            }
        }
    });
}

// In-process: the address sent is the holder sub-object, which the module's
// registry knows exactly while the processor lives.
TEST(ProcessorSetup, HandshakeCarriesTheLiveHolderAddress) {
    // Built in-process without a Session, so the holder's address can be compared directly with
    // what the registry holds.
    vst3host::TestHost host("Reason");
    auto* unknown = velkor::PlugProcessor::createInstance(nullptr);
    ASSERT_NE(unknown, nullptr);
    // The cast goes through IAudioProcessor first, so the FUnknown pointer is adjusted step by
    // step down to the PlugProcessor object.
    auto* processor = static_cast<velkor::PlugProcessor*>(static_cast<IAudioProcessor*>(unknown));
    const auto* holder = static_cast<const velkor::ZUNOWrapperHolder*>(processor);
    // The address travels as an int64 attribute, so it is converted through intptr_t, the same
    // form HolderRegistry::find is given.
    const auto address = static_cast<int64_t>(reinterpret_cast<intptr_t>(holder));
    // The holder is a base sub-object at a different address from the processor, so the
    // processor's own address would not be the one registered.
    EXPECT_NE(static_cast<const void*>(holder), static_cast<const void*>(processor));
    EXPECT_TRUE(velkor::HolderRegistry::isLive(holder));
    EXPECT_EQ(holder, velkor::HolderRegistry::find(address));

    // The host context alone (no engine here: the machine has no stores).
    ASSERT_EQ(kResultOk, processor->AudioEffect::initialize(static_cast<IHostApplication*>(&host.application())));
    // Peer records the id and attributes of every message it receives; its notify answers
    // kResultFalse, yet connect and receiveText below must still answer kResultOk.
    struct Peer : vst3host::EmbeddedObject<IConnectionPoint> {
        std::vector<vst3host::Attributes> received;
        std::vector<std::string> ids;
        tresult PLUGIN_API connect(IConnectionPoint*) override { return kResultOk; }
        tresult PLUGIN_API disconnect(IConnectionPoint*) override { return kResultOk; }
        tresult PLUGIN_API notify(IMessage* message) override {
            // A null message id is recorded as an empty string, which keeps ids aligned index by
            // index with received.
            ids.push_back(message->getMessageID() ? message->getMessageID() : "");
            vst3host::Attributes a;
            vst3host::readAttributes(message, a);
            received.push_back(a);
            return kResultFalse;
        }
    } peer;
    EXPECT_EQ(kResultOk, processor->connect(&peer));
    // The empty text and a controller name each cause a resend, which together with the message
    // from connect gives three.
    EXPECT_EQ(kResultOk, processor->receiveText(""));
    EXPECT_EQ(kResultOk, processor->receiveText("PlugController"));
    ASSERT_EQ(3u, peer.received.size());
    for (size_t i = 0; i < peer.received.size(); ++i) {
        EXPECT_EQ("SostraHandle", peer.ids[i]);
        EXPECT_EQ((vst3host::Attributes{{"No", address}}), peer.received[i]);
    }
    processor->disconnect(&peer);
    processor->terminate();
    unknown->release();
    // After disconnect, terminate and the last release, the registry no longer knows the holder,
    // and a lookup of the old address returns null.
    EXPECT_FALSE(velkor::HolderRegistry::isLive(holder));
    EXPECT_EQ(nullptr, velkor::HolderRegistry::find(address));
}

} // namespace
} // namespace vst3test
