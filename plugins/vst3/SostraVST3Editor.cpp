#include "SostraVST3Editor.h"

#include <cstring>
#include <utility>

#include "DeliveryTimer.h"
#include "PlugController.h"
#include "ZUNOWrapper.h"

namespace velkor {

using namespace Steinberg;

// --- LinuxPlatformTimer2 ------------------------------------------------------------

LinuxPlatformTimer2::~LinuxPlatformTimer2() {
    stop();
}

bool LinuxPlatformTimer2::start(Linux::IRunLoop* loop, ITimerCallback* callback, uint32_t milliseconds) {
    if (!loop || !callback || milliseconds == 0 || m_active) return false;
    if (loop->registerTimer(this, milliseconds) != kResultOk) return false;
    m_runLoop = loop;
    m_callback = callback;
    m_active = true;
    return true;
}

void LinuxPlatformTimer2::stop() {
    if (!m_active) return;
    m_active = false;
    m_callback = nullptr;
    IPtr<Linux::IRunLoop> loop = std::move(m_runLoop);
    if (loop) loop->unregisterTimer(this);
}

void PLUGIN_API LinuxPlatformTimer2::onTimer() {
    if (!m_active || !m_callback) return;
    // The callback may stop and release this timer.
    IPtr<LinuxPlatformTimer2> keep(this);
    m_callback->onTimer(this);
}

// --- the handler of one descriptor ------------------------------------------------------

// Watches one descriptor for the view, so removing one leaves the others
// watched. It outlives the view when the run loop still holds it; it then
// does nothing.
class DescriptorWatch : public RefCounted<Linux::IEventHandler> {
public:
    explicit DescriptorWatch(SostraVST3Editor* view) : m_view(view) {}

