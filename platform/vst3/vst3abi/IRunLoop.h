// The Linux host's run loop: descriptor watches and timers on the UI thread.
// Hosts offer it through the plug frame (queryInterface on IPlugFrame).
#pragma once

#include "vst3abi/FUnknown.h"

namespace Steinberg::Linux {

class IEventHandler : public FUnknown {
public:
    using Parent = FUnknown;
    virtual void PLUGIN_API onFDIsSet(FileDescriptor fd) = 0;

    VST3_INTERFACE_IID(0x561E65C9, 0x13A0496F, 0x813A2C35, 0x654D7983);
};

class ITimerHandler : public FUnknown {
public:
    using Parent = FUnknown;
    virtual void PLUGIN_API onTimer() = 0;

    VST3_INTERFACE_IID(0x10BDD94F, 0x41424774, 0x821FAD8F, 0xECA72CA9);
};

class IRunLoop : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API registerEventHandler(IEventHandler* handler, FileDescriptor fd) = 0;
    // Removes the handler from every descriptor it watches.
    virtual tresult PLUGIN_API unregisterEventHandler(IEventHandler* handler) = 0;
    virtual tresult PLUGIN_API registerTimer(ITimerHandler* handler, TimerInterval milliseconds) = 0;
    virtual tresult PLUGIN_API unregisterTimer(ITimerHandler* handler) = 0;

    VST3_INTERFACE_IID(0x18C35366, 0x97764F1A, 0x9C5B8385, 0x7A871389);
};

} // namespace Steinberg::Linux
