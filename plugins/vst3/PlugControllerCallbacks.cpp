// The engine's callbacks to the controller: editor edits as host gestures,
// parameter and latency restarts, and the editor's size, descriptor and
// timer requests. Host calls are made on the main thread only; callbacks
// from other threads wait in a queue for it.

#include <cstring>
#include <string>

#include "vst3base/StringConvert.h"

#include "ParameterInfo.h"
#include "PlugController.h"
#include "SostraInterface.h"
#include "SostraVST3Editor.h"
#include "ZUNOWrapper.h"
#include "ZUNOWrapperHolder.h"

namespace velkor {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Callbacks that act on the editor's view: dropped, not queued, while there
// is no editor.
bool isForView(uint32_t id) {
    switch (id) {
    case HOST_RESIZE_EDITOR:
    case HOST_REGISTER_FD:
    case HOST_UNREGISTER_FD:
    case HOST_CREATE_TIMER:
    case HOST_DESTROY_TIMER:
        return true;
    default:
        return false;
    }
}

bool isServed(uint32_t id) {
    switch (id) {
    case HOST_PARAMETERS_CHANGED:
    case HOST_PARAMETER_EDITED:
    case HOST_LATENCY_CHANGED:
    case HOST_NOTIFY_2005:
    case HOST_BEGIN_EDIT:
    case HOST_END_EDIT:
        return true;
    default:
        return isForView(id);
    }
}

} // namespace

// The second pointer is unused, and user carries the controller that registered this callback.
int32_t PlugController::engineCallback(uint32_t id, void* ptrA, void*, int32_t a, int32_t b, int32_t c, float value,
                                       void* user) {
    auto* self = static_cast<PlugController*>(user);
    // A null controller or an id outside isServed is refused at once, before any packing or
    // queueing.
    if (!self || !isServed(id)) return HOST_NOT_HANDLED;
    // The descriptor lives as long as the engine; packing here spares the
    // queue from carrying it.
    if (id == HOST_PARAMETER_EDITED && a == 0 && ptrA) static_cast<const ParameterInfo*>(ptrA)->pack01(value);
    // On the main thread, records queued earlier by other threads are handled before this one, so
    // callbacks keep the order they arrived in.
    if (self->onMainThread()) {
        self->deliverQueuedCallbacks();
        return self->handleCallback(id, a, b, c, value);
    }
    // A view callback from another thread while there is no editor is dropped rather than held for
    // a view that may never come.
    if (isForView(id) && !self->m_editor.load()) return HOST_NOT_HANDLED;
    // A record the queue does not take is reported as not handled.
    return self->m_queue.push({id, a, b, c, value}) ? HOST_HANDLED : HOST_NOT_HANDLED;
}

void PlugController::deliverQueuedCallbacks() {
    // A handled callback can lead back into engineCallback on the main thread. The flag stops a
    // nested drain there, so the outer loop keeps handling records in queue order.
    if (m_delivering || !onMainThread()) return;
    m_delivering = true;
    QueuedEngineCallback record;
    while (m_queue.pop(record)) handleCallback(record.id, record.a, record.b, record.c, record.value);
    m_delivering = false;
}

int32_t PlugController::handleCallback(uint32_t id, int32_t a, int32_t b, int32_t c, float value) {
    // The editor pointer is read once. A view callback queued while an editor existed is refused
    // if the editor is gone by the time it is handled.
    SostraVST3Editor* view = m_editor.load();
    IComponentHandler* handler = getComponentHandler();
    switch (id) {
    case HOST_PARAMETERS_CHANGED:
        // Any open gesture ends before the host is told to restart.
        closeOpenEdit();
        // Titles are rewritten whether or not this returns true, but the restart and the dirty
        // flag follow only a changed value.
        if (resyncParameters()) {
            if (handler) handler->restartComponent(kParamValuesChanged | kParamTitlesChanged);
            setDirty(true);
        }
        return HOST_HANDLED;
    case HOST_PARAMETER_EDITED:
        editGesture(a, b, c, value);
        return HOST_HANDLED;
    case HOST_LATENCY_CHANGED:
        if (handler) handler->restartComponent(kLatencyChanged);
        setDirty(true);
        return HOST_HANDLED;
    case HOST_NOTIFY_2005:
        return HOST_HANDLED;
    case HOST_BEGIN_EDIT:
        openEdit(b);
        return HOST_HANDLED;
    case HOST_END_EDIT:
        // An end for a parameter other than the open one is ignored.
        if (b == m_openEdit) closeOpenEdit();
        return HOST_HANDLED;
    case HOST_RESIZE_EDITOR:
        if (!view) return HOST_NOT_HANDLED;
        view->resizeTo(a, b);
        setDirty(true);
        return HOST_HANDLED;
    case HOST_REGISTER_FD:
        if (!view) return HOST_NOT_HANDLED;
        view->registerDescriptor(a);
        return HOST_HANDLED;
    case HOST_UNREGISTER_FD:
        if (!view) return HOST_NOT_HANDLED;
        view->unregisterDescriptor(a);
        return HOST_HANDLED;
    case HOST_CREATE_TIMER:
        if (!view) return HOST_NOT_HANDLED;
        view->createTimer(a, static_cast<uint32_t>(b));
        return HOST_HANDLED;
    case HOST_DESTROY_TIMER:
        if (!view) return HOST_NOT_HANDLED;
        view->destroyTimer(a);
        return HOST_HANDLED;
    default:
        return HOST_NOT_HANDLED;
    }
}

