#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "TimerRectifier.h"

namespace {

// A clock the test moves by hand.
struct ManualClock {
    double now = 1000.0;
    velkor::TimerRectifier::Clock source() {
        return [this] { return now; };
    }
};

// Indexes (1-based) of the ticks that reported a full period.
std::vector<int> dueTicks(velkor::TimerRectifier& timer, ManualClock& clock, double step, int calls) {
    std::vector<int> due;
    for (int i = 1; i <= calls; ++i) {
        clock.now += step;
        if (timer.tick()) due.push_back(i);
    }
    return due;
}

TEST(TimerRectifierTest, RegularTicksGiveOneDuePerPeriod) {
    struct Case {
        double rateHz;
        double step;
        int calls;
        std::vector<int> due;
    };
    const Case cases[] = {
        {60.0, 0.005, 16, {4, 8, 12, 16}}, // 16.7 ms period, ticks every 5 ms
        {10.0, 0.03, 12, {4, 8, 12}},      // 100 ms period: the remainder is dropped
        {64.0, 1.0 / 64, 3, {1, 2, 3}},    // a step of exactly one period
        {100.0, 0.5, 3, {1, 2, 3}},        // slow ticks: still one due each
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rateHz << " Hz every " << c.step << " s");
        ManualClock clock;
        velkor::TimerRectifier timer(c.rateHz, clock.source());
        EXPECT_EQ(dueTicks(timer, clock, c.step, c.calls), c.due);
    }
}

TEST(TimerRectifierTest, LongPauseCountsAsOnePeriodOnly) {
    ManualClock clock;
    velkor::TimerRectifier timer(60.0, clock.source());
    clock.now += 10.0;
    double sum = 0.0;
    EXPECT_TRUE(timer.tick(sum));
    EXPECT_DOUBLE_EQ(sum, 1.0 / 60.0);
    EXPECT_EQ(dueTicks(timer, clock, 0.005, 3), std::vector<int>{}) << "no backlog of 600 periods";
    EXPECT_EQ(dueTicks(timer, clock, 0.005, 1), std::vector<int>{1});
}

TEST(TimerRectifierTest, ClockGoingBackCountsNoNegativeStep) {
    // Steps are binary fractions, so the sums are exact.
    ManualClock clock;
    velkor::TimerRectifier timer(8.0, clock.source());
    double sum = 0.0;
    clock.now += 0.0625;
    EXPECT_FALSE(timer.tick(sum));
    EXPECT_EQ(sum, 0.0625);
    clock.now -= 5.0;
    EXPECT_FALSE(timer.tick(sum));
    EXPECT_EQ(sum, 0.0625) << "the accumulated time is kept";
    // Time counts again once the clock passes the last time seen.
    clock.now += 5.0 + 0.0625;
    EXPECT_TRUE(timer.tick(sum));
    EXPECT_EQ(sum, 0.125);
}

TEST(TimerRectifierTest, RateChangesAndReset) {
    ManualClock clock;
    velkor::TimerRectifier timer(50.0, clock.source());
    EXPECT_DOUBLE_EQ(timer.getRate(), 50.0);
    for (double ignored : {0.0, -5.0}) {
        timer.setRate(ignored);
        EXPECT_DOUBLE_EQ(timer.getRate(), 50.0);
    }
    timer.setRate(4.0);
    EXPECT_EQ(timer.getRate(), 4.0);

    double sum = 0.0;
    clock.now += 0.125;
    EXPECT_FALSE(timer.tick(sum));
    // reset drops the accumulated time and the time since the last tick.
    clock.now += 0.0625;
    timer.reset();
    clock.now += 0.1875;
    EXPECT_FALSE(timer.tick(sum));
    EXPECT_EQ(sum, 0.1875);
    clock.now += 0.0625;
    EXPECT_TRUE(timer.tick(sum));
    EXPECT_EQ(sum, 0.25);
}

TEST(TimerRectifierTest, PlainTickGoesThroughAnOverride) {
    struct Counting : velkor::TimerRectifier {
        using velkor::TimerRectifier::TimerRectifier;
        using velkor::TimerRectifier::tick;
        bool tick(double& sum) override {
            ++calls;
            return velkor::TimerRectifier::tick(sum);
        }
        int calls = 0;
    };
    ManualClock clock;
    Counting timer(100.0, clock.source());
    clock.now += 0.02;
    EXPECT_TRUE(timer.tick());
    EXPECT_EQ(timer.calls, 1);
}

TEST(TimerRectifierTest, DefaultClockIsTheWallClock) {
    velkor::TimerRectifier timer(10.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    double sum = 0.0;
    EXPECT_TRUE(timer.tick(sum));
    EXPECT_DOUBLE_EQ(sum, 0.1);
}

} // namespace
