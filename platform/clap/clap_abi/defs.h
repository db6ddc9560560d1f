// Basic types and helpers shared by all headers of our CLAP interface layer.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
#define CLAP_EXTERN_C_BEGIN extern "C" {
#define CLAP_EXTERN_C_END }
#define CLAP_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define CLAP_EXTERN_C_BEGIN
#define CLAP_EXTERN_C_END
#define CLAP_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

// Marks the module's entry symbol; everything else stays hidden.
#define CLAP_EXPORT __attribute__((visibility("default")))
// No special calling convention on Linux.
#define CLAP_ABI

// Layout checks hold for the LP64 ABI (Linux x86-64) the modules are built for.
#if defined(__LP64__)
#define CLAP_CHECK_LAYOUT 1
#else
#define CLAP_CHECK_LAYOUT 0
#endif

#define CLAP_CHECK_SIZE(type, size) CLAP_STATIC_ASSERT(!CLAP_CHECK_LAYOUT || sizeof(type) == (size), #type " size")
#define CLAP_CHECK_OFFSET(type, field, off) \
    CLAP_STATIC_ASSERT(!CLAP_CHECK_LAYOUT || offsetof(type, field) == (off), #type "." #field " offset")

CLAP_EXTERN_C_BEGIN

typedef uint32_t clap_id;
static const clap_id CLAP_INVALID_ID = UINT32_MAX;

enum {
    CLAP_NAME_SIZE = 256,
    CLAP_PATH_SIZE = 1024,
};

// Fixed point times: value * 2^31.
typedef int64_t clap_beattime;
typedef int64_t clap_sectime;
static const clap_beattime CLAP_BEATTIME_FACTOR = 1LL << 31;
static const clap_sectime CLAP_SECTIME_FACTOR = 1LL << 31;

CLAP_EXTERN_C_END
