// A run-loop timer that hands the controller's waiting engine callbacks (and
// the log lines real-time threads left) to the main thread. Registered on
// the host's run loop, which ticks it on the main thread; it outlives its
// owner when the run loop still holds it, and then does nothing.
#pragma once

#include <cstdint>

#include "vst3abi/FUnknownImpl.h"
#include "vst3abi/IRunLoop.h"

namespace velkor {

class PlugController;

class DeliveryTimer : public Steinberg::RefCounted<Steinberg::Linux::ITimerHandler> {
public:
    explicit DeliveryTimer(PlugController* controller) : m_controller(controller) {}

    void PLUGIN_API onTimer() override;
    // Registers on loop, keeping a reference to it; false when it refuses.
    bool start(Steinberg::Linux::IRunLoop* loop, uint32_t milliseconds);
    // Unregisters; no tick reaches the controller afterwards.
    void cancel();

private:
    ~DeliveryTimer() override = default;
    PlugController* m_controller;
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> m_runLoop;
};

} // namespace velkor
