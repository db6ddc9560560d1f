// The engine's callback: edits made in the engine's editor become parameter
// events for the host (each a complete gesture), and the editor borrows the
// host's window resizing, timers and descriptor watching. The engine may
// call on any thread, from inside a render too: nothing here allocates or
// waits for a lock, a full queue drops what does not fit, and host functions
// reserved for the main thread are done there, through request_callback.
#include "ClapPlugin.h"
#include "ParameterInfo.h"
#include "ZUNOWrapper.h"

namespace clapshell {

// The entries one edit makes; they reach the queue all together or not at
// all, so the host never sees half a gesture.
class my_plug_t::EntryBatch {
public:
    void push(int32_t kind, int32_t parameter, float value) { m_entries[m_count++] = {kind, parameter, value}; }
    size_t size() const { return m_count; }
    const ParamQueueEntry* begin() const { return m_entries; }
    const ParamQueueEntry* end() const { return m_entries + m_count; }

private:
    // The most one edit makes: the end of the open gesture and a whole gesture.
    ParamQueueEntry m_entries[4]{};
    size_t m_count = 0;
};

// An end goes out only for a gesture that was begun.
void my_plug_t::closeGesture(Gesture& gesture, EntryBatch& batch) {
    if (gesture.parameter == -1) return;
    if (gesture.begun) batch.push(kQueueGestureEnd, gesture.parameter, 0.0f);
    gesture.parameter = -1;
    gesture.begun = false;
}

int32_t my_plug_t::engineCallback(uint32_t id, void* ptrA, void* /*ptrB*/, int32_t a, int32_t b, int32_t c,
                                  float value, void* user) {
    if (!user) return velkor::HOST_NOT_HANDLED;
    return static_cast<my_plug_t*>(user)->handleEngineCall(id, ptrA, a, b, c, value);
}

int32_t my_plug_t::handleEngineCall(uint32_t id, void* ptrA, int32_t a, int32_t b, int32_t c, float value) {
    switch (id) {
    case velkor::HOST_PARAMETERS_CHANGED: parametersChanged(); return velkor::HOST_HANDLED;
    case velkor::HOST_PARAMETER_EDITED:
        if (a == 0) parameterEdited(ptrA, b, value, c == 1);
        return velkor::HOST_HANDLED;
    case velkor::HOST_LATENCY_CHANGED:
    case velkor::HOST_NOTIFY_2005: return velkor::HOST_HANDLED;
    case velkor::HOST_RESIZE_EDITOR:
        if (m_hostGui && m_hostGui->request_resize)
            m_hostGui->request_resize(m_host, static_cast<uint32_t>(a), static_cast<uint32_t>(b));
        return velkor::HOST_HANDLED;
    case velkor::HOST_BEGIN_EDIT:
    case velkor::HOST_END_EDIT:
        if (b >= 0 && b < kParameterCount)
            submitEdit(id == velkor::HOST_BEGIN_EDIT ? EditKind::Begin : EditKind::End, b, 0.0f);
        return velkor::HOST_HANDLED;
    case velkor::HOST_VOICE_COUNT_CHANGED:
        voiceCount.store(b > 0 ? static_cast<uint32_t>(b) : 0);
        voiceInfoChanged();
        return velkor::HOST_HANDLED;
    case velkor::HOST_REGISTER_FD:
        if (m_hostFd) mainThreadCall(MainThreadTask::RegisterFd, a, b);
        return velkor::HOST_HANDLED;
    case velkor::HOST_UNREGISTER_FD:
        if (m_hostFd) mainThreadCall(MainThreadTask::UnregisterFd, a, b);
        return velkor::HOST_HANDLED;
    case velkor::HOST_CREATE_TIMER:
        if (m_hostTimer) mainThreadCall(MainThreadTask::CreateTimer, a, b);
        return velkor::HOST_HANDLED;
    case velkor::HOST_DESTROY_TIMER:
        if (m_hostTimer) mainThreadCall(MainThreadTask::DestroyTimer, a, b);
        return velkor::HOST_HANDLED;
    default: return velkor::HOST_NOT_HANDLED;
    }
}

// --- parameter events -----------------------------------------------------------

void my_plug_t::parametersChanged() {
    markDirty();
    submitEdit(EditKind::CloseGesture, -1, 0.0f);
    if (!m_hostParams) return;
    if (active.load()) {
        if (m_host->request_restart) m_host->request_restart(m_host);
        rescanPending.store(true);
    } else {
        rescan();
    }
}

void my_plug_t::parameterEdited(void* info, int32_t parameter, float value, bool bookkeeping) {
    if (parameter < -1 || parameter >= kParameterCount) return;
    if (info) static_cast<const velkor::ParameterInfo*>(info)->packBool(value);
    submitEdit(bookkeeping ? EditKind::Bookkeeping : EditKind::Edited, parameter, value);
}

void my_plug_t::submitEdit(EditKind kind, int32_t parameter, float value) {
    if (!m_edits.push(EditCall{kind, parameter, value})) {
        noteDropped(1);
        return;
    }
    runEdits();
}

// The gesture bookkeeping runs on one thread at a time, and no thread waits
// for it: a thread that finds it busy leaves its edit queued, and the thread
// inside looks at the queue again after letting go. The fences make sure
// that either that look sees the edit or its thread gets the bookkeeping.
void my_plug_t::runEdits() {
    bool added = false;
    for (;;) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_editsBusy.exchange(true, std::memory_order_acquire)) break;
        EditCall call;
        while (m_edits.pop(call)) added = applyEdit(call) || added;
        m_editsBusy.store(false, std::memory_order_release);
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (!m_edits.ready()) break;
    }
    // After letting go: a host may flush at once.
    if (added) requestFlush();
}

