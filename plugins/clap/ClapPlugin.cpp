// The instance's lifecycle: creation, init, activation, processing start and
// stop, reset, destruction, and the extension look-up.
#include "ClapPlugin.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "ClapDescriptor.h"
#include "ClapExtensions.h"
#include "TransportInfo.h"
#include "ZUNOWrapper.h"

namespace clapshell {

namespace {

bool pluginInit(const clap_plugin_t* p) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->init();
}
void pluginDestroy(const clap_plugin_t* p) {
    if (my_plug_t* self = my_plug_t::from(p)) self->destroy();
}
bool pluginActivate(const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->activate(rate, minFrames, maxFrames);
}
void pluginDeactivate(const clap_plugin_t* p) {
    if (my_plug_t* self = my_plug_t::from(p)) self->deactivate();
}
bool pluginStartProcessing(const clap_plugin_t* p) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->startProcessing();
}
void pluginStopProcessing(const clap_plugin_t* p) {
    if (my_plug_t* self = my_plug_t::from(p)) self->stopProcessing();
}
void pluginReset(const clap_plugin_t* p) {
    if (my_plug_t* self = my_plug_t::from(p)) self->reset();
}
clap_process_status pluginProcess(const clap_plugin_t* p, const clap_process_t* process) {
    my_plug_t* self = my_plug_t::from(p);
    return self ? self->process(process) : CLAP_PROCESS_ERROR;
}
const void* pluginGetExtension(const clap_plugin_t* p, const char* id) {
    my_plug_t* self = my_plug_t::from(p);
    return self ? self->getExtension(id) : nullptr;
}
void pluginOnMainThread(const clap_plugin_t* p) {
    if (my_plug_t* self = my_plug_t::from(p)) self->onMainThread();
}

template <class T>
const T* hostExtension(const clap_host_t* host, const char* id) {
    if (!host || !host->get_extension) return nullptr;
    return static_cast<const T*>(host->get_extension(host, id));
}

} // namespace

my_plug_t::my_plug_t(const clap_host_t* host) : m_host(host) {
    m_plugin.desc = descriptor();
    m_plugin.plugin_data = this;
    m_plugin.init = pluginInit;
    m_plugin.destroy = pluginDestroy;
    m_plugin.activate = pluginActivate;
    m_plugin.deactivate = pluginDeactivate;
    m_plugin.start_processing = pluginStartProcessing;
    m_plugin.stop_processing = pluginStopProcessing;
    m_plugin.reset = pluginReset;
    m_plugin.process = pluginProcess;
    m_plugin.get_extension = pluginGetExtension;
    m_plugin.on_main_thread = pluginOnMainThread;
    m_mainThread = pthread_self();
}

// The tables, queues and timer table go with the members; the base then
// deletes the transport record and the wrapper.
my_plug_t::~my_plug_t() = default;

my_plug_t* my_plug_t::from(const clap_plugin_t* plugin) {
    if (!plugin || !plugin->plugin_data) return nullptr;
    return static_cast<my_plug_t*>(plugin->plugin_data);
}

void my_plug_t::log(const char* text) const {
    if (m_wrapper) m_wrapper->log(text, 1);
}

void my_plug_t::queryHostExtensions() {
    m_hostLog = hostExtension<clap_host_log_t>(m_host, CLAP_EXT_LOG);
    m_hostThreadCheck = hostExtension<clap_host_thread_check_t>(m_host, CLAP_EXT_THREAD_CHECK);
    m_hostLatency = hostExtension<clap_host_latency_t>(m_host, CLAP_EXT_LATENCY);
    m_hostVoiceInfo = hostExtension<clap_host_voice_info_t>(m_host, CLAP_EXT_VOICE_INFO);
    m_hostState = hostExtension<clap_host_state_t>(m_host, CLAP_EXT_STATE);
    m_hostParams = hostExtension<clap_host_params_t>(m_host, CLAP_EXT_PARAMS);
    m_hostGui = hostExtension<clap_host_gui_t>(m_host, CLAP_EXT_GUI);
    m_hostFd = hostExtension<clap_host_posix_fd_support_t>(m_host, CLAP_EXT_POSIX_FD_SUPPORT);
    m_hostTimer = hostExtension<clap_host_timer_support_t>(m_host, CLAP_EXT_TIMER_SUPPORT);
}

bool my_plug_t::init() {
    if (active.load()) return false;
    m_mainThread = pthread_self();
    queryHostExtensions();
    if (m_wrapper) {
        // A repeated init: the earlier engine goes, with its editor and callback.
        if (m_wrapper->editorHandle()) m_wrapper->closeEditor();
        m_wrapper->removeHostCallback(&my_plug_t::engineCallback, this);
        m_wrapper.reset();
    }
    m_wrapper = std::make_unique<velkor::ZUNOWrapper>(kHostFormatWord, kParameterCount);
    m_wrapper->setHostCallback(&my_plug_t::engineCallback, this, velkor::HOST_CALLBACK_FLAGS_CONTROLLER);
    if (!m_wrapper->init_internal(static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(maximumFrames),
                                  &productInfo(), false))
        return false;
    m_transport = std::make_unique<velkor::TransportInfo>();
    m_transport->initialise();
    return true;
}

