/*
 * Holds the installed timer factory in an atomic, so installing a factory and creating a timer can
 * happen on different threads without a data race.
 */
#include "vst3base/Timer.h"

#include <atomic>

namespace Steinberg {

namespace {
std::atomic<CreateTimerFunc> g_createTimer{nullptr};
}

Timer* Timer::create(ITimerCallback* callback, uint32 milliseconds)
{
    const CreateTimerFunc func = g_createTimer.load();
    if (!func || !callback)
        return nullptr;
    return func(callback, milliseconds);
}

CreateTimerFunc InjectCreateTimerFunction(CreateTimerFunc func)
{
    return g_createTimer.exchange(func);
}

} // namespace Steinberg