    void PLUGIN_API onFDIsSet(Linux::FileDescriptor fd) override {
        IPtr<DescriptorWatch> keep(this);
        if (m_view) m_view->onFDIsSet(fd);
    }
    bool watch(Linux::IRunLoop* loop, int fd) {
        if (!loop || loop->registerEventHandler(this, fd) != kResultOk) return false;
        m_runLoop = loop;
        return true;
    }
    void cancel() {
        m_view = nullptr;
        IPtr<Linux::IRunLoop> loop = std::move(m_runLoop);
        if (loop) loop->unregisterEventHandler(this);
    }

private:
    ~DescriptorWatch() override = default;
    SostraVST3Editor* m_view;
    IPtr<Linux::IRunLoop> m_runLoop;
};

// --- the view ---------------------------------------------------------------------------

SostraVST3Editor::SostraVST3Editor(PlugController* controller, ZUNOWrapper* wrapper)
    : EditorView(controller), m_wrapper(wrapper) {}

SostraVST3Editor::~SostraVST3Editor() {
    // From here on the engine's requests find no view.
    if (PlugController* controller = plugController()) controller->editorDestroyed(this);
    stopAll();
    stopDelivery();
    // An engine editor this view opened, or one getSize created and nobody
    // opened, goes before the wrapper that knows it.
    if (ZUNOWrapper* engine = wrapper()) {
        if (engine->editorHandle() && (!engine->editorOwner() || engine->editorOwner() == this)) engine->closeEditor();
    }
    // Whatever the engine asked for while its editor closed.
    stopAll();
}

tresult PLUGIN_API SostraVST3Editor::queryInterface(const TUID iid, void** obj) {
    if (queryInterfaceList<IPlugViewContentScaleSupport, IPlugView>(this, iid, obj)) return kResultOk;
    return FObject::queryInterface(iid, obj);
}

PlugController* SostraVST3Editor::plugController() const {
    return static_cast<PlugController*>(getController());
}

ZUNOWrapper* SostraVST3Editor::wrapper() const {
    PlugController* controller = plugController();
    if (!controller || !m_wrapper) return nullptr;
    return controller->engineWrapper() == m_wrapper ? m_wrapper : nullptr;
}

void SostraVST3Editor::log(const char* text, int type) const {
    if (ZUNOWrapper* engine = wrapper()) engine->log(text, type);
}

IPtr<Linux::IRunLoop> SostraVST3Editor::frameRunLoop() const {
    return FUnknownPtr<Linux::IRunLoop>(m_plugFrame.get());
}

IPtr<Linux::IRunLoop> SostraVST3Editor::contextRunLoop() const {
    PlugController* controller = plugController();
    return controller ? controller->hostRunLoop() : nullptr;
}

tresult PLUGIN_API SostraVST3Editor::isPlatformTypeSupported(FIDString type) {
    return type && std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0 ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API SostraVST3Editor::attached(void* parent, FIDString type) {
    log("Editor attached", 1);
    ZUNOWrapper* engine = wrapper();
    uint64_t window = reinterpret_cast<uintptr_t>(parent);
    if (!engine || !engine->openEditor(this, &window, false)) return kResultFalse;
    EditorView::attached(parent, type);
    // removed() stopped it; a host may attach the same view again.
    startDelivery();
    return kResultOk;
}

tresult PLUGIN_API SostraVST3Editor::removed() {
    log("Editor removed", 1);
    if (ZUNOWrapper* engine = wrapper()) engine->closeEditor();
    stopAll();
    stopDelivery();
    EditorView::removed();
    return kResultOk;
}

tresult PLUGIN_API SostraVST3Editor::getSize(ViewRect* size) {
    if (!size) return kInvalidArgument;
    int32_t width = 0;
    int32_t height = 0;
    ZUNOWrapper* engine = wrapper();
    if (!engine || !engine->getEditorSize(&width, &height)) width = height = 0;
    *size = ViewRect(0, 0, width, height);
    return kResultOk;
}

tresult PLUGIN_API SostraVST3Editor::onSize(ViewRect*) {
    return kResultOk;
}

tresult PLUGIN_API SostraVST3Editor::setFrame(IPlugFrame* frame) {
    EditorView::setFrame(frame);
    if (frame) startDelivery();
    else stopDelivery();
    return kResultOk;
}

tresult PLUGIN_API SostraVST3Editor::canResize() {
    return kResultTrue;
}

tresult PLUGIN_API SostraVST3Editor::checkSizeConstraint(ViewRect* rect) {
    if (!rect) return kInvalidArgument;
    return getSize(rect);
}

tresult PLUGIN_API SostraVST3Editor::setContentScaleFactor(ScaleFactor) {
    return kResultOk;
}

void PLUGIN_API SostraVST3Editor::onFDIsSet(Linux::FileDescriptor fd) {
    if (ZUNOWrapper* engine = wrapper()) engine->onEditorFd(fd);
}

void SostraVST3Editor::onTimer(Timer* timer) {
    for (const auto& [id, entry] : m_timers) {
        if (entry != timer) continue;
        if (ZUNOWrapper* engine = wrapper()) engine->onEditorTimer(id);
        return;
    }
}

void SostraVST3Editor::resizeTo(int32_t width, int32_t height) {
    m_rect.right = width;
    m_rect.bottom = height;
    if (m_plugFrame) {
        IPtr<IPlugFrame> frame = m_plugFrame;
        ViewRect rect = m_rect;
        frame->resizeView(this, &rect);
    }
}

void SostraVST3Editor::registerDescriptor(int fd) {
    if (m_watches.count(fd)) return;
    IPtr<Linux::IRunLoop> loop = frameRunLoop();
    if (!loop) loop = contextRunLoop();
    if (!loop) return;
    IPtr<DescriptorWatch> watch = owned(new DescriptorWatch(this));
    if (watch->watch(loop, fd)) m_watches[fd] = watch;
    else watch->cancel();
}

void SostraVST3Editor::unregisterDescriptor(int fd) {
    auto found = m_watches.find(fd);
    if (found == m_watches.end()) return;
    IPtr<DescriptorWatch> watch = found->second;
    m_watches.erase(found);
    watch->cancel();
}

void SostraVST3Editor::createTimer(int32_t timerId, uint32_t milliseconds) {
    if (Timer* timer = Timer::create(this, milliseconds)) {
        if (!m_timers.emplace(timerId, timer).second) {
            timer->stop();
            timer->release();
        }
        return;
    }
    // The run loop of the host context serves as the timer factory.
    if (IPtr<Linux::IRunLoop> loop = contextRunLoop()) {
        startTimerOn(loop, timerId, milliseconds);
        return;
    }
    log("No host context to create timers attempting workaround", 1);
    if (!m_plugFrame) {
        log("Nor frame to create timers this won't work!!", 2);
        return;
    }
    IPtr<Linux::IRunLoop> loop = frameRunLoop();
    if (!loop) {
        log("Frame is not a runloop this won't work!!", 2);
        return;
    }
    startTimerOn(loop, timerId, milliseconds);
}

void SostraVST3Editor::startTimerOn(Linux::IRunLoop* loop, int32_t timerId, uint32_t milliseconds) {
    if (m_timers.count(timerId)) return;  // the first timer of an id stays
    auto* timer = new LinuxPlatformTimer2;
    if (milliseconds != 0 && timer->start(loop, this, milliseconds)) {
        m_timers.emplace(timerId, timer);
        return;
    }
    timer->release();
    log("Timer init failed this won't work!!", 2);
}

void SostraVST3Editor::destroyTimer(int32_t timerId) {
    auto found = m_timers.find(timerId);
    if (found == m_timers.end()) return;
    Timer* timer = found->second;
    m_timers.erase(found);
    timer->stop();
    timer->release();
}

void SostraVST3Editor::stopAll() {
    while (!m_timers.empty()) destroyTimer(m_timers.begin()->first);
    while (!m_watches.empty()) unregisterDescriptor(m_watches.begin()->first);
}

void SostraVST3Editor::startDelivery() {
    if (m_delivery) return;
    PlugController* controller = plugController();
    // A controller ticking on the host context's run loop needs no help.
    if (!controller || controller->deliversOnItsOwn()) return;
    IPtr<Linux::IRunLoop> loop = frameRunLoop();
    if (!loop) return;
    IPtr<DeliveryTimer> delivery = owned(new DeliveryTimer(controller));
    if (delivery->start(loop, PlugController::kDeliveryPeriodMs)) m_delivery = delivery;
    else delivery->cancel();
}

void SostraVST3Editor::stopDelivery() {
    if (!m_delivery) return;
    IPtr<DeliveryTimer> delivery = std::move(m_delivery);
    delivery->cancel();
}

} // namespace velkor
