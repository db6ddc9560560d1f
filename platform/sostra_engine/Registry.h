// Live engine instances and editors. A handle is checked against these lists
// before use, so a stale or foreign handle is refused instead of followed.
// Lookups take no lock (the audio thread makes them); changes do.
#pragma once

#include <cstdint>

namespace sostra {

class EngineInstance;
class Editor;

EngineInstance* findInstance(const void* handle);
bool addInstance(EngineInstance* instance);
// Removes the instance and destroys its editors; the caller deletes it.
bool removeInstance(EngineInstance* instance);
int instanceCount();

// The editor of this handle and the instance it belongs to; null when the
// handle is no live editor.
Editor* findEditor(const void* handle, EngineInstance** owner = nullptr);
bool addEditor(Editor* editor, EngineInstance* owner);
// Removes the editor from the list; the caller deletes it.
bool removeEditor(Editor* editor);

} // namespace sostra
