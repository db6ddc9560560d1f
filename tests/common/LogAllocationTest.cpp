// Log lines of a real-time thread allocate nothing and lock nothing. This
// program replaces the global allocation functions (and, outside sanitizer
// builds, malloc, calloc and realloc) and pthread_mutex_lock, and counts the
// calls made on the calling thread while counting is on.
#include "AddressSanitizerBuild.h"
#include "Log.h"
#include "LogRing.h"

#include "LogLines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

// These are thread-local, so only calls made on the thread that switched counting on are counted.
// Calls on any other thread never are.
thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;
thread_local size_t t_locks = 0;

void count() {
    if (t_counting) ++t_allocations;
}

// Serves every replaced operator new. A size of zero is raised to one, so each call still yields
// its own non-null block. Alignments up to that of max_align_t, including the 0 passed for plain
// new, come from malloc, and larger ones from posix_memalign, which gives null on failure.
void* allocate(std::size_t size, std::size_t alignment) {
    count();
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

// The throwing forms of new turn a null block into std::bad_alloc. The nothrow forms call allocate
// directly and return the null.
void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

} // namespace

#if !TESTSUPPORT_ASAN
extern "C" {
// These are glibc's own entry points, so the replacements below can forward without calling
// themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
// Counted only when called directly: operator new above counts its own call.
__attribute__((visibility("default"))) void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
}
#endif

using MutexLock = int (*)(pthread_mutex_t*);
// The C library's own, looked up once without a guarded static (which would
// lock a mutex and so call back in here).
std::atomic<void*> g_realMutexLock{nullptr};

// Resolves the next pthread_mutex_lock after this program's, asking first for one symbol version
// and then for any. Two threads racing on the first call both look it up and store the same
// result.
MutexLock realMutexLock() {
    void* symbol = g_realMutexLock.load(std::memory_order_acquire);
    if (!symbol) {
        symbol = dlvsym(RTLD_NEXT, "pthread_mutex_lock", "GLIBC_2.2.5");
        if (!symbol) symbol = dlsym(RTLD_NEXT, "pthread_mutex_lock");
        g_realMutexLock.store(symbol, std::memory_order_release);
    }
    return reinterpret_cast<MutexLock>(symbol);
}

// std::mutex and the library's own mutexes (the locale's) lock through here.
extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* mutex) {
    // Counts the call and then forwards it, so the lock is still really taken.
    if (t_counting) ++t_locks;
    return realMutexLock()(mutex);
}

#define REPLACEMENT __attribute__((visibility("default")))

// An alignment of 0 selects the malloc path in allocate.
REPLACEMENT void* operator new(std::size_t n) { return allocateOrThrow(n, 0); }
REPLACEMENT void* operator new[](std::size_t n) { return allocateOrThrow(n, 0); }
REPLACEMENT void* operator new(std::size_t n, std::align_val_t a) { return allocateOrThrow(n, std::size_t(a)); }
REPLACEMENT void* operator new[](std::size_t n, std::align_val_t a) { return allocateOrThrow(n, std::size_t(a)); }
REPLACEMENT void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
REPLACEMENT void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
REPLACEMENT void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, std::size_t(a));
}
REPLACEMENT void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(n, std::size_t(a));
}
// The replacements of new take their memory from malloc, so free is their
// match; GCC, inlining a delete-expression into these, cannot tell.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Every form frees with std::free, which matches both malloc and posix_memalign, the two sources
// allocate uses.
REPLACEMENT void operator delete(void* p) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, std::size_t) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
REPLACEMENT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
REPLACEMENT void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using namespace velkor;
using testsupport::readFile;
using testsupport::TempDir;

struct Counts {
    size_t allocations = 0;
    size_t locks = 0;
};

// Resets both counters, counts only while f runs and reads them back. Calls must not be nested: an
// inner call resets the outer one's counts and switches its counting off.
template <class F> Counts countsDuring(F&& f) {
    t_allocations = 0;
    t_locks = 0;
    t_counting = true;
    f();
    t_counting = false;
    return {t_allocations, t_locks};
}

// Works like countsDuring but for allocations alone, leaving the lock count untouched.
template <class F> size_t allocationsDuring(F&& f) {
    t_allocations = 0;
    t_counting = true;
    f();
    t_counting = false;
    return t_allocations;
}

