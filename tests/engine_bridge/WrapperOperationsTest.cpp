// The wrapper's operations against the stand-in engine: parameters through
// the value cache, state, the editor and its events, the generic host
// callback, the rarely used operations, and an inert wrapper.
#include "WrapperTestSupport.h"

#include "OutputCapture.h"
#include "TransportInfo.h"
#include "ZUNOWrapperHolder.h"

#include <cmath>
#include <functional>

namespace bridgetest {
namespace {


// Slots of the stand-in's parameter layout.
constexpr uint16_t kVolume = 0;        // continuous 0..1
constexpr uint16_t kPan = 1;           // continuous 0..1
constexpr uint16_t kPolyphony = 2;     // integer 1..32
constexpr uint16_t kTune = 5;          // continuous -100..100
constexpr uint16_t kVoiceSteal = 7;    // boolean
constexpr uint16_t kDelayOn = 16;      // boolean

// The engine's own value of a parameter, asked directly.
float engineValue(const Standin& engine, void* instance, uint16_t index) {
    float value = -1.0f;
    EXPECT_EQ(engine.op(instance, ENGINE_GET_PARAMETER, &value, nullptr, nullptr, index, 0.0f, 0, 0), 0);
    return value;
}

void setEngineValue(const Standin& engine, void* instance, uint16_t index, float value) {
    EXPECT_EQ(engine.op(instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, value, 0, 0), 0);
}

std::vector<SostraTraceEntry> callsSince(const Standin& engine, uint64_t first) {
    std::vector<SostraTraceEntry> all = engine.trace();
    return {all.begin() + static_cast<long>(std::min<uint64_t>(first, all.size())), all.end()};
}

// A loaded wrapper (inside a prepared machine), the stand-in it mapped and
// its engine instance.
struct Loaded {
    std::unique_ptr<ZUNOWrapper> wrapper;
    Standin engine;
    void* instance;
};

Loaded loadWithEngine() {
    auto wrapper = loadWrapper();
    void* instance = wrapper->engineInstance();
    return {std::move(wrapper), Standin::attach(), instance};
}

TEST(WrapperAudio, ProcessingOperationsCarryTheirArguments) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto [wrapper, engine, instance] = loadWithEngine();

        struct Start {
            const char* name;
            bool offline;
            bool withRequest;
        };
        const std::vector<Start> starts = {
            {"realtime, no request", false, false},
            {"offline, with request", true, true},
        };
        for (const Start& s : starts) {
            SCOPED_TRACE(s.name);
            engine.reset();
            EngineValueRequest request;
            EXPECT_TRUE(wrapper->startProcessing(48000, 256, s.offline, s.withRequest ? &request : nullptr));
            const std::vector<SostraTraceEntry> t = engine.trace();
            ASSERT_EQ(t.size(), 2u);
            EXPECT_EQ(t[0].opcode, ENGINE_SET_SAMPLE_RATE);
            EXPECT_EQ(t[0].sampleRate, 48000);
            EXPECT_EQ(t[0].maxBlockSize, 256);
            EXPECT_EQ(t[1].opcode, ENGINE_START);
            EXPECT_EQ(t[1].handle, instance);
            EXPECT_EQ(t[1].index, s.offline ? 1 : 0);
            EXPECT_EQ(t[1].valueRequestTag, s.withRequest ? ENGINE_VALUE_REQUEST_TAG : -1);
        }
        engine.failOpcode(ENGINE_START, 2, SOSTRA_FAIL_ONCE);
        EXPECT_FALSE(wrapper->startProcessing(48000, 256, false, nullptr));

        // Rendering: the request goes through as given; a refusal is logged.
        EngineEventList events;
        EngineEvent note;
        note.kind = EVENT_NOTE_ON;
        note.id = 60;
        note.value = 0.8f;
        events.addEvent(note);
        std::vector<float> left(256), right(256);
        float* outputs[2] = {left.data(), right.data()};
        RenderRequest render;
        render.events = &events;
        render.outputs = outputs;
        render.frames = 256;
        engine.reset();
        wrapper->render(&render);
        engine.failOpcode(ENGINE_RENDER, 5, SOSTRA_FAIL_ONCE);
        wrapper->render(&render);
        std::vector<SostraTraceEntry> t = engine.trace();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].opcode, ENGINE_RENDER);
        EXPECT_EQ(t[0].frames, 256);
        EXPECT_EQ(t[0].eventCount, 1);
        EXPECT_EQ(t[0].result, 0);
        EXPECT_EQ(t[1].result, 5);
        EXPECT_TRUE(hasLine(readLog(machine.logPath("_CLAP")), {"E:", "engine error:5"}));

        engine.reset();
        engine.setLatency(77);
        EngineValueRequest latency;
        EXPECT_TRUE(wrapper->getLatency(&latency));
        EXPECT_EQ(latency.value, 77);
        EXPECT_TRUE(wrapper->setAudioConfig(96000, 512, 0, 2));
        EXPECT_FALSE(wrapper->setAudioConfig(96000, 512, 0, 9));  // refused by the engine
        EXPECT_TRUE(wrapper->stopProcessing());
        t = engine.trace();
        ASSERT_EQ(t.size(), 4u);
        EXPECT_EQ(t[0].opcode, ENGINE_GET_LATENCY);
        EXPECT_EQ(t[0].valueRequestTag, ENGINE_VALUE_REQUEST_TAG);
        EXPECT_EQ(t[1].opcode, ENGINE_SET_AUDIO_CONFIG);
        EXPECT_EQ(t[1].inputChannels, 0);
        EXPECT_EQ(t[1].outputChannels, 2);
        EXPECT_EQ(t[1].word24, 1);
        EXPECT_EQ(t[1].sampleRate, 96000);
        EXPECT_EQ(t[1].maxBlockSize, 512);
        EXPECT_EQ(t[3].opcode, ENGINE_STOP);
    });
}

