// Process calls allocate nothing and wait for no lock. The test program
// interposes the allocator and the blocking lock calls (the loaded module
// binds to them too) and counts the ones made on the calling thread.
#include "ProcessorTestSupport.h"

#include "RealtimeProbe.h"

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

template <class F>
rtprobe::Counts countsDuring(F&& f) {
    rtprobe::arm();
    f();
    return rtprobe::disarm();
}

template <class F>
size_t allocationsDuring(F&& f) {
    return countsDuring(f).allocations;
}

TEST(ProcessorAllocation, ProcessAllocatesNothing) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    inSession([&](Session& s) {
        s.plugin->startProcessing({48000.0, 1024, kRealtime});
        IComponent* component = s.plugin->component();
        // The counter sees the module's allocations: reading a state allocates.
        vst3host::MemoryStream saved;
        ASSERT_EQ(kResultOk, component->getState(&saved));
        saved.rewind();
        EXPECT_GT(allocationsDuring([&] { component->setState(&saved); }), 0u);

        vst3host::ProcessBlock block(1024);
        struct Case {
            const char* name;
            int notes;
            int32 frames;
            double bypass;
        };
        const Case cases[] = {
            {"empty block", 0, 1024, 0.0},     {"64 events", 64, 1024, 0.0},
            {"2048 events", 2048, 1024, 0.0},  {"overfull block", 2100, 1024, 0.0},
            {"0 frames, held notes", 64, 0, 0.0}, {"bypassed", 64, 1024, 1.0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            block.clearQueues();
            block.setFrames(c.frames);
            block.parameters().add(velkor::PlugProcessor::kBypassId, 0, c.bypass);
            block.parameters().add(7, 3, 0.5);
            block.parameters().add(12064, 5, 0.25);
            for (int i = 0; i < c.notes; ++i)
                block.events().add(vst3host::noteOn((c.notes - i) % 1024, int16_t(i % 128), 0.5f, i % 3 ? i : -1));
            block.context().state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
            for (int round = 0; round < 3; ++round) {
                tresult result = kResultFalse;
                const rtprobe::Counts counts = countsDuring([&] { result = s.plugin->process(block); });
                EXPECT_EQ(kResultOk, result);
                EXPECT_EQ(0u, counts.allocations);
                EXPECT_EQ(0u, counts.blockingLocks);
            }
        }
    });
}

} // namespace
} // namespace vst3test
