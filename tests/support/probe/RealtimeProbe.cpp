/*
 * Counts, per thread, the heap allocations, the calls that may wait on a lock and the file calls
 * made between arm() and disarm(). It does this by defining the C library's own entry points in
 * the executable, so every caller binds here first. Each interposer notes the call on the
 * thread-local counters, which advance only while the thread is armed and no Suspend scope is
 * alive, then hands the call to the real function. The allocator forwards through the C library's
 * internal __libc_ entry points; every other call goes through a pointer looked up once with
 * dlsym(RTLD_NEXT), cached in an atomic slot and filled by a constructor before main. Under the
 * address sanitizer none of the interposers is compiled and available() answers false, so armed
 * counts stay zero.
 */
#include "RealtimeProbe.h"

#include "AddressSanitizerBuild.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// Plain thread-locals of the executable: reading them allocates nothing.
thread_local bool t_armed = false;
// A depth rather than a flag, so Suspend scopes nest: two nested scopes leave it at 2, and
// counting resumes only when both have ended.
thread_local int t_suspended = 0;
thread_local size_t t_allocations = 0;
thread_local size_t t_locks = 0;
thread_local size_t t_files = 0;

} // namespace

namespace rtprobe {

#if TESTSUPPORT_ASAN
// Lets a test skip its checks: the interposers are compiled out in this build, so disarm() always
// answers zeros here.
bool available() { return false; }
#else
bool available() { return true; }
#endif

// The counters are zeroed before the flag is set, so nothing this thread did before the call is
// counted; other threads keep their own counters.
void arm() {
    t_allocations = 0;
    t_locks = 0;
    t_files = 0;
    t_armed = true;
}

// The flag is dropped first, so nothing done while the answer is built is counted; the counters
// keep their values until the next arm().
Counts disarm() {
    t_armed = false;
    Counts counts;
    counts.allocations = t_allocations;
    counts.blockingLocks = t_locks;
    counts.fileCalls = t_files;
    return counts;
}

Suspend::Suspend() { ++t_suspended; }
Suspend::~Suspend() { --t_suspended; }

} // namespace rtprobe

#if !TESTSUPPORT_ASAN

namespace {

// An armed thread inside any Suspend scope counts nothing.
bool counting() { return t_armed && t_suspended == 0; }
void noteAllocation() {
    if (counting()) ++t_allocations;
}
void noteLock() {
    if (counting()) ++t_locks;
}
void noteFileCall() {
    if (counting()) ++t_files;
}

} // namespace

