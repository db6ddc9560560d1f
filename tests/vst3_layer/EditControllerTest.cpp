// The edit-controller base and the editor view base.
#include "LayerTestHost.h"

#include "vst3abi/IAudioProcessor.h"
#include "vst3base/EditController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace layertest;

namespace {

// Records what the controller tells the host.
class Handler : public RefCounted<IComponentHandler, IComponentHandler2> {
public:
    // Each callback appends "name value" to calls and answers kResultOk, so the controller's
    // forwarding methods return kResultOk too.
    tresult PLUGIN_API beginEdit(ParamID id) override { return log("begin", id); }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue) override { return log("perform", id); }
    tresult PLUGIN_API endEdit(ParamID id) override { return log("end", id); }
    tresult PLUGIN_API restartComponent(int32 flags) override { return log("restart", uint32(flags)); }
    // TBool is logged as a number, so setDirty(true) shows as "dirty 1".
    tresult PLUGIN_API setDirty(TBool state) override { return log("dirty", state); }
    // The editor name is ignored and logged as 0.
    tresult PLUGIN_API requestOpenEditor(FIDString) override { return log("open", 0); }
    tresult PLUGIN_API startGroupEdit() override { return log("group", 0); }
    tresult PLUGIN_API finishGroupEdit() override { return log("ungroup", 0); }
    std::vector<std::string> calls;

private:
    tresult log(const char* what, uint32 v)
    {
        calls.push_back(std::string(what) + " " + std::to_string(v));
        return kResultOk;
    }
};

// A host handler without IComponentHandler2.
class PlainHandler : public RefCounted<IComponentHandler> {
public:
    tresult PLUGIN_API beginEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID, ParamValue) override { return kResultOk; }
    tresult PLUGIN_API endEdit(ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
};

// Controller that fills its parameters in initialize, records each editor notification, and counts
// its own destruction.
class Controller : public EditController {
public:
    // destroyed is optional; when given it must outlive the controller, since the destructor
    // increments it.
    explicit Controller(int* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Controller() override
    {
        if (m_destroyed)
            ++*m_destroyed;
    }
    tresult PLUGIN_API initialize(FUnknown* context) override
    {
        // The base initialize runs first; the parameters are added whatever it returned, and its
        // result is passed on.
        const tresult result = EditController::initialize(context);
        // Bypass: no units, one step, default 0.0, id 9000 as the last argument; added first, so
        // it is index 0.
        m_parameters.addParameter(u"Bypass", nullptr, 1, 0.0, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass,
                                  9000);
        // Pitch: id 0, -12..12 semitones, default 0, 24 steps, giving a default normalized value
        // of 12/24 = 0.5; it is index 1.
        m_parameters.addParameter(new RangeParameter(u"Pitch", 0, u"st", -12.0, 12.0, 0.0, 24));
        return result;
    }
    void editorAttached(EditorView*) override { events.push_back("attached"); }
    void editorRemoved(EditorView*) override { events.push_back("removed"); }
    void editorDestroyed(EditorView*) override { events.push_back("destroyed"); }
    std::vector<std::string> events;

private:
    int* m_destroyed;
};

class EditControllerFixture : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(controller->initialize(host), kResultOk); }
    void TearDown() override { controller->terminate(); }
    IPtr<HostApplication> host = owned(new HostApplication);
    IPtr<Controller> controller = owned(new Controller);
    // Calls go through the IEditController interface so the tests use the interface methods rather
    // than the class.
    IEditController* edit() { return controller; }
};