// A rate the engine refuses leaves it at its previous one: the start is not
// sent and the answer is false, whether the engine refuses the value itself
// or fails the call; the refusal is logged.
TEST(WrapperAudio, RefusedSampleRateIsNotStarted) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto [wrapper, engine, instance] = loadWithEngine();

        struct Refusal {
            const char* name;
            uint32_t rate;
            int32_t injected;  // code injected into ENGINE_SET_SAMPLE_RATE, 0 for none
        };
        const std::vector<Refusal> refusals = {
            {"above the engine's highest rate", 768000, 0},
            {"zero", 0, 0},
            {"injected failure at 48 kHz", 48000, 3},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            engine.reset();
            if (r.injected) engine.failOpcode(ENGINE_SET_SAMPLE_RATE, r.injected, SOSTRA_FAIL_ONCE);
            EngineValueRequest request;
            EXPECT_FALSE(wrapper->startProcessing(r.rate, 256, false, &request));
            const std::vector<SostraTraceEntry> t = engine.trace();
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].opcode, ENGINE_SET_SAMPLE_RATE);
            EXPECT_NE(t[0].result, 0);
            EXPECT_TRUE(engine.calls(ENGINE_START).empty());
            EXPECT_TRUE(hasLine(readLog(machine.logPath("_CLAP")),
                                {"E:", "engine error:" + std::to_string(t[0].result)}));
        }

        // The engine still runs at the last rate it took, and takes a good one again.
        engine.reset();
        EXPECT_TRUE(wrapper->startProcessing(48000, 256, false, nullptr));
        EXPECT_EQ(engine.opcodes(), (std::vector<int32_t>{ENGINE_SET_SAMPLE_RATE, ENGINE_START}));
    });
}

TEST(WrapperCallback, CallbacksAddedAndRemovedAfterTheLoad) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto [wrapper, engine, instance] = loadWithEngine();
        ASSERT_EQ(engine.callbackCount(instance), 1);  // the generic one

        CallbackRecorder recorder;
        engine.reset();
        wrapper->addHostCallback(&CallbackRecorder::callback, &recorder, HOST_CALLBACK_FLAGS_CONTROLLER);
        std::vector<SostraTraceEntry> t = engine.trace();
        ASSERT_EQ(t.size(), 1u);
        EXPECT_EQ(t[0].selector, ENGINE_ADD_HOST_CALLBACK);
        EXPECT_EQ(t[0].callbackUser, &recorder);
        EXPECT_EQ(t[0].callbackFlags, HOST_CALLBACK_FLAGS_CONTROLLER);
        EXPECT_EQ(engine.callbackCount(instance), 2);

        int32_t results[2] = {-1, -1};
        EXPECT_EQ(engine.fireCallback(instance, HOST_RESIZE_EDITOR, nullptr, nullptr, 640, 480, 0, 0.0f, results, 2),
                  2);
        const std::vector<CallbackCall> calls = recorder.take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].a, 640);
        EXPECT_EQ(calls[0].b, 480);

        wrapper->removeHostCallback(&CallbackRecorder::callback, &recorder);
        wrapper->removeHostCallback(&ZUNOWrapper::staticHostCallback, wrapper.get());
        EXPECT_EQ(engine.callbackCount(instance), 0);
        t = engine.trace();
        ASSERT_EQ(t.size(), 3u);
        EXPECT_EQ(t[1].opcode, ENGINE_REMOVE_HOST_CALLBACK);
        EXPECT_EQ(t[1].callback, reinterpret_cast<void*>(&CallbackRecorder::callback));
        EXPECT_EQ(t[1].callbackUser, &recorder);
        EXPECT_EQ(t[2].opcode, ENGINE_REMOVE_HOST_CALLBACK);
        EXPECT_EQ(t[2].callbackUser, wrapper.get());
    });
}

TEST(WrapperHolder, DeletingTheHolderEndsTheEngineInstance) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        Standin engine = Standin::load();
        {
            ZUNOWrapperHolder holder;
            EXPECT_EQ(holder.m_editedParameter.load(), -1);
            EXPECT_EQ(holder.m_sampleCount, 0);
            holder.m_transport = std::make_unique<TransportInfo>();
            holder.m_wrapper = loadWrapper();
            ASSERT_EQ(engine.instanceCount(), 1);
        }
        EXPECT_EQ(engine.instanceCount(), 0);
        EXPECT_EQ(engine.opcodes().back(), ENGINE_DESTROY);
        EXPECT_TRUE(hasLine(readLog(machine.logPath("_CLAP")),
                            {"I:", "ZUNOWrapper::destroyEngine() calling dlclose(m_hEngineSO)"}));
    });
}

