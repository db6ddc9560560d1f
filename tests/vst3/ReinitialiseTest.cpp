// Components that the host terminates and initialises again: the processor's
// new engine reaches the controller, and the controller publishes its
// parameters again.
#include "ControllerTestSupport.h"

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The engine instance called last.
void* latestInstance(const Standin& standin) {
    void* latest = nullptr;
    for (const SostraTraceEntry& e : standin.trace())
        if (e.handleKind == SOSTRA_HANDLE_INSTANCE) latest = e.handle;
    return latest;
}

TEST(Reinitialise, ProcessorInitialisedAgainServesTheControllerFromItsNewEngine) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        ASSERT_GT(s.controller()->getParameterCount(), 0);
        ASSERT_EQ(s.fire(HOST_LATENCY_CHANGED), std::vector<int32_t>{HOST_HANDLED});

        // Terminated and initialised again while the controller stays connected.
        ASSERT_EQ(s.plugin->component()->terminate(), kResultOk);
        ASSERT_EQ(s.plugin->initializeComponent(), kResultOk);
        ASSERT_GT(s.controller()->getParameterCount(), 0);

        // The first engine is gone; the controller's callback sits on the new one.
        void* engine = latestInstance(s.engine.standin);
        ASSERT_NE(engine, nullptr);
        s.instance = engine;
        vst3host::ComponentHandler& handler = s.host->handler();
        handler.clear();
        EXPECT_EQ(s.fire(HOST_LATENCY_CHANGED), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(s.handlerLines(), (std::vector<std::string>{"restartComponent 0x8", "setDirty 1"}));
    });
}

TEST(Reinitialise, ControllerInitialisedAgainPublishesItsParametersAgain) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        const int32 count = controller->getParameterCount();
        ASSERT_GT(count, 1);
        IPtr<IUnitInfo> units = s.as<IUnitInfo>();
        ASSERT_TRUE(units);
        const int32 unitCount = units->getUnitCount();
        ASSERT_GT(unitCount, 1);

        s.plugin->disconnect();
        ASSERT_EQ(controller->terminate(), kResultOk);
        ASSERT_EQ(s.plugin->initializeController(), kResultOk);
        ASSERT_TRUE(s.plugin->connect());

        EXPECT_EQ(controller->getParameterCount(), count);
        EXPECT_EQ(units->getUnitCount(), unitCount);
        Steinberg::Vst::ParameterInfo first{};
        ASSERT_EQ(controller->getParameterInfo(0, first), kResultOk);
        EXPECT_EQ(first.id, 9000u);
        // Engine callbacks reach the controller once more.
        s.host->handler().clear();
        EXPECT_EQ(s.fire(HOST_LATENCY_CHANGED), std::vector<int32_t>{HOST_HANDLED});
    }, {.host = "PreSonus VST3 Host"});
}

} // namespace
} // namespace vst3test