// Each edit reaches the host as a complete gesture: begin, value, end. An
// edit of the parameter whose gesture the editor opened sends value and end.
// A bookkeeping edit sends no value. An edit whose entries find no room is
// dropped whole and leaves the gesture as it was.
bool my_plug_t::applyEdit(const EditCall& call) {
    Gesture gesture{openGestureParam, m_gestureBegun, openGestureValue};
    EntryBatch batch;
    const int32_t p = call.parameter;
    switch (call.kind) {
    case EditKind::Begin:
        if (p == gesture.parameter) return false;
        closeGesture(gesture, batch);
        batch.push(kQueueGestureBegin, p, 0.0f);
        gesture.parameter = p;
        gesture.begun = true;
        break;
    case EditKind::End:
        if (p != gesture.parameter) return false;
        closeGesture(gesture, batch);
        break;
    case EditKind::CloseGesture: closeGesture(gesture, batch); break;
    case EditKind::Edited:
    case EditKind::Bookkeeping: {
        const bool bookkeeping = call.kind == EditKind::Bookkeeping;
        if (gesture.parameter != -1 && gesture.parameter == p) {
            gesture.value = call.value;
            if (!bookkeeping) batch.push(kQueueParamValue, p, call.value);
            closeGesture(gesture, batch);
            break;
        }
        closeGesture(gesture, batch);
        gesture.value = call.value;
        if (bookkeeping) break;
        batch.push(kQueueGestureBegin, p, 0.0f);
        batch.push(kQueueParamValue, p, call.value);
        batch.push(kQueueGestureEnd, p, 0.0f);
        break;
    }
    }
    if (batch.size() > parameterQueue.freeSlots()) {
        noteDropped(batch.size());
        return false;
    }
    for (const ParamQueueEntry& entry : batch) parameterQueue.push(entry);
    openGestureParam = gesture.parameter;
    m_gestureBegun = gesture.begun;
    openGestureValue = gesture.value;
    m_editedParameter.store(gesture.parameter);
    return batch.size() > 0;
}

// Any thread: counted, and logged by the next main-thread tick.
void my_plug_t::noteDropped(size_t count) {
    m_dropped.fetch_add(count, std::memory_order_relaxed);
    if (!m_dropReportPending.exchange(true)) requestMainThread();
}

void my_plug_t::reportDropped() {
    if (!m_dropReportPending.exchange(false)) return;
    const size_t dropped = m_dropped.exchange(0);
    if (dropped > 0) velkor::logWarning("CLAP: queue full, ", dropped, " engine callback entries dropped");
}

void my_plug_t::requestFlush() const {
    // Inside our own process or flush the queue is drained anyway, and the
    // audio thread must not ask for a flush.
    if (!m_hostParams || !m_hostParams->request_flush || inOwnProcessCall()) return;
    m_hostParams->request_flush(m_host);
}

