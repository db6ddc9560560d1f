// Plug-in extension: the plug-in's note ports.
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_NOTE_PORTS "clap.note-ports"

enum clap_note_dialect {
    // Each dialect is its own bit, so a set of dialects is their OR; for example, CLAP plus MIDI
    // is 0x1 | 0x2 = 3.
    CLAP_NOTE_DIALECT_CLAP = 1 << 0,
    CLAP_NOTE_DIALECT_MIDI = 1 << 1,
    CLAP_NOTE_DIALECT_MIDI_MPE = 1 << 2,
    CLAP_NOTE_DIALECT_MIDI2 = 1 << 3,
};

typedef struct clap_note_port_info {
    clap_id id;
    uint32_t supported_dialects;  // bitfield of clap_note_dialect
    // Holds a single enum value such as 2 for MIDI, not an OR of several bits as in
    // supported_dialects.
    uint32_t preferred_dialect;   // one clap_note_dialect value
    char name[CLAP_NAME_SIZE];
} clap_note_port_info_t;

// 268 = three 4-byte fields (12 bytes) plus the name array starting at offset 12, so this check
// holds only when CLAP_NAME_SIZE is 256.
CLAP_CHECK_SIZE(clap_note_port_info_t, 268);
CLAP_CHECK_OFFSET(clap_note_port_info_t, id, 0);
CLAP_CHECK_OFFSET(clap_note_port_info_t, supported_dialects, 4);
CLAP_CHECK_OFFSET(clap_note_port_info_t, preferred_dialect, 8);
CLAP_CHECK_OFFSET(clap_note_port_info_t, name, 12);

typedef struct clap_plugin_note_ports {
    // [main-thread]
    uint32_t(CLAP_ABI *count)(const clap_plugin_t *plugin, bool is_input);
    // [main-thread]
    bool(CLAP_ABI *get)(const clap_plugin_t *plugin, uint32_t index, bool is_input, clap_note_port_info_t *info);
} clap_plugin_note_ports_t;

CLAP_CHECK_SIZE(clap_plugin_note_ports_t, 16);

CLAP_EXTERN_C_END
