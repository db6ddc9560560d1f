// Plug-in and host extensions: the plug-in's editor window.
#pragma once

#include "../plugin.h"

CLAP_EXTERN_C_BEGIN

#define CLAP_EXT_GUI "clap.gui"

#define CLAP_WINDOW_API_WIN32 "win32"
#define CLAP_WINDOW_API_COCOA "cocoa"
#define CLAP_WINDOW_API_X11 "x11"
#define CLAP_WINDOW_API_WAYLAND "wayland"

typedef void *clap_hwnd;
typedef void *clap_nsview;
// unsigned long is 8 bytes under LP64, so every member of the window union has the size of a
// pointer.
typedef unsigned long clap_xwnd;

// api is one of the CLAP_WINDOW_API strings and tells which union member holds the handle. The
// union starts at 8, after the api pointer, and all members share that slot, as the checks on x11
// and ptr both confirm.
typedef struct clap_window {
    const char *api;
    union {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void *ptr;
    };
} clap_window_t;

CLAP_CHECK_SIZE(clap_window_t, 16);
CLAP_CHECK_OFFSET(clap_window_t, api, 0);
CLAP_CHECK_OFFSET(clap_window_t, x11, 8);
CLAP_CHECK_OFFSET(clap_window_t, ptr, 8);

// The three bools take bytes 0..2, one pad byte follows, and the two uint32 fields start at 4, for
// 12 bytes in total.
typedef struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

CLAP_CHECK_SIZE(clap_gui_resize_hints_t, 12);
CLAP_CHECK_OFFSET(clap_gui_resize_hints_t, aspect_ratio_width, 4);
CLAP_CHECK_OFFSET(clap_gui_resize_hints_t, aspect_ratio_height, 8);

// All functions run on the main thread.
typedef struct clap_plugin_gui {
    bool(CLAP_ABI *is_api_supported)(const clap_plugin_t *plugin, const char *api, bool is_floating);
    bool(CLAP_ABI *get_preferred_api)(const clap_plugin_t *plugin, const char **api, bool *is_floating);
    // create takes the same api and floating pair that is_api_supported is asked about.
    bool(CLAP_ABI *create)(const clap_plugin_t *plugin, const char *api, bool is_floating);
    void(CLAP_ABI *destroy)(const clap_plugin_t *plugin);
    bool(CLAP_ABI *set_scale)(const clap_plugin_t *plugin, double scale);
    bool(CLAP_ABI *get_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
    bool(CLAP_ABI *can_resize)(const clap_plugin_t *plugin);
    bool(CLAP_ABI *get_resize_hints)(const clap_plugin_t *plugin, clap_gui_resize_hints_t *hints);
    bool(CLAP_ABI *adjust_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
    bool(CLAP_ABI *set_size)(const clap_plugin_t *plugin, uint32_t width, uint32_t height);
    // Both take a clap_window_t, whose api string tells which union member carries the handle.
    bool(CLAP_ABI *set_parent)(const clap_plugin_t *plugin, const clap_window_t *window);
    bool(CLAP_ABI *set_transient)(const clap_plugin_t *plugin, const clap_window_t *window);
    void(CLAP_ABI *suggest_title)(const clap_plugin_t *plugin, const char *title);
    bool(CLAP_ABI *show)(const clap_plugin_t *plugin);
    bool(CLAP_ABI *hide)(const clap_plugin_t *plugin);
} clap_plugin_gui_t;

// Fifteen function pointers of 8 bytes give 120. The offset checks fix their order, so inserting
// an entry would break every later check.
CLAP_CHECK_SIZE(clap_plugin_gui_t, 120);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, is_api_supported, 0);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, get_preferred_api, 8);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, create, 16);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, destroy, 24);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, set_scale, 32);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, get_size, 40);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, can_resize, 48);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, get_resize_hints, 56);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, adjust_size, 64);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, set_size, 72);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, set_parent, 80);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, set_transient, 88);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, suggest_title, 96);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, show, 104);
CLAP_CHECK_OFFSET(clap_plugin_gui_t, hide, 112);

// Each function gets the host as its first argument, the way the plug-in functions get the
// plug-in.
typedef struct clap_host_gui {
    // [thread-safe & !floating]
    void(CLAP_ABI *resize_hints_changed)(const clap_host_t *host);
    // [thread-safe & !floating]
    bool(CLAP_ABI *request_resize)(const clap_host_t *host, uint32_t width, uint32_t height);
    // [thread-safe]
    bool(CLAP_ABI *request_show)(const clap_host_t *host);
    // [thread-safe]
    bool(CLAP_ABI *request_hide)(const clap_host_t *host);
    // The floating window was closed or the connection lost. [thread-safe]
    void(CLAP_ABI *closed)(const clap_host_t *host, bool was_destroyed);
} clap_host_gui_t;

// Five function pointers of 8 bytes give 40.
CLAP_CHECK_SIZE(clap_host_gui_t, 40);
CLAP_CHECK_OFFSET(clap_host_gui_t, resize_hints_changed, 0);
CLAP_CHECK_OFFSET(clap_host_gui_t, request_resize, 8);
CLAP_CHECK_OFFSET(clap_host_gui_t, request_show, 16);
CLAP_CHECK_OFFSET(clap_host_gui_t, request_hide, 24);
CLAP_CHECK_OFFSET(clap_host_gui_t, closed, 32);

CLAP_EXTERN_C_END