TEST(LogAllocationTest, RealtimeLinesAllocateNothing) {
    TempDir dir;
    const std::string path = dir / "alloc.log";
    const std::string big(10000, 'b');
    const std::string text = "a string";
    int value = 7;
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));

        // These are control checks: the counter must see allocations at all, or the zero below
        // would prove nothing.
        EXPECT_GT(allocationsDuring([&] { logInfo(big); }), 0u) << "the counter sees the long line of an ordinary thread";
#if !TESTSUPPORT_ASAN
        EXPECT_GT(allocationsDuring([] { std::free(strdup("x")); }), 0u) << "the counter sees the C library's malloc";
#endif

        const size_t allocations = allocationsDuring([&] {
            RealtimeThreadScope scope;
            // Covers every argument kind the logger formats inside a real-time scope: integers of
            // several widths, floating values, a manipulator, a pointer, strings, views,
            // characters and booleans.
            logInfo("numbers ", 42, " ", -3, " ", 2.5, " ", 1.0e-7f, " ", 18446744073709551615ull);
            logWarning("hex ", std::hex, 0xbeef, " pointer ", static_cast<const void*>(&value));
            logError("string ", text, " view ", std::string_view("sv"), " char ", 'c', " bool ", true);
            logInfo("long ", big);
            writeLogLine(LogLevel::Info, big);
            tryWriteLogLine(LogLevel::Error, "try");
            {
                RealtimeThreadScope nested;
                logInfo("nested");
            }
            // More lines than the queue holds: the overflow path too.
            for (size_t i = 0; i < detail::RealtimeLogRing::kSlots; ++i) logInfo("fill ", i);
            (void)logLinesPending();
            // By now the seven lines before the loop plus kSlots fill lines have met kSlots slots,
            // which matches the seven dropped lines expected in the file. The flush is counted
            // too.
            flushPendingLogLines();
        });
        EXPECT_EQ(0u, allocations);
        // This flush runs again outside the count, and the logger then closes at the end of the
        // block, before the file is read.
        flushPendingLogLines();
    }
    const std::string content = readFile(path);
    EXPECT_NE(std::string::npos, content.find(":numbers 42 -3 2.5 1e-07 18446744073709551615\n"));
    EXPECT_NE(std::string::npos, content.find(":hex beef pointer 0x"));
    EXPECT_NE(std::string::npos, content.find(":string a string view sv char c bool 1\n"));
    EXPECT_NE(std::string::npos, content.find(":nested\n"));
    EXPECT_NE(std::string::npos, content.find(":log: 7 lines from real-time threads were dropped (queue full)\n"));
}

// Hosts change the global locale. A stream made on the audio thread would
// then lock the locale mutex, and its first number would allocate the new
// locale's caches.
TEST(LogAllocationTest, RealtimeLinesUnderAChangedGlobalLocaleAllocateAndLockNothing) {
    std::locale changed;
    try {
        // A missing locale throws std::runtime_error, and the test is then skipped rather than
        // failed.
        changed = std::locale("C.UTF-8");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    TempDir dir;
    const std::string path = dir / "locale.log";
    const std::string text = "a string";
    int value = 7;
    // Puts back the global locale that was in force when it was made, even when an assertion
    // leaves the block early.
    struct RestoreLocale {
        std::locale previous;
        ~RestoreLocale() { std::locale::global(previous); }
    };
    std::ostringstream expected;
    // Built before the global locale changes, so it holds the text the log line must have in the
    // formatting of the locale that was in force before.
    expected << ":parts " << 42 << " " << -3 << " " << 2.5 << " " << static_cast<const void*>(&value) << " " << text
             << '\n';
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        // std::locale::global returns the previous global locale, and that is what RestoreLocale
        // keeps.
        RestoreLocale restore{std::locale::global(std::locale("C.UTF-8"))};
        // This is a control: under the new global locale a freshly made stream both locks and
        // allocates, so the counters can see what the real-time line must avoid.
        const Counts control = countsDuring([] {
            std::ostringstream os;
            os << 1;
        });
        EXPECT_GT(control.locks, 0u) << "the counter sees the locale mutex of a new stream";
        EXPECT_GT(control.allocations, 0u);
        // A locale no number was printed with yet.
        std::locale::global(changed);

        const Counts counts = countsDuring([&] {
            RealtimeThreadScope scope;
            logInfo("parts ", 42, " ", -3, " ", 2.5, " ", static_cast<const void*>(&value), " ", text);
        });
        EXPECT_EQ(0u, counts.allocations);
        EXPECT_EQ(0u, counts.locks);
        flushPendingLogLines();
    }
    EXPECT_NE(std::string::npos, readFile(path).find(expected.str()));
}

} // namespace
