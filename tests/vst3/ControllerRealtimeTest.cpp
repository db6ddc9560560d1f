// Engine callbacks fired from inside render, on the host's audio thread: the
// process call, the controller's handling of the callback included, neither
// allocates nor waits for a lock, whichever callback it is. The controller
// hands each one to the main thread, where it takes effect.
#include "ControllerTestSupport.h"

#include "ParameterInfo.h"
#include "RealtimeProbe.h"

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

TEST(ControllerRealtime, CallbacksFromInsideRenderNeitherAllocateNorWaitOnTheAudioThread) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    // No display: the engine editor takes commands on a pipe.
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        ASSERT_GT(controller->getParameterCount(), 0);
        s.fire(HOST_PARAMETERS_CHANGED);
        // With a view, its requests are queued rather than refused.
        ASSERT_EQ(s.plugin->openView(0).attached, kResultOk);
        s.plugin->startProcessing({44100, 256});
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);

        struct Case {
            const char* name;
            bool scheduled;
            uint32_t id;
            int32_t a;
            int32_t b;
            int32_t c;
            float value;
            void* ptrA = nullptr;
        };
        velkor::ParameterInfo tune;
        tune.init("Tune", velkor::ParameterInfo::kTypeContinuous, -100.0f, 100.0f, 0.0f);
        const std::vector<Case> cases = {
            {"no callback", false, 0, 0, 0, 0, 0.0f},
            {"parameters changed", true, HOST_PARAMETERS_CHANGED, 0, 0, 0, 0.0f},
            {"parameter edited", true, HOST_PARAMETER_EDITED, 0, 3, 0, 0.5f},
            {"bookkeeping edit", true, HOST_PARAMETER_EDITED, 0, 3, 1, 0.25f},
            {"plain value and its descriptor", true, HOST_PARAMETER_EDITED, 0, 5, 0, 50.0f, &tune},
            {"begin edit", true, HOST_BEGIN_EDIT, 0, 4, 0, 0.0f},
            {"end edit", true, HOST_END_EDIT, 0, 4, 0, 0.0f},
            {"latency changed", true, HOST_LATENCY_CHANGED, 0, 0, 0, 0.0f},
            {"notification", true, HOST_NOTIFY_2005, 0, 0, 0, 0.0f},
            {"resize editor", true, HOST_RESIZE_EDITOR, 1080, 660, 0, 0.0f},
            {"register descriptor", true, HOST_REGISTER_FD, fds[0], 0, 0, 0.0f},
            {"unregister descriptor", true, HOST_UNREGISTER_FD, fds[0], 0, 0, 0.0f},
            {"create timer", true, HOST_CREATE_TIMER, 901, 40, 0, 0.0f},
            {"destroy timer", true, HOST_DESTROY_TIMER, 901, 0, 0, 0.0f},
        };
        vst3host::ProcessBlock block(256);
        block.setFrames(256);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.scheduled) {
                ASSERT_EQ(0, s.engine.standin.scheduleCallback(s.instance, c.id, c.ptrA, nullptr, c.a, c.b, c.c,
                                                               c.value));
            }
            tresult result = kResultFalse;
            rtprobe::Counts counts;
            std::thread audio([&] {
                rtprobe::arm();
                result = s.plugin->process(block);
                counts = rtprobe::disarm();
            });
            audio.join();
            EXPECT_EQ(result, kResultOk);
            EXPECT_EQ(counts.allocations, 0u);
            EXPECT_EQ(counts.blockingLocks, 0u);
            if (!c.scheduled) continue;
            int32_t results[2] = {};
            ASSERT_EQ(s.engine.standin.scheduledResults(s.instance, results, 2), 1);
            EXPECT_EQ(results[0], HOST_HANDLED);
            // Delivered on the main thread by the next call into the controller.
            controller->getParamNormalized(0);
        }
        // The probe sees the module's own locks: the controller's look-up of
        // its processor, made off the main thread, takes one.
        std::thread other([&] {
            rtprobe::arm();
            controller->getParamNormalized(0);
            EXPECT_GT(rtprobe::disarm().blockingLocks, 0u);
        });
        other.join();

        // The queued requests took effect on the main thread.
        ASSERT_EQ(s.host->frame().resizes().size(), 1u);
        EXPECT_EQ(s.host->frame().resizes().front().rect.right, 1080);
        EXPECT_EQ(s.host->handler().offMainThreadCalls(), 0u);
        EXPECT_EQ(s.host->runLoop().offMainThreadCalls(), 0);
        const std::vector<std::string> lines = s.handlerLines();
        for (const char* expected :
             {"performEdit 3 0.5", "performEdit 5 0.75", "restartComponent 0x8", "beginEdit 4", "endEdit 4"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
        s.plugin->closeView();
        close(fds[0]);
        close(fds[1]);
    });
}

} // namespace
} // namespace vst3test
