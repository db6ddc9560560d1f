// The bounded lock-free queue every cross-thread hand-over of the shells
// uses: order, the full and empty ends, and several threads at each end.
#include "FixedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One record per push: producer names the thread that pushed it and sequence is its running count
// within that thread, so order and loss can be checked for each producer.
struct Record {
    int32_t producer;
    int32_t sequence;
};

TEST(FixedQueue, KeepsOrderDropsWhenFullAndWrapsAround) {
    // With eight slots, each round fills the queue and pops 5, leaving 3, so the next round pushes
    // only 5 more. After five rounds 8 + 4 × 5 = 28 records have gone in, and the queue has
    // wrapped round its slots several times.
    velkor::FixedQueue<Record, 8> queue;
    Record r{};
    EXPECT_FALSE(queue.ready());
    EXPECT_FALSE(queue.pop(r));
    EXPECT_EQ(queue.freeSlots(), 8u);
    int32_t pushed = 0;
    int32_t popped = 0;
    // Many times round the ring, filling it each time.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        while (queue.push({0, pushed})) ++pushed;
        EXPECT_EQ(queue.freeSlots(), 0u);
        EXPECT_FALSE(queue.push({0, -1})) << "full";
        EXPECT_TRUE(queue.ready());
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE(queue.pop(r));
            EXPECT_EQ(r.sequence, popped++);
        }
        EXPECT_EQ(queue.freeSlots(), 5u);
    }
    while (queue.pop(r)) EXPECT_EQ(r.sequence, popped++);
    EXPECT_EQ(popped, pushed);
    EXPECT_FALSE(queue.ready());
    EXPECT_EQ(queue.freeSlots(), 8u);
}

TEST(FixedQueue, LosesNothingWithSeveralThreadsAtEachEnd) {
    constexpr int kProducers = 3;
    constexpr int kConsumers = 2;
    constexpr int32_t kEach = 20000;
    velkor::FixedQueue<Record, 64> queue;
    std::atomic<int> producersLeft{kProducers};
    // There is one list for each pair of consumer and producer, indexed c × kProducers + producer.
    // Each consumer thread writes only its own lists and needs no lock.
    std::vector<std::vector<int32_t>> seen(kConsumers * kProducers);
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p)
        threads.emplace_back([&, p] {
            for (int32_t i = 0; i < kEach;)
                if (queue.push({p, i})) ++i;
                else std::this_thread::yield();
            producersLeft.fetch_sub(1);
        });
    for (int c = 0; c < kConsumers; ++c)
        threads.emplace_back([&, c] {
            Record r{};
            for (;;) {
                if (queue.pop(r)) {
                    seen[static_cast<size_t>(c * kProducers + r.producer)].push_back(r.sequence);
                } else if (producersLeft.load() == 0 && !queue.ready()) {
                    // Once every producer is done and nothing is ready, this last pop catches a
                    // record that arrived between the failed pop and those checks. The consumer
                    // stops only when it also fails.
                    if (!queue.pop(r)) break;
                    seen[static_cast<size_t>(c * kProducers + r.producer)].push_back(r.sequence);
                } else {
                    std::this_thread::yield();
                }
            }
        });
    for (std::thread& t : threads) t.join();

    for (int p = 0; p < kProducers; ++p) {
        SCOPED_TRACE(p);
        // A value counts once, whichever consumer got it, so a second sighting or a missing value
        // both fail.
        std::vector<bool> got(kEach, false);
        for (int c = 0; c < kConsumers; ++c) {
            const std::vector<int32_t>& s = seen[static_cast<size_t>(c * kProducers + p)];
            // Each consumer sees one producer's records in the order they were pushed.
            for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]);
            for (int32_t v : s) {
                EXPECT_FALSE(got[static_cast<size_t>(v)]) << "twice: " << v;
                got[static_cast<size_t>(v)] = true;
            }
        }
        EXPECT_EQ(std::count(got.begin(), got.end(), true), kEach);
    }
}

} // namespace
