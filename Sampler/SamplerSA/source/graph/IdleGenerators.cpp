#include "IdleGenerators.h"

#include <algorithm>

namespace velkor {

GUIIdleGenerator::GUIIdleGenerator(double rateHz, TimerRectifier::Clock clock)
    : m_rectifier(rateHz, std::move(clock)) {}

GUIIdleGenerator::~GUIIdleGenerator() = default;

void GUIIdleGenerator::add(GUIIdleListener* listener) {
    if (listener) m_listeners.push_back(listener);
}

bool GUIIdleGenerator::remove(GUIIdleListener* listener) {
    if (!listener) return false;
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end()) return false;
    m_listeners.erase(it);
    return true;
}

void GUIIdleGenerator::tick() {
    double sum = 0.0;
    if (!m_rectifier.tick(sum)) return;
    const double milliseconds = sum * 1000.0;
    // By index: a listener may remove itself while called.
    for (size_t i = 0; i < m_listeners.size(); ++i) m_listeners[i]->onGUIIdle(milliseconds);
}

NonGUIIdleGenerator::NonGUIIdleGenerator() = default;

NonGUIIdleGenerator::~NonGUIIdleGenerator() = default;

void NonGUIIdleGenerator::add(NonGUIIdleListener* listener) {
    if (!listener || !m_mutex.lock()) return;
    m_listeners.push_back(listener);
    m_mutex.unlock();
}

bool NonGUIIdleGenerator::remove(NonGUIIdleListener* listener) {
    if (!listener || !m_mutex.lock()) return false;
    bool removed = false;
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it != m_listeners.end()) {
        m_listeners.erase(it);
        removed = true;
    }
    m_mutex.unlock();
    return removed;
}

void NonGUIIdleGenerator::tick() {
    if (!m_mutex.lock()) return;
    for (NonGUIIdleListener* listener : m_listeners) listener->onNonGUIIdle();
    m_mutex.unlock();
}

size_t NonGUIIdleGenerator::listenerCount() {
    if (!m_mutex.lock()) return 0;
    const size_t count = m_listeners.size();
    m_mutex.unlock();
    return count;
}

} // namespace velkor
