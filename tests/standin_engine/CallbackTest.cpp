// Host callbacks: registration, delivery from inside rendering calls, and
// changes to the list while it is being delivered.
#include "EngineHarness.h"

namespace standin {
namespace {

using CallbackTest = EngineTest;

// Removal goes through the dispatcher with the function in the first pointer slot and the user
// pointer in the second, so an entry is found by that pair; the tests expect 0 when a matching
// entry was removed and nonzero when none matched.
int32_t removeCallback(void* h, HostCallback fn, void* user) {
    return call(h, ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(fn), user);
}

// Adds by request instead of by the set opcode: callback, user and flags travel in a
// HostCallbackBlock, and the selector picks the add. Unlike a set, this adds a new entry even when
// the same function and user pair is already listed.
int32_t addByRequest(void* h, HostCallback fn, void* user, int32_t flags) {
    HostCallbackBlock block;
    block.callback = fn;
    block.user = user;
    block.flags = flags;
    return call(h, ENGINE_REQUEST, &block, nullptr, nullptr, ENGINE_ADD_HOST_CALLBACK);
}

TEST_F(CallbackTest, SetReplacesTheSamePairAddAddsRemoveWithdraws) {
    void* h = make(false);
    Recorder one, two;
    const HostCallback fn = &Recorder::callback;
    ASSERT_EQ(call(h, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(fn), &one, nullptr, 112), 0);
    // The same function and user with another flags value replaces the first entry, so the count
    // stays at one.
    ASSERT_EQ(call(h, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(fn), &one, nullptr, 240), 0);
    EXPECT_EQ(api().callbackCount(h), 1) << "the same function and user replace the entry";
    ASSERT_EQ(call(h, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(fn), &two, nullptr, 240), 0);
    EXPECT_EQ(api().callbackCount(h), 2);
    ASSERT_EQ(addByRequest(h, fn, &two, 240), 0);
    EXPECT_EQ(api().callbackCount(h), 3) << "the request adds";

    int32_t results[8] = {};
    // Delivery reaches all three entries: two is listed twice, once by set and once by request, so
    // it is called twice and one once. The a, b, c and value arguments reach the callback
    // unchanged.
    EXPECT_EQ(api().fireCallback(h, HOST_NOTIFY_2005, nullptr, nullptr, 1, 2, 3, 0.5f, results, 8), 3);
    EXPECT_EQ(one.count(HOST_NOTIFY_2005), 1);
    EXPECT_EQ(two.count(HOST_NOTIFY_2005), 2);
    ASSERT_EQ(one.calls.size(), 1u);
    EXPECT_EQ(one.calls[0].a, 1);
    EXPECT_EQ(one.calls[0].b, 2);
    EXPECT_EQ(one.calls[0].c, 3);
    EXPECT_EQ(one.calls[0].value, 0.5f);

    // A single removal of the pair withdraws both of two's entries, leaving three minus two, so
    // the repeated removal finds nothing.
    EXPECT_EQ(removeCallback(h, fn, &two), 0);
    EXPECT_EQ(api().callbackCount(h), 1);
    EXPECT_NE(removeCallback(h, fn, &two), 0) << "nothing left to remove";
    EXPECT_EQ(removeCallback(h, fn, &one), 0);
    EXPECT_EQ(api().callbackCount(h), 0);

    // A null function is refused by both the set opcode and the add request.
    EXPECT_NE(call(h, ENGINE_SET_HOST_CALLBACK, nullptr, &one, nullptr, 240), 0);
    EXPECT_NE(addByRequest(h, nullptr, &one, 240), 0);
}

TEST_F(CallbackTest, AFullListRefusesMore) {
    void* h = make(false);
    std::vector<Recorder> users(17);
    int accepted = 0;
    // Comparing each result with 0 counts the accepted adds: 17 distinct users, of which the
    // seventeenth is refused.
    for (Recorder& r : users) accepted += addByRequest(h, &Recorder::callback, &r, 240) == 0;
    EXPECT_EQ(accepted, 16);
    EXPECT_EQ(api().callbackCount(h), 16);
    // Cleanup tries every user; the refused one's removal fails, and its result is ignored.
    for (Recorder& r : users) removeCallback(h, &Recorder::callback, &r);
}

// Callbacks that change the list while they are delivered.
struct Mutator {
    void* instance = nullptr;
    std::vector<std::string>* log = nullptr;
    std::string name;
    std::function<void()> action;
    // Logs its name before running its action, so the log shows delivery order even when the
    // action withdraws the callback being delivered.
    static int32_t callback(uint32_t, void*, void*, int32_t, int32_t, int32_t, float, void* user) {
        auto* self = static_cast<Mutator*>(user);
        self->log->push_back(self->name);
        if (self->action) self->action();
        return HOST_HANDLED;
    }
};

TEST_F(CallbackTest, RemovalAndAdditionDuringDeliveryAreSafe) {
    void* h = make(false);
    std::vector<std::string> log;
    // Actions are set after registration because a's action refers to b and late.
    Mutator a{h, &log, "a", {}}, b{h, &log, "b", {}}, c{h, &log, "c", {}}, late{h, &log, "late", {}};
    for (Mutator* m : {&a, &b, &c}) ASSERT_EQ(addByRequest(h, &Mutator::callback, m, 240), 0);
    // a removes b and itself and adds a new one; c stays.
    a.action = [&] {
        removeCallback(h, &Mutator::callback, &b);
        removeCallback(h, &Mutator::callback, &a);
        addByRequest(h, &Mutator::callback, &late, 240);
    };
    // a and c are delivered: a removal made during delivery takes effect for callbacks not yet
    // reached, while the addition waits for the next pass.
    EXPECT_EQ(api().fireCallback(h, HOST_LATENCY_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f, nullptr, 0), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"})) << "b was removed before its turn; late came after the snapshot";
    log.clear();
    EXPECT_EQ(api().fireCallback(h, HOST_LATENCY_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f, nullptr, 0), 2);
    // Sorted because only the set of delivered names is checked, not where late falls relative to
    // c.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"c", "late"}));

    // A callback that removes every callback, including ones not yet called.
    log.clear();
    // c removes itself and late, and late is given the same action, so whichever comes first
    // empties the list.
    c.action = [&] {
        removeCallback(h, &Mutator::callback, &c);
        removeCallback(h, &Mutator::callback, &late);
    };
    late.action = c.action;
    // The first callback reached removes the other before its turn, so there is one delivery and
    // the list ends empty.
    EXPECT_EQ(api().fireCallback(h, HOST_LATENCY_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f, nullptr, 0), 1);
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(api().callbackCount(h), 0);
}

// Set only around render and process calls so a callback can tell whether it arrived inside one of
// them; thread_local keeps the flag per thread.
thread_local bool t_inRender = false;

struct RenderProbe {
    std::vector<std::pair<uint32_t, bool>> calls;   // id, inside a render call
    std::vector<int32_t> b;
    // Records the id, the in-render flag and b, which carries the new voice count in a voice-count
    // notification. Only a latency change is answered as handled, so the stored results show which
    // callback's value came back.
    static int32_t callback(uint32_t id, void*, void*, int32_t, int32_t b, int32_t, float, void* user) {
        auto* self = static_cast<RenderProbe*>(user);
        self->calls.push_back({id, t_inRender});
        self->b.push_back(b);
        return id == HOST_LATENCY_CHANGED ? HOST_HANDLED : HOST_NOT_HANDLED;
    }
};

TEST_F(CallbackTest, ScheduledAndVoiceCountCallbacksComeFromInsideRendering) {
    void* h = make();
    RenderProbe probe;
    ASSERT_EQ(addByRequest(h, &RenderProbe::callback, &probe, 240), 0);

    int32_t results[4] = {-1, -1, -1, -1};
    // -1 while no scheduled callback has been delivered.
    EXPECT_EQ(api().scheduledResults(h, results, 4), -1) << "nothing delivered yet";
    ASSERT_EQ(api().scheduleCallback(h, HOST_LATENCY_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f), 0);
    EXPECT_TRUE(probe.calls.empty()) << "scheduling alone delivers nothing";

    // The polyphony parameter changes by an event of the block.
    Events ev;
    // Two events at frames 10 and 20 both set polyphony to 5; only the first changes the value, so
    // only one voice-count notification is expected.
    ev.add(paramValue(kMainPolyphony, 5.0f, 10)).add(paramValue(kMainPolyphony, 5.0f, 20));
    Stereo out(64);
    t_inRender = true;
    ASSERT_EQ(render(h, out, ev.get()), 0);
    t_inRender = false;

    ASSERT_EQ(probe.calls.size(), 2u) << "the scheduled delivery, and one voice count (the second event changes nothing)";
    EXPECT_EQ(probe.calls[0], std::make_pair(HOST_LATENCY_CHANGED, true));
    EXPECT_EQ(probe.calls[1], std::make_pair(HOST_VOICE_COUNT_CHANGED, true));
    EXPECT_EQ(probe.b[1], 5);
    // One result came back, the scheduled latency callback's HOST_HANDLED.
    EXPECT_EQ(api().scheduledResults(h, results, 4), 1);
    EXPECT_EQ(results[0], HOST_HANDLED);

    // The standalone's processing call delivers a scheduled callback too.
    probe.calls.clear();
    probe.b.clear();
    ASSERT_EQ(api().scheduleCallback(h, HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f), 0);
    t_inRender = true;
    // An empty MIDI list, so the scheduled delivery is the only callback.
    ASSERT_EQ(process(h, out, {}), 0);
    t_inRender = false;
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0], std::make_pair(HOST_PARAMETERS_CHANGED, true));
    EXPECT_EQ(api().scheduledResults(h, results, 4), 1);
    // RenderProbe answers anything but a latency change as not handled.
    EXPECT_EQ(results[0], HOST_NOT_HANDLED);

    // A polyphony change by the host's parameter call is reported too.
    probe.calls.clear();
    probe.b.clear();
    // A parameter call outside rendering still produces exactly one voice-count notification, with
    // b holding the new value 9.
    ASSERT_EQ(setParameter(h, kMainPolyphony, 9.0f), 0);
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0].first, HOST_VOICE_COUNT_CHANGED);
    EXPECT_EQ(probe.b[0], 9);
    // Removes the entry before probe, a local, goes out of scope.
    removeCallback(h, &RenderProbe::callback, &probe);
}

TEST_F(CallbackTest, UnknownInstancesHaveNoCallbacks) {
    void* h = make(false);
    destroyInstance(h);
    forget(h);
    // Once destroyed, the handle is unknown: fire and count return -1 and scheduling is refused.
    EXPECT_EQ(api().fireCallback(h, HOST_NOTIFY_2005, nullptr, nullptr, 0, 0, 0, 0.0f, nullptr, 0), -1);
    EXPECT_NE(api().scheduleCallback(h, HOST_NOTIFY_2005, nullptr, nullptr, 0, 0, 0, 0.0f), 0);
    EXPECT_EQ(api().callbackCount(h), -1);
}

} // namespace
} // namespace standin
