// A counting semaphore on the condition's mutex and POSIX condition object.
#pragma once

#include <cstdint>
#include <string>

#include "Condition.h"

namespace velkor {

class Semaphore : public Condition {
public:
    // max 0: no upper bound on the count.
    Semaphore(const std::string& name, uint64_t count, uint64_t max);

    // Takes one unit, waiting as long as needed.
    bool wait();
    // Takes one unit if there is one; never waits.
    bool tryWait();
    // Takes one unit, waiting at most ms milliseconds per wake-up.
    bool waitTimeout(uint64_t ms);
    // Adds one unit and wakes one waiter; false when the count is at max.
    bool post();

    // Waits on the condition object with the mutex the caller holds.
    bool timedWait(long ms) override;

private:
    // Takes one unit; while there is none and the mutex is held (locked),
    // calls waitOnce, which waits for a post and returns false to give up.
    template <typename WaitOnce>
    bool takeOne(bool locked, WaitOnce waitOnce);

    uint64_t m_count;
    uint64_t m_max;
};

} // namespace velkor
