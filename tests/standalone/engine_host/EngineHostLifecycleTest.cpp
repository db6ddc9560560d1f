// The module's operations on the GTK side against the stand-in engine:
// settings, start and stop, the state block, the host callback and the
// order in which the destructor ends the engine.
#include "EngineHostTestSupport.h"

namespace enginehosttest {
namespace {


TEST(EngineHostLifecycle, DestructorWithdrawsTheCallbackBeforeDestroyingTheEngine) {
    struct Case {
        const char* name;
        bool registerCallback;
        bool engineRefusesIt;
        std::vector<int32_t> tail;   // the destructor's calls
    };
    const std::vector<Case> cases = {
        {"no callback", false, false, {ENGINE_DESTROY}},
        {"callback registered", true, false, {ENGINE_REMOVE_HOST_CALLBACK, ENGINE_DESTROY}},
        {"callback refused", true, true, {ENGINE_DESTROY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        EXPECT_IN_CHILD([&] {
            Session session(machine);
            auto module = session.loadModule();
            Standin engine = Standin::attach();
            ASSERT_NE(engine.lib, nullptr);
            void* instance = module->engineInstance();
            CallbackRecorder recorder;
            if (c.registerCallback) {
                if (c.engineRefusesIt) engine.failOpcode(ENGINE_SET_HOST_CALLBACK, 77, SOSTRA_FAIL_ONCE);
                EXPECT_EQ(module->setHostCallback(&CallbackRecorder::callback, &recorder,
                                                  HOST_CALLBACK_FLAGS_STANDALONE),
                          !c.engineRefusesIt);
                const std::vector<SostraTraceEntry> set = engine.calls(ENGINE_SET_HOST_CALLBACK);
                ASSERT_EQ(set.size(), 1u);
                EXPECT_EQ(set[0].handle, instance);
                EXPECT_EQ(set[0].callback, reinterpret_cast<void*>(&CallbackRecorder::callback));
                EXPECT_EQ(set[0].callbackUser, &recorder);
                EXPECT_EQ(set[0].callbackFlags, HOST_CALLBACK_FLAGS_STANDALONE);
                EXPECT_EQ(engine.callbackCount(instance), c.engineRefusesIt ? 0 : 1);
            }
            module->start();
            engine.reset();
            module.reset();

            const std::vector<SostraTraceEntry> t = engine.trace();
            std::vector<int32_t> codes;
            for (const SostraTraceEntry& e : t) codes.push_back(e.opcode);
            EXPECT_EQ(codes, c.tail);
            for (const SostraTraceEntry& e : t) {
                EXPECT_EQ(e.handle, instance);
                EXPECT_EQ(e.result, 0) << "opcode " << e.opcode;
                if (e.opcode == ENGINE_REMOVE_HOST_CALLBACK) {
                    EXPECT_EQ(e.callback, reinterpret_cast<void*>(&CallbackRecorder::callback));
                    EXPECT_EQ(e.callbackUser, &recorder);
                }
            }
            EXPECT_EQ(engine.instanceCount(), 0);
            // The library stays loaded.
            dlclose(engine.lib);
            EXPECT_TRUE(Standin::isMapped());
        });
    }
}

TEST(EngineHostLifecycle, OperationsSendTheirOpcodes) {
    struct Case {
        const char* name;
        std::function<void(Session&, SMPLModule&)> act;
        int32_t opcode;
        std::function<void(const SostraTraceEntry&)> check;
    };
    const std::vector<Case> cases = {
        {"start in real time", [](Session&, SMPLModule& m) { m.start(); }, ENGINE_START,
         [](const SostraTraceEntry& e) {
             EXPECT_EQ(e.index, ENGINE_START_REALTIME);
             EXPECT_EQ(e.ptrA, nullptr);
         }},
        {"start offline",
         [](Session& s, SMPLModule& m) {
             s.instance.setOffline(true);
             m.start();
         },
         ENGINE_START, [](const SostraTraceEntry& e) { EXPECT_EQ(e.index, ENGINE_START_OFFLINE); }},
        {"stop", [](Session&, SMPLModule& m) { m.stop(); }, ENGINE_STOP, [](const SostraTraceEntry&) {}},
        {"new settings",
         [](Session& s, SMPLModule& m) {
             s.instance.resetStaticDSP(96000, 1024);
             m.setDSPInfo(s.settings());
         },
         ENGINE_SET_SAMPLE_RATE,
         [](const SostraTraceEntry& e) {
             EXPECT_EQ(e.sampleRate, 96000);
             EXPECT_EQ(e.maxBlockSize, 1024);
             EXPECT_EQ(e.extraB, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine;
        EXPECT_IN_CHILD([&] {
            Session session(machine);
            auto module = session.loadModule();
            Standin engine = Standin::attach();
            engine.reset();
            c.act(session, *module);
            const std::vector<SostraTraceEntry> t = engine.trace();
            ASSERT_EQ(t.size(), 1u);
            EXPECT_EQ(t[0].opcode, c.opcode);
            EXPECT_EQ(t[0].handle, module->engineInstance());
            EXPECT_EQ(t[0].result, 0);
            c.check(t[0]);
            dlclose(engine.lib);
        });
    }
}

TEST(EngineHostLifecycle, StateBlockGoesOutAndBackThroughTheEngine) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        Session session(machine);
        auto module = session.loadModule();
        Standin engine = Standin::attach();

        void* data = nullptr;
        int32_t size = 0;
        ASSERT_TRUE(module->saveChunk(&data, &size));
        ASSERT_NE(data, nullptr);
        ASSERT_GT(size, 0);
        EXPECT_FALSE(module->saveChunkEnd());
        const std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);

        engine.reset();
        EXPECT_TRUE(module->loadChunk(saved.data(), static_cast<uint32_t>(saved.size())));
        const std::vector<SostraTraceEntry> set = engine.calls(ENGINE_SET_STATE);
        ASSERT_EQ(set.size(), 1u);
        EXPECT_EQ(set[0].ptrA, saved.data());
        EXPECT_EQ(set[0].stateSize, size);

        // The engine's refusal is the module's answer.
        const std::vector<uint8_t> garbage(16, 0xAB);
        EXPECT_FALSE(module->loadChunk(garbage.data(), static_cast<uint32_t>(garbage.size())));
        engine.failOpcode(ENGINE_GET_STATE, 77, SOSTRA_FAIL_ONCE);
        EXPECT_FALSE(module->saveChunk(&data, &size));
        dlclose(engine.lib);
    });
}

TEST(EngineHostLifecycle, AModuleWithoutEngineIsInert) {
    // Nothing here loads an engine: every operation answers without a call.
    SMPLModule module;
    void* data = nullptr;
    int32_t size = 0;
    EXPECT_FALSE(module.saveChunk(&data, &size));
    EXPECT_FALSE(module.loadChunk("x", 1));
    EXPECT_FALSE(module.saveChunkEnd());
    EXPECT_FALSE(module.setHostCallback(&CallbackRecorder::callback, nullptr, HOST_CALLBACK_FLAGS_STANDALONE));
    module.start();
    module.stop();
    module.setDSPInfo(nullptr);
    module.onFDEvent(3);
    std::vector<MIDIEvent16> events = {midi(0x90, 60, 100, 0)};
    Stereo out(64);
    module.processEvents(&events, nullptr, out.channels, 64, 0);
    module.processEvents(nullptr, nullptr, out.channels, 64, 0);
    EXPECT_EQ(module.engineInstance(), nullptr);
    EXPECT_FALSE(module.isUIShown());
    EXPECT_FALSE(module.closeUI());
}

} // namespace
} // namespace enginehosttest
