// Test control of the editor: what a test needs to drive an editor handle
// (from ENGINE_EDITOR_CREATE) the way a user would. An unknown handle answers
// the "none" value of each function.

#include "Editor.h"
#include "TestControl.h"

namespace {
sostra::Editor* live(void* handle) {
    return sostra::Editor::isLive(handle) ? static_cast<sostra::Editor*>(handle) : nullptr;
}
} // namespace

// Write end of the command pipe; -1 in X11 mode, before open, or unknown handle.
SOSTRA_EXPORT int sostraTest_editorCommandFd(void* editorHandle) {
    auto* editor = live(editorHandle);
    return editor ? editor->commandFd() : -1;
}

// The editor's X11 window; 0 in pipe mode, before open, or unknown handle.
SOSTRA_EXPORT unsigned long sostraTest_editorWindow(void* editorHandle) {
    auto* editor = live(editorHandle);
    return editor ? editor->window() : 0;
}

// 1 while attached (X11 mode: as the server sees the window), else 0; -1 for an unknown handle.
SOSTRA_EXPORT int sostraTest_editorIsMapped(void* editorHandle) {
    auto* editor = live(editorHandle);
    return editor ? (editor->isMapped() ? 1 : 0) : -1;
}

// Waits until the X server has handled everything the editor sent; 0 on success.
SOSTRA_EXPORT int sostraTest_editorSync(void* editorHandle) {
    auto* editor = live(editorHandle);
    return editor ? editor->sync() : -1;
}

// The editor's timer id (0 before open); -1 for an unknown handle.
SOSTRA_EXPORT int sostraTest_editorTimerId(void* editorHandle) {
    auto* editor = live(editorHandle);
    return editor ? editor->timerId() : -1;
}

// Value bar of a parameter shown on the editor's current page, in window
// pixels; 0 when shown, non-zero otherwise.
SOSTRA_EXPORT int sostraTest_editorBarRect(void* editorHandle, int index, int* x, int* y, int* width, int* height) {
    auto* editor = live(editorHandle);
    if (!editor || !x || !y || !width || !height) return -1;
    return editor->barRect(index, x, y, width, height) ? 0 : 1;
}