extern "C" {
// The C library's internal allocator entry points, called directly so the allocator needs no dlsym
// look-up, which could itself call back into malloc.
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
    // Acquire pairs with the release store below; if two threads both find the slot empty, each
    // looks the symbol up and stores the same pointer.
    void* symbol = slot.load(std::memory_order_acquire);
    if (!symbol) {
        // The named version is tried first, so the call binds to that version of the symbol; a
        // null answer falls back to the default one.
        if (version) symbol = dlvsym(RTLD_NEXT, name, version);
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

// The file calls, each by its default version.
enum FileCall {
    kOpen, kOpenat, kFopen, kClose, kFclose, kRead, kWrite, kPread, kPwrite, kFread, kFwrite, kFflush,
    kFseek, kFseeko, kLseek, kFsync, kFdatasync, kFtruncate, kFstat, kStat, kLstat, kUnlink, kRename,
    kFileCallCount
};
constexpr const char* kFileCallNames[kFileCallCount] = {
    "open", "openat", "fopen", "close", "fclose", "read", "write", "pread", "pwrite", "fread", "fwrite", "fflush",
    "fseek", "fseeko", "lseek", "fsync", "fdatasync", "ftruncate", "fstat", "stat", "lstat", "unlink", "rename"};
std::atomic<void*> g_fileCalls[kFileCallCount];

// No version is named, so each file call binds to whichever default version dlsym finds.
void* realFileCall(FileCall call) { return next<void*>(g_fileCalls[call], kFileCallNames[call], nullptr); }

// An open that creates passes its mode on; any other has none to read.
mode_t modeArgument(int flags, va_list args) {
    // O_TMPFILE shares bits with O_DIRECTORY, so it is matched whole; a plain directory open
    // passes no mode and must not have one read.
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

// Counts the call, then makes it as the C library does.
template <FileCall call, class Fn, class... Args>
auto passOn(Fn*, Args... args) {
    noteFileCall();
    // The Fn* argument only fixes the function type and its value is never called. The call is
    // counted before it is made, whatever it returns.
    return reinterpret_cast<Fn*>(realFileCall(call))(args...);
}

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
    // Walks every FileCall below kFileCallCount, so each name in kFileCallNames gets its slot
    // filled before main.
    for (int call = 0; call < kFileCallCount; ++call) realFileCall(static_cast<FileCall>(call));
}

} // namespace

// Exported whatever the build's default visibility: modules bind to these.
#pragma GCC visibility push(default)
extern "C" {

// Every call counts, whatever its size, zero included.
void* malloc(size_t size) {
    noteAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    noteAllocation();
    return __libc_calloc(count, size);
}
// Counted even when it shrinks, frees or is given a null pointer.
void* realloc(void* pointer, size_t size) {
    noteAllocation();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
// Served by the same memalign entry point, and counted once.
void* aligned_alloc(size_t alignment, size_t size) {
    noteAllocation();
    return __libc_memalign(alignment, size);
}
// A null from memalign becomes ENOMEM and leaves *out unwritten.
int posix_memalign(void** out, size_t alignment, size_t size) {
    noteAllocation();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

// Counted whether or not the mutex is free, because the probe looks for calls that may wait, not
// for waits that happened.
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
// A condition wait counts as one blocking call, timed or not.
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
// Seeding and drawing both count, so code under test that draws from rand shows up as blocking.
int rand() {
    noteLock();
    return realRand()();
}
long random() {
    noteLock();
    return realRandom()();
}

// The mode is read from the variable arguments only when the flags say one was passed; otherwise 0
// is forwarded.
int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    // The cast null pointer only picks the three-argument type that the real open is called with.
    return passOn<kOpen>(static_cast<int (*)(const char*, int, mode_t)>(nullptr), path, flags, mode);
}
int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeArgument(flags, args);
    va_end(args);
    return passOn<kOpenat>(static_cast<int (*)(int, const char*, int, mode_t)>(nullptr), dir, path, flags, mode);
}
// Each of these passes itself only for its type; the real function comes from its slot in
// g_fileCalls.
FILE* fopen(const char* path, const char* how) { return passOn<kFopen>(fopen, path, how); }
int close(int fd) { return passOn<kClose>(close, fd); }
int fclose(FILE* stream) { return passOn<kFclose>(fclose, stream); }
ssize_t read(int fd, void* to, size_t size) { return passOn<kRead>(read, fd, to, size); }
ssize_t write(int fd, const void* from, size_t size) { return passOn<kWrite>(write, fd, from, size); }
ssize_t pread(int fd, void* to, size_t size, off_t at) { return passOn<kPread>(pread, fd, to, size, at); }
ssize_t pwrite(int fd, const void* from, size_t size, off_t at) { return passOn<kPwrite>(pwrite, fd, from, size, at); }
size_t fread(void* to, size_t size, size_t count, FILE* stream) {
    return passOn<kFread>(fread, to, size, count, stream);
}
size_t fwrite(const void* from, size_t size, size_t count, FILE* stream) {
    return passOn<kFwrite>(fwrite, from, size, count, stream);
}
int fflush(FILE* stream) { return passOn<kFflush>(fflush, stream); }
int fseek(FILE* stream, long at, int whence) { return passOn<kFseek>(fseek, stream, at, whence); }
int fseeko(FILE* stream, off_t at, int whence) { return passOn<kFseeko>(fseeko, stream, at, whence); }
off_t lseek(int fd, off_t at, int whence) { return passOn<kLseek>(lseek, fd, at, whence); }
int fsync(int fd) { return passOn<kFsync>(fsync, fd); }
int fdatasync(int fd) { return passOn<kFdatasync>(fdatasync, fd); }
int ftruncate(int fd, off_t length) { return passOn<kFtruncate>(ftruncate, fd, length); }
int fstat(int fd, struct stat* st) { return passOn<kFstat>(fstat, fd, st); }
int stat(const char* path, struct stat* st) { return passOn<kStat>(stat, path, st); }
int lstat(const char* path, struct stat* st) { return passOn<kLstat>(lstat, path, st); }
int unlink(const char* path) { return passOn<kUnlink>(unlink, path); }
int rename(const char* from, const char* to) { return passOn<kRename>(rename, from, to); }

} // extern "C"
#pragma GCC visibility pop

#endif