TEST_F(EditControllerFixture, PublishesItsParametersThroughTheInterface)
{
    EXPECT_EQ(edit()->getParameterCount(), 2);
    ParameterInfo info{};
    // Index 1 is Pitch, the second parameter added, so its id is 0.
    ASSERT_EQ(edit()->getParameterInfo(1, info), kResultTrue);
    EXPECT_EQ(info.id, 0u);
    EXPECT_EQ(info.stepCount, 24);
    EXPECT_DOUBLE_EQ(info.defaultNormalizedValue, 0.5);
    // Index 2 is past the two parameters.
    EXPECT_EQ(edit()->getParameterInfo(2, info), kResultFalse);

    // 0.75 of the 24-semitone range is 18, and -12 + 18 = 6.
    EXPECT_DOUBLE_EQ(edit()->normalizedParamToPlain(0, 0.75), 6.0);
    EXPECT_DOUBLE_EQ(edit()->plainParamToNormalized(0, -12.0), 0.0);
    // For an unknown id both conversions return their input unchanged.
    EXPECT_DOUBLE_EQ(edit()->normalizedParamToPlain(77, 0.3), 0.3);  // unknown: unchanged
    EXPECT_DOUBLE_EQ(edit()->plainParamToNormalized(77, 5.0), 5.0);

    String128 text;
    // 0.25 gives -12 + 6 = -6; a stepped range prints it without decimals.
    ASSERT_EQ(edit()->getParamStringByValue(0, 0.25, text), kResultTrue);
    EXPECT_EQ(StringConvert::convert(text), "-6");
    EXPECT_EQ(edit()->getParamStringByValue(77, 0.25, text), kResultFalse);
    ParamValue v = -1;
    TChar typed[] = u"3";
    // "3" parses as a plain value, and the normalized result maps back to exactly 3.0.
    ASSERT_EQ(edit()->getParamValueByString(0, typed, v), kResultTrue);
    EXPECT_DOUBLE_EQ(edit()->normalizedParamToPlain(0, v), 3.0);
    TChar words[] = u"high";
    EXPECT_EQ(edit()->getParamValueByString(0, words, v), kResultFalse);

    EXPECT_EQ(edit()->setParamNormalized(9000, 1.0), kResultTrue);
    EXPECT_DOUBLE_EQ(edit()->getParamNormalized(9000), 1.0);
    EXPECT_EQ(edit()->setParamNormalized(77, 1.0), kResultFalse);
    // Getting an unknown id answers 0.0, while setting one is refused.
    EXPECT_DOUBLE_EQ(edit()->getParamNormalized(77), 0.0);
    // The base controller creates no editor view.
    EXPECT_EQ(edit()->createView(kEditor), nullptr);
}

TEST_F(EditControllerFixture, EditsReachTheComponentHandler)
{
    // Before a handler is set, edits and setDirty answer kResultFalse instead of reaching a host.
    EXPECT_EQ(controller->beginEdit(3), kResultFalse);  // no handler yet
    EXPECT_EQ(controller->setDirty(true), kResultFalse);

    IPtr<Handler> handler = owned(new Handler);
    ASSERT_EQ(edit()->setComponentHandler(handler), kResultTrue);
    EXPECT_EQ(controller->getComponentHandler(), static_cast<IComponentHandler*>(handler.get()));
    controller->beginEdit(3);
    controller->performEdit(3, 0.5);
    controller->endEdit(3);
    controller->setDirty(true);
    controller->startGroupEdit();
    controller->finishGroupEdit();
    controller->requestOpenEditor();
    // Calls arrive in the order made; setDirty, the group calls and requestOpenEditor reach the
    // handler through IComponentHandler2.
    EXPECT_EQ(handler->calls, (std::vector<std::string>{"begin 3", "perform 3", "end 3", "dirty 1", "group 0",
                                                        "ungroup 0", "open 0"}));

    // A handler without the second interface: edits yes, dirty no.
    IPtr<PlainHandler> plain = owned(new PlainHandler);
    // Replacing the handler releases the previous one.
    edit()->setComponentHandler(plain);
    EXPECT_EQ(controller->beginEdit(3), kResultOk);
    // setDirty needs IComponentHandler2, which PlainHandler lacks, so only the basic edit calls
    // get through.
    EXPECT_EQ(controller->setDirty(true), kResultFalse);
    EXPECT_EQ(handler->refCount(), 1u);  // the first handler was let go

    edit()->setComponentHandler(nullptr);
    // With the handler cleared, edits are refused again.
    EXPECT_EQ(controller->endEdit(3), kResultFalse);
}

