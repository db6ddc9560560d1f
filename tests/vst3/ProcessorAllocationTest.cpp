// Process calls allocate nothing. The test program replaces the global
// allocation functions (the loaded module's allocations land here too) and
// counts the ones made on the calling thread while counting is on.
#include "ProcessorTestSupport.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

void* allocate(std::size_t size, std::size_t alignment) {
    if (t_counting) ++t_allocations;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

} // namespace

#define REPLACEMENT __attribute__((visibility("default")))

REPLACEMENT void* operator new(std::size_t n) { return allocateOrThrow(n, 0); }
REPLACEMENT void* operator new[](std::size_t n) { return allocateOrThrow(n, 0); }
REPLACEMENT void* operator new(std::size_t n, std::align_val_t a) { return allocateOrThrow(n, std::size_t(a)); }
REPLACEMENT void* operator new[](std::size_t n, std::align_val_t a) { return allocateOrThrow(n, std::size_t(a)); }
REPLACEMENT void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
REPLACEMENT void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
REPLACEMENT void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, std::size_t(a));
}
REPLACEMENT void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, std::size_t(a));
}
REPLACEMENT void operator delete(void* p) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, std::size_t) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using testsupport::runChecked;

template <class F>
size_t allocationsDuring(F&& f) {
    t_allocations = 0;
    t_counting = true;
    f();
    t_counting = false;
    return t_allocations;
}

TEST(ProcessorAllocation, ProcessAllocatesNothing) {
    Machine machine;
    EXPECT_EQ(0, runChecked([&] {
        prepare(machine);
        Session s = Session::open();
        ASSERT_NE(s.plugin, nullptr);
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
                EXPECT_EQ(0u, allocationsDuring([&] { EXPECT_EQ(kResultOk, s.plugin->process(block)); }));
            }
        }
    }));
}

} // namespace
} // namespace vst3test
