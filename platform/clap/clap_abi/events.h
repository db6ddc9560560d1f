// Timestamped events exchanged in process calls and params flushes.
#pragma once

#include "defs.h"

// Under C++ this gives the declarations C linkage, so the struct layouts and function pointers
// match what a C host sees.
CLAP_EXTERN_C_BEGIN

typedef struct clap_event_header {
    uint32_t size;  // size of the whole event, header included
    uint32_t time;  // sample offset within the block
    // Together with type, this selects the event kind; the type values below have their meaning
    // only in space CLAP_CORE_EVENT_SPACE_ID.
    uint16_t space_id;
    uint16_t type;
    // Bits from clap_event_flags, combined with OR.
    uint32_t flags;
} clap_event_header_t;

// The checks apply only under LP64; a size or offset mismatch stops the build, and the message
// names the type and field.
CLAP_CHECK_SIZE(clap_event_header_t, 16);
CLAP_CHECK_OFFSET(clap_event_header_t, size, 0);
CLAP_CHECK_OFFSET(clap_event_header_t, time, 4);
CLAP_CHECK_OFFSET(clap_event_header_t, space_id, 8);
CLAP_CHECK_OFFSET(clap_event_header_t, type, 10);
CLAP_CHECK_OFFSET(clap_event_header_t, flags, 12);

static const uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

enum clap_event_flags {
    CLAP_EVENT_IS_LIVE = 1 << 0,
    CLAP_EVENT_DONT_RECORD = 1 << 1,
};