TEST_F(EditControllerFixture, AnswersItsInterfacesAndTerminateClears)
{
    IEditController* asEdit = edit();
    // Each id must be answered, and every answer carries a reference that is released right away.
    for (const int8* iid : {IEditController::iid, IEditController2::iid, IPluginBase::iid, IConnectionPoint::iid,
                            FUnknown::iid}) {
        void* obj = nullptr;
        ASSERT_EQ(asEdit->queryInterface(iid, &obj), kResultOk);
        static_cast<FUnknown*>(obj)->release();
    }
    void* obj = nullptr;
    // An edit controller does not answer the audio processor interface.
    EXPECT_EQ(asEdit->queryInterface(IAudioProcessor::iid, &obj), kNoInterface);

    IPtr<Handler> handler = owned(new Handler);
    edit()->setComponentHandler(handler);
    EXPECT_EQ(edit()->terminate(), kResultOk);
    EXPECT_EQ(edit()->getParameterCount(), 0);
    EXPECT_EQ(controller->getComponentHandler(), nullptr);
    EXPECT_EQ(handler->refCount(), 1u);
}

// Minimal frame that accepts every resize; used only to check that the view takes and drops a
// reference to it.
class Frame : public RefCounted<IPlugFrame> {
public:
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultTrue; }
};

TEST(EditorView, TellsItsControllerAndKeepsItAlive)
{
    int destroyed = 0;
    auto* controller = new Controller(&destroyed);
    ViewRect size(0, 0, 300, 200);
    // The view takes a reference to the controller and starts with the given 300 x 200 rectangle.
    auto* view = new EditorView(controller, &size);
    IPtr<Frame> frame = owned(new Frame);

    IPlugView* plugView = view;
    EXPECT_EQ(plugView->setFrame(frame), kResultTrue);
    // setFrame keeps a reference: one held by the test plus one held by the view.
    EXPECT_EQ(frame->refCount(), 2u);
    EXPECT_EQ(view->getFrame(), static_cast<IPlugFrame*>(frame.get()));
    ViewRect r;
    ASSERT_EQ(plugView->getSize(&r), kResultTrue);
    EXPECT_EQ(r.getWidth(), 300);
    EXPECT_EQ(r.getHeight(), 200);
    EXPECT_EQ(plugView->getSize(nullptr), kInvalidArgument);
    ViewRect bigger(0, 0, 400, 250);
    // onSize stores the new rectangle, so right becomes 400.
    EXPECT_EQ(plugView->onSize(&bigger), kResultTrue);
    EXPECT_EQ(view->getRect().right, 400);

    int parent = 0;
    // The parent is a dummy address; attaching tells the controller "attached", and removing tells
    // it "removed".
    EXPECT_EQ(plugView->attached(&parent, kPlatformTypeX11EmbedWindowID), kResultOk);
    EXPECT_TRUE(view->isAttached());
    EXPECT_EQ(plugView->removed(), kResultOk);
    EXPECT_FALSE(view->isAttached());

    void* obj = nullptr;
    ASSERT_EQ(plugView->queryInterface(IPlugView::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<void*>(plugView));
    // Undoes the reference the query added, leaving the view with its initial one.
    plugView->release();

    // The host lets go of the controller first; the view still holds it.
    controller->release();
    // The view's reference keeps the controller alive.
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(controller->events, (std::vector<std::string>{"attached", "removed"}));
    // The last view release destroys the view, which releases the controller (now destroyed) and
    // the frame.
    plugView->release();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(frame->refCount(), 1u);
}

TEST(EditorView, DestroyedIsTheLastThingTheControllerHears)
{
    IPtr<Controller> controller = owned(new Controller);
    // Created without a size; the view is released without ever being attached.
    auto* view = new EditorView(controller);
    static_cast<IPlugView*>(view)->release();
    // Destroying a view sends only "destroyed" when it was never attached.
    EXPECT_EQ(controller->events, std::vector<std::string>{"destroyed"});
}

} // namespace