TEST(WrapperParameters, ValuesCrossInPlainUnitsThroughTheCache) {
    struct Case {
        const char* name;
        uint16_t index;
        bool normalized;
        float value;
        float plain;     // what the engine holds afterwards
        float readBack;  // getParameter in the same form
    };
    const std::vector<Case> cases = {
        {"continuous, normalized", kVolume, true, 0.25f, 0.25f, 0.25f},
        {"wide range, normalized", kTune, true, 0.75f, 50.0f, 0.75f},
        {"wide range, plain", kTune, false, -20.0f, -20.0f, -20.0f},
        {"integer, normalized", kPolyphony, true, 0.5f, 17.0f, 16.0f / 31.0f},
        {"boolean on, plain", kDelayOn, false, 1.0f, 1.0f, 1.0f},
        {"boolean, any non-zero is on", kDelayOn, false, 0.3f, 1.0f, 1.0f},
        {"boolean, normalized", kDelayOn, true, 0.6f, 1.0f, 1.0f},
        {"boolean off", kVoiceSteal, false, 0.0f, 0.0f, 0.0f},
    };
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto [wrapper, engine, instance] = loadWithEngine();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            wrapper->setParameter(c.index, c.normalized, c.value);
            EXPECT_FLOAT_EQ(engineValue(engine, instance, c.index), c.plain);
            EXPECT_FLOAT_EQ(wrapper->cachedValue(c.index), c.plain);
            bool changed = true;
            EXPECT_NEAR(wrapper->getParameter(c.index, c.normalized, &changed), c.readBack, 1e-6);
            EXPECT_FALSE(changed);
        }
    });
}

TEST(WrapperParameters, ChangedFlagTellsAnEngineSideChangeOnce) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto [wrapper, engine, instance] = loadWithEngine();
        bool changed = false;
        wrapper->getParameter(kPan, false, &changed);
        EXPECT_TRUE(changed);  // the cache starts at 0, the engine's pan at 0.5
        wrapper->getParameter(kPan, false, &changed);
        EXPECT_FALSE(changed);

        setEngineValue(engine, instance, kPan, 0.8f);
        EXPECT_FLOAT_EQ(wrapper->getParameter(kPan, false, &changed), 0.8f);
        EXPECT_TRUE(changed);
        wrapper->getParameter(kPan, true, &changed);
        EXPECT_FALSE(changed);

        // A boolean whose engine value is its offset reads 0, anything else 1.
        setEngineValue(engine, instance, kDelayOn, 0.0f);
        EXPECT_EQ(wrapper->getParameter(kDelayOn, false, nullptr), 0.0f);
        EXPECT_EQ(wrapper->getParameter(kDelayOn, true, nullptr), 0.0f);
        setEngineValue(engine, instance, kDelayOn, 1.0f);
        EXPECT_EQ(wrapper->getParameter(kDelayOn, false, nullptr), 1.0f);
        EXPECT_EQ(wrapper->getParameter(kDelayOn, true, nullptr), 1.0f);
    });
}

TEST(WrapperParameters, IndexBeyondTheCountSendsNothingAndRefusalsAreLogged) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto wrapper = loadWrapper();
        Standin engine = Standin::attach();
        engine.reset();

        bool changed = true;
        EXPECT_EQ(wrapper->getParameter(300, false, &changed), 0.0f);
        EXPECT_FALSE(changed);
        wrapper->setParameter(300, false, 0.5f);
        wrapper->setParameter(0xFFFF, true, 0.5f);
        EXPECT_EQ(engine.traceCount(), 0u);

        // A refused read gives 0.0 (the pre-set value) and an "E:" line.
        setEngineValue(engine, wrapper->engineInstance(), kVolume, 0.9f);
        engine.failOpcode(ENGINE_GET_PARAMETER, 3, SOSTRA_FAIL_ONCE);
        EXPECT_EQ(wrapper->getParameter(kVolume, false, &changed), 0.0f);
        EXPECT_TRUE(hasLine(readLog(machine.logPath("_CLAP")), {"E:", "engine error:3"}));

        // A descriptor the engine does not give leaves the value unconverted.
        engine.failOpcode(ENGINE_GET_PARAMETER_INFO, 4, SOSTRA_FAIL_ONCE);
        EXPECT_FLOAT_EQ(wrapper->getParameter(kTune, true, nullptr), 0.0f);  // plain, not 0.5
        const ParameterInfo* info = reinterpret_cast<const ParameterInfo*>(1);
        EXPECT_FALSE(wrapper->getParameterInfo(400, &info));
        EXPECT_EQ(info, nullptr);
        EXPECT_TRUE(hasLine(readLog(machine.logPath("_CLAP")), {"E:", "engine error:4"}));
        ASSERT_TRUE(wrapper->getParameterInfo(kTune, &info));
        ASSERT_NE(info, nullptr);
        EXPECT_FLOAT_EQ(info->minimum, -100.0f);
    });
}

TEST(WrapperState, RoundTripRefreshesTheWholeCache) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto [wrapper, engine, instance] = loadWithEngine();

        wrapper->setParameter(kVolume, false, 0.2f);
        wrapper->setParameter(kTune, false, 33.0f);
        void* data = nullptr;
        const int64_t size = wrapper->getStateChunk(&data);
        ASSERT_GT(size, 0);
        ASSERT_NE(data, nullptr);
        const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

        wrapper->setParameter(kVolume, false, 0.9f);
        wrapper->setParameter(kTune, false, -70.0f);
        // Moved behind the wrapper's back: only a refresh brings it into the cache.
        setEngineValue(engine, instance, kPan, 0.1f);

        struct Case {
            const char* name;
            std::vector<uint8_t> bytes;
            int32_t code;
            float volume;
        };
        const std::vector<Case> cases = {
            {"accepted", saved, 0, 0.2f},
            {"refused", std::vector<uint8_t>(16, 0xEE), 6, 0.2f},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const uint64_t mark = engine.traceCount();
            EXPECT_EQ(wrapper->setStateChunk(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.code);
            const std::vector<SostraTraceEntry> calls = callsSince(engine, mark);
            ASSERT_EQ(calls.size(), 301u);
            EXPECT_EQ(calls[0].opcode, ENGINE_SET_STATE);
            EXPECT_EQ(calls[0].stateSize, static_cast<int32_t>(c.bytes.size()));
            for (int i = 1; i <= 300; ++i) {
                EXPECT_EQ(calls[i].opcode, ENGINE_GET_PARAMETER);
                EXPECT_EQ(calls[i].index, i - 1);
            }
            EXPECT_FLOAT_EQ(engineValue(engine, instance, kVolume), c.volume);
            for (uint16_t index : {kVolume, kPan, kTune})
                EXPECT_FLOAT_EQ(wrapper->cachedValue(index), engineValue(engine, instance, index));
        }
    });
}

