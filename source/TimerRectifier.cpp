/*
 * Each tick adds the time since the last call, never negative and capped at one period, and
 * reports due when the accumulated sum reaches a period.
 */
#include "TimerRectifier.h"

#include "PlatformTools.h"

namespace velkor {

TimerRectifier::TimerRectifier(double rateHz, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(getTimeSeconds)), m_period(1.0 / rateHz), m_lastTime(m_clock()) {}

TimerRectifier::~TimerRectifier() = default;

bool TimerRectifier::tick() {
    double sum = 0.0;
    return tick(sum);
}

bool TimerRectifier::tick(double& sum) {
    m_currentTime = m_clock();
    if (m_currentTime < m_lastTime) m_currentTime = m_lastTime; // time never goes back
    double step = m_currentTime - m_lastTime;
    m_lastTime = m_currentTime;
    if (step > m_period) step = m_period;
    m_lastStep = step;
    sum = m_accumulator + step;
    // Example: with a period of 0.1 s and steps of 0.06 s, the first tick holds 0.06 and returns
    // false, and the second reaches 0.12 and returns true; the 0.02 past the period is dropped.
    if (sum >= m_period) {
        m_accumulator = 0.0;
        return true;
    }
    m_accumulator += step;
    return false;
}

void TimerRectifier::setRate(double rateHz) {
    if (rateHz > 0.0) m_period = 1.0 / rateHz;
}

double TimerRectifier::getRate() const {
    return 1.0 / m_period;
}

void TimerRectifier::reset() {
    m_lastTime = m_clock();
    m_accumulator = 0.0;
}

} // namespace velkor
