#include "Mutex.h"

#include <cerrno>

#include "Log.h"

namespace velkor {

Mutex::Mutex(const std::string& name, bool recursive) : m_name(name) {
    int err;
    if (recursive) {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        err = pthread_mutex_init(&m_mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    } else {
        err = pthread_mutex_init(&m_mutex, nullptr);
    }
    if (err != 0) {
        logError("pthread_mutex_init failed with ", err, " for ", m_name);
        return;
    }
    m_initialised = true;
}

Mutex::~Mutex() {
    if (m_initialised) pthread_mutex_destroy(&m_mutex);
}

// A mutex whose creation failed is never handed to pthreads: its calls
// fail with EINVAL and log like any other failure.
bool Mutex::lock() {
    int err = m_initialised ? pthread_mutex_lock(&m_mutex) : EINVAL;
    if (err != 0) {
        logError("pthread_mutex_lock failed with ", err, " for ", m_name);
        return false;
    }
    return true;
}

bool Mutex::tryLock() {
    int err = m_initialised ? pthread_mutex_trylock(&m_mutex) : EINVAL;
    if (err == 0) return true;
    if (err != EBUSY) logError("pthread_mutex_trylock failed with ", err, " for ", m_name);
    return false;
}

bool Mutex::unlock() {
    int err = m_initialised ? pthread_mutex_unlock(&m_mutex) : EINVAL;
    if (err != 0) {
        logError("pthread_mutex_unlock failed with ", err, " for ", m_name);
        return false;
    }
    return true;
}

MutexGuard::MutexGuard(Mutex& mutex, const char* failureLine) : m_mutex(mutex), m_locked(mutex.lock()) {
    if (!m_locked && failureLine) logError(failureLine);
}

MutexGuard::MutexGuard(Mutex& mutex, TryOnly) : m_mutex(mutex), m_locked(mutex.tryLock()) {}

MutexGuard::~MutexGuard() {
    if (m_locked) m_mutex.unlock();
}

} // namespace velkor
