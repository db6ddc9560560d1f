/*
 * Keeps two listener lists that outside code ticks. The GUI generator has no lock and calls its
 * listeners only when its rectifier's tick returns true. The non-GUI generator takes a mutex in
 * every member; without the lock, add drops the listener, remove answers false, tick calls nobody
 * and listenerCount answers 0. Both lists accept duplicates, and remove takes out the first equal
 * entry.
 */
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
    // A sum of 0.0167 reaches the listeners as 16.7.
    const double milliseconds = sum * 1000.0;
    // By index: a listener may remove itself while called.
    for (size_t i = 0; i < m_listeners.size(); ++i) m_listeners[i]->onGUIIdle(milliseconds);
}

NonGUIIdleGenerator::NonGUIIdleGenerator() = default;

NonGUIIdleGenerator::~NonGUIIdleGenerator() = default;

void NonGUIIdleGenerator::add(NonGUIIdleListener* listener) {
    if (!listener) return;
    const MutexGuard guard(m_mutex);
    if (guard.locked()) m_listeners.push_back(listener);
}

bool NonGUIIdleGenerator::remove(NonGUIIdleListener* listener) {
    if (!listener) return false;
    const MutexGuard guard(m_mutex);
    if (!guard.locked()) return false;
    auto it = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (it == m_listeners.end()) return false;
    m_listeners.erase(it);
    return true;
}

void NonGUIIdleGenerator::tick() {
    const MutexGuard guard(m_mutex);
    if (!guard.locked()) return;
    for (NonGUIIdleListener* listener : m_listeners) listener->onNonGUIIdle();
}

size_t NonGUIIdleGenerator::listenerCount() {
    const MutexGuard guard(m_mutex);
    return guard.locked() ? m_listeners.size() : 0;
}

} // namespace velkor