// Event types of the core event space.
enum {
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

// note_id, port_index, channel and key may be -1 as wildcards.
typedef struct clap_event_note {
    // The header comes first, so an event can be read through a clap_event_header_t pointer and
    // then cast by its type.
    clap_event_header_t header;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double velocity;  // 0..1
} clap_event_note_t;

CLAP_CHECK_SIZE(clap_event_note_t, 40);
CLAP_CHECK_OFFSET(clap_event_note_t, note_id, 16);
CLAP_CHECK_OFFSET(clap_event_note_t, port_index, 20);
CLAP_CHECK_OFFSET(clap_event_note_t, channel, 22);
CLAP_CHECK_OFFSET(clap_event_note_t, key, 24);
// velocity lands at 32, not 26: key ends at 26 and the double is aligned to 8, which leaves 6 pad
// bytes and gives a size of 40.
CLAP_CHECK_OFFSET(clap_event_note_t, velocity, 32);

enum {
    CLAP_NOTE_EXPRESSION_VOLUME = 0,      // 0 < x <= 4, plain gain
    CLAP_NOTE_EXPRESSION_PAN = 1,         // 0 left, 0.5 centre, 1 right
    CLAP_NOTE_EXPRESSION_TUNING = 2,      // semitones, -120..120
    CLAP_NOTE_EXPRESSION_VIBRATO = 3,     // 0..1
    CLAP_NOTE_EXPRESSION_EXPRESSION = 4,  // 0..1
    CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5,  // 0..1
    CLAP_NOTE_EXPRESSION_PRESSURE = 6,    // 0..1
};
// Expression ids are passed as this int32 type; the enum above lists the values.
typedef int32_t clap_note_expression;

typedef struct clap_event_note_expression {
    clap_event_header_t header;
    clap_note_expression expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_note_expression_t;

CLAP_CHECK_SIZE(clap_event_note_expression_t, 40);
CLAP_CHECK_OFFSET(clap_event_note_expression_t, expression_id, 16);
CLAP_CHECK_OFFSET(clap_event_note_expression_t, note_id, 20);
CLAP_CHECK_OFFSET(clap_event_note_expression_t, port_index, 24);
CLAP_CHECK_OFFSET(clap_event_note_expression_t, channel, 26);
CLAP_CHECK_OFFSET(clap_event_note_expression_t, key, 28);
// value sits at 32 because key ends at 30 and two pad bytes align the double.
CLAP_CHECK_OFFSET(clap_event_note_expression_t, value, 32);

typedef struct clap_event_param_value {
    clap_event_header_t header;
    clap_id param_id;
    // cookie sits at 24, not 20: param_id ends at 20 and four pad bytes align the pointer to 8.
    void *cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_param_value_t;

CLAP_CHECK_SIZE(clap_event_param_value_t, 56);
CLAP_CHECK_OFFSET(clap_event_param_value_t, param_id, 16);
CLAP_CHECK_OFFSET(clap_event_param_value_t, cookie, 24);
CLAP_CHECK_OFFSET(clap_event_param_value_t, note_id, 32);
CLAP_CHECK_OFFSET(clap_event_param_value_t, port_index, 36);
CLAP_CHECK_OFFSET(clap_event_param_value_t, channel, 38);
CLAP_CHECK_OFFSET(clap_event_param_value_t, key, 40);
// key ends at 42, so six pad bytes put value at 48, and the size is 56.
CLAP_CHECK_OFFSET(clap_event_param_value_t, value, 48);

typedef struct clap_event_param_mod {
    clap_event_header_t header;
    clap_id param_id;
    void *cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
} clap_event_param_mod_t;

CLAP_CHECK_SIZE(clap_event_param_mod_t, 56);
CLAP_CHECK_OFFSET(clap_event_param_mod_t, param_id, 16);
CLAP_CHECK_OFFSET(clap_event_param_mod_t, cookie, 24);
CLAP_CHECK_OFFSET(clap_event_param_mod_t, note_id, 32);
CLAP_CHECK_OFFSET(clap_event_param_mod_t, port_index, 36);
CLAP_CHECK_OFFSET(clap_event_param_mod_t, channel, 38);
CLAP_CHECK_OFFSET(clap_event_param_mod_t, key, 40);
// Same layout as clap_event_param_value_t, with amount in place of value.
CLAP_CHECK_OFFSET(clap_event_param_mod_t, amount, 48);

typedef struct clap_event_param_gesture {
    clap_event_header_t header;
    clap_id param_id;
} clap_event_param_gesture_t;

// Header plus one 4-byte id gives 20 bytes with no padding, since no member is wider than 4 bytes.
CLAP_CHECK_SIZE(clap_event_param_gesture_t, 20);
CLAP_CHECK_OFFSET(clap_event_param_gesture_t, param_id, 16);

// The event's flags field combines these bits; each HAS_ bit says whether its group of fields
// holds valid data.
enum clap_transport_flags {
    CLAP_TRANSPORT_HAS_TEMPO = 1 << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1 << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1 << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1 << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1 << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1 << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1 << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1 << 7,
};

typedef struct clap_event_transport {
    clap_event_header_t header;
    uint32_t flags;
    // Fixed point scaled by CLAP_BEATTIME_FACTOR: 1.5 beats is 1.5 * 2^31 = 3221225472.
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;      // beats per minute
    double tempo_inc;  // tempo increment per sample
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start;
    int32_t bar_number;
    uint16_t tsig_num;
    uint16_t tsig_denom;
} clap_event_transport_t;

CLAP_CHECK_SIZE(clap_event_transport_t, 104);
CLAP_CHECK_OFFSET(clap_event_transport_t, flags, 16);
// song_pos_beats sits at 24: flags fills 16..20, and four pad bytes align the 64-bit field.
CLAP_CHECK_OFFSET(clap_event_transport_t, song_pos_beats, 24);
CLAP_CHECK_OFFSET(clap_event_transport_t, song_pos_seconds, 32);
CLAP_CHECK_OFFSET(clap_event_transport_t, tempo, 40);
CLAP_CHECK_OFFSET(clap_event_transport_t, tempo_inc, 48);
CLAP_CHECK_OFFSET(clap_event_transport_t, loop_start_beats, 56);
CLAP_CHECK_OFFSET(clap_event_transport_t, loop_end_beats, 64);
CLAP_CHECK_OFFSET(clap_event_transport_t, loop_start_seconds, 72);
CLAP_CHECK_OFFSET(clap_event_transport_t, loop_end_seconds, 80);
CLAP_CHECK_OFFSET(clap_event_transport_t, bar_start, 88);
CLAP_CHECK_OFFSET(clap_event_transport_t, bar_number, 96);
CLAP_CHECK_OFFSET(clap_event_transport_t, tsig_num, 100);
// tsig_denom ends exactly at 104, so the struct has no tail padding.
CLAP_CHECK_OFFSET(clap_event_transport_t, tsig_denom, 102);

typedef struct clap_event_midi {
    clap_event_header_t header;
    uint16_t port_index;
    // The three raw MIDI bytes occupy 18..20; the struct is padded to 24 because its widest member
    // is 4 bytes.
    uint8_t data[3];
} clap_event_midi_t;

CLAP_CHECK_SIZE(clap_event_midi_t, 24);
CLAP_CHECK_OFFSET(clap_event_midi_t, port_index, 16);
CLAP_CHECK_OFFSET(clap_event_midi_t, data, 18);

typedef struct clap_event_midi_sysex {
    clap_event_header_t header;
    uint16_t port_index;
    const uint8_t *buffer;  // valid during the call only
    uint32_t size;
} clap_event_midi_sysex_t;

// buffer sits at 24 after six pad bytes following port_index, and size ends at 36, which pads to
// 40 for pointer alignment.
CLAP_CHECK_SIZE(clap_event_midi_sysex_t, 40);
CLAP_CHECK_OFFSET(clap_event_midi_sysex_t, port_index, 16);
CLAP_CHECK_OFFSET(clap_event_midi_sysex_t, buffer, 24);
CLAP_CHECK_OFFSET(clap_event_midi_sysex_t, size, 32);

typedef struct clap_event_midi2 {
    clap_event_header_t header;
    uint16_t port_index;
    uint32_t data[4];
} clap_event_midi2_t;

CLAP_CHECK_SIZE(clap_event_midi2_t, 36);
CLAP_CHECK_OFFSET(clap_event_midi2_t, port_index, 16);
// data starts at 20 after two pad bytes and ends at 36, a multiple of 4, so no tail padding is
// added.
CLAP_CHECK_OFFSET(clap_event_midi2_t, data, 20);

// Events given to the plug-in, sorted by time.
typedef struct clap_input_events {
    // The host's own context; size and get receive the list itself, which lets them reach it.
    void *ctx;
    uint32_t(CLAP_ABI *size)(const struct clap_input_events *list);
    // The event at index; may not be NULL for index < size.
    const clap_event_header_t *(CLAP_ABI *get)(const struct clap_input_events *list, uint32_t index);
} clap_input_events_t;

// Three 8-byte members, one pointer and two function pointers.
CLAP_CHECK_SIZE(clap_input_events_t, 24);
CLAP_CHECK_OFFSET(clap_input_events_t, ctx, 0);
CLAP_CHECK_OFFSET(clap_input_events_t, size, 8);
CLAP_CHECK_OFFSET(clap_input_events_t, get, 16);

// Events sent by the plug-in; the host copies them. false: the event was not taken.
typedef struct clap_output_events {
    void *ctx;
    bool(CLAP_ABI *try_push)(const struct clap_output_events *list, const clap_event_header_t *event);
} clap_output_events_t;

CLAP_CHECK_SIZE(clap_output_events_t, 16);
CLAP_CHECK_OFFSET(clap_output_events_t, ctx, 0);
CLAP_CHECK_OFFSET(clap_output_events_t, try_push, 8);

CLAP_EXTERN_C_END
