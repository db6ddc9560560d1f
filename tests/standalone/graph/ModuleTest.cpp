/*
 * Checks that Module::init binds the context and DSP settings both for a subclass that keeps the
 * default initialize and for one that overrides it. It also checks that the override runs exactly
 * once and already sees both bindings, and that setDSPInfo later swaps the settings without
 * running initialize again.
 */
#include "DSPInfo.h"
#include "Instance.h"
#include "Module.h"

#include <gtest/gtest.h>

using namespace velkor;

namespace {

class PlainModule : public Module {};

class InitializingModule : public Module {
public:
    // The two counts passed here come back from inputCount and outputCount below.
    InitializingModule() : Module(2, 2) {}
    void initialize() override {
        ++initializeCalls;
        // Captured during initialize, so the checks compare what was bound at that moment rather
        // than after init returns.
        contextSeen = getContext();
        dspInfoSeen = dspInfo();
    }
    int initializeCalls = 0;
    Context* contextSeen = nullptr;
    DSPInfo* dspInfoSeen = nullptr;
};

} // namespace

TEST(Module, InitBindsContextAndSettingsWithOrWithoutInitialize) {
    Instance instance;
    instance.init();
    DSPInfo* settings = instance.getDSPInfo();

    PlainModule plain;
    EXPECT_EQ(plain.getContext(), nullptr);
    EXPECT_EQ(plain.dspInfo(), nullptr);
    EXPECT_TRUE(plain.init(&instance, settings));
    EXPECT_EQ(plain.getContext(), &instance);
    EXPECT_EQ(plain.dspInfo(), settings);
    EXPECT_EQ(dynamic_cast<Instance*>(plain.getContext()), &instance);

    InitializingModule initializing;
    EXPECT_TRUE(initializing.init(&instance, settings));
    EXPECT_EQ(initializing.initializeCalls, 1);
    EXPECT_EQ(initializing.contextSeen, &instance) << "bound before initialize runs";
    EXPECT_EQ(initializing.dspInfoSeen, settings);
    EXPECT_EQ(initializing.inputCount(), 2);
    EXPECT_EQ(initializing.outputCount(), 2);

    // Rebinding after a settings change.
    instance.resetStaticDSP(48000, 256);
    initializing.setDSPInfo(instance.getDSPInfo());
    EXPECT_EQ(initializing.dspInfo()->sampleRateInt(), 48000u);
    EXPECT_EQ(initializing.initializeCalls, 1);
}
