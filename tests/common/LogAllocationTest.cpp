// Log lines of a real-time thread allocate nothing. This program replaces the
// global allocation functions (and, outside sanitizer builds, malloc, calloc
// and realloc) and counts the calls made on the calling thread while counting
// is on.
#include "Log.h"
#include "LogRing.h"

#include "LogLines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

thread_local bool t_counting = false;
thread_local size_t t_allocations = 0;

void count() {
    if (t_counting) ++t_allocations;
}

void* allocate(std::size_t size, std::size_t alignment) {
    count();
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

} // namespace

#if !defined(__SANITIZE_ADDRESS__)
extern "C" {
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

#define REPLACEMENT __attribute__((visibility("default")))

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

namespace {

using namespace velkor;
using testsupport::readFile;
using testsupport::TempDir;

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

        EXPECT_GT(allocationsDuring([&] { logInfo(big); }), 0u) << "the counter sees the long line of an ordinary thread";
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_GT(allocationsDuring([] { std::free(strdup("x")); }), 0u) << "the counter sees the C library's malloc";
#endif

        const size_t allocations = allocationsDuring([&] {
            RealtimeThreadScope scope;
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
            flushPendingLogLines();
        });
        EXPECT_EQ(0u, allocations);
        flushPendingLogLines();
    }
    const std::string content = readFile(path);
    EXPECT_NE(std::string::npos, content.find(":numbers 42 -3 2.5 1e-07 18446744073709551615\n"));
    EXPECT_NE(std::string::npos, content.find(":hex beef pointer 0x"));
    EXPECT_NE(std::string::npos, content.find(":string a string view sv char c bool 1\n"));
    EXPECT_NE(std::string::npos, content.find(":nested\n"));
    EXPECT_NE(std::string::npos, content.find(":log: 7 lines from real-time threads were dropped (queue full)\n"));
}

} // namespace