bool my_plug_t::inOwnProcessCall() const {
    return m_inProcess.load(std::memory_order_acquire) &&
           pthread_equal(m_processThread.load(std::memory_order_relaxed), pthread_self());
}

// --- main-thread work -------------------------------------------------------------

bool my_plug_t::onMainThreadNow() const {
    if (m_hostThreadCheck && m_hostThreadCheck->is_main_thread) return m_hostThreadCheck->is_main_thread(m_host);
    return pthread_equal(m_mainThread, pthread_self());
}

void my_plug_t::requestMainThread() const {
    if (m_host && m_host->request_callback) m_host->request_callback(m_host);
}

void my_plug_t::mainThreadCall(MainThreadTask task, int32_t a, int32_t b) {
    if (onMainThreadNow()) {
        // Calls deferred earlier go first, so the host sees them in order.
        runDeferredCalls();
        runMainThreadTask(DeferredCall{task, a, b});
        return;
    }
    if (!m_deferred.push(DeferredCall{task, a, b})) {
        noteDropped(1);
        return;
    }
    requestMainThread();
}

void my_plug_t::runMainThreadTask(const DeferredCall& call) {
    switch (call.task) {
    case MainThreadTask::RegisterFd:
        if (m_hostFd && m_hostFd->register_fd)
            m_hostFd->register_fd(m_host, call.a, kFdFlags);
        break;
    case MainThreadTask::UnregisterFd:
        if (m_hostFd && m_hostFd->unregister_fd) m_hostFd->unregister_fd(m_host, call.a);
        break;
    case MainThreadTask::CreateTimer: {
        if (!m_hostTimer || !m_hostTimer->register_timer) break;
        // Only a registration that succeeded leaves an entry.
        clap_id hostId = CLAP_INVALID_ID;
        if (m_hostTimer->register_timer(m_host, static_cast<uint32_t>(call.b), &hostId) && hostId != CLAP_INVALID_ID)
            timers.emplace(hostId, call.a);
        break;
    }
    case MainThreadTask::DestroyTimer:
        for (auto it = timers.begin(); it != timers.end(); ++it) {
            if (it->second != call.a) continue;
            if (m_hostTimer && m_hostTimer->unregister_timer) m_hostTimer->unregister_timer(m_host, it->first);
            timers.erase(it);
            break;
        }
        break;
    }
}

void my_plug_t::runDeferredCalls() {
    DeferredCall call;
    while (m_deferred.pop(call)) runMainThreadTask(call);
}

void my_plug_t::onMainThread() {
    m_logTickRequested.store(false);
    velkor::flushPendingLogLines();
    reportDropped();
    reportHostFaults();
    runDeferredCalls();
    if (m_dirtyPending.exchange(false) && m_hostState && m_hostState->mark_dirty) m_hostState->mark_dirty(m_host);
    if (m_rescanDeferred.exchange(false) && m_hostParams && m_hostParams->rescan)
        m_hostParams->rescan(m_host, kRescanFlags);
    if (m_voiceInfoPending.exchange(false) && m_hostVoiceInfo && m_hostVoiceInfo->changed)
        m_hostVoiceInfo->changed(m_host);
}

template <class Call>
void my_plug_t::callOnMainThread(std::atomic<bool>& pending, Call call) {
    if (onMainThreadNow()) {
        call();
    } else {
        pending.store(true);
        requestMainThread();
    }
}

void my_plug_t::markDirty() {
    if (!m_hostState || !m_hostState->mark_dirty) return;
    callOnMainThread(m_dirtyPending, [this] { m_hostState->mark_dirty(m_host); });
}

void my_plug_t::rescan() {
    if (!m_hostParams || !m_hostParams->rescan) return;
    callOnMainThread(m_rescanDeferred, [this] { m_hostParams->rescan(m_host, kRescanFlags); });
}

void my_plug_t::voiceInfoChanged() {
    if (!m_hostVoiceInfo || !m_hostVoiceInfo->changed) return;
    callOnMainThread(m_voiceInfoPending, [this] { m_hostVoiceInfo->changed(m_host); });
}

} // namespace clapshell
