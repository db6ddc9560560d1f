// Host extension: which of the host's threads is calling.
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_THREAD_CHECK "clap.thread-check"

typedef struct clap_host_thread_check {
    // [thread-safe]
    bool(CLAP_ABI *is_main_thread)(const clap_host_t *host);
    // [thread-safe]
    bool(CLAP_ABI *is_audio_thread)(const clap_host_t *host);
} clap_host_thread_check_t;

CLAP_CHECK_SIZE(clap_host_thread_check_t, 16);
CLAP_CHECK_OFFSET(clap_host_thread_check_t, is_main_thread, 0);
CLAP_CHECK_OFFSET(clap_host_thread_check_t, is_audio_thread, 8);

CLAP_EXTERN_C_END
