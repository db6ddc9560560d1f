/*
 * Keeps fixed tables of 256 instance slots and 256 editor slots, so a handle can be checked by
 * pointer comparison before it is ever dereferenced. Lookups scan the atomics with acquire loads
 * and take no lock. Adds and removals hold the one registry mutex, so two writers never claim the
 * same free slot. Each editor slot records its owning instance, which lets removeInstance detach
 * and destroy that instance's editors in the same step.
 */
#include "Registry.h"

#include <atomic>
#include <mutex>

#include "Editor.h"
#include "EngineInstance.h"

namespace sostra {

namespace {

constexpr int kMaxInstances = 256;
constexpr int kMaxEditors = 256;

struct EditorSlot {
    std::atomic<Editor*> editor{nullptr};
    std::atomic<EngineInstance*> owner{nullptr};
};

// A function-local static, so the mutex is constructed on first use rather than depending on
// static initialisation order.
std::mutex& registryMutex() {
    static std::mutex m;
    return m;
}

std::atomic<EngineInstance*> g_instances[kMaxInstances];
EditorSlot g_editors[kMaxEditors];

} // namespace

EngineInstance* findInstance(const void* handle) {
    if (!handle) return nullptr;
    for (auto& slot : g_instances) {
        EngineInstance* instance = slot.load(std::memory_order_acquire);
        // The handle is only compared against stored pointers and is never dereferenced, so an
        // unknown value simply yields nullptr.
        if (instance && instance == handle) return instance;
    }
    return nullptr;
}

// Takes the first empty slot. It returns false once all 256 are in use, and it does not check
// whether the instance is already present.
bool addInstance(EngineInstance* instance) {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (auto& slot : g_instances) {
        if (!slot.load(std::memory_order_relaxed)) {
            slot.store(instance, std::memory_order_release);
            return true;
        }
    }
    return false;
}

bool removeInstance(EngineInstance* instance) {
    // Sized to the whole editor table because at most every slot can belong to this instance.
    Editor* orphans[kMaxEditors];
    int orphanCount = 0;
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        bool found = false;
        // Scans every slot without stopping at the first match, so an instance added twice is
        // cleared everywhere.
        for (auto& slot : g_instances) {
            if (slot.load(std::memory_order_relaxed) == instance) {
                slot.store(nullptr, std::memory_order_release);
                found = true;
            }
        }
        if (!found) return false;
        for (auto& slot : g_editors) {
            if (slot.owner.load(std::memory_order_relaxed) != instance) continue;
            // exchange takes the pointer and empties the slot in one step, so each editor is
            // collected at most once.
            Editor* editor = slot.editor.exchange(nullptr, std::memory_order_acq_rel);
            slot.owner.store(nullptr, std::memory_order_release);
            if (editor) orphans[orphanCount++] = editor;
        }
    }
    // Outside the lock: an editor's destructor talks to the host.
    for (int i = 0; i < orphanCount; ++i) delete orphans[i];
    return true;
}

// Counts without the lock, so the result is a snapshot that concurrent adds or removals can
// change.
int instanceCount() {
    int n = 0;
    for (auto& slot : g_instances) n += slot.load(std::memory_order_acquire) ? 1 : 0;
    return n;
}

Editor* findEditor(const void* handle, EngineInstance** owner) {
    if (owner) *owner = nullptr;
    if (!handle) return nullptr;
    for (auto& slot : g_editors) {
        Editor* editor = slot.editor.load(std::memory_order_acquire);
        if (editor && editor == handle) {
            if (owner) *owner = slot.owner.load(std::memory_order_acquire);
            return editor;
        }
    }
    return nullptr;
}

bool addEditor(Editor* editor, EngineInstance* owner) {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (auto& slot : g_editors) {
        if (!slot.editor.load(std::memory_order_relaxed)) {
            // The owner is stored before the editor. A reader whose acquire load sees the editor
            // then also sees its owner.
            slot.owner.store(owner, std::memory_order_release);
            slot.editor.store(editor, std::memory_order_release);
            return true;
        }
    }
    return false;
}

// Only unlinks the slot. Deleting the editor is left to the caller, unlike removeInstance, which
// deletes orphaned editors itself.
bool removeEditor(Editor* editor) {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (auto& slot : g_editors) {
        if (slot.editor.load(std::memory_order_relaxed) == editor) {
            slot.editor.store(nullptr, std::memory_order_release);
            slot.owner.store(nullptr, std::memory_order_release);
            return true;
        }
    }
    return false;
}

} // namespace sostra
