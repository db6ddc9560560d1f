// The gui extension: the engine's own editor, embedded in the host's X11 window.
#include <cstring>

#include "ClapExtensions.h"
#include "ClapPlugin.h"
#include "ZUNOWrapper.h"

namespace clapshell {

namespace {

bool isX11(const char* api) { return api && std::strcmp(api, CLAP_WINDOW_API_X11) == 0; }

// Only embedded: the shell never shows a floating window.
bool guiIsApiSupported(const clap_plugin_t*, const char* api, bool isFloating) { return isX11(api) && !isFloating; }

bool guiGetPreferredApi(const clap_plugin_t*, const char** api, bool* isFloating) {
    if (!api || !isFloating) return false;
    *api = CLAP_WINDOW_API_X11;
    *isFloating = false;
    return true;
}

bool guiCreate(const clap_plugin_t*, const char* api, bool isFloating) { return isX11(api) && !isFloating; }

void guiDestroy(const clap_plugin_t* p) {
    if (my_plug_t* self = my_plug_t::from(p)) self->guiDestroy();
}

bool guiSetScale(const clap_plugin_t*, double) { return true; }

bool guiGetSize(const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->guiGetSize(width, height);
}

bool guiCanResize(const clap_plugin_t*) { return false; }
bool guiGetResizeHints(const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; }
bool guiAdjustSize(const clap_plugin_t*, uint32_t*, uint32_t*) { return false; }
bool guiSetSize(const clap_plugin_t*, uint32_t, uint32_t) { return false; }

bool guiSetParent(const clap_plugin_t* p, const clap_window_t* window) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->guiSetParent(window);
}

bool guiSetTransient(const clap_plugin_t*, const clap_window_t*) { return false; }
void guiSuggestTitle(const clap_plugin_t*, const char*) {}
bool guiShow(const clap_plugin_t*) { return true; }
bool guiHide(const clap_plugin_t*) { return true; }

} // namespace

extern const clap_plugin_gui_t kGuiExtension = {
    guiIsApiSupported, guiGetPreferredApi, guiCreate,  guiDestroy,   guiSetScale,
    guiGetSize,        guiCanResize,       guiGetResizeHints, guiAdjustSize, guiSetSize,
    guiSetParent,      guiSetTransient,    guiSuggestTitle,   guiShow,       guiHide,
};

void my_plug_t::guiDestroy() {
    if (m_wrapper) m_wrapper->closeEditor();
}

bool my_plug_t::guiGetSize(uint32_t* width, uint32_t* height) {
    if (!width || !height || !m_wrapper) return false;
    int32_t w = 0;
    int32_t h = 0;
    if (!m_wrapper->getEditorSize(&w, &h)) return false;
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

bool my_plug_t::guiSetParent(const clap_window_t* window) {
    if (!window || !isX11(window->api) || !m_wrapper) return false;
    uint64_t parent = window->x11;
    return m_wrapper->openEditor(this, &parent, false);
}

} // namespace clapshell
