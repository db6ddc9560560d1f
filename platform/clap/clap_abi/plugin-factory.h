// The plug-in factory a module hands out for "clap.plugin-factory".
#pragma once

#include "plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_PLUGIN_FACTORY_ID "clap.plugin-factory"

typedef struct clap_plugin_factory {
    // [thread-safe]
    uint32_t(CLAP_ABI *get_plugin_count)(const struct clap_plugin_factory *factory);
    // [thread-safe]
    const clap_plugin_descriptor_t *(CLAP_ABI *get_plugin_descriptor)(const struct clap_plugin_factory *factory,
                                                                      uint32_t index);
    // NULL when the id is unknown; the host then calls init. [main-thread]
    const clap_plugin_t *(CLAP_ABI *create_plugin)(const struct clap_plugin_factory *factory, const clap_host_t *host,
                                                   const char *plugin_id);
} clap_plugin_factory_t;

CLAP_CHECK_SIZE(clap_plugin_factory_t, 24);
CLAP_CHECK_OFFSET(clap_plugin_factory_t, get_plugin_count, 0);
CLAP_CHECK_OFFSET(clap_plugin_factory_t, get_plugin_descriptor, 8);
CLAP_CHECK_OFFSET(clap_plugin_factory_t, create_plugin, 16);

CLAP_EXTERN_C_END
