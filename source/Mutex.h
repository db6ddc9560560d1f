// A named POSIX mutex; every failing call leaves an Error line with the
// call, the error number and the mutex's name.
//
// Which lock for what:
// - velkor::Mutex (with MutexGuard) for the locks the design names: those
//   shared between parts or threads ("Graph", "psr", the streamer's and the
//   MIDI devices' locks), and every lock a real-time thread touches, which
//   it only tries (MutexGuard::tryOnly). Their failures reach the log under
//   their name. velkor::Condition and velkor::Semaphore go with them.
// - std::mutex (with std::condition_variable where a waiter checks a
//   predicate under the lock) only for a lock private to one file or class
//   that no real-time thread touches, and for the log itself, which
//   velkor::Mutex reports to.
#pragma once

#include <pthread.h>

#include <string>

namespace velkor {

class Mutex {
public:
    explicit Mutex(const std::string& name, bool recursive = false);
    virtual ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    bool lock();
    // false without a log line when another owner holds the mutex.
    bool tryLock();
    bool unlock();

protected:
    std::string m_name;
    bool m_initialised = false;
    pthread_mutex_t m_mutex;
};

// Holds a mutex for a scope. When locking fails, failureLine (if any) goes
// to the log as an error and the scope runs without the lock; callers that
// must not run unlocked check locked().
class MutexGuard {
public:
    struct TryOnly {};
    // For real-time threads: never waits; another owner leaves the guard
    // unlocked without a log line.
    static constexpr TryOnly tryOnly{};

    explicit MutexGuard(Mutex& mutex, const char* failureLine = nullptr);
    MutexGuard(Mutex& mutex, TryOnly);
    ~MutexGuard();
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    bool locked() const { return m_locked; }

private:
    Mutex& m_mutex;
    bool m_locked;
};

} // namespace velkor
