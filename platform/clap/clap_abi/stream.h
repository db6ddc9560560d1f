// Byte streams for state save and load. Both may move fewer bytes than asked: loop.
#pragma once

#include "defs.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_istream {
    void *ctx;
    // Bytes read, 0 at the end of the data, -1 on error.
    int64_t(CLAP_ABI *read)(const struct clap_istream *stream, void *buffer, uint64_t size);
} clap_istream_t;

typedef struct clap_ostream {
    void *ctx;
    // Bytes written, -1 on error.
    int64_t(CLAP_ABI *write)(const struct clap_ostream *stream, const void *buffer, uint64_t size);
} clap_ostream_t;

CLAP_CHECK_SIZE(clap_istream_t, 16);
CLAP_CHECK_OFFSET(clap_istream_t, read, 8);
CLAP_CHECK_SIZE(clap_ostream_t, 16);
CLAP_CHECK_OFFSET(clap_ostream_t, write, 8);

CLAP_EXTERN_C_END
