#include "ThreadDetached.h"

#include <sched.h>

#include "Log.h"

namespace velkor {

ThreadDetached::ThreadDetached(bool realtime, const char* name)
    : m_realtime(realtime), m_name(name ? name : "") {}

ThreadDetached::~ThreadDetached() = default;

void ThreadDetached::onExit() {}

void ThreadDetached::setPriority(int percent) {
    m_priority = percent;
}

int ThreadDetached::getPriority() const {
    return m_priority;
}

bool ThreadDetached::start() {
    if (m_thread != 0) return false;

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        logError("pthread_attr_init failed");
        return false;
    }
    int policy = 0;
    if (pthread_attr_getschedpolicy(&attr, &policy) != 0) {
        logError("pthread_attr_getschedpolicy failed");
        pthread_attr_destroy(&attr);
        return false;
    }
    const int maxPriority = sched_get_priority_max(policy);
    const int minPriority = sched_get_priority_min(policy);
    if (maxPriority != -1 && minPriority != -1 && maxPriority != minPriority) {
        sched_param param{};
        if (pthread_attr_getschedparam(&attr, &param) != 0) logError("pthread_attr_getschedparam failed");
        param.sched_priority = minPriority + ((maxPriority - minPriority) * m_priority) / 100;
        if (pthread_attr_setschedparam(&attr, &param) != 0) logError("pthread_attr_setschedparam failed");
    }
    // The scheduling stays inherited from the creating thread, so this
    // policy only takes effect where inheritance is turned off.
    if (m_realtime) pthread_attr_setschedpolicy(&attr, SCHED_RR);
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        logError("pthread_attr_setdetachstate failed");
        pthread_attr_destroy(&attr);
        return false;
    }
    // The handle is marked before the thread exists: once it runs, the
    // thread may delete the object at any time, so nothing here writes the
    // object after pthread_create.
    m_thread = pthread_self();
    pthread_t thread = 0;
    if (pthread_create(&thread, &attr, threadEntry, this) != 0) {
        m_thread = 0;
        logError("pthread_create failed");
        pthread_attr_destroy(&attr);
        return false;
    }
    pthread_attr_destroy(&attr);
    return true;
}

void* threadEntry(void* object) {
    auto* thread = static_cast<ThreadDetached*>(object);
    if (!thread->m_name.empty()) {
        // The kernel keeps 15 characters of a thread name.
        pthread_setname_np(pthread_self(), thread->m_name.substr(0, 15).c_str());
    }
    void* result = thread->entry();
    thread->onExit();
    delete thread;
    return result;
}

void yieldThread() {
    sched_yield();
}

pthread_t currentThread() {
    return pthread_self();
}

} // namespace velkor
