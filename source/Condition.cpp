#include "Condition.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>

#include "Log.h"

namespace velkor {

namespace {
// Only the first unexpected timedWait failure of the process is logged.
std::atomic<bool> g_timedWaitFailureLogged{false};
constexpr long kNanosPerSecond = 1000000000L;
} // namespace

Condition::Condition(const std::string& name) : Mutex(name, false) {
    int err = pthread_cond_init(&m_cond, nullptr);
    if (err != 0) logError("pthread_cond_init failed with ", err, " for ", m_name);
}

Condition::~Condition() {
    pthread_cond_destroy(&m_cond);
}

// Waits under the own mutex until a signal, a broadcast, the deadline or a
// failure; returns 0 when woken, else the error number (-1: no lock).
int Condition::waitFor(const timespec* deadline) {
    if (!lock()) return -1;
    int result = 0;
    if (m_pending) {
        m_pending = false;
    } else {
        const uint64_t generation = m_generation;
        ++m_waiters;
        int err = 0;
        for (;;) {
            if (m_generation != generation) break; // a broadcast took us off the count
            if (m_wakeUps > 0) {
                --m_wakeUps;
                --m_waiters;
                break;
            }
            if (err != 0) {
                --m_waiters;
                result = err;
                break;
            }
            err = deadline ? pthread_cond_timedwait(&m_cond, &m_mutex, deadline)
                           : pthread_cond_wait(&m_cond, &m_mutex);
        }
    }
    unlock();
    return result;
}

bool Condition::wait() {
    int err = waitFor(nullptr);
    if (err > 0) logError("pthread_cond_wait failed with ", err, " for ", m_name);
    return err == 0;
}

bool Condition::timedWait(long ms) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    if (ms >= 0) {
        deadline.tv_sec += ms / 1000;
        long nanos = (ms % 1000) * 1000000L + deadline.tv_nsec;
        if (nanos > kNanosPerSecond - 1) {
            deadline.tv_sec += nanos / kNanosPerSecond;
            nanos %= kNanosPerSecond;
        }
        deadline.tv_nsec = nanos;
    } else {
        // A negative time gives a negative nanosecond count, refused by the
        // wait like any other invalid deadline.
        long clamped = ms < -1000000L ? -1000000L : ms;
        deadline.tv_nsec += clamped * 1000000L;
    }
    int err = waitFor(&deadline);
    if (err == 0) return true;
    if (err > 0 && err != ETIMEDOUT && !g_timedWaitFailureLogged.exchange(true))
        logError("pthread_cond_timedwait failed with ", err, " for ", m_name);
    return false;
}

void Condition::signal() {
    const bool locked = lock();
    if (m_waiters > m_wakeUps) {
        ++m_wakeUps;
        int err = pthread_cond_signal(&m_cond);
        if (err != 0) logError("pthread_cond_signal failed with ", err, " for ", m_name);
    } else {
        m_pending = true;
    }
    if (locked) unlock();
}

void Condition::broadcast() {
    const bool locked = lock();
    if (m_waiters > m_wakeUps) {
        // Every waiter counted so far leaves on the new generation.
        m_waiters = 0;
        m_wakeUps = 0;
        ++m_generation;
        int err = pthread_cond_broadcast(&m_cond);
        if (err != 0) logError("pthread_cond_broadcast failed with ", err, " for ", m_name);
    } else {
        m_pending = true;
    }
    if (locked) unlock();
}

} // namespace velkor
