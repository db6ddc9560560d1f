// The engine's callbacks to the controller: editor edits reaching the host
// as gestures, restarts, answers, and callbacks from other threads reaching
// the host on its main thread only.
#include "ControllerTestSupport.h"

#include <map>
#include <thread>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using ParameterInfo = Steinberg::Vst::ParameterInfo;

// One callback from the engine: its id, three integer arguments and a float. The helpers below put
// the parameter in b.
struct Fire {
    uint32_t id;
    int32_t a;
    int32_t b;
    int32_t c;
    float value;
    bool descriptor = false;  // a continuous -100..100 descriptor as ptrA
};

// A nonzero c marks the bookkeeping edits of the cases below, which reach the host as no
// performEdit.
Fire edit(int32_t parameter, float value, int32_t c = 0) { return {HOST_PARAMETER_EDITED, 0, parameter, c, value}; }
Fire begin(int32_t parameter) { return {HOST_BEGIN_EDIT, 0, parameter, 0, 0.0f}; }
Fire end(int32_t parameter) { return {HOST_END_EDIT, 0, parameter, 0, 0.0f}; }

TEST(ControllerCallbacks, EditorEditsBecomeCompleteHostGestures) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        ASSERT_GT(s.controller()->getParameterCount(), 0);
        velkor::ZUNOWrapperHolder* holder = sentHolder(*s.host);
        ASSERT_NE(holder, nullptr);

        velkor::ParameterInfo tune;
        tune.init("Tune", velkor::ParameterInfo::kTypeContinuous, -100.0f, 100.0f, 0.0f);

        struct Case {
            const char* name;
            std::vector<Fire> fires;
            std::vector<std::string> lines;
        };
        // All cases run on one session, one after another, so each must end with no gesture open;
        // the checks after each case hold that, or one case would leak into the next.
        const std::vector<Case> cases = {
            {"edit with no gesture open", {edit(12, 0.25f)}, {"beginEdit 12", "performEdit 12 0.25", "endEdit 12"}},
            {"begin, edit, end", {begin(12), edit(12, 0.5f), end(12)},
             {"beginEdit 12", "performEdit 12 0.5", "endEdit 12"}},
            {"repeated begin", {begin(12), begin(12), edit(12, 0.5f)},
             {"beginEdit 12", "performEdit 12 0.5", "endEdit 12"}},
            {"begin on another parameter closes the first", {begin(5), begin(12), edit(12, 0.25f)},
             {"beginEdit 5", "endEdit 5", "beginEdit 12", "performEdit 12 0.25", "endEdit 12"}},
            {"end for a parameter not open", {begin(5), end(12), edit(5, 0.25f)},
             {"beginEdit 5", "performEdit 5 0.25", "endEdit 5"}},
            {"bookkeeping edit", {edit(12, 0.75f, 1)}, {}},
            {"bookkeeping edit while another is open", {begin(5), edit(12, 0.75f, 1)}, {"beginEdit 5", "endEdit 5"}},
            {"bookkeeping edit of the open parameter", {begin(12), edit(12, 0.75f, 1)},
             {"beginEdit 12", "endEdit 12"}},
            {"edit with a set", {{HOST_PARAMETER_EDITED, 1, 12, 0, 0.5f}}, {}},
            {"edit of no parameter", {edit(-1, 0.5f), begin(-1)}, {}},
            {"edit of no parameter closes the open gesture", {begin(5), edit(-1, 0.5f)},
             {"beginEdit 5", "endEdit 5"}},
            {"plain value packed with the descriptor", {{HOST_PARAMETER_EDITED, 0, 5, 0, 50.0f, true}},
             {"beginEdit 5", "performEdit 5 0.75", "endEdit 5"}},
            {"a resync closes the open gesture", {begin(7), {HOST_PARAMETERS_CHANGED, 0, 0, 0, 0.0f}},
             {"beginEdit 7", "endEdit 7"}},
        };
        // The first resync reads every value once.
        s.fire(HOST_PARAMETERS_CHANGED);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.host->handler().clear();
            for (const Fire& f : c.fires) {
                // Each callback is answered by a single HOST_HANDLED. A descriptor case passes the
                // continuous -100..100 Tune, so plain 50 becomes (50 + 100) / 200 = 0.75.
                EXPECT_EQ(s.fire(f.id, f.a, f.b, f.c, f.value, f.descriptor ? &tune : nullptr),
                          std::vector<int32_t>{HOST_HANDLED});
                // While a gesture is open the holder names its parameter, and it is back at -1
                // once the case is over.
                if (f.id == HOST_BEGIN_EDIT) {
                    EXPECT_EQ(holder->m_editedParameter.load(), f.b);
                }
            }
            // The handler was cleared before the case, so these lines are this case's only.
            EXPECT_EQ(s.handlerLines(), c.lines);
            EXPECT_EQ(holder->m_editedParameter.load(), -1);
            // Every host call in these cases must be made from the main thread.
            EXPECT_EQ(s.host->handler().offMainThreadCalls(), 0u);
        }
    });
}

