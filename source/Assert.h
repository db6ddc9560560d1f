// Assertion checks: the standalone program stops on an impossible state, the
// plug-in modules go on as the calling code says.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace velkor {
// Each flavour of the common library defines it (Assertions.cpp): true in
// the standalone's, false in the plug-ins'. Everything else in the library
// is compiled once for both.
extern const bool kAssertionsStop;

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
