// Base of the detached worker threads. An object is created with new,
// started once, and deletes itself on its own thread after entry and onExit.
#pragma once

#include <pthread.h>

#include <string>

namespace velkor {

class ThreadDetached {
public:
    // name may be null (the thread keeps its inherited name).
    ThreadDetached(bool realtime, const char* name);
    virtual ~ThreadDetached();
    ThreadDetached(const ThreadDetached&) = delete;
    ThreadDetached& operator=(const ThreadDetached&) = delete;

    // Runs on the thread after entry, before the object is deleted.
    virtual void onExit();
    virtual void* entry() = 0;

    // Share of the scheduling policy's priority range, in percent, set in
    // the thread's attributes. The thread inherits the creating thread's
    // scheduling, so the value takes effect only where inheritance is
    // turned off; under the default policy the range is empty.
    void setPriority(int percent);
    int getPriority() const;

    // Starts the detached thread; false when already started or on failure.
    // After a successful start the object belongs to its thread.
    bool start();

private:
    friend void* threadEntry(void* object);

    int m_priority = 0;
    bool m_realtime;
    std::string m_name;
    pthread_t m_thread = 0; // non-zero once start has begun
};

// Start routine handed to pthread_create; object is a ThreadDetached*.
void* threadEntry(void* object);

// Thin wrappers of sched_yield and pthread_self.
void yieldThread();
pthread_t currentThread();

} // namespace velkor
