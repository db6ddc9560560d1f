// Plug-in and host extensions: voice count.
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_VOICE_INFO "clap.voice-info"

enum {
    // A bit for clap_voice_info.flags, which is 64 bits wide.
    CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES = 1 << 0,
};

// The two 4-byte counts fill offsets 0 to 7, so the 8-byte flags lands on offset 8 with no
// padding, which gives the checked size of 16.
typedef struct clap_voice_info {
    uint32_t voice_count;
    uint32_t voice_capacity;
    uint64_t flags;
} clap_voice_info_t;

CLAP_CHECK_SIZE(clap_voice_info_t, 16);
CLAP_CHECK_OFFSET(clap_voice_info_t, voice_count, 0);
CLAP_CHECK_OFFSET(clap_voice_info_t, voice_capacity, 4);
CLAP_CHECK_OFFSET(clap_voice_info_t, flags, 8);

typedef struct clap_plugin_voice_info {
    // [main-thread & active]
    bool(CLAP_ABI *get)(const clap_plugin_t *plugin, clap_voice_info_t *info);
} clap_plugin_voice_info_t;

CLAP_CHECK_SIZE(clap_plugin_voice_info_t, 8);

typedef struct clap_host_voice_info {
    // [main-thread]
    void(CLAP_ABI *changed)(const clap_host_t *host);
} clap_host_voice_info_t;

CLAP_CHECK_SIZE(clap_host_voice_info_t, 8);

CLAP_EXTERN_C_END
