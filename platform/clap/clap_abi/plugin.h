// Plug-in descriptor and the plug-in instance's function table.
#pragma once

#include "host.h"
#include "process.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_plugin_descriptor {
    // The 12-byte version is followed by 4 bytes of padding so the first pointer is 8-aligned,
    // which puts id at offset 16.
    clap_version_t clap_version;
    const char *id;  // mandatory, e.g. "com.maker.product"
    const char *name;
    const char *vendor;
    const char *url;
    const char *manual_url;
    const char *support_url;
    const char *version;
    const char *description;
    // For example {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_STEREO, NULL}. Readers stop
    // at the NULL entry, so an empty list is an array holding only NULL.
    const char *const *features;  // NULL-terminated list
} clap_plugin_descriptor_t;

CLAP_CHECK_SIZE(clap_plugin_descriptor_t, 88);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, clap_version, 0);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, id, 16);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, name, 24);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, vendor, 32);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, url, 40);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, manual_url, 48);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, support_url, 56);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, version, 64);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, description, 72);
CLAP_CHECK_OFFSET(clap_plugin_descriptor_t, features, 80);

// The bracket notes give each call's thread and required state, which fixes the order: init,
// activate, start_processing, process as many times as needed, stop_processing, deactivate,
// destroy. destroy requires !active, so deactivate must come first.
typedef struct clap_plugin {
    const clap_plugin_descriptor_t *desc;
    // Each table function receives only the clap_plugin pointer, so the instance reaches its own
    // state through this opaque pointer.
    void *plugin_data;
    // [main-thread]
    bool(CLAP_ABI *init)(const struct clap_plugin *plugin);
    // [main-thread & !active]
    void(CLAP_ABI *destroy)(const struct clap_plugin *plugin);
    // [main-thread & !active]
    bool(CLAP_ABI *activate)(const struct clap_plugin *plugin, double sample_rate, uint32_t min_frames_count,
                             uint32_t max_frames_count);
    // [main-thread & active]
    void(CLAP_ABI *deactivate)(const struct clap_plugin *plugin);
    // [audio-thread & active & !processing]
    bool(CLAP_ABI *start_processing)(const struct clap_plugin *plugin);
    // [audio-thread & active & processing]
    void(CLAP_ABI *stop_processing)(const struct clap_plugin *plugin);
    // [audio-thread & active]
    void(CLAP_ABI *reset)(const struct clap_plugin *plugin);
    // [audio-thread & active & processing]
    clap_process_status(CLAP_ABI *process)(const struct clap_plugin *plugin, const clap_process_t *process);
    // [thread-safe]
    const void *(CLAP_ABI *get_extension)(const struct clap_plugin *plugin, const char *id);
    // Answer to clap_host.request_callback. [main-thread]
    void(CLAP_ABI *on_main_thread)(const struct clap_plugin *plugin);
} clap_plugin_t;

// 2 data pointers and 10 function pointers, each 8 bytes, make 96. The offset checks pin the
// member order.
CLAP_CHECK_SIZE(clap_plugin_t, 96);
CLAP_CHECK_OFFSET(clap_plugin_t, desc, 0);
CLAP_CHECK_OFFSET(clap_plugin_t, plugin_data, 8);
CLAP_CHECK_OFFSET(clap_plugin_t, init, 16);
CLAP_CHECK_OFFSET(clap_plugin_t, destroy, 24);
CLAP_CHECK_OFFSET(clap_plugin_t, activate, 32);
CLAP_CHECK_OFFSET(clap_plugin_t, deactivate, 40);
CLAP_CHECK_OFFSET(clap_plugin_t, start_processing, 48);
CLAP_CHECK_OFFSET(clap_plugin_t, stop_processing, 56);
CLAP_CHECK_OFFSET(clap_plugin_t, reset, 64);
CLAP_CHECK_OFFSET(clap_plugin_t, process, 72);
CLAP_CHECK_OFFSET(clap_plugin_t, get_extension, 80);
CLAP_CHECK_OFFSET(clap_plugin_t, on_main_thread, 88);

CLAP_EXTERN_C_END
