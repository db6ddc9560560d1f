/*
 * Replaces the C allocator's entry points with versions that add one to a shared count while
 * counting is on and then forward to the C library's internal functions. operator new and delete
 * are routed through malloc and free, so C++ allocations are counted too. Only allocations are
 * counted: free is left alone. start zeroes the count before it turns counting on, and stop turns
 * counting off before it reads the count. Under the address sanitizer none of this is built, and
 * the functions report that no counting is available.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<size_t> g_count{0};
} // namespace

#if defined(__SANITIZE_ADDRESS__)

namespace claptest::allocations {
bool available() { return false; }
void start() {}
size_t stop() { return 0; }
} // namespace claptest::allocations

#else

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
inline void note() {
    // Relaxed ordering is enough here, because only the total matters and it is read after stop.
    if (g_counting.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" {
void* malloc(size_t size) {
    note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    note();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    note();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    note();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

void* operator new(size_t size) {
    // A zero-byte request asks malloc for one byte so that each new returns a distinct pointer. A
    // null from malloc becomes bad_alloc, so a failed new never returns null.
    if (void* p = malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace claptest::allocations {
bool available() { return true; }
void start() {
    g_count.store(0);
    g_counting.store(true);
}
size_t stop() {
    g_counting.store(false);
    return g_count.load();
}
} // namespace claptest::allocations

#endif
