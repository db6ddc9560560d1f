// One audio port's channel buffers inside a process call.
#pragma once

#include "defs.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_audio_buffer {
    // One of the two is set, as agreed by the port's sample size.
    float **data32;
    double **data64;
    uint32_t channel_count;
    uint32_t latency;
    // Bit n set: channel n holds one value for the whole block.
    uint64_t constant_mask;
} clap_audio_buffer_t;

CLAP_CHECK_SIZE(clap_audio_buffer_t, 32);
CLAP_CHECK_OFFSET(clap_audio_buffer_t, data32, 0);
CLAP_CHECK_OFFSET(clap_audio_buffer_t, data64, 8);
CLAP_CHECK_OFFSET(clap_audio_buffer_t, channel_count, 16);
CLAP_CHECK_OFFSET(clap_audio_buffer_t, latency, 20);
CLAP_CHECK_OFFSET(clap_audio_buffer_t, constant_mask, 24);

CLAP_EXTERN_C_END
