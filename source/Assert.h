// Assertion checks: the standalone program stops on an impossible state, the
// plug-in modules go on as the calling code says.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace velkor {
#if defined(VELKOR_STANDALONE)
inline constexpr bool kAssertionsStop = true;
#else
inline constexpr bool kAssertionsStop = false;
#endif

[[noreturn]] inline void assertionFailed(const char* text, const char* file, int line) {
    std::fprintf(stderr, "Assertion failed: %s (%s:%d)\n", text, file, line);
    std::abort();
}
} // namespace velkor

#define VKR_ASSERT(cond)                                                   \
    do {                                                                   \
        if (::velkor::kAssertionsStop && !(cond))                          \
            ::velkor::assertionFailed(#cond, __FILE__, __LINE__);          \
    } while (0)
