/*
 * Drives the GUI and non-GUI idle generators by hand: each tick calls the registered listeners in
 * the order they were added, and each Recorder writes its name into one shared journal so the
 * tests can compare call order. The GUI generator reads time from a function the test steps by
 * hand, in seconds, so a period is reached exactly rather than waited for.
 */
#include "IdleGenerators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velkor;

namespace {

// Records every call into a shared journal under its own name.
struct Recorder : GUIIdleListener, NonGUIIdleListener {
    Recorder(std::string n, std::vector<std::string>& j) : name(std::move(n)), journal(j) {}
    void onGUIIdle(double milliseconds) override {
        journal.push_back(name);
        lastMilliseconds = milliseconds;
    }
    void onNonGUIIdle() override { journal.push_back(name); }
    std::string name;
    std::vector<std::string>& journal;
    double lastMilliseconds = -1.0;
};

using Journal = std::vector<std::string>;

} // namespace

TEST(GUIIdleGenerator, CallsListenersInOrderOncePerPeriod) {
    double now = 0.0;
    GUIIdleGenerator generator(10.0, [&now] { return now; }); // 100 ms period
    Journal journal;
    Recorder a("a", journal), b("b", journal);
    generator.add(&a);
    generator.add(&b);

    now = 0.06;
    generator.tick();
    // 0.06 s is 60 ms, short of the 100 ms period.
    EXPECT_TRUE(journal.empty()) << "period not full yet";

    now = 0.1;
    generator.tick();
    EXPECT_EQ(journal, (Journal{"a", "b"}));
    // Listeners receive the period length in milliseconds, 100 here.
    EXPECT_NEAR(a.lastMilliseconds, 100.0, 1e-9);
    EXPECT_NEAR(b.lastMilliseconds, 100.0, 1e-9);

    // A long pause counts as one period.
    now = 5.0;
    generator.tick();
    EXPECT_EQ(journal, (Journal{"a", "b", "a", "b"}));
    // Jumping from 0.1 s to 5.0 s calls each listener once and still reports 100 ms, not 4900.
    EXPECT_NEAR(a.lastMilliseconds, 100.0, 1e-9);
}

TEST(GUIIdleGenerator, DuplicatesNullAndRemoval) {
    double now = 0.0;
    GUIIdleGenerator generator(10.0, [&now] { return now; });
    Journal journal;
    Recorder a("a", journal), b("b", journal);

    generator.add(nullptr);
    // Adding null is ignored; duplicates are kept, so a added twice counts as two.
    EXPECT_EQ(generator.listenerCount(), 0u);
    generator.add(&a);
    generator.add(&b);
    generator.add(&a);
    EXPECT_EQ(generator.listenerCount(), 3u);

    EXPECT_FALSE(generator.remove(nullptr));
    EXPECT_TRUE(generator.remove(&a)); // only the first "a" goes
    now = 0.1;
    generator.tick();
    // With the first a gone, b now comes before the remaining a.
    EXPECT_EQ(journal, (Journal{"b", "a"}));

    EXPECT_TRUE(generator.remove(&a));
    // remove returns false once no copy is left.
    EXPECT_FALSE(generator.remove(&a));
    EXPECT_TRUE(generator.remove(&b));
    EXPECT_EQ(generator.listenerCount(), 0u);
}

TEST(NonGUIIdleGenerator, DuplicatesNullRemovalAndOrder) {
    NonGUIIdleGenerator generator;
    Journal journal;
    Recorder a("a", journal), b("b", journal);

    generator.tick();
    // A tick with no listeners calls nothing.
    EXPECT_TRUE(journal.empty());

    generator.add(nullptr);
    generator.add(&a);
    generator.add(&b);
    generator.add(&a);
    generator.tick();
    // The null is skipped, and a, added twice, is called twice per tick.
    EXPECT_EQ(journal, (Journal{"a", "b", "a"}));

    journal.clear();
    EXPECT_FALSE(generator.remove(nullptr));
    EXPECT_TRUE(generator.remove(&a));
    generator.tick();
    EXPECT_EQ(journal, (Journal{"b", "a"}));

    EXPECT_TRUE(generator.remove(&a));
    EXPECT_FALSE(generator.remove(&a));
    EXPECT_EQ(generator.listenerCount(), 1u);
}