// Each parameter's begins and ends alternate, starting with a begin, and
// every begin has its end.
::testing::AssertionResult balanced(const std::vector<vst3host::HandlerCall>& calls) {
    // An open count per parameter; operator[] starts an unseen id at 0. A begin on an id already
    // open fails at once, and so does an end on one whose count is not 1. Two begins of 5 fail at
    // the second; an end of 12 with none begun fails at the end.
    std::map<ParamID, int> open;
    for (const vst3host::HandlerCall& call : calls) {
        if (call.kind == vst3host::HandlerCall::BeginEdit && open[call.id]++ != 0)
            return ::testing::AssertionFailure() << "second beginEdit " << call.id;
        if (call.kind == vst3host::HandlerCall::EndEdit && open[call.id]-- != 1)
            return ::testing::AssertionFailure() << "endEdit " << call.id << " without beginEdit";
    }
    // Any count left at 1 is a gesture begun and never ended.
    for (const auto& [id, count] : open)
        if (count != 0) return ::testing::AssertionFailure() << "beginEdit " << id << " never ended";
    return ::testing::AssertionSuccess();
}

// Each case gets its own session, because handlerFirst decides whether the host gives a handler
// during set-up.
TEST(ControllerCallbacks, EveryGestureBegunEndsAndNoneEndsUnbegun) {
    enum class Step { Fire, Terminate, SetHandler };
    struct Action {
        Step step;
        Fire fire{};
    };
    const auto fire = [](Fire f) { return Action{Step::Fire, f}; };
    const Action terminate{Step::Terminate};
    const Action setHandler{Step::SetHandler};
    struct Case {
        const char* name;
        bool handlerFirst;
        std::vector<Action> actions;
        std::vector<std::string> lines;
    };
    // In the last case the begin of 5 made with no handler never reaches the host, and no end for
    // it is sent once a handler arrives, so only 6's gesture shows.
    const std::vector<Case> cases = {
        {"begin, then a bookkeeping edit of another parameter", true, {fire(begin(5)), fire(edit(12, 0.75f, 1))},
         {"beginEdit 5", "endEdit 5"}},
        {"begin, then a bookkeeping edit of the same parameter", true, {fire(begin(5)), fire(edit(5, 0.75f, 1))},
         {"beginEdit 5", "endEdit 5"}},
        {"begin, then terminate", true, {fire(begin(5)), terminate}, {"beginEdit 5", "endEdit 5"}},
        {"begin, edit, then terminate", true, {fire(begin(5)), fire(edit(5, 0.5f)), terminate},
         {"beginEdit 5", "performEdit 5 0.5", "endEdit 5"}},
        {"begin before the host gave a handler", false,
         {fire(begin(5)), setHandler, fire(edit(5, 0.75f, 1)), fire(begin(6)), terminate},
         {"beginEdit 6", "endEdit 6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inSession<ControllerSession>([&](ControllerSession& s) {
            ASSERT_GT(s.controller()->getParameterCount(), 0);
            velkor::ZUNOWrapperHolder* holder = sentHolder(*s.host);
            ASSERT_NE(holder, nullptr);
            s.host->handler().clear();
            for (const Action& action : c.actions) {
                switch (action.step) {
                case Step::Fire:
                    s.fire(action.fire.id, action.fire.a, action.fire.b, action.fire.c, action.fire.value);
                    break;
                // SetHandler gives the handler only after set-up; Terminate releases the
                // controller with any gesture still open.
                case Step::SetHandler: s.plugin->setComponentHandler(true); break;
                case Step::Terminate: s.plugin->releaseController(); break;
                }
            }
            EXPECT_EQ(s.handlerLines(), c.lines);
            // Balance is checked over every recorded call, not only over the lines compared above.
            EXPECT_TRUE(balanced(s.host->handler().calls()));
            EXPECT_EQ(holder->m_editedParameter.load(), -1);
        }, {.setUp = {.componentHandler = c.handlerFirst}});
    }
}

