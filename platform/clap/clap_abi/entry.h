// The module's only exported symbol: `clap_entry`.
#pragma once

#include "version.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_plugin_entry {
    clap_version_t clap_version;
    // Called once after loading, with the path of the module file. [main-thread]
    bool(CLAP_ABI *init)(const char *plugin_path);
    // Called once before unloading. [main-thread]
    void(CLAP_ABI *deinit)(void);
    // The factory for the id, or NULL. [thread-safe]
    const void *(CLAP_ABI *get_factory)(const char *factory_id);
} clap_plugin_entry_t;

CLAP_CHECK_SIZE(clap_plugin_entry_t, 40);
CLAP_CHECK_OFFSET(clap_plugin_entry_t, clap_version, 0);
CLAP_CHECK_OFFSET(clap_plugin_entry_t, init, 16);
CLAP_CHECK_OFFSET(clap_plugin_entry_t, deinit, 24);
CLAP_CHECK_OFFSET(clap_plugin_entry_t, get_factory, 32);

// Name of the data symbol a host looks up.
#define CLAP_ENTRY_SYMBOL "clap_entry"

CLAP_EXTERN_C_END
