// Plug-in and host extensions: state save and load.
#pragma once

#include "../plugin.h"
#include "../stream.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_STATE "clap.state"

typedef struct clap_plugin_state {
    // [main-thread]
    bool(CLAP_ABI *save)(const clap_plugin_t *plugin, const clap_ostream_t *stream);
    // [main-thread]
    bool(CLAP_ABI *load)(const clap_plugin_t *plugin, const clap_istream_t *stream);
} clap_plugin_state_t;

CLAP_CHECK_SIZE(clap_plugin_state_t, 16);
CLAP_CHECK_OFFSET(clap_plugin_state_t, save, 0);
CLAP_CHECK_OFFSET(clap_plugin_state_t, load, 8);

typedef struct clap_host_state {
    // The plug-in's state changed and should be saved again. [main-thread]
    void(CLAP_ABI *mark_dirty)(const clap_host_t *host);
} clap_host_state_t;

CLAP_CHECK_SIZE(clap_host_state_t, 8);

CLAP_EXTERN_C_END
