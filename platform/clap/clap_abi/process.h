// The process call's argument and result.
#pragma once

#include "audio-buffer.h"
#include "events.h"

CLAP_EXTERN_C_BEGIN

enum {
    // The value 0 means error, so a zero-initialised status reads as a failure.
    CLAP_PROCESS_ERROR = 0,
    CLAP_PROCESS_CONTINUE = 1,
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2,
    CLAP_PROCESS_TAIL = 3,
    CLAP_PROCESS_SLEEP = 4,
};
typedef int32_t clap_process_status;

typedef struct clap_process {
    int64_t steady_time;  // sample counter, -1 when not available
    uint32_t frames_count;
    const clap_event_transport_t *transport;  // NULL for free running
    // Inputs are const and outputs are writable. Each pointer goes with its count field below.
    const clap_audio_buffer_t *audio_inputs;
    clap_audio_buffer_t *audio_outputs;
    // The two 4-byte counts share one 8-byte slot at offsets 40 and 44. This keeps in_events
    // 8-aligned at 48 and the total size at 64.
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t *in_events;
    const clap_output_events_t *out_events;
} clap_process_t;

CLAP_CHECK_SIZE(clap_process_t, 64);
CLAP_CHECK_OFFSET(clap_process_t, steady_time, 0);
CLAP_CHECK_OFFSET(clap_process_t, frames_count, 8);
CLAP_CHECK_OFFSET(clap_process_t, transport, 16);
CLAP_CHECK_OFFSET(clap_process_t, audio_inputs, 24);
CLAP_CHECK_OFFSET(clap_process_t, audio_outputs, 32);
CLAP_CHECK_OFFSET(clap_process_t, audio_inputs_count, 40);
CLAP_CHECK_OFFSET(clap_process_t, audio_outputs_count, 44);
CLAP_CHECK_OFFSET(clap_process_t, in_events, 48);
CLAP_CHECK_OFFSET(clap_process_t, out_events, 56);

CLAP_EXTERN_C_END
