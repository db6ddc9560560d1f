// One plug-in instance driven the way real hosts drive it.
#include "Vst3TestHost.h"

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

PluginInstance::PluginInstance(TestHost& host) : m_host(host) {}

// closeView runs first, so the view is removed while the controller that made it still exists;
// teardown then ends the controller before the component.
PluginInstance::~PluginInstance() {
    closeView();
    teardown();
}

// The steps stop at the first failure and leave whatever was created for teardown or the
// destructor to release. The results of connect, setComponentHandler and syncComponentState are
// not checked here.
bool PluginInstance::setUp(const FUID& processorClassId, const SetUpOptions& options) {
    if (createComponent(processorClassId) != kResultOk) return false;
    if (initializeComponent() != kResultOk) return false;
    if (createController() != kResultOk) return false;
    if (initializeController() != kResultOk) return false;
    if (options.connect) connect(options.controllerConnectsFirst);
    if (options.componentHandler) setComponentHandler(true);
    if (options.syncState) syncComponentState();
    return true;
}

tresult PluginInstance::createComponent(const FUID& classId) {
    IPluginFactory* factory = m_host.factory();
    // A second create returns kResultFalse instead of replacing the existing component.
    if (!factory || m_component) return kResultFalse;
    void* obj = nullptr;
    const tresult r = factory->createInstance(classId.toTUID(), IComponent::iid, &obj);
    // A factory that reports success but hands back no object is mapped to kResultFalse, so
    // kResultOk always means an object exists.
    if (r != kResultOk || !obj) return r != kResultOk ? r : kResultFalse;
    m_component = owned(static_cast<IComponent*>(obj));
    // m_processor stays null when the component offers no IAudioProcessor; startProcessing and
    // process check for that.
    m_processor = FUnknownPtr<IAudioProcessor>(m_component.get());
    return kResultOk;
}

tresult PluginInstance::initializeComponent() {
    if (!m_component) return kNotInitialized;
    // The flag is set before initialize and whatever its result, so terminate is still called on
    // release when initialize failed.
    m_componentInitialized = true;
    m_componentInit = m_component->initialize(static_cast<IHostApplication*>(&m_host.application()));
    return m_componentInit;
}

tresult PluginInstance::createController() {
    IPluginFactory* factory = m_host.factory();
    if (!factory || !m_component || m_controller) return kResultFalse;
    TUID cid{};
    // The controller class comes from the component, so the component must be created first.
    const tresult got = m_component->getControllerClassId(cid);
    if (got != kResultOk) return got;
    m_controllerCid = FUID(cid);
    void* obj = nullptr;
    const tresult r = factory->createInstance(cid, IEditController::iid, &obj);
    if (r != kResultOk || !obj) return r != kResultOk ? r : kResultFalse;
    m_controller = owned(static_cast<IEditController*>(obj));
    return kResultOk;
}

tresult PluginInstance::initializeController() {
    if (!m_controller) return kNotInitialized;
    m_controllerInitialized = true;
    m_controllerInit = m_controller->initialize(static_cast<IHostApplication*>(&m_host.application()));
    return m_controllerInit;
}

bool PluginInstance::connect(bool controllerFirst) {
    FUnknownPtr<IConnectionPoint> componentPoint(m_component.get());
    FUnknownPtr<IConnectionPoint> controllerPoint(m_controller.get());
    // Both sides must expose IConnectionPoint, and the instance must not already be connected.
    if (!componentPoint || !controllerPoint || m_toController || m_toProcessor) return false;
    // Two proxies sit in the middle. m_toController carries component-to-controller messages and
    // m_toProcessor the reverse, and both log to the host's shared MessageLog.
    m_toController = owned(new ConnectionProxy(m_host.mainThread(), m_host.messages(), Side::Controller));
    m_toProcessor = owned(new ConnectionProxy(m_host.mainThread(), m_host.messages(), Side::Processor));
    tresult a, b;
    // controllerFirst chooses whose connect is called first, which decides which side can send
    // before the other side is connected.
    if (controllerFirst) {
        a = m_toProcessor->bind(controllerPoint, componentPoint);
        b = m_toController->bind(componentPoint, controllerPoint);
    } else {
        a = m_toController->bind(componentPoint, controllerPoint);
        b = m_toProcessor->bind(controllerPoint, componentPoint);
    }
    // A refused bind leaves that proxy unbound, but both proxies are kept until disconnect.
    return a == kResultOk && b == kResultOk;
}

void PluginInstance::disconnect() {
    if (m_toController) m_toController->unbind();
    if (m_toProcessor) m_toProcessor->unbind();
    m_toController.reset();
    m_toProcessor.reset();
}

tresult PluginInstance::setComponentHandler(bool set) {
    if (!m_controller) return kNotInitialized;
    const tresult r = m_controller->setComponentHandler(set ? &m_host.handler() : nullptr);
    // m_handlerSet is true only after a successful set with a real handler; clearing the handler
    // always leaves it false.
    m_handlerSet = set && r == kResultOk;
    return r;
}