TEST(ControllerCallbacks, OpenGestureShowsTheLastEditedValue) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        ASSERT_GT(controller->getParameterCount(), 0);
        const double engineValue = controller->getParamNormalized(12);
        // A bookkeeping edit (c = 1) stores 0.125, which a float holds exactly, so an exact
        // compare works while the gesture is open; once the gesture ends, the engine's own value
        // shows again.
        s.fire(HOST_PARAMETER_EDITED, 0, 12, 1, 0.125f);
        s.fire(HOST_BEGIN_EDIT, 0, 12);
        EXPECT_EQ(controller->getParamNormalized(12), 0.125);
        s.fire(HOST_END_EDIT, 0, 12);
        EXPECT_EQ(controller->getParamNormalized(12), engineValue);
    });
}

TEST(ControllerCallbacks, ResyncAndLatencyRestartTheComponent) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        ASSERT_GT(controller->getParameterCount(), 0);
        vst3host::ComponentHandler& handler = s.host->handler();

        // The first resync reads every value, so the second, with nothing changed, must restart
        // nothing.
        s.fire(HOST_PARAMETERS_CHANGED);
        handler.clear();
        EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_TRUE(s.handlerLines().empty());

        // Setting parameter 0 to 0.25 in the engine gives the next resync a changed value to
        // report.
        ASSERT_EQ(s.engine.standin.op(s.instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, 0, 0.25f, 0, 0), 0);
        EXPECT_EQ(s.fire(HOST_PARAMETERS_CHANGED), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(s.handlerLines(), (std::vector<std::string>{"restartComponent 0x14", "setDirty 1"}));
        ParameterInfo info{};
        // Index 1 is used because index 0 is Bypass (id 9000) in the published order.
        ASSERT_EQ(controller->getParameterInfo(1, info), kResultOk);
        ASSERT_EQ(info.id, 0u);
        EXPECT_EQ(text(info.title), "Main : Volume");
        EXPECT_EQ(controller->getParamNormalized(0), 0.25);

        handler.clear();
        EXPECT_EQ(s.fire(HOST_LATENCY_CHANGED), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(s.handlerLines(), (std::vector<std::string>{"restartComponent 0x8", "setDirty 1"}));

        // A handler without IComponentHandler2: restarts only.
        handler.clear();
        handler.setOffersHandler2(false);
        // Clearing the handler and setting it again makes the controller look up its interfaces
        // afresh, now without IComponentHandler2, so setDirty is no longer sent.
        controller->setComponentHandler(nullptr);
        controller->setComponentHandler(&handler);
        s.fire(HOST_LATENCY_CHANGED);
        EXPECT_EQ(s.handlerLines(), std::vector<std::string>{"restartComponent 0x8"});

        // No handler at all.
        handler.clear();
        controller->setComponentHandler(nullptr);
        // With no handler the callbacks are still answered as handled, and nothing is recorded.
        EXPECT_EQ(s.fire(HOST_LATENCY_CHANGED), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_EQ(s.fire(HOST_PARAMETER_EDITED, 0, 3, 0, 0.5f), std::vector<int32_t>{HOST_HANDLED});
        EXPECT_TRUE(s.handlerLines().empty());
    });
}

