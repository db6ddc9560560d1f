// Periodic timers for the UI thread.
#pragma once

#include "vst3base/FObject.h"

namespace Steinberg {

class Timer;

class ITimerCallback {
public:
    virtual ~ITimerCallback() = default;
    virtual void onTimer(Timer* timer) = 0;
};

// A running timer; released by its owner after stop().
class Timer : public FObject {
public:
    // A timer ticking callback every `milliseconds`, made by the installed
    // timer factory. On Linux there is none unless one is injected, so this
    // answers null and callers fall back to the host's run loop.
    static Timer* create(ITimerCallback* callback, uint32 milliseconds);
    virtual void stop() = 0;
};

using CreateTimerFunc = Timer* (*)(ITimerCallback* callback, uint32 milliseconds);
// Installs the timer factory used by Timer::create; answers the previous one.
CreateTimerFunc InjectCreateTimerFunction(CreateTimerFunc func);

} // namespace Steinberg