void PlugController::setHolderEdited(int32_t parameter) {
    // The processor skips host values for the parameter stored here, so automation does not reach
    // the engine during the gesture. A value of -1 matches no parameter, and with no live holder
    // nothing is stored.
    if (ZUNOWrapperHolder* holder = liveHolder()) holder->m_editedParameter.store(parameter);
}

void PlugController::closeOpenEdit() {
    // The fields are cleared before endEdit, so a host call made from endEdit already sees no open
    // gesture.
    if (m_openEdit == -1) return;
    const int32_t open = m_openEdit;
    const bool begun = m_openEditBegun;
    setHolderEdited(-1);
    m_openEdit = -1;
    m_openEditBegun = false;
    // A gesture ends only if its beginEdit had a component handler to reach.
    if (begun) endEdit(static_cast<ParamID>(open));
}

void PlugController::openEdit(int32_t parameter) {
    // A negative parameter, or one already open, changes nothing.
    if (parameter < 0 || parameter == m_openEdit) return;
    closeOpenEdit();
    setHolderEdited(parameter);
    m_openEdit = parameter;
    m_openEditBegun = getComponentHandler() != nullptr;
    beginEdit(static_cast<ParamID>(parameter));
}

// A bookkeeping edit (c = 1) only moves the parameter: it opens no gesture
// of its own, but an open gesture it closes still ends.
void PlugController::editGesture(int32_t a, int32_t parameter, int32_t c, float value) {
    // Only edits with a equal to 0 are handled; the others are accepted and ignored.
    if (a != 0) return;
    // No parameter (-1) closes an open gesture but makes none of its own.
    const bool bookkeeping = c == 1 || parameter < 0;
    // For example, with gesture 3 open, a plain edit of 5 closes 3, opens 5, sets and performs the
    // value, then closes 5.
    if (parameter != m_openEdit) {
        closeOpenEdit();
        if (!bookkeeping) openEdit(parameter);
    }
    if (parameter >= 0)
        if (Parameter* object = getParameterObject(static_cast<ParamID>(parameter))) object->setNormalized(value);
    m_lastEditedValue = value;
    if (!bookkeeping) performEdit(static_cast<ParamID>(parameter), value);
    // Every edit ends with its gesture closed, including one opened earlier by HOST_BEGIN_EDIT for
    // the same parameter.
    closeOpenEdit();
}

bool PlugController::resyncParameters() {
    ZUNOWrapper* wrapper = engineWrapper();
    // Without an engine, nothing is compared and no restart follows.
    if (!wrapper) return false;
    bool changed = false;
    for (int32_t i = 0; i < ENGINE_PARAMETER_COUNT; ++i) {
        Parameter* object = getParameterObject(static_cast<ParamID>(i));
        if (!object) continue;
        const ParameterInfo* descriptor = nullptr;
        if (wrapper->getParameterInfo(static_cast<uint16_t>(i), &descriptor) && descriptor && descriptor->name &&
            descriptor->name[0]) {
            const std::string name = descriptor->name;
            std::string title = name;
            if (m_unitNamesInTitles) {
                UnitID unit;
                titleAndUnit(name, title, unit, false);
            } else if (auto placed = m_parameterUnits.find(static_cast<uint32_t>(i)); placed != m_parameterUnits.end()) {
                // The first lookup entry with this parameter's unit decides the title. Its key's
                // first string is stripped as a prefix, so "Osc Pitch" under key "Osc " becomes
                // "Pitch". The loop stops there even when the prefix does not match.
                for (const auto& [key, unit] : m_unitLookup) {
                    if (unit != placed->second) continue;
                    if (name.compare(0, key.first.size(), key.first) == 0) title = name.substr(key.first.size());
                    break;
                }
            }
            // At most 127 bytes are kept, which leaves room for the terminator in 128 units.
            str8ToStr16(object->getInfo().title, title.substr(0, 127).c_str(), 128);
        }
        bool differs = false;
        // Only values the engine reports as differing are set, and only these make the result
        // true.
        const float value = wrapper->getParameter(static_cast<uint16_t>(i), true, &differs);
        if (differs) {
            object->setNormalized(value);
            changed = true;
        }
    }
    return changed;
}

} // namespace velkor
