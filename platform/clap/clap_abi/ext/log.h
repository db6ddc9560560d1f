// Host extension: the host's log.
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_LOG "clap.log"

enum {
    // Severity travels across the ABI as the plain int32_t clap_log_severity below, not as this
    // unnamed enum type, so these numbers are what host and plug-in must agree on.
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
    // [thread-safe]
    void(CLAP_ABI *log)(const clap_host_t *host, clap_log_severity severity, const char *msg);
} clap_host_log_t;

CLAP_CHECK_SIZE(clap_host_log_t, 8);

CLAP_EXTERN_C_END
