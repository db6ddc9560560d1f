#include "Semaphore.h"

#include <sys/time.h>

#include <cerrno>

#include "Log.h"

namespace velkor {

namespace {
uint64_t nowMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>((tv.tv_sec + tv.tv_usec / 1e6) * 1000.0);
}
} // namespace

Semaphore::Semaphore(const std::string& name, uint64_t count, uint64_t max)
    : Condition(name), m_count(count), m_max(max) {}

bool Semaphore::timedWait(long ms) {
    timeval now{};
    gettimeofday(&now, nullptr);
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + ms / 1000;
    long nanos = (ms % 1000) * 1000000L + now.tv_usec * 1000L;
    if (nanos >= 1000000000L) {
        deadline.tv_sec += 1;
        nanos -= 1000000000L;
    }
    deadline.tv_nsec = nanos;
    int err = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    if (err == 0) return true;
    if (err != ETIMEDOUT)
        logError("Semaphore - pthread_cond_timedwait_relative_np failed with ", err, " for ", m_name);
    return false;
}

// Without the lock, the count is still handled but nothing waits on the
// condition object: a wait needs the mutex held.
template <typename WaitOnce>
bool Semaphore::takeOne(bool locked, WaitOnce waitOnce) {
    for (;;) {
        if (m_count > 0) {
            --m_count;
            return true;
        }
        if (!locked || !waitOnce()) return false;
    }
}

bool Semaphore::waitTimeout(uint64_t ms) {
    const bool locked = lock();
    const uint64_t start = nowMs();
    const bool taken =
        takeOne(locked, [&] { return nowMs() >= start && timedWait(static_cast<long>(ms)); });
    if (locked) unlock();
    return taken;
}

bool Semaphore::wait() {
    const bool locked = lock();
    const bool taken = takeOne(locked, [&] {
        int err = pthread_cond_wait(&m_cond, &m_mutex);
        if (err != 0) logError("pthread_cond_wait failed with ", err, " for ", m_name);
        return err == 0;
    });
    if (locked) unlock();
    return taken;
}

bool Semaphore::tryWait() {
    const bool locked = lock();
    const bool taken = takeOne(locked, [] { return false; });
    if (locked) unlock();
    return taken;
}

bool Semaphore::post() {
    const bool locked = lock();
    bool added = false;
    if (m_max == 0 || m_count < m_max) {
        ++m_count;
        added = true;
        int err = pthread_cond_signal(&m_cond);
        if (err != 0) logError("pthread_cond_signal failed with ", err, " for ", m_name);
    }
    if (locked) unlock();
    return added;
}

} // namespace velkor
