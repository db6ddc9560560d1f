// Interface version carried by the entry, descriptors and hosts.
#pragma once

#include "defs.h"

CLAP_EXTERN_C_BEGIN

typedef struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} clap_version_t;

#define CLAP_VERSION_MAJOR 1
#define CLAP_VERSION_MINOR 1
#define CLAP_VERSION_REVISION 8
#define CLAP_VERSION_INIT {(uint32_t)CLAP_VERSION_MAJOR, (uint32_t)CLAP_VERSION_MINOR, (uint32_t)CLAP_VERSION_REVISION}

static const clap_version_t CLAP_VERSION = CLAP_VERSION_INIT;

// Every 1.x version is binary compatible with every other; 0.x versions were experimental.
static inline bool clap_version_is_compatible(const clap_version_t v) { return v.major >= 1; }

CLAP_CHECK_SIZE(clap_version_t, 12);

CLAP_EXTERN_C_END
