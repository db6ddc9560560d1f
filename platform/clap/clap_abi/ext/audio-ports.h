// Plug-in extension: the plug-in's audio ports.
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_AUDIO_PORTS "clap.audio-ports"
#define CLAP_PORT_MONO "mono"
#define CLAP_PORT_STEREO "stereo"

enum {
    // Bits of clap_audio_port_info.flags, combined with OR.
    CLAP_AUDIO_PORT_IS_MAIN = 1 << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1 << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1 << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1 << 3,
};

typedef struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char *port_type;  // CLAP_PORT_MONO, CLAP_PORT_STEREO, another type or NULL
    clap_id in_place_pair;  // CLAP_INVALID_ID when none
} clap_audio_port_info_t;

// name spans 4..260. port_type sits at 272 rather than 268 because the pointer is aligned to 8,
// and in_place_pair at 280 leaves 4 tail bytes to reach 288.
CLAP_CHECK_SIZE(clap_audio_port_info_t, 288);
CLAP_CHECK_OFFSET(clap_audio_port_info_t, id, 0);
CLAP_CHECK_OFFSET(clap_audio_port_info_t, name, 4);
CLAP_CHECK_OFFSET(clap_audio_port_info_t, flags, 260);
CLAP_CHECK_OFFSET(clap_audio_port_info_t, channel_count, 264);
CLAP_CHECK_OFFSET(clap_audio_port_info_t, port_type, 272);
CLAP_CHECK_OFFSET(clap_audio_port_info_t, in_place_pair, 280);

typedef struct clap_plugin_audio_ports {
    // [main-thread]
    uint32_t(CLAP_ABI *count)(const clap_plugin_t *plugin, bool is_input);
    // [main-thread]
    bool(CLAP_ABI *get)(const clap_plugin_t *plugin, uint32_t index, bool is_input, clap_audio_port_info_t *info);
} clap_plugin_audio_ports_t;

// Two function pointers of 8 bytes give 16; get fills info for one port in the direction that
// is_input selects.
CLAP_CHECK_SIZE(clap_plugin_audio_ports_t, 16);

CLAP_EXTERN_C_END
