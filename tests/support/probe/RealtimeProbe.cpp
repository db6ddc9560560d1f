#include "RealtimeProbe.h"

#include "AddressSanitizerBuild.h"

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// Plain thread-locals of the executable: reading them allocates nothing.
thread_local bool t_armed = false;
thread_local int t_suspended = 0;
thread_local size_t t_allocations = 0;
thread_local size_t t_locks = 0;

} // namespace

namespace rtprobe {

#if TESTSUPPORT_ASAN
bool available() { return false; }
#else
bool available() { return true; }
#endif

void arm() {
    t_allocations = 0;
    t_locks = 0;
    t_armed = true;
}

Counts disarm() {
    t_armed = false;
    Counts counts;
    counts.allocations = t_allocations;
    counts.blockingLocks = t_locks;
    return counts;
}

Suspend::Suspend() { ++t_suspended; }
Suspend::~Suspend() { --t_suspended; }

} // namespace rtprobe

#if !TESTSUPPORT_ASAN

namespace {

bool counting() { return t_armed && t_suspended == 0; }
void noteAllocation() {
    if (counting()) ++t_allocations;
}
void noteLock() {
    if (counting()) ++t_locks;
}

} // namespace

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// The C library's own versions, looked up once without any guard (a guarded
// static would lock a mutex, and so call back in here).
template <class Fn>
Fn next(std::atomic<void*>& slot, const char* name, const char* version) {
    void* symbol = slot.load(std::memory_order_acquire);
    if (!symbol) {
        symbol = dlvsym(RTLD_NEXT, name, version);
        if (!symbol) symbol = dlsym(RTLD_NEXT, name);
        slot.store(symbol, std::memory_order_release);
    }
    return reinterpret_cast<Fn>(symbol);
}

std::atomic<void*> g_mutexLock{nullptr};
std::atomic<void*> g_rdlock{nullptr};
std::atomic<void*> g_wrlock{nullptr};
std::atomic<void*> g_condWait{nullptr};
std::atomic<void*> g_condTimedWait{nullptr};
std::atomic<void*> g_semWait{nullptr};
std::atomic<void*> g_semTimedWait{nullptr};
std::atomic<void*> g_srand{nullptr};
std::atomic<void*> g_srandom{nullptr};
std::atomic<void*> g_rand{nullptr};
std::atomic<void*> g_random{nullptr};

using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);
using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
using SemWait = int (*)(sem_t*);
using SemTimedWait = int (*)(sem_t*, const struct timespec*);
using Seed = void (*)(unsigned);
using Draw = int (*)();
using DrawLong = long (*)();

MutexLock realMutexLock() { return next<MutexLock>(g_mutexLock, "pthread_mutex_lock", "GLIBC_2.2.5"); }
RwLock realRdlock() { return next<RwLock>(g_rdlock, "pthread_rwlock_rdlock", "GLIBC_2.34"); }
RwLock realWrlock() { return next<RwLock>(g_wrlock, "pthread_rwlock_wrlock", "GLIBC_2.34"); }
CondWait realCondWait() { return next<CondWait>(g_condWait, "pthread_cond_wait", "GLIBC_2.3.2"); }
CondTimedWait realCondTimedWait() {
    return next<CondTimedWait>(g_condTimedWait, "pthread_cond_timedwait", "GLIBC_2.3.2");
}
SemWait realSemWait() { return next<SemWait>(g_semWait, "sem_wait", "GLIBC_2.34"); }
SemTimedWait realSemTimedWait() { return next<SemTimedWait>(g_semTimedWait, "sem_timedwait", "GLIBC_2.34"); }
Seed realSrand() { return next<Seed>(g_srand, "srand", "GLIBC_2.2.5"); }
Seed realSrandom() { return next<Seed>(g_srandom, "srandom", "GLIBC_2.2.5"); }
Draw realRand() { return next<Draw>(g_rand, "rand", "GLIBC_2.2.5"); }
DrawLong realRandom() { return next<DrawLong>(g_random, "random", "GLIBC_2.2.5"); }

// Resolved before main, so no look-up happens on a counted thread.
__attribute__((constructor)) void resolveEarly() {
    realMutexLock();
    realRdlock();
    realWrlock();
    realCondWait();
    realCondTimedWait();
    realSemWait();
    realSemTimedWait();
    realSrand();
    realSrandom();
    realRand();
    realRandom();
}

} // namespace

// Exported whatever the build's default visibility: modules bind to these.
#pragma GCC visibility push(default)
extern "C" {

void* malloc(size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
    noteLock();
    return realMutexLock()(mutex);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
    noteLock();
    return realRdlock()(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
    noteLock();
    return realWrlock()(lock);
}
int pthread_cond_wait(pthread_cond_t* cond, pthread_mutex_t* mutex) {
    noteLock();
    return realCondWait()(cond, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* cond, pthread_mutex_t* mutex, const struct timespec* until) {
    noteLock();
    return realCondTimedWait()(cond, mutex, until);
}
int sem_wait(sem_t* sem) {
    noteLock();
    return realSemWait()(sem);
}
int sem_timedwait(sem_t* sem, const struct timespec* until) {
    noteLock();
    return realSemTimedWait()(sem, until);
}

// The C library's random generator keeps its state under a lock of its own.
void srand(unsigned seed) {
    noteLock();
    realSrand()(seed);
}
void srandom(unsigned seed) {
    noteLock();
    realSrandom()(seed);
}
int rand() {
    noteLock();
    return realRand()();
}
long random() {
    noteLock();
    return realRandom()();
}

} // extern "C"
#pragma GCC visibility pop

#endif