TEST(WrapperState, HandedOutBytesOutliveTheEnginesNextCall) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto [wrapper, engine, instance] = loadWithEngine();

        wrapper->setParameter(kVolume, false, 0.2f);
        void* data = nullptr;
        const int64_t size = wrapper->getStateChunk(&data);
        ASSERT_GT(size, 0);
        const std::vector<uint8_t> taken(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

        // The engine is called again (as an audio thread may at any moment):
        // it rewrites its own state bytes, here in a larger block.
        setEngineValue(engine, instance, kVolume, 0.8f);
        engine.setStateSize(static_cast<int32_t>(size) * 4);
        void* engineBytes = nullptr;
        int32_t engineSize = 0;
        ASSERT_EQ(engine.op(instance, ENGINE_GET_STATE, &engineBytes, &engineSize, nullptr, 0, 0.0f, 0, 0), 0);
        ASSERT_NE(engineBytes, data);

        EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size), taken);

        // Every call takes a fresh copy.
        void* again = nullptr;
        EXPECT_EQ(wrapper->getStateChunk(&again), engineSize);
        EXPECT_EQ(0, std::memcmp(again, engineBytes, static_cast<size_t>(engineSize)));
    });
}

TEST(WrapperEditor, CreateOpenSizeAndCloseInThePipeEditor) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto [wrapper, engine, instance] = loadWithEngine();
        engine.reset();

        // The size is asked before any editor exists: it is created for it.
        int32_t width = 0;
        int32_t height = 0;
        ASSERT_TRUE(wrapper->getEditorSize(&width, &height));
        EXPECT_EQ(width, 720);
        EXPECT_EQ(height, 440);
        void* editor = wrapper->editorHandle();
        ASSERT_NE(editor, nullptr);
        std::vector<SostraTraceEntry> t = engine.trace();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].opcode, ENGINE_EDITOR_CREATE);
        EXPECT_EQ(t[0].handleKind, SOSTRA_HANDLE_NONE);
        EXPECT_STREQ(t[0].text, (kDataDir + "/Product.xml").c_str());
        EXPECT_EQ(t[0].ptrC, instance);
        EXPECT_EQ(t[1].opcode, ENGINE_EDITOR_GET_SIZE);
        EXPECT_EQ(t[1].handle, editor);
        EXPECT_TRUE(wrapper->createEditor());
        EXPECT_EQ(engine.traceCount(), 2u);  // the existing editor is kept

        struct Open {
            const char* name;
            bool standalone;
            uint64_t parent;
            intptr_t extraB;
            const char* complaint;
        };
        int owners[2];
        const std::vector<Open> opens = {
            {"plug-in host window", false, 0x3a00007, 8, ""},
            {"second open: same editor, new owner", true, 0x3a00009, 0, "host wants to create second window?\n"},
        };
        for (size_t i = 0; i < opens.size(); ++i) {
            const Open& o = opens[i];
            SCOPED_TRACE(o.name);
            engine.reset();
            uint64_t parent = o.parent;
            testsupport::OutputCapture err(STDERR_FILENO);
            EXPECT_TRUE(wrapper->openEditor(&owners[i], &parent, o.standalone));
            EXPECT_EQ(err.finish(), o.complaint);
            EXPECT_EQ(wrapper->editorOwner(), &owners[i]);
            EXPECT_EQ(wrapper->editorHandle(), editor);
            t = engine.trace();
            ASSERT_EQ(t.size(), 2u);
            EXPECT_EQ(t[0].opcode, ENGINE_EDITOR_OPEN);
            EXPECT_EQ(t[0].handle, editor);
            EXPECT_EQ(t[0].parentWindow, o.parent);
            EXPECT_EQ(t[0].extraB, o.extraB);
            EXPECT_EQ(t[1].opcode, ENGINE_EDITOR_ATTACH);
            EXPECT_EQ(t[1].handle, instance);
            EXPECT_EQ(t[1].ptrA, editor);
        }

        engine.reset();
        EXPECT_TRUE(wrapper->closeEditor());
        t = engine.trace();
        ASSERT_EQ(t.size(), 2u);
        EXPECT_EQ(t[0].opcode, ENGINE_EDITOR_DETACH);
        EXPECT_EQ(t[0].handle, instance);
        EXPECT_EQ(t[0].ptrA, editor);
        EXPECT_EQ(t[1].opcode, ENGINE_EDITOR_DESTROY);
        EXPECT_EQ(t[1].handle, editor);
        EXPECT_EQ(wrapper->editorHandle(), nullptr);
        EXPECT_EQ(wrapper->editorOwner(), nullptr);

        // Without an editor: nothing to close, and no events to deliver.
        engine.reset();
        EXPECT_FALSE(wrapper->closeEditor());
        wrapper->onEditorFd(3);
        wrapper->onEditorTimer(1);
        EXPECT_EQ(engine.traceCount(), 0u);
    });
}

