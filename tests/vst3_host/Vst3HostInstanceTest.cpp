// Instances: creation and initialisation, the message channel, the state
// hand-over, the recording component handler and plug frame, and teardown.
#include "HostFixtureAccess.h"

namespace vst3host::selftest {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// fixture is declared before host, so host is destroyed first and unloads the module while the
// fixture still exists.
class Vst3HostInstance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fixture.ok());
        ASSERT_TRUE(host.load(kFixtureBundle)) << host.error();
    }
    FixtureModule fixture;
    // The host is named so the test can check that this name reached the plug-in.
    TestHost host{"Reason"};
};

TEST_F(Vst3HostInstance, SetUpConnectsBothSidesInEitherOrderAndRecordsMessages) {
    // Both connection orders run on one host; the message log is cleared and the instance
    // destroyed in each round.
    for (bool controllerFirst : {false, true}) {
        SCOPED_TRACE(controllerFirst);
        host.messages().clear();
        PluginInstance& plugin = host.createInstance();
        SetUpOptions options;
        options.controllerConnectsFirst = controllerFirst;
        ASSERT_TRUE(plugin.setUp(kFixtureProcessor, options));
        EXPECT_EQ(kResultOk, plugin.componentInitResult());
        EXPECT_EQ(kResultOk, plugin.controllerInitResult());
        EXPECT_EQ(kFixtureController, plugin.controllerClassId());
        EXPECT_STREQ("Reason", fixture->hostName);

        // The processor's "hello" crossed to the controller with its
        // attributes, and the controller's answer came back.
        const std::vector<MessageRecord> toController = host.messages().to(Side::Controller);
        // Exactly one message went to the controller in this round: the processor's hello.
        ASSERT_EQ(1u, toController.size());
        const MessageRecord& hello = toController[0];
        EXPECT_EQ("hello", hello.id);
        EXPECT_TRUE(hello.delivered);
        EXPECT_TRUE(hello.onMainThread);
        EXPECT_EQ(kResultOk, hello.result);
        // Attributes are compared only for a message the host created, hence the hard assert.
        ASSERT_TRUE(hello.hostMade);
        const Attributes expected = {{"B", std::vector<uint8_t>{1, 2, 3}},
                                     {"F", 0.5},
                                     {"No", int64_t{42}},
                                     {"S", std::u16string(u"hi")}};
        EXPECT_EQ(expected, hello.attributes);
        EXPECT_EQ(42, fixture->helloNo);
        EXPECT_EQ(0.5, fixture->helloFloat);
        EXPECT_STREQ("hi", fixture->helloText);
        EXPECT_EQ(3, fixture->helloBinary[2]);
        // The controller answers through its own peer, which it has only
        // when it was connected first.
        EXPECT_EQ(controllerFirst ? 1u : 0u, host.messages().count("ping"));
        EXPECT_EQ(controllerFirst ? 1 : 0, fixture->pings);

        // The controller got the processor's state.
        EXPECT_EQ(kResultOk, plugin.getStateResult());
        // The processor's state came to 1000 bytes.
        EXPECT_EQ(1000, fixture->stateBytes);
        host.destroyInstance(plugin);
    }
    // Once both rounds' instances are destroyed, no host message or attribute list may remain
    // alive.
    EXPECT_EQ(0, HostMessage::liveCount());
    EXPECT_EQ(0, HostAttributeList::liveCount());
}

TEST_F(Vst3HostInstance, ProxyRefusesMessagesFromOtherThreadsAndAfterDisconnect) {
    PluginInstance& plugin = host.createInstance();
    ASSERT_TRUE(plugin.setUp(kFixtureProcessor));
    // The ping count is taken as a baseline so the refused ping can be shown to add nothing.
    const int pings = fixture->pings;

    // The proxy still records a message sent off the main thread, but marks it undelivered, and
    // the fixture's ping count stays unchanged.
    plugin.controller()->setParamNormalized(5, 0);  // "ping" sent from another thread
    std::vector<MessageRecord> records = host.messages().records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("ping", records.back().id);
    EXPECT_FALSE(records.back().onMainThread);
    EXPECT_FALSE(records.back().delivered);
    EXPECT_EQ(pings, fixture->pings);

    // After disconnect, another ping adds no record at all.
    plugin.disconnect();
    // Both sides let go of their proxies: the plug-in's own peers are gone.
    plugin.controller()->setParamNormalized(5, 0);
    EXPECT_EQ(records.size(), host.messages().records().size());
}

TEST_F(Vst3HostInstance, FailedInitialisationStopsBeforeTheControllerAndStillTerminates) {
    // This flag makes the component's initialize answer kResultFalse, so setUp stops before any
    // controller is made.
    fixture->failInit = 1;
    PluginInstance& plugin = host.createInstance();
    EXPECT_FALSE(plugin.setUp(kFixtureProcessor));
    EXPECT_EQ(kResultFalse, plugin.componentInitResult());
    EXPECT_EQ(nullptr, plugin.controller());
    EXPECT_EQ(2, fixture->liveObjects);  // factory and processor
    host.destroyInstance(plugin);
    // Teardown still terminates the processor even though its initialize failed, leaving only the
    // factory alive.
    EXPECT_EQ(1, fixture->processorTerminated);
    EXPECT_EQ(1, fixture->liveObjects);
    PluginInstance& unknown = host.createInstance();
    // An unknown class id yields kNoInterface and leaves no component behind.
    EXPECT_EQ(kNoInterface, unknown.createComponent(FUID(9, 9, 9, 9)));
    EXPECT_EQ(nullptr, unknown.component());
}

