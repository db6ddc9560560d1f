// What the host hands to each plug-in instance.
#pragma once

#include "version.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_host {
    clap_version_t clap_version;
    void *host_data;
    const char *name;
    const char *vendor;
    const char *url;
    const char *version;
    // The host extension for the id, or NULL. [thread-safe]
    const void *(CLAP_ABI *get_extension)(const struct clap_host *host, const char *extension_id);
    // Deactivate and activate the plug-in again. [thread-safe]
    void(CLAP_ABI *request_restart)(const struct clap_host *host);
    // Activate and start processing. [thread-safe]
    void(CLAP_ABI *request_process)(const struct clap_host *host);
    // Call on_main_thread of the plug-in soon. [thread-safe]
    void(CLAP_ABI *request_callback)(const struct clap_host *host);
} clap_host_t;

CLAP_CHECK_SIZE(clap_host_t, 88);
CLAP_CHECK_OFFSET(clap_host_t, clap_version, 0);
CLAP_CHECK_OFFSET(clap_host_t, host_data, 16);
CLAP_CHECK_OFFSET(clap_host_t, name, 24);
CLAP_CHECK_OFFSET(clap_host_t, vendor, 32);
CLAP_CHECK_OFFSET(clap_host_t, url, 40);
CLAP_CHECK_OFFSET(clap_host_t, version, 48);
CLAP_CHECK_OFFSET(clap_host_t, get_extension, 56);
CLAP_CHECK_OFFSET(clap_host_t, request_restart, 64);
CLAP_CHECK_OFFSET(clap_host_t, request_process, 72);
CLAP_CHECK_OFFSET(clap_host_t, request_callback, 80);

CLAP_EXTERN_C_END
