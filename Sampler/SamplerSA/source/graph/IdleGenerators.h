// The instance's two idle-tick distributors. Both run on the GTK main
// thread only.
#pragma once

#include "IdleListeners.h"
#include "Mutex.h"
#include "TimerRectifier.h"

#include <vector>

namespace velkor {

// Calls every listener once per period of accumulated time; the list has no
// lock (one thread adds, removes and ticks).
class GUIIdleGenerator {
public:
    explicit GUIIdleGenerator(double rateHz, TimerRectifier::Clock clock = {});
    virtual ~GUIIdleGenerator();
    GUIIdleGenerator(const GUIIdleGenerator&) = delete;
    GUIIdleGenerator& operator=(const GUIIdleGenerator&) = delete;

    // Null is ignored; a listener added twice is called twice.
    void add(GUIIdleListener* listener);
    // Removes the first equal entry; false for null or absent.
    bool remove(GUIIdleListener* listener);
    // Listeners in insertion order, with the period's time in milliseconds.
    void tick();

    size_t listenerCount() const { return m_listeners.size(); }

private:
    std::vector<GUIIdleListener*> m_listeners;
    TimerRectifier m_rectifier;
    Mutex m_mutex{"GUIIdle"};
};

// Calls every listener on each tick, under its list lock.
class NonGUIIdleGenerator {
public:
    NonGUIIdleGenerator();
    virtual ~NonGUIIdleGenerator();
    NonGUIIdleGenerator(const NonGUIIdleGenerator&) = delete;
    NonGUIIdleGenerator& operator=(const NonGUIIdleGenerator&) = delete;

    void add(NonGUIIdleListener* listener);
    bool remove(NonGUIIdleListener* listener);
    void tick();

    size_t listenerCount();

private:
    std::vector<NonGUIIdleListener*> m_listeners;
    Mutex m_mutex{"NONGUIIdle"};
};

} // namespace velkor
