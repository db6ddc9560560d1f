// The engine's callback: edits made in the engine's editor become parameter
// events for the host (each a complete gesture), and the editor borrows the
// host's window resizing, timers and descriptor watching. The engine may
// call on any thread; host functions reserved for the main thread are done
// there, through request_callback when needed.
#include "ClapPlugin.h"
#include "ParameterInfo.h"
#include "ZUNOWrapper.h"

namespace clapshell {

// Entries queued by one callback: appended under the queue lock, which is
// released before the host is asked for a flush (a host may flush at once).
class my_plug_t::QueueBatch {
public:
    explicit QueueBatch(my_plug_t& plugin) : m_plugin(plugin), m_locked(plugin.queueLock.lock()) {}
    ~QueueBatch() {
        if (m_locked) m_plugin.queueLock.unlock();
        if (m_added > 0) m_plugin.requestFlush();
    }
    QueueBatch(const QueueBatch&) = delete;
    QueueBatch& operator=(const QueueBatch&) = delete;

    void push(int32_t kind, int32_t parameter, float value) {
        m_plugin.parameterQueue.push_back(ParamQueueEntry{kind, parameter, value});
        ++m_added;
    }

private:
    my_plug_t& m_plugin;
    bool m_locked;
    int m_added = 0;
};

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
    case velkor::HOST_BEGIN_EDIT: beginEdit(b); return velkor::HOST_HANDLED;
    case velkor::HOST_END_EDIT: endEdit(b); return velkor::HOST_HANDLED;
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

void my_plug_t::closeOpenGesture(QueueBatch& batch) {
    if (openGestureParam == -1) return;
    m_editedParameter.store(-1);
    // A gesture that was begun is always ended.
    if (m_gestureBegun) batch.push(kQueueGestureEnd, openGestureParam, 0.0f);
    openGestureParam = -1;
    m_gestureBegun = false;
}

void my_plug_t::parametersChanged() {
    markDirty();
    {
        QueueBatch batch(*this);
        closeOpenGesture(batch);
    }
    if (!m_hostParams) return;
    if (active.load()) {
        if (m_host->request_restart) m_host->request_restart(m_host);
        rescanPending.store(true);
    } else {
        rescan();
    }
}

void my_plug_t::beginEdit(int32_t parameter) {
    if (parameter < 0 || parameter >= kParameterCount) return;
    QueueBatch batch(*this);
    if (parameter == openGestureParam) return;
    closeOpenGesture(batch);
    m_editedParameter.store(parameter);
    batch.push(kQueueGestureBegin, parameter, 0.0f);
    m_gestureBegun = true;
    openGestureParam = parameter;
}

void my_plug_t::endEdit(int32_t parameter) {
    if (parameter < 0 || parameter >= kParameterCount) return;
    QueueBatch batch(*this);
    if (parameter == openGestureParam) closeOpenGesture(batch);
}

// Each edit reaches the host as a complete gesture: begin, value, end. An
// edit of the parameter whose gesture the editor opened sends value and end.
// A bookkeeping edit sends no value.
void my_plug_t::parameterEdited(void* info, int32_t parameter, float value, bool bookkeeping) {
    if (parameter < -1 || parameter >= kParameterCount) return;
    if (info) static_cast<const velkor::ParameterInfo*>(info)->packBool(value);
    QueueBatch batch(*this);
    if (openGestureParam != -1 && openGestureParam == parameter) {
        openGestureValue = value;
        if (!bookkeeping) batch.push(kQueueParamValue, parameter, value);
        closeOpenGesture(batch);
        return;
    }
    closeOpenGesture(batch);
    m_editedParameter.store(parameter);
    if (!bookkeeping) batch.push(kQueueGestureBegin, parameter, 0.0f);
    m_gestureBegun = !bookkeeping;
    openGestureParam = parameter;
    openGestureValue = value;
    if (bookkeeping) {
        if (parameter != -1) {
            m_editedParameter.store(-1);
            openGestureParam = -1;
        }
        return;
    }
    batch.push(kQueueParamValue, parameter, value);
    closeOpenGesture(batch);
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
    {
        std::lock_guard<std::mutex> lock(m_deferredMutex);
        m_deferred.push_back(DeferredCall{task, a, b});
    }
    requestMainThread();
}

void my_plug_t::runMainThreadTask(const DeferredCall& call) {
    switch (call.task) {
    case MainThreadTask::RegisterFd:
        if (m_hostFd && m_hostFd->register_fd)
            m_hostFd->register_fd(m_host, call.a, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_WRITE | CLAP_POSIX_FD_ERROR);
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
    std::vector<DeferredCall> calls;
    {
        std::lock_guard<std::mutex> lock(m_deferredMutex);
        if (m_deferred.empty()) return;
        calls.swap(m_deferred);
        m_deferred.reserve(calls.capacity());
    }
    for (const DeferredCall& call : calls) runMainThreadTask(call);
}

void my_plug_t::onMainThread() {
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
