#include "HostRequestQueue.h"

#include "Log.h"

namespace velkor {

struct HostRequestQueue::Source {
    GSource base;
    HostRequestQueue* queue;
};

HostRequestQueue::HostRequestQueue(Handler handler) : m_handler(handler) {}

HostRequestQueue::~HostRequestQueue() {
    if (!m_source) return;
    g_source_destroy(m_source);
    g_source_unref(m_source);
}

void HostRequestQueue::attach() {
    if (m_source) return;
    static GSourceFuncs funcs = {&HostRequestQueue::prepare, &HostRequestQueue::check, &HostRequestQueue::dispatch,
                                 nullptr, nullptr, nullptr};
    GSource* source = g_source_new(&funcs, sizeof(Source));
    reinterpret_cast<Source*>(source)->queue = this;
    GMainContext* context = g_main_context_default();
    g_source_attach(source, context);
    m_source = source;
    m_context.store(context);
    // Requests posted before now wait for the next round of the loop.
    g_main_context_wakeup(context);
}

bool HostRequestQueue::post(const HostRequest& request) {
    const bool kept = m_queue.push(request);
    if (!kept) m_dropped.fetch_add(1, std::memory_order_relaxed);
    if (!m_wakePending.exchange(true))
        if (GMainContext* context = m_context.load()) g_main_context_wakeup(context);
    return kept;
}

bool HostRequestQueue::pending() const {
    return m_queue.ready() || m_dropped.load(std::memory_order_relaxed) != m_droppedLogged;
}

void HostRequestQueue::drain() {
    if (m_draining) return;
    m_draining = true;
    // Posts from here on wake the loop again.
    m_wakePending.store(false);
    const uint64_t dropped = m_dropped.load(std::memory_order_relaxed);
    if (dropped != m_droppedLogged) {
        logWarning("SMPLModule: ", dropped - m_droppedLogged,
                   " engine requests dropped, the queue to the main thread was full");
        m_droppedLogged = dropped;
    }
    HostRequest request;
    while (m_queue.pop(request)) m_handler(request);
    m_draining = false;
}

gboolean HostRequestQueue::prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return reinterpret_cast<Source*>(source)->queue->pending();
}

gboolean HostRequestQueue::check(GSource* source) { return reinterpret_cast<Source*>(source)->queue->pending(); }

gboolean HostRequestQueue::dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<Source*>(source)->queue->drain();
    return G_SOURCE_CONTINUE;
}

} // namespace velkor
