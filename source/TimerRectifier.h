// Turns irregular tick calls into at most one "due" per period of
// accumulated time; a long pause counts as one period at most.
#pragma once

#include <functional>

namespace velkor {

class TimerRectifier {
public:
    // Seconds of a clock; the default is getTimeSeconds.
    using Clock = std::function<double()>;

    explicit TimerRectifier(double rateHz, Clock clock = {});
    virtual ~TimerRectifier();

    virtual bool tick();
    // sum: the accumulated time including this call's step.
    virtual bool tick(double& sum);

    // Ignored unless rateHz > 0.
    void setRate(double rateHz);
    double getRate() const;
    void reset();

private:
    Clock m_clock;
    double m_period;
    double m_lastTime;
    double m_accumulator = 0.0;
    double m_lastStep = 0.0;
    double m_currentTime = 0.0;
};

} // namespace velkor
