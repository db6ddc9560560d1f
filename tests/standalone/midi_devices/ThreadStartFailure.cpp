// pthread_create of the test executable: the C library's (or the
// sanitizer's) unless a test asks it to fail.
#include "ThreadStartFailure.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> g_fail{false};
using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
} // namespace

namespace mditest {
void failThreadStarts(bool fail) { g_fail = fail; }
} // namespace mditest

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    if (g_fail.load()) return EAGAIN;
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real ? real(thread, attr, start, arg) : EAGAIN;
}