TEST(WrapperEditor, DescriptorAndTimerEventsReachTheEngine) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        CallbackRecorder recorder;
        auto wrapper = loadWrapper(&recorder);
        Standin engine = Standin::attach();
        uint64_t parent = 0;
        int owner = 0;
        ASSERT_TRUE(wrapper->openEditor(&owner, &parent, false));
        void* editor = wrapper->editorHandle();

        // The editor asked the preset callback for a descriptor watch and a timer.
        int fd = -1;
        int timer = -1;
        for (const CallbackCall& call : recorder.take()) {
            if (call.id == HOST_REGISTER_FD) fd = call.a;
            if (call.id == HOST_CREATE_TIMER) timer = call.a;
        }
        ASSERT_GE(fd, 0);
        ASSERT_EQ(timer, engine.editorTimerId(editor));
        const int commands = engine.editorCommandFd(editor);
        ASSERT_GE(commands, 0);

        struct Event {
            const char* name;
            bool timerEvent;
            uint16_t index;
            float value;
        };
        const std::vector<Event> events = {
            {"descriptor ready", false, kVolume, 0.25f},
            {"timer period passed", true, kPan, 0.9f},
        };
        for (const Event& e : events) {
            SCOPED_TRACE(e.name);
            const std::string line = "drag " + std::to_string(e.index) + " " + std::to_string(e.value) + "\n";
            ASSERT_EQ(write(commands, line.data(), line.size()), static_cast<ssize_t>(line.size()));
            engine.reset();
            if (e.timerEvent) wrapper->onEditorTimer(timer);
            else wrapper->onEditorFd(fd);
            const std::vector<SostraTraceEntry> t = engine.trace();
            ASSERT_FALSE(t.empty());
            EXPECT_EQ(t[0].opcode, e.timerEvent ? ENGINE_EDITOR_TIMER_EVENT : ENGINE_EDITOR_FD_EVENT);
            EXPECT_EQ(t[0].handle, editor);
            EXPECT_EQ(t[0].index, e.timerEvent ? timer : fd);

            // The drag reached the engine: the gesture came back and the value moved.
            std::vector<uint32_t> ids;
            for (const CallbackCall& call : recorder.take())
                if (call.b == e.index) ids.push_back(call.id);
            EXPECT_EQ(ids, (std::vector<uint32_t>{HOST_BEGIN_EDIT, HOST_PARAMETER_EDITED, HOST_END_EDIT}));
            bool changed = false;
            EXPECT_FLOAT_EQ(wrapper->getParameter(e.index, false, &changed), e.value);
            EXPECT_TRUE(changed);
        }
        EXPECT_TRUE(wrapper->closeEditor());
    });
}

TEST(WrapperCallback, GenericCallbackLogsMessagesAndRefusesWhatItDoesNotHandle) {
    struct Case {
        const char* name;
        uint32_t id;
        int32_t severity;
        int32_t result;
        std::vector<LogLine> lines;
    };
    const std::vector<Case> cases = {
        {"info message", HOST_ENGINE_MESSAGE, 0, 0, {{"I:", "ENGINE INFO: Title:"}, {"I:", "Tt Content:Cc"}}},
        {"warning message", HOST_ENGINE_MESSAGE, 1, 0, {{"I:", "ENGINE WARNING: Title:"}, {"I:", "Tt Content:Cc"}}},
        {"error message", HOST_ENGINE_MESSAGE, 2, 0, {{"I:", "ENGINE ERROR: Title:"}, {"I:", "Tt Content:Cc"}}},
        {"other severity", HOST_ENGINE_MESSAGE, 9, 0, {{"I:", "Tt Content:Cc"}}},
        {"notify 1001", HOST_NOTIFY_1001, 0, 0, {}},
        {"notify 1003", HOST_NOTIFY_1003, 0, 0, {}},
        {"parameters changed", HOST_PARAMETERS_CHANGED, 0, 0, {}},
        {"latency changed", HOST_LATENCY_CHANGED, 0, 0, {}},
        {"notify 2005", HOST_NOTIFY_2005, 0, 0, {}},
        {"resize", HOST_RESIZE_EDITOR, 0, 0, {}},
        {"voice count", HOST_VOICE_COUNT_CHANGED, 0, 0, {}},
        {"parameter edited", HOST_PARAMETER_EDITED, 0, 2, {{"E:", "VSE_HostOpcode unknown id:8195"}}},
        {"begin edit", HOST_BEGIN_EDIT, 0, 2, {{"E:", "VSE_HostOpcode unknown id:8199"}}},
        {"descriptor watch", HOST_REGISTER_FD, 0, 2, {{"E:", "VSE_HostOpcode unknown id:8204"}}},
        {"timer", HOST_DESTROY_TIMER, 0, 2, {{"E:", "VSE_HostOpcode unknown id:8207"}}},
        {"unknown", 0x7777, 0, 2, {{"E:", "VSE_HostOpcode unknown id:30583"}}},
    };
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto wrapper = loadWrapper();
        Standin engine = Standin::attach();
        char title[] = "Tt";
        char content[] = "Cc";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const size_t before = readLog(machine.logPath("_CLAP")).size();
            int32_t result = -1;
            ASSERT_EQ(engine.fireCallback(wrapper->engineInstance(), c.id, title, content, c.severity, 0, 0, 0.0f,
                                          &result, 1),
                      1);
            EXPECT_EQ(result, c.result);
            const std::vector<LogLine> lines = readLog(machine.logPath("_CLAP"));
            EXPECT_EQ(std::vector<LogLine>(lines.begin() + static_cast<long>(before), lines.end()), c.lines);
            EXPECT_EQ(wrapper->hostCallback(c.id, title, content, c.severity, 0, 0, 0.0f), c.result);
        }

        // The wrapper's own log line: type 1 info, 2 error, others nothing.
        const std::vector<std::pair<int, std::vector<LogLine>>> logTypes = {
            {1, {{"I:", "line of type"}}}, {2, {{"E:", "line of type"}}}, {0, {}}, {3, {}}};
        for (const auto& [type, expected] : logTypes) {
            SCOPED_TRACE(type);
            const size_t before = readLog(machine.logPath("_CLAP")).size();
            wrapper->log("line of type", type);
            const std::vector<LogLine> lines = readLog(machine.logPath("_CLAP"));
            EXPECT_EQ(std::vector<LogLine>(lines.begin() + static_cast<long>(before), lines.end()), expected);
        }
    });
}

