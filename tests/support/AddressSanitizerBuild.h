// TESTSUPPORT_ASAN is 1 in a file compiled with AddressSanitizer, whose
// runtime owns the allocator: GCC and clang say so in different ways.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define TESTSUPPORT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_ASAN 1
#endif
#endif
#ifndef TESTSUPPORT_ASAN
#define TESTSUPPORT_ASAN 0
#endif