tresult PluginInstance::syncComponentState() {
    if (!m_component || !m_controller) return kNotInitialized;
    // The component state reaches the controller through an in-memory stream. Rewinding moves back
    // to the start so that setComponentState reads what getState wrote.
    MemoryStream stream;
    m_getState = m_component->getState(&stream);
    if (m_getState != kResultOk) return m_getState;
    stream.rewind();
    return m_controller->setComponentState(&stream);
}

StartResults PluginInstance::startProcessing(const ProcessingSetup& setup) {
    StartResults results;
    if (!m_component || !m_processor) return results;
    const int32 nIn = m_component->getBusCount(kAudio, kInput);
    const int32 nOut = m_component->getBusCount(kAudio, kOutput);
    // Every audio bus is requested as stereo. A negative bus count is treated as zero, and an
    // empty list is passed as a null pointer.
    std::vector<SpeakerArrangement> ins(static_cast<size_t>(std::max(nIn, 0)), SpeakerArr::kStereo);
    std::vector<SpeakerArrangement> outs(static_cast<size_t>(std::max(nOut, 0)), SpeakerArr::kStereo);
    results.busArrangements = m_processor->setBusArrangements(ins.empty() ? nullptr : ins.data(), nIn,
                                                              outs.empty() ? nullptr : outs.data(), nOut);
    // The sample size is always 32-bit float, matching ProcessBlock's float buffers.
    ProcessSetup ps{setup.processMode, kSample32, setup.maxBlock, setup.sampleRate};
    results.setupProcessing = m_processor->setupProcessing(ps);
    // Only buses flagged default-active are switched on, and this happens before setActive and
    // setProcessing.
    for (MediaType type : {kAudio, kEvent}) {
        for (BusDirection dir : {kInput, kOutput}) {
            const int32 n = m_component->getBusCount(type, dir);
            for (int32 i = 0; i < n; ++i) {
                BusInfo info{};
                if (m_component->getBusInfo(type, dir, i, info) == kResultOk && (info.flags & BusInfo::kDefaultActive))
                    m_component->activateBus(type, dir, i, true);
            }
        }
    }
    // These results are recorded, not checked. m_started becomes true even when the calls fail, so
    // stopProcessing still undoes them.
    results.setActive = m_component->setActive(true);
    results.setProcessing = m_processor->setProcessing(true);
    m_started = true;
    return results;
}

void PluginInstance::stopProcessing() {
    // The guard makes a repeated stop, or a stop without a start, make no calls. Processing is
    // switched off before deactivation, the reverse of the start order.
    if (!m_started) return;
    m_started = false;
    if (m_processor) m_processor->setProcessing(false);
    if (m_component) m_component->setActive(false);
}

tresult PluginInstance::process(ProcessBlock& block) {
    if (!m_processor) return kNotInitialized;
    return m_processor->process(block.data());
}

ViewResults PluginInstance::openView(uint64 parentWindow) {
    ViewResults r;
    if (!m_controller || m_view) return r;
    IPlugView* view = m_controller->createView(kEditor);
    if (!view) return r;
    m_view = owned(view);
    r.created = true;
    // Only X11 embedding is tried. If it is unsupported, the view is kept but not attached, and
    // closeView still releases it.
    r.platformSupported = view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID);
    if (r.platformSupported != kResultOk) return r;
    r.setFrame = view->setFrame(&m_host.frame());
    r.getSize = view->getSize(&r.size);
    // The window id is carried as an integer and passed as the pointer-sized value that attached
    // takes.
    r.attached = view->attached(reinterpret_cast<void*>(static_cast<uintptr_t>(parentWindow)),
                                kPlatformTypeX11EmbedWindowID);
    m_viewAttached = r.attached == kResultOk;
    return r;
}

void PluginInstance::closeView() {
    if (!m_view) return;
    // Moving the view out nulls m_view before the calls below, so a re-entrant closeView returns
    // early.
    IPtr<IPlugView> view = std::move(m_view);
    // removed is called only after a successful attach. setFrame(nullptr) follows in either case,
    // so the view drops its pointer to the host frame.
    if (m_viewAttached) view->removed();
    m_viewAttached = false;
    view->setFrame(nullptr);
}

void PluginInstance::releaseController() {
    // Disconnecting first means no message is forwarded to a controller that is being terminated.
    disconnect();
    if (!m_controller) return;
    if (m_controllerInitialized) m_controller->terminate();
    m_controllerInitialized = false;
    m_handlerSet = false;
    m_controller.reset();
}

void PluginInstance::releaseComponent() {
    disconnect();
    // Processing is stopped and the component deactivated before terminate is called.
    stopProcessing();
    if (!m_component) return;
    if (m_componentInitialized) m_component->terminate();
    m_componentInitialized = false;
    m_processor.reset();
    m_component.reset();
}

void PluginInstance::teardown() {
    // The controller is released before the component. After this disconnect, the disconnect calls
    // inside the release functions do nothing.
    disconnect();
    releaseController();
    releaseComponent();
}

} // namespace vst3host