void my_plug_t::destroy() {
    reportHostFaults();
    if (m_wrapper) {
        log("close()");
        if (m_processing.exchange(false)) m_wrapper->stopProcessing();
        // A host that never closed the editor: it must not outlive its engine.
        if (m_wrapper->editorHandle()) m_wrapper->closeEditor();
        m_wrapper->removeHostCallback(&my_plug_t::engineCallback, this);
    }
    delete this;
}

bool my_plug_t::activate(double rate, uint32_t /*minFrames*/, uint32_t maxFrames) {
    if (active.load()) return false;
    // The engine takes whole positive rates that fit its 32-bit field.
    if (!std::isfinite(rate) || rate < 1.0 || rate > 2147483647.0) {
        if (m_hostFaults.first(kActivateRate))
            velkor::logWarning("CLAP: host fault: activate with sample rate ", rate,
                               ", outside 1 to 2147483647 Hz; refused");
        return false;
    }
    if (maxFrames == 0) {
        if (m_hostFaults.first(kActivateMaxFrames))
            velkor::logWarning("CLAP: host fault: activate with a maximum of 0 frames; refused");
        return false;
    }
    sampleRate = static_cast<uint64_t>(rate);
    maximumFrames = maxFrames;
    if (!m_wrapper) return false;
    log("activate()");
    const bool configured = m_wrapper->setAudioConfig(static_cast<uint32_t>(sampleRate),
                                                      static_cast<uint32_t>(maximumFrames), 0, 2);
    active.store(configured);
    return configured;
}

void my_plug_t::deferHostFault(HostFault fault) {
    if (m_hostFaults.defer(fault)) requestMainThread();
}

void my_plug_t::reportHostFaults() {
    static constexpr const char* kLines[] = {
        nullptr,
        nullptr,
        "CLAP: host fault: process without a process record; refused",
        "CLAP: host fault: process outside start_processing and stop_processing; refused",
        "CLAP: host fault: process with more frames than the maximum given to activate; refused",
        "CLAP: host fault: process without a stereo output port; refused",
    };
    const uint32_t pending = m_hostFaults.takePending();
    for (uint32_t kind = 0; kind < std::size(kLines); ++kind)
        if (pending & (uint32_t(1) << kind) && kLines[kind]) velkor::logWarning(kLines[kind]);
}

void my_plug_t::deactivate() {
    reportHostFaults();
    if (m_processing.exchange(false) && m_wrapper) m_wrapper->stopProcessing();
    active.store(false);
    if (m_wrapper) log("deactivate()");
    if (rescanPending.exchange(false) && m_hostParams && m_hostParams->rescan) m_hostParams->rescan(m_host, kRescanFlags);
}

// start_processing, stop_processing and reset come on the audio thread.
bool my_plug_t::startProcessing() {
    RealtimeCall realtime(*this);
    if (!m_wrapper || !active.load() || m_processing.load()) return false;
    log("start_processing()");
    const bool started = m_wrapper->startProcessing(static_cast<uint32_t>(sampleRate),
                                                    static_cast<uint32_t>(maximumFrames), false, nullptr);
    m_processing.store(started);
    return started;
}

void my_plug_t::stopProcessing() {
    RealtimeCall realtime(*this);
    if (!m_wrapper) return;
    m_processing.store(false);
    log("stop_processing()");
    m_wrapper->stopProcessing();
}

// The host goes on processing after a reset without a new start, so the
// engine is started again with the stored rate and block size.
void my_plug_t::reset() {
    RealtimeCall realtime(*this);
    if (!m_wrapper) return;
    log("reset()");
    m_wrapper->stopProcessing();
    if (m_processing.load() &&
        !m_wrapper->startProcessing(static_cast<uint32_t>(sampleRate), static_cast<uint32_t>(maximumFrames), false,
                                    nullptr))
        m_processing.store(false);
}

const void* my_plug_t::getExtension(const char* id) const {
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatencyExtension;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPortsExtension;
    if (std::strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &kNotePortsExtension;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParamsExtension;
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &kGuiExtension;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kStateExtension;
    if (std::strcmp(id, CLAP_EXT_VOICE_INFO) == 0) return &kVoiceInfoExtension;
    if (std::strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &kPosixFdExtension;
    if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &kTimerExtension;
    return nullptr;
}

} // namespace clapshell
