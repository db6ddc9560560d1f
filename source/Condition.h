// A named condition with its own (never recursive) mutex. A signal that
// arrives while nobody waits is kept and ends the next wait at once, so a
// waiter that checks its predicate outside the mutex cannot miss a wake-up.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "Mutex.h"

namespace velkor {

class Condition : public Mutex {
public:
    explicit Condition(const std::string& name);
    ~Condition() override;

    // Locks the own mutex, waits for one wake-up, unlocks. The caller must
    // not hold the mutex.
    bool wait();
    // As wait, with a deadline of ms milliseconds on the real-time clock;
    // false on time-out.
    virtual bool timedWait(long ms);
    // Wake one waiter, or keep the signal for the next wait.
    void signal();
    // Wake every current waiter, or keep the signal for the next wait.
    void broadcast();

protected:
    pthread_cond_t m_cond;

private:
    int waitFor(const timespec* deadline);

    // Waiters of the current generation, wake-ups handed to them by
    // signal, a signal kept for a later waiter, and the broadcast count.
    uint64_t m_waiters = 0;
    uint64_t m_wakeUps = 0;
    bool m_pending = false;
    uint64_t m_generation = 0;
};

} // namespace velkor
