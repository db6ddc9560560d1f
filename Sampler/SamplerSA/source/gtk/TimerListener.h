// Receiver of a repeating timer. The GTK layer keeps the timers and calls it
// on the GTK main thread.
#pragma once

namespace velkor {

class TimerListener {
public:
    virtual ~TimerListener() = default;
    // timerId: the id the timer was started with.
    virtual void onTimer(int timerId) = 0;
};

} // namespace velkor
