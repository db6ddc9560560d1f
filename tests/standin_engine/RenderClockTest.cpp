// The render clock: time spent inside rendering calls, summed over the
// process. It moves across ENGINE_RENDER and ENGINE_PROCESS only, by no more
// than the time the call took as its caller saw it.
#include <chrono>
#include <functional>
#include <thread>

#include "EngineHarness.h"

namespace standin {
namespace {

using RenderClockTest = EngineTest;
using Clock = std::chrono::steady_clock;

struct Advance {
    uint64_t clock;   // the render clock's advance
    uint64_t outer;   // the call's duration seen from outside
};

Advance measure(Api& api, const std::function<void()>& call) {
    const uint64_t before = api.renderNanos();
    const auto t0 = Clock::now();
    call();
    const auto t1 = Clock::now();
    const uint64_t after = api.renderNanos();
    return {after - before, static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count())};
}

TEST_F(RenderClockTest, AdvancesAcrossRenderingCallsOnly) {
    void* h = make();
    Events ev;
    for (int i = 0; i < 16; ++i) ev.add(noteOn(40 + i, 0.8f, i * 64));

    struct Case {
        const char* name;
        bool rendering;
        std::function<void()> call;
    };
    Stereo out(4096);
    float value = 0.0f;
    void* state = nullptr;
    int32_t stateSize = 0;
    EngineValueRequest latency;
    const std::vector<Case> cases = {
        {"ENGINE_RENDER", true, [&] { EXPECT_EQ(render(h, out, ev.get()), 0); }},
        {"ENGINE_PROCESS", true, [&] { EXPECT_EQ(process(h, out, {midi16(0x90, 60, 100, 0)}), 0); }},
        {"refused ENGINE_RENDER", true,
         [&] {
             api().failOpcode(ENGINE_RENDER, 5, SOSTRA_FAIL_ONCE);
             EXPECT_EQ(render(h, out, ev.get()), 5);
         }},
        {"ENGINE_GET_PARAMETER", false, [&] { EXPECT_EQ(call(h, ENGINE_GET_PARAMETER, &value, nullptr, nullptr, kMainVolume), 0); }},
        {"ENGINE_SET_PARAMETER", false, [&] { EXPECT_EQ(setParameter(h, kMainVolume, 0.5f), 0); }},
        {"ENGINE_GET_STATE", false, [&] { EXPECT_EQ(call(h, ENGINE_GET_STATE, &state, &stateSize), 0); }},
        {"ENGINE_GET_LATENCY", false, [&] { EXPECT_EQ(call(h, ENGINE_GET_LATENCY, &latency), 0); }},
        {"ENGINE_SET_SAMPLE_RATE and ENGINE_START", false, [&] { EXPECT_TRUE(start(h, 44100, 4096)); }},
        {"sostraTest_reset", false, [&] { api().reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Advance a = measure(api(), c.call);
        if (c.rendering) EXPECT_GT(a.clock, 0u);
        else EXPECT_EQ(a.clock, 0u);
        EXPECT_LE(a.clock, a.outer);
    }
}

// Renders on another thread count on the same clock.
TEST_F(RenderClockTest, SumsRendersOfEveryThread) {
    void* h = make();
    const uint64_t before = api().renderNanos();
    std::thread other([h] {
        Stereo out(1024);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(render(h, out), 0);
    });
    other.join();
    EXPECT_GT(api().renderNanos(), before);
}

} // namespace
} // namespace standin