TEST(WrapperUnreferenced, EachSendsItsOpcodeOrSelector) {
    struct Case {
        const char* name;
        std::function<void(ZUNOWrapper&)> run;
        int32_t opcode;
        int32_t selector;
        int32_t handleKind;
    };
    char nameBuffer[3];
    std::vector<uint8_t> record;
    const std::vector<Case> cases = {
        {"probe", [](ZUNOWrapper& w) { EXPECT_FALSE(w.probeEngine()); }, ENGINE_PROBE, 0, SOSTRA_HANDLE_NONE},
        {"opcode 20", [](ZUNOWrapper& w) { EXPECT_FALSE(w.callOpcode20(&w)); }, ENGINE_OPCODE_20, 0,
         SOSTRA_HANDLE_INSTANCE},
        {"process", [](ZUNOWrapper& w) {
             MIDIEventBlock block;
             std::vector<float> left(64), right(64);
             float* outputs[2] = {left.data(), right.data()};
             w.processEvents(&block, outputs, 64);
         }, ENGINE_PROCESS, 0, SOSTRA_HANDLE_INSTANCE},
        {"opcode 31", [](ZUNOWrapper& w) { EXPECT_FALSE(w.callOpcode31({1, 2, 3, 4, 5})); }, ENGINE_OPCODE_31, 0,
         SOSTRA_HANDLE_INSTANCE},
        {"set parameter ex", [](ZUNOWrapper& w) { w.setParameterEx(kVolume, 0.4f, 7, 9); }, ENGINE_SET_PARAMETER, 0,
         SOSTRA_HANDLE_INSTANCE},
        {"get parameter ex", [](ZUNOWrapper& w) { EXPECT_FLOAT_EQ(w.getParameterEx(kVolume, 7, 9), 0.4f); },
         ENGINE_GET_PARAMETER, 0, SOSTRA_HANDLE_INSTANCE},
        {"parameter name, cut to the buffer", [&](ZUNOWrapper& w) {
             w.getParameterName(7, nameBuffer, sizeof nameBuffer);
             EXPECT_STREQ(nameBuffer, "p0");
         }, ENGINE_GET_PARAMETER_NAME, 0, SOSTRA_HANDLE_INSTANCE},
        {"parameter name ex", [](ZUNOWrapper& w) {
             char name[16];
             w.getParameterNameEx(42, 1, 2, name, sizeof name);
             EXPECT_STREQ(name, "p042");
         }, ENGINE_GET_PARAMETER_NAME, 0, SOSTRA_HANDLE_INSTANCE},
        {"set indexed value", [](ZUNOWrapper& w) { EXPECT_FALSE(w.setIndexedValue(3, 5)); }, ENGINE_REQUEST,
         ENGINE_SET_INDEXED_VALUE, SOSTRA_HANDLE_INSTANCE},
        {"get indexed value", [](ZUNOWrapper& w) {
             int32_t value = 11;
             EXPECT_FALSE(w.getIndexedValue(3, value));
             EXPECT_EQ(value, 11);
         }, ENGINE_REQUEST, ENGINE_GET_INDEXED_VALUE, SOSTRA_HANDLE_INSTANCE},
        {"copy state", [](ZUNOWrapper& w) { EXPECT_TRUE(w.copyStateChunk()); }, ENGINE_GET_STATE, 0,
         SOSTRA_HANDLE_INSTANCE},
        {"collections", [](ZUNOWrapper& w) {
             EXPECT_FALSE(w.fetchCollections());
             EXPECT_TRUE(w.collections().empty());
         }, ENGINE_REQUEST, ENGINE_GET_COLLECTIONS, SOSTRA_HANDLE_INSTANCE},
        {"collection items", [](ZUNOWrapper& w) { EXPECT_FALSE(w.fetchCollectionItems(2)); }, ENGINE_REQUEST,
         ENGINE_GET_COLLECTION_ITEMS, SOSTRA_HANDLE_INSTANCE},
        {"groups", [](ZUNOWrapper& w) { EXPECT_FALSE(w.fetchGroups()); }, ENGINE_REQUEST, ENGINE_GET_GROUPS,
         SOSTRA_HANDLE_INSTANCE},
        {"group items", [](ZUNOWrapper& w) { EXPECT_FALSE(w.fetchGroupItems("Leads")); }, ENGINE_REQUEST,
         ENGINE_GET_GROUP_ITEMS, SOSTRA_HANDLE_INSTANCE},
        {"text pair", [](ZUNOWrapper& w) { EXPECT_FALSE(w.sendTextPair(4, "a", "b", 99)); }, ENGINE_REQUEST,
         ENGINE_SEND_TEXT_PAIR, SOSTRA_HANDLE_INSTANCE},
        {"shared pointer", [](ZUNOWrapper& w) { EXPECT_EQ(w.getSharedPointer(), nullptr); }, ENGINE_REQUEST,
         ENGINE_GET_SHARED_POINTER, SOSTRA_HANDLE_INSTANCE},
        {"load patch", [](ZUNOWrapper& w) { EXPECT_FALSE(w.loadPatch("/p/x.pat", 1, 3)); }, ENGINE_REQUEST,
         ENGINE_LOAD_PATCH, SOSTRA_HANDLE_INSTANCE},
        {"load patch file", [](ZUNOWrapper& w) { EXPECT_FALSE(w.loadPatchFile("/p/y.pat", 1)); }, ENGINE_REQUEST,
         ENGINE_LOAD_PATCH, SOSTRA_HANDLE_INSTANCE},
        {"open file", [](ZUNOWrapper& w) { EXPECT_FALSE(w.openFile("/nonexistent/state.sostra")); },
         ENGINE_OPEN_FILE, 0, SOSTRA_HANDLE_INSTANCE},
        {"select index", [](ZUNOWrapper& w) { EXPECT_FALSE(w.selectIndex(2)); }, ENGINE_REQUEST,
         ENGINE_SELECT_INDEX, SOSTRA_HANDLE_INSTANCE},
        {"indexed text", [](ZUNOWrapper& w) {
             int32_t number = 0;
             std::string text;
             EXPECT_FALSE(w.getIndexedText(1, number, text));
         }, ENGINE_REQUEST, ENGINE_GET_INDEXED_TEXT, SOSTRA_HANDLE_INSTANCE},
        {"indexed name", [](ZUNOWrapper& w) {
             std::string name;
             EXPECT_FALSE(w.getIndexedName(1, name));
         }, ENGINE_REQUEST, ENGINE_GET_INDEXED_TEXT, SOSTRA_HANDLE_INSTANCE},
        {"engine record", [&](ZUNOWrapper& w) { EXPECT_FALSE(w.fetchEngineRecord(record)); }, ENGINE_OPCODE_39, 0,
         SOSTRA_HANDLE_INSTANCE},
        {"attach editor handle", [](ZUNOWrapper& w) { EXPECT_FALSE(w.attachEditorHandle(w.editorHandle())); },
         ENGINE_EDITOR_ATTACH, 0, SOSTRA_HANDLE_INSTANCE},
        {"detach editor handle", [](ZUNOWrapper& w) { w.detachEditorHandle(w.editorHandle()); },
         ENGINE_EDITOR_DETACH, 0, SOSTRA_HANDLE_INSTANCE},
        {"editor opcode 26", [](ZUNOWrapper& w) { w.editorOpcode26(); }, ENGINE_EDITOR_OPCODE_26, 0,
         SOSTRA_HANDLE_EDITOR},
        {"opcode 36", [](ZUNOWrapper& w) { EXPECT_FALSE(w.callOpcode36()); }, ENGINE_OPCODE_36, 0,
         SOSTRA_HANDLE_INSTANCE},
    };
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        auto wrapper = loadWrapper();
        ASSERT_TRUE(wrapper->createEditor());  // an editor that was never opened
        Standin engine = Standin::attach();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            engine.reset();
            c.run(*wrapper);
            const std::vector<SostraTraceEntry> t = engine.trace();
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].opcode, c.opcode);
            EXPECT_EQ(t[0].handleKind, c.handleKind);
            if (c.opcode == ENGINE_REQUEST) {
                EXPECT_EQ(t[0].selector, c.selector);
            }
            if (c.opcode == ENGINE_PROBE) {
                EXPECT_EQ(t[0].index, ENGINE_PROBE_INDEX);
            }
            if (c.opcode == ENGINE_SET_PARAMETER || c.opcode == ENGINE_GET_PARAMETER) {
                EXPECT_EQ(t[0].extraA, 7);
                EXPECT_EQ(t[0].extraB, 9);
            }
        }
        const std::vector<LogLine> lines = readLog(machine.logPath("_CLAP"));
        EXPECT_TRUE(hasLine(lines, {"E:", "Engine: error from dispatcher"}));
        EXPECT_TRUE(hasLine(lines, {"E:", "Engine: error loading patch /p/x.pat bank:3"}));
        EXPECT_TRUE(hasLine(lines, {"E:", "Engine: error loading patch /p/y.pat bank:-1"}));
    });
}

