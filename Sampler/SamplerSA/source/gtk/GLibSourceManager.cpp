// GLib timers and descriptor watches, and the GTKApplication functions the
// engine host drives them through. GTK main thread only.
//
// Every source is attached to the default main context, which then holds the
// only reference: records keep the source id and destroy the source by it,
// so a record never uses a source the context has already let go.
#include "GLibSourceManager.h"

#include "Application.h"
#include "FDListener.h"
#include "GTKApplication.h"
#include "TimerListener.h"

#include "Log.h"

#include <algorithm>

namespace {
bool g_managerGone = false;
}

GLibSourceManager* GLibSourceManager::instance() {
    if (g_managerGone) return nullptr;
    static GLibSourceManager manager;
    return &manager;
}

GLibSourceManager::GLibSourceManager() : m_context(g_main_context_ref(g_main_context_default())) {}

GLibSourceManager::~GLibSourceManager() {
    // The sources stay attached; only the records and our references go.
    g_managerGone = true;
    for (Watch* watch : m_watches) {
        g_io_channel_unref(watch->channel);
        delete watch;
    }
    for (Timer* timer : m_timers) delete timer;
    m_watches.clear();
    m_timers.clear();
    g_main_context_unref(m_context);
}

int GLibSourceManager::startTimer(velkor::TimerListener* owner, int ms) {
    if (!owner) {
        velkor::logWarning("startTimer: no owner, no timer");
        return 0;
    }
    auto* timer = new Timer{owner, 0};
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max(ms, 0)));
    g_source_set_callback(source, &GLibSourceManager::onTimerSource, timer, nullptr);
    timer->id = static_cast<int>(g_source_attach(source, m_context));
    g_source_unref(source);
    m_timers.push_back(timer);
    return timer->id;
}

void GLibSourceManager::stopTimer(velkor::TimerListener* owner, int timerId) {
    auto it = std::find_if(m_timers.begin(), m_timers.end(),
                           [&](const Timer* t) { return t->owner == owner && t->id == timerId; });
    if (it == m_timers.end()) return;
    Timer* timer = *it;
    m_timers.erase(it);
    destroySource(static_cast<guint>(timer->id));
    delete timer;
}

gboolean GLibSourceManager::onTimerSource(gpointer data) {
    // The owner may stop this very timer: the record is not touched after.
    const auto* timer = static_cast<const Timer*>(data);
    timer->owner->onTimer(timer->id);
    return TRUE;
}

void GLibSourceManager::addWatch(velkor::FDListener* listener, int fd) {
    if (!listener) {
        velkor::logWarning("addFDListener: no listener for descriptor ", fd, ", no watch");
        return;
    }
    auto* watch = new Watch{listener, g_io_channel_unix_new(fd), fd, 0, m_nextSerial++};
    // G_IO_NVAL too: without it GLib never dispatches a closed descriptor's
    // watch, and the main loop's poll returns at once for ever.
    GSource* source =
        g_io_create_watch(watch->channel, static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP | G_IO_NVAL));
    g_source_set_callback(source, G_SOURCE_FUNC(&GLibSourceManager::onWatchSource), watch, nullptr);
    watch->sourceId = g_source_attach(source, m_context);
    g_source_unref(source);
    m_watches.push_back(watch);
}

void GLibSourceManager::removeWatch(velkor::FDListener* listener, int fd) {
    auto it = std::find_if(m_watches.begin(), m_watches.end(),
                           [&](const Watch* w) { return w->listener == listener && w->fd == fd; });
    if (it == m_watches.end()) return;
    eraseWatch(*it);
}

gboolean GLibSourceManager::onWatchSource(GIOChannel* channel, GIOCondition condition, gpointer data) {
    // The listener may remove this watch (or others): only the copies below
    // are used after the call, and the record is looked up again by serial.
    const auto* watch = static_cast<const Watch*>(data);
    velkor::FDListener* listener = watch->listener;
    const uint64_t serial = watch->serial;
    const int fd = g_io_channel_unix_get_fd(channel);
    const bool broken = (condition & (G_IO_HUP | G_IO_ERR | G_IO_NVAL)) != 0;
    if (broken)
        velkor::logWarning("descriptor ", fd, " hung up or failed (condition ", static_cast<int>(condition),
                           "): its watch is removed");
    listener->onFDEvent(fd);
    if (!broken) return TRUE;
    // A hung-up or failed descriptor stays ready for ever: without this its
    // watch would fire on every main-loop iteration.
    GLibSourceManager* self = instance();
    if (Watch* still = self ? self->findWatch(serial) : nullptr) self->eraseWatch(still);
    return FALSE;
}

unsigned GLibSourceManager::watchSourceId(velkor::FDListener* listener, int fd) const {
    for (const Watch* w : m_watches)
        if (w->listener == listener && w->fd == fd) return w->sourceId;
    return 0;
}

GLibSourceManager::Watch* GLibSourceManager::findWatch(uint64_t serial) const {
    auto it = std::find_if(m_watches.begin(), m_watches.end(), [&](const Watch* w) { return w->serial == serial; });
    return it == m_watches.end() ? nullptr : *it;
}

void GLibSourceManager::destroySource(guint id) {
    if (id == 0) return;
    if (GSource* source = g_main_context_find_source_by_id(m_context, id)) g_source_destroy(source);
}

void GLibSourceManager::eraseWatch(Watch* watch) {
    m_watches.erase(std::find(m_watches.begin(), m_watches.end(), watch));
    destroySource(watch->sourceId);
    g_io_channel_unref(watch->channel);
    delete watch;
}

// The engine host's doors to the above, and to the Application's polled
// descriptor. After process-exit destruction they do nothing.

int GTKApplication::startTimer(velkor::TimerListener* owner, int ms) {
    GLibSourceManager* manager = GLibSourceManager::instance();
    return manager ? manager->startTimer(owner, ms) : 0;
}

void GTKApplication::stopTimer(velkor::TimerListener* owner, int timerId) {
    if (GLibSourceManager* manager = GLibSourceManager::instance()) manager->stopTimer(owner, timerId);
}

void GTKApplication::addFDListener(velkor::FDListener* listener, int fd) {
    GLibSourceManager* manager = GLibSourceManager::instance();
    if (!manager || !listener) {
        if (!listener) velkor::logWarning("addFDListener: no listener for descriptor ", fd);
        return;
    }
    manager->addWatch(listener, fd);
    Application::instance().setPolledDescriptor(listener, fd);
}

void GTKApplication::removeFDListener(velkor::FDListener* listener, int fd) {
    Application::instance().stopPoll();
    if (GLibSourceManager* manager = GLibSourceManager::instance()) manager->removeWatch(listener, fd);
}