TEST_F(Vst3HostInstance, HandlerRecordsCallsWithTheirThreadAndFrameRecordsResizes) {
    PluginInstance& plugin = host.createInstance();
    ASSERT_TRUE(plugin.setUp(kFixtureProcessor));
    // The handler belongs to the host, so all instances write to one shared log.
    ComponentHandler& handler = host.handler();

    // An edit on the main thread records three calls in order, none of them off the main thread.
    plugin.controller()->setParamNormalized(1, 0.5);
    EXPECT_EQ((std::vector<std::string>{"beginEdit 1", "performEdit 1 0.5", "endEdit 1"}), handler.lines());
    EXPECT_EQ(0u, handler.offMainThreadCalls());

    handler.clear();
    // Parameter 2 makes the same three calls from another thread, and all three are counted as off
    // the main thread.
    plugin.controller()->setParamNormalized(2, 0.25);
    EXPECT_EQ(3u, handler.size());
    EXPECT_EQ(3u, handler.offMainThreadCalls());

    handler.clear();
    // The parameter value carries restart flags, which come back as the printed hex; setDirty also
    // appears while the second handler interface is offered.
    plugin.controller()->setParamNormalized(3, double(kParamValuesChanged | kParamTitlesChanged));
    EXPECT_EQ((std::vector<std::string>{"restartComponent 0x14", "setDirty 1"}), handler.lines());

    handler.clear();
    // Once IComponentHandler2 is withdrawn, only restartComponent is recorded.
    handler.setOffersHandler2(false);
    plugin.controller()->setParamNormalized(3, double(kLatencyChanged));
    EXPECT_EQ((std::vector<std::string>{"restartComponent 0x8"}), handler.lines());
    EXPECT_EQ(1u, handler.count(HandlerCall::RestartComponent));

    // resizeView: recorded, answered with the view's onSize.
    ASSERT_TRUE(plugin.openView(0).created);
    // Value 600 asks for a width of 600. The frame records a 600 by 300 rect and answers with a
    // single onSize, after which getSize reports the new width.
    plugin.controller()->setParamNormalized(4, 600);
    const std::vector<ResizeCall> resizes = host.frame().resizes();
    ASSERT_EQ(1u, resizes.size());
    EXPECT_EQ(plugin.view(), resizes[0].view);
    EXPECT_EQ(600, resizes[0].rect.right);
    EXPECT_EQ(300, resizes[0].rect.bottom);
    EXPECT_EQ(1, fixture->onSizeCalls);
    ViewRect size;
    plugin.view()->getSize(&size);
    EXPECT_EQ(600, size.getWidth());
}

TEST_F(Vst3HostInstance, TeardownInEveryOrderEndsEveryObject) {
    // HostDestructor does no explicit release and leaves all teardown to destroyInstance.
    enum Order { ViewFirst, ControllerFirst, ProcessorFirst, HostDestructor };
    for (Order order : {ViewFirst, ControllerFirst, ProcessorFirst, HostDestructor}) {
        SCOPED_TRACE(order);
        fixture->processorTerminated = fixture->controllerTerminated = 0;
        fixture->viewMode = 1 | 2;
        PluginInstance& plugin = host.createInstance();
        ASSERT_TRUE(plugin.setUp(kFixtureProcessor));
        plugin.startProcessing();
        ASSERT_EQ(kResultOk, plugin.openView(0).attached);
        // The attached view registered one timer on the host's run loop.
        EXPECT_EQ(1u, host.runLoop().timerCount());
        EXPECT_EQ(4, fixture->liveObjects);  // factory, processor, controller, view

        switch (order) {
        case ViewFirst:
            plugin.closeView();
            // Closing the view removes its timer before the other objects go.
            EXPECT_EQ(0u, host.runLoop().timerCount());
            plugin.releaseController();
            plugin.releaseComponent();
            break;
        case ControllerFirst:
            plugin.releaseController();
            EXPECT_EQ(1, fixture->controllerTerminated);
            plugin.closeView();
            plugin.releaseComponent();
            break;
        case ProcessorFirst:
            plugin.releaseComponent();
            EXPECT_EQ(1, fixture->processorTerminated);
            EXPECT_EQ(nullptr, plugin.processor());
            plugin.releaseController();
            plugin.closeView();
            break;
        case HostDestructor:
            break;
        }
        host.destroyInstance(plugin);
        // Whatever the order, each side is terminated exactly once, only the factory remains
        // alive, and the run loop is empty.
        EXPECT_EQ(1, fixture->processorTerminated);
        EXPECT_EQ(1, fixture->controllerTerminated);
        EXPECT_EQ(1, fixture->liveObjects);
        EXPECT_EQ(0u, host.runLoop().eventHandlerCount());
        EXPECT_EQ(0u, host.runLoop().timerCount());
    }
}

} // namespace
} // namespace vst3host::selftest
