// A counting semaphore whose post a real-time thread may call: posting
// neither locks nor allocates (one atomic step, and a kernel wake-up only
// when a thread waits). Waiting is for ordinary threads.
#pragma once

#include <semaphore.h>

#include <cstdint>

namespace velkor {

class RealtimeSemaphore {
public:
    RealtimeSemaphore();
    ~RealtimeSemaphore();
    RealtimeSemaphore(const RealtimeSemaphore&) = delete;
    RealtimeSemaphore& operator=(const RealtimeSemaphore&) = delete;

    // Adds one unit; false only when the count cannot grow.
    bool post();
    // Takes one unit if there is one; never waits.
    bool tryWait();
    // Takes one unit, waiting at most ms milliseconds (monotonic clock).
    bool waitTimeout(uint64_t ms);

private:
    sem_t m_semaphore;
    bool m_initialised = false;
};

} // namespace velkor