TEST(WrapperInert, OperationsOfAFailedLoadSendNothing) {
    using Check = std::function<bool(ZUNOWrapper&)>;
    char name[8] = "keep";
    std::vector<uint8_t> record;
    const std::vector<std::pair<const char*, Check>> operations = {
        {"addHostCallback", [](ZUNOWrapper& w) {
             w.addHostCallback(&CallbackRecorder::callback, nullptr, HOST_CALLBACK_FLAGS_CONTROLLER);
             return true;
         }},
        {"removeHostCallback", [](ZUNOWrapper& w) {
             w.removeHostCallback(&CallbackRecorder::callback, nullptr);
             return true;
         }},
        {"setAudioConfig", [](ZUNOWrapper& w) { return !w.setAudioConfig(48000, 512, 0, 2); }},
        {"startProcessing", [](ZUNOWrapper& w) { return !w.startProcessing(48000, 512, false, nullptr); }},
        {"stopProcessing", [](ZUNOWrapper& w) { return !w.stopProcessing(); }},
        {"getLatency", [](ZUNOWrapper& w) {
             EngineValueRequest request;
             return !w.getLatency(&request) && request.value == 0;
         }},
        {"render", [](ZUNOWrapper& w) {
             RenderRequest request;
             w.render(&request);
             return true;
         }},
        {"getParameterInfo", [](ZUNOWrapper& w) {
             const ParameterInfo* info = reinterpret_cast<const ParameterInfo*>(1);
             return !w.getParameterInfo(0, &info) && info == nullptr;
         }},
        {"setParameter", [](ZUNOWrapper& w) { w.setParameter(0, true, 0.5f); return true; }},
        {"getParameter", [](ZUNOWrapper& w) {
             bool changed = true;
             return w.getParameter(0, true, &changed) == 0.0f && !changed;
         }},
        {"refreshParameterCache", [](ZUNOWrapper& w) { w.refreshParameterCache(); return true; }},
        {"getStateChunk", [](ZUNOWrapper& w) {
             void* data = &w;
             return w.getStateChunk(&data) == 0 && data == nullptr;
         }},
        {"setStateChunk", [](ZUNOWrapper& w) {
             const uint8_t bytes[8] = {};
             return w.setStateChunk(bytes, sizeof bytes) == -1;
         }},
        {"createEditor", [](ZUNOWrapper& w) { return !w.createEditor(); }},
        {"openEditor", [](ZUNOWrapper& w) {
             uint64_t parent = 0;
             return !w.openEditor(&w, &parent, false) && w.editorOwner() == nullptr;
         }},
        {"closeEditor", [](ZUNOWrapper& w) { return !w.closeEditor(); }},
        {"onEditorFd", [](ZUNOWrapper& w) { w.onEditorFd(0); return true; }},
        {"onEditorTimer", [](ZUNOWrapper& w) { w.onEditorTimer(1); return true; }},
        {"getEditorSize", [](ZUNOWrapper& w) {
             int32_t width = -1, height = -1;
             return !w.getEditorSize(&width, &height) && width == -1 && height == -1;
         }},
        {"callOpcode20", [](ZUNOWrapper& w) { return !w.callOpcode20(nullptr); }},
        {"processEvents", [](ZUNOWrapper& w) { w.processEvents(nullptr, nullptr, 0); return true; }},
        {"callOpcode31", [](ZUNOWrapper& w) { return !w.callOpcode31({0, 0, 0, 0, 0}); }},
        {"setParameterEx", [](ZUNOWrapper& w) { w.setParameterEx(0, 1.0f, 0, 0); return true; }},
        {"getParameterEx", [](ZUNOWrapper& w) { return w.getParameterEx(0, 0, 0) == 0.0f; }},
        {"getParameterName", [&](ZUNOWrapper& w) {
             w.getParameterName(0, name, sizeof name);
             return std::string(name) == "keep";
         }},
        {"setIndexedValue", [](ZUNOWrapper& w) { return !w.setIndexedValue(0, 1); }},
        {"getIndexedValue", [](ZUNOWrapper& w) {
             int32_t value = 5;
             return !w.getIndexedValue(0, value) && value == 5;
         }},
        {"copyStateChunk", [](ZUNOWrapper& w) { return !w.copyStateChunk(); }},
        {"fetchCollections", [](ZUNOWrapper& w) { return !w.fetchCollections(); }},
        {"fetchCollectionItems", [](ZUNOWrapper& w) { return !w.fetchCollectionItems(0); }},
        {"fetchGroups", [](ZUNOWrapper& w) { return !w.fetchGroups(); }},
        {"fetchGroupItems", [](ZUNOWrapper& w) { return !w.fetchGroupItems("g"); }},
        {"sendTextPair", [](ZUNOWrapper& w) { return !w.sendTextPair(0, "a", "b", 0); }},
        {"getSharedPointer", [](ZUNOWrapper& w) { return w.getSharedPointer() == nullptr; }},
        {"loadPatch", [](ZUNOWrapper& w) { return !w.loadPatch("/p", 0, 0); }},
        {"loadPatchFile", [](ZUNOWrapper& w) { return !w.loadPatchFile("/p", 0); }},
        {"openFile", [](ZUNOWrapper& w) { return !w.openFile("/p"); }},
        {"selectIndex", [](ZUNOWrapper& w) { return !w.selectIndex(0); }},
        {"getIndexedText", [](ZUNOWrapper& w) {
             int32_t number = 0;
             std::string text;
             return !w.getIndexedText(0, number, text);
         }},
        {"fetchEngineRecord", [&](ZUNOWrapper& w) { return !w.fetchEngineRecord(record) && record.empty(); }},
        {"attachEditorHandle", [](ZUNOWrapper& w) { return !w.attachEditorHandle(nullptr); }},
        {"detachEditorHandle", [](ZUNOWrapper& w) { w.detachEditorHandle(nullptr); return true; }},
        {"editorOpcode26", [](ZUNOWrapper& w) { w.editorOpcode26(); return true; }},
        {"callOpcode36", [](ZUNOWrapper& w) { return !w.callOpcode36(); }},
    };
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine);
        // The library and its entry point are there; the engine refused the
        // version query, so no instance exists.
        Standin engine = Standin::load();
        engine.failOpcode(ENGINE_GET_VERSION, 9, SOSTRA_FAIL_STICKY);
        auto wrapper = std::make_unique<ZUNOWrapper>(HOST_FORMAT_WORD_VST3, ENGINE_PARAMETER_COUNT);
        {
            testsupport::OutputCapture out(STDOUT_FILENO);
            EXPECT_FALSE(wrapper->init_internal(44100, 1024, &productInfo(), false));
        }
        engine.reset();
        for (const auto& [operation, check] : operations) {
            SCOPED_TRACE(operation);
            EXPECT_TRUE(check(*wrapper));
            EXPECT_EQ(engine.traceCount(), 0u);
        }
        wrapper.reset();
        EXPECT_EQ(engine.traceCount(), 0u);
        settleBoxes(machine);
    });
}

} // namespace
} // namespace bridgetest