TEST(ControllerCallbacks, AnswersByIdAndViewRequestsWithoutViewAreNotHandled) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        ASSERT_GT(s.controller()->getParameterCount(), 0);
        s.host->handler().clear();
        // Only HOST_NOTIFY_2005 is answered as handled. The view requests have no view to act on,
        // and the checks after the loop show they left no resize, descriptor or timer behind.
        const std::vector<std::pair<uint32_t, int32_t>> answers = {
            {HOST_NOTIFY_2005, HOST_HANDLED},        {HOST_VOICE_COUNT_CHANGED, HOST_NOT_HANDLED},
            {HOST_ENGINE_MESSAGE, HOST_NOT_HANDLED}, {HOST_NOTIFY_1001, HOST_NOT_HANDLED},
            {HOST_NOTIFY_1003, HOST_NOT_HANDLED},    {0x7777, HOST_NOT_HANDLED},
            {HOST_RESIZE_EDITOR, HOST_NOT_HANDLED},  {HOST_REGISTER_FD, HOST_NOT_HANDLED},
            {HOST_UNREGISTER_FD, HOST_NOT_HANDLED},  {HOST_CREATE_TIMER, HOST_NOT_HANDLED},
            {HOST_DESTROY_TIMER, HOST_NOT_HANDLED},
        };
        for (const auto& [id, answer] : answers) {
            SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << id);
            // Every id gets the same arguments 3 and 400, so only the id decides the answer.
            EXPECT_EQ(s.fire(id, 3, 400, 0, 0.0f), std::vector<int32_t>{answer});
        }
        EXPECT_TRUE(s.handlerLines().empty());
        EXPECT_TRUE(s.host->frame().resizes().empty());
        EXPECT_EQ(s.host->runLoop().eventHandlerCount() + s.host->runLoop().timerCount(), 0u);
    });
}

TEST(ControllerCallbacks, CallbacksFromOtherThreadsReachTheHostOnItsMainThread) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        ASSERT_GT(controller->getParameterCount(), 0);
        s.fire(HOST_PARAMETERS_CHANGED);
        s.host->handler().clear();

        // An engine thread.
        std::vector<int32_t> answers;
        // The worker's callbacks are answered on its own thread but reach the handler only later,
        // on the main thread.
        std::thread worker([&] {
            answers = s.fire(HOST_PARAMETER_EDITED, 0, 12, 0, 0.25f);
            s.fire(HOST_LATENCY_CHANGED);
            s.fire(HOST_RESIZE_EDITOR, 800, 600);  // no view: not handled, not queued
        });
        worker.join();
        EXPECT_EQ(answers, std::vector<int32_t>{HOST_HANDLED});
        EXPECT_TRUE(s.handlerLines().empty());
        // Any main-thread call into the controller delivers what was queued; its answer is not
        // needed here.
        controller->getParamNormalized(0);
        EXPECT_EQ(s.handlerLines(), (std::vector<std::string>{"beginEdit 12", "performEdit 12 0.25", "endEdit 12",
                                                              "restartComponent 0x8", "setDirty 1"}));

        // The audio thread: the engine calls back from inside its render.
        s.host->handler().clear();
        s.plugin->startProcessing({44100, 64});
        // The engine keeps this callback and makes it from inside its next render, on the audio
        // thread below.
        ASSERT_EQ(s.engine.standin.scheduleCallback(s.instance, HOST_PARAMETER_EDITED, nullptr, nullptr, 0, 3, 0, 0.5f),
                  0);
        vst3host::ProcessBlock block(64);
        std::thread audio([&] { s.plugin->process(block); });
        audio.join();
        int32_t results[2] = {};
        // One scheduled callback ran, and its answer was HOST_HANDLED.
        EXPECT_EQ(s.engine.standin.scheduledResults(s.instance, results, 2), 1);
        EXPECT_EQ(results[0], HOST_HANDLED);
        EXPECT_TRUE(s.handlerLines().empty());
        // As above, a main-thread call into the controller hands the queued edit on to the host.
        controller->getParameterCount();
        EXPECT_EQ(s.handlerLines(), (std::vector<std::string>{"beginEdit 3", "performEdit 3 0.5", "endEdit 3"}));
        EXPECT_EQ(s.host->handler().offMainThreadCalls(), 0u);
    });
}

} // namespace
} // namespace vst3test
