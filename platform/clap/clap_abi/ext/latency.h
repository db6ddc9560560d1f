// Plug-in and host extensions: processing latency.
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_LATENCY "clap.latency"

typedef struct clap_plugin_latency {
    // Latency in samples. [main-thread & active]
    uint32_t(CLAP_ABI *get)(const clap_plugin_t *plugin);
} clap_plugin_latency_t;

CLAP_CHECK_SIZE(clap_plugin_latency_t, 8);

typedef struct clap_host_latency {
    // [main-thread & activating]
    void(CLAP_ABI *changed)(const clap_host_t *host);
} clap_host_latency_t;

CLAP_CHECK_SIZE(clap_host_latency_t, 8);

CLAP_EXTERN_C_END
