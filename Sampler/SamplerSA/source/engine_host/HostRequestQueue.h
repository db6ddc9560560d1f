// The engine's editor requests (resizes, descriptor watches, timers) made
// off the GTK main thread, kept until the main loop serves them. post runs
// on any thread, the rendering thread included: it never allocates and never
// waits (a fixed lock-free queue; the main loop is woken by one write to its
// wake-up descriptor, only when no wake-up is pending yet). A full queue
// drops the request and counts it; the main thread logs the count. attach
// and drain run on the GTK main thread.
#pragma once

#include "FixedQueue.h"

#include <glib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velkor {

class SMPLModule;

struct HostRequest {
    SMPLModule* module = nullptr;  // the module the engine called back for
    uint32_t id = 0;               // the host callback id
    int32_t a = 0;
    int32_t b = 0;
};

class HostRequestQueue {
public:
    static constexpr size_t kCapacity = 1024;
    using Handler = void (*)(const HostRequest& request);

    explicit HostRequestQueue(Handler handler);
    ~HostRequestQueue();
    HostRequestQueue(const HostRequestQueue&) = delete;
    HostRequestQueue& operator=(const HostRequestQueue&) = delete;

    // Main thread: GLib's default main context serves the queue from now on.
    // Later calls do nothing.
    void attach();
    // Any thread. False when the queue is full (the request is dropped).
    bool post(const HostRequest& request);
    // Main thread: logs the drops since the last drain, then hands every
    // queued request to the handler, in order. A drain reached from inside
    // the handler does nothing.
    void drain();

    // Requests dropped so far.
    uint64_t dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    struct Source;
    static gboolean prepare(GSource* source, gint* timeout);
    static gboolean check(GSource* source);
    static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
    bool pending() const;

    Handler m_handler;
    FixedQueue<HostRequest, kCapacity> m_queue;
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<bool> m_wakePending{false};
    std::atomic<GMainContext*> m_context{nullptr};
    GSource* m_source = nullptr;
    // Main thread only.
    uint64_t m_droppedLogged = 0;
    bool m_draining = false;
};

} // namespace velkor
