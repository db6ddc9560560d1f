#include "RealtimeSemaphore.h"

#include <cerrno>
#include <ctime>

#include "Log.h"

namespace velkor {

RealtimeSemaphore::RealtimeSemaphore() {
    m_initialised = sem_init(&m_semaphore, 0, 0) == 0;
    if (!m_initialised) logError("RealtimeSemaphore, sem_init failed with ", errno);
}

RealtimeSemaphore::~RealtimeSemaphore() {
    if (m_initialised) sem_destroy(&m_semaphore);
}

bool RealtimeSemaphore::post() { return m_initialised && sem_post(&m_semaphore) == 0; }

bool RealtimeSemaphore::tryWait() {
    if (!m_initialised) return false;
    for (;;) {
        if (sem_trywait(&m_semaphore) == 0) return true;
        if (errno != EINTR) return false;
    }
}

bool RealtimeSemaphore::waitTimeout(uint64_t ms) {
    if (!m_initialised) return false;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(&m_semaphore, CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

} // namespace velkor
