// The process's GLib timers and descriptor watches, all attached to GLib's
// default main context. GTK main thread only; callbacks come from the main
// loop, never from inside these functions. Created on first use, destroyed at
// process exit (the sources then stay with the context).
#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor {
class FDListener;
class TimerListener;
}

class GLibSourceManager {
public:
    // Null once the process-exit destruction has run.
    static GLibSourceManager* instance();

    ~GLibSourceManager();
    GLibSourceManager(const GLibSourceManager&) = delete;
    GLibSourceManager& operator=(const GLibSourceManager&) = delete;

    // A repeating timer of ms milliseconds; its GLib source id (0 for a null
    // owner, which gets no timer).
    int startTimer(velkor::TimerListener* owner, int ms);
    // The first timer of that owner with that id; unknown pairs do nothing.
    void stopTimer(velkor::TimerListener* owner, int timerId);

    // Watches fd for input, error, hang-up and invalidity (any fd, -1
    // included: that one never fires). A descriptor that hangs up or fails
    // is reported once and its watch removed.
    void addWatch(velkor::FDListener* listener, int fd);
    // The first watch of that listener on fd; unknown pairs do nothing.
    void removeWatch(velkor::FDListener* listener, int fd);

    size_t timerCount() const { return m_timers.size(); }
    size_t watchCount() const { return m_watches.size(); }
    // The GLib source id of that watch; 0 when there is none.
    unsigned watchSourceId(velkor::FDListener* listener, int fd) const;

private:
    struct Watch {
        velkor::FDListener* listener;
        GIOChannel* channel;  // our reference
        int fd;
        guint sourceId;
        uint64_t serial;      // tells records apart across a callback
    };
    struct Timer {
        velkor::TimerListener* owner;
        int id;
    };

    GLibSourceManager();

    static gboolean onTimerSource(gpointer data);
    static gboolean onWatchSource(GIOChannel* channel, GIOCondition condition, gpointer data);

    Watch* findWatch(uint64_t serial) const;
    void destroySource(guint id);
    void eraseWatch(Watch* watch);

    GMainContext* m_context;
    std::vector<Watch*> m_watches;
    std::vector<Timer*> m_timers;
    uint64_t m_nextSerial = 1;
};
