// The VST3 view of the instrument. It draws nothing itself: attached to an
// X11 parent window, it has the engine open its own editor there, and it
// serves that editor's descriptor watches and timers on the host's run loop
// (the plug frame's or the host context's).
#pragma once

#include <cstdint>
#include <map>

#include "vst3abi/IPlugView.h"
#include "vst3abi/IRunLoop.h"
#include "vst3base/EditController.h"
#include "vst3base/Timer.h"

namespace velkor {

class PlugController;
class ZUNOWrapper;

// A timer registered directly on a host run loop: the host context's, or,
// for hosts that offer no timer factory, the plug frame's.
class LinuxPlatformTimer2 : public Steinberg::Timer, public Steinberg::Linux::ITimerHandler {
public:
    LinuxPlatformTimer2() = default;

    VST3_QUERY_INTERFACES(FObject, Steinberg::Linux::ITimerHandler)
    VST3_REFCOUNT_METHODS(FObject)

    // Registers on loop (keeping a reference to it) and becomes active; false
    // when the loop refuses or the period is 0.
    bool start(Steinberg::Linux::IRunLoop* loop, Steinberg::ITimerCallback* callback, uint32_t milliseconds);
    // Unregisters from the run loop, clears the callback; no tick follows.
    void stop() override;
    // From the run loop: the callback's onTimer while active.
    void PLUGIN_API onTimer() override;

    bool active() const { return m_active; }

protected:
    ~LinuxPlatformTimer2() override;

private:
    bool m_active = false;
    Steinberg::ITimerCallback* m_callback = nullptr;
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> m_runLoop;
};

class DescriptorWatch;
class DeliveryTimer;

class SostraVST3Editor : public Steinberg::Vst::EditorView,
                         public Steinberg::IPlugViewContentScaleSupport,
                         public Steinberg::Linux::IEventHandler,
                         public Steinberg::ITimerCallback {
public:
    SostraVST3Editor(PlugController* controller, ZUNOWrapper* wrapper);

    // IPlugView and IPlugViewContentScaleSupport only; the event handler and
    // timer callback go straight to the run loop and the timers.
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return FObject::addRef(); }
    Steinberg::uint32 PLUGIN_API release() override { return FObject::release(); }

    Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
    Steinberg::tresult PLUGIN_API removed() override;
    Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
    Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
    Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
    Steinberg::tresult PLUGIN_API canResize() override;
    Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;
    Steinberg::tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) override;

    void PLUGIN_API onFDIsSet(Steinberg::Linux::FileDescriptor fd) override;
    void onTimer(Steinberg::Timer* timer) override;

    // Requests of the engine's editor (main thread).
    void resizeTo(int32_t width, int32_t height);
    void registerDescriptor(int fd);
    void unregisterDescriptor(int fd);
    void createTimer(int32_t timerId, uint32_t milliseconds);
    void destroyTimer(int32_t timerId);

    // The wrapper while its processor is alive; null once it is gone.
    ZUNOWrapper* wrapper() const;

protected:
    ~SostraVST3Editor() override;

private:
    PlugController* plugController() const;
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> frameRunLoop() const;
    // The controller's run loop of the host context, or null.
    Steinberg::IPtr<Steinberg::Linux::IRunLoop> contextRunLoop() const;
    // A LinuxPlatformTimer2 on loop for the engine timer; logs a failure.
    void startTimerOn(Steinberg::Linux::IRunLoop* loop, int32_t timerId, uint32_t milliseconds);
    // Stops every timer and drops every descriptor watch.
    void stopAll();
    void startDelivery();
    void stopDelivery();
    void log(const char* text, int type) const;

    ZUNOWrapper* m_wrapper;
    std::map<int32_t, Steinberg::Timer*> m_timers;          // engine timer id -> timer (one reference each)
    std::map<int, Steinberg::IPtr<DescriptorWatch>> m_watches;  // descriptor -> its own handler
    Steinberg::IPtr<DeliveryTimer> m_delivery;
};

} // namespace velkor
