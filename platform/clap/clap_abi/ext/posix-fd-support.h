// Plug-in and host extensions: file descriptors watched by the host's main loop.
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_POSIX_FD_SUPPORT "clap.posix-fd-support"

enum {
    // These are bits combined with OR, the same form that register_fd, modify_fd and on_fd take;
    // watching for both read and write is 1 | 2 = 3.
    CLAP_POSIX_FD_READ = 1 << 0,
    CLAP_POSIX_FD_WRITE = 1 << 1,
    CLAP_POSIX_FD_ERROR = 1 << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
    // [main-thread]
    void(CLAP_ABI *on_fd)(const clap_plugin_t *plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

CLAP_CHECK_SIZE(clap_plugin_posix_fd_support_t, 8);

typedef struct clap_host_posix_fd_support {
    // [main-thread]
    bool(CLAP_ABI *register_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
    // [main-thread]
    bool(CLAP_ABI *modify_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
    // [main-thread]
    bool(CLAP_ABI *unregister_fd)(const clap_host_t *host, int fd);
} clap_host_posix_fd_support_t;

// With 8-byte pointers, three function pointers make 24 bytes. The offset checks fix their order
// as register, modify, unregister, so separately built hosts and plug-ins read the same slots.
CLAP_CHECK_SIZE(clap_host_posix_fd_support_t, 24);
CLAP_CHECK_OFFSET(clap_host_posix_fd_support_t, register_fd, 0);
CLAP_CHECK_OFFSET(clap_host_posix_fd_support_t, modify_fd, 8);
CLAP_CHECK_OFFSET(clap_host_posix_fd_support_t, unregister_fd, 16);

CLAP_EXTERN_C_END
