// The engine manager's life cycle (initialise, shut down) and its operations
// on the audio device, the audio settings and audio start and stop. GTK main
// thread only; the graph and the device manager take their own locks.
#include "EngineManager.h"

#include "AudioDevice.h"
#include "AudioDeviceFactory.h"
#include "DSPInfo.h"
#include "DeviceFactory.h"
#include "DeviceManager.h"
#include "GTKApplication.h"
#include "GraphManager.h"
#include "Instance.h"
#include "Log.h"
#include "MIDIDeviceRegistry.h"
#include "ProductInfo.h"
#include "Streamer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velkor {

// The GTK side's list records.
static_assert(sizeof(AudioDeviceListEntry) == 148);
static_assert(sizeof(MIDIDeviceListEntry) == 260);

namespace {

// Entries a caller's array of that capacity takes; a negative capacity
// takes none.
size_t entriesFor(int capacity, size_t available) {
    return capacity <= 0 ? 0 : std::min(static_cast<size_t>(capacity), available);
}

} // namespace

bool EngineManager::isPlaying() const {
    DeviceManager* devices = DeviceManager::existing();
    return devices && m_instance && devices->isPlaying(m_instance, true);
}

int EngineManager::initialize() {
    m_instance = new Instance;
    m_instance->init();
    DeviceManager* devices = DeviceManager::instance();
    devices->initDevices();
    devices->addInstance(m_instance);
    devices->setMIDIEnableRequest(&EngineManager::onMIDIEnableRequest);
    Factory::instance();
    GraphManager::instance()->setup(m_instance, m_instance->getDSPInfo());
    Streamer::instance();
    logInfo("VE_ENGINE_INITIALIZE OK");
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::shutdown() {
    (void)dispatch(VE_ENGINE_AUDIO_STOP, nullptr, nullptr, 0, 0, 0, 0.0f);
    // A callback that outlived its stream's close may still run through the
    // graph, the device manager and the instance: they are left to the
    // process's end.
    const bool renderInside = GraphManager::existing() && GraphManager::existing()->renderInside();
    if (renderInside) {
        logError("VE_ENGINE_SHUTDOWN, an audio callback is still inside the graph: the graph, the devices and the "
                 "instance are left to the process's end");
    } else {
        // The graph goes before the MIDI registry: deleting its MIDI device
        // modules closes their inputs through the MIDI device worker, which
        // would otherwise be started again after the registry ended it.
        if (GraphManager::existing()) GraphManager::destroy();
        MIDIDeviceRegistry::shutdown();
        if (DeviceManager* devices = DeviceManager::existing()) {
            devices->setMIDIEnableRequest(nullptr);
            // Removing the instance would leave its offline thread running.
            DeviceManager::InstanceState* state = devices->stateOf(m_instance);
            if (state && state->offlineThread) devices->setOffline(m_instance, false);
            devices->removeInstance(m_instance);
            DeviceManager::destroy();
        }
    }
    if (Factory::existing()) Factory::destroy();
    if (Streamer* streamer = Streamer::existing()) {
        int32_t done = 0;
        streamer->die(&done);
        Streamer::forget();
    }
    if (!renderInside) delete m_instance;
    m_instance = nullptr;
    m_shutDown = true;
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::offlineSet(int on) {
    if (isPlaying() || renderStillInside("VE_ENGINE_OFFLINE_SET")) return VE_ENGINE_RESULT_FAILED;
    m_instance->setOffline(on == 1);
    GraphManager::instance()->setDSPInfo(m_instance->getDSPInfo());
    DeviceManager::instance()->setOffline(m_instance, on == 1);
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::audioDeviceList(void* ptr, unsigned* out, int capacity) {
    AudioDeviceFactory* factory = Factory::instance()->getAudioDeviceFactory();
    if (!factory) return VE_ENGINE_RESULT_FAILED;
    std::vector<int32_t> ids;
    if (!ptr) {
        if (!out) return VE_ENGINE_RESULT_FAILED;
        factory->listDeviceIds(ids);
        *out = static_cast<unsigned>(ids.size());
        return VE_ENGINE_RESULT_OK;
    }
    factory->listDeviceIds(ids);
    DeviceManager* devices = DeviceManager::instance();
    auto* entries = static_cast<AudioDeviceListEntry*>(ptr);
    const size_t n = entriesFor(capacity, ids.size());
    for (size_t j = 0; j < n; ++j) {
        std::memset(&entries[j], 0, sizeof entries[j]);
        if (const AudioDeviceInfo* info = devices->getAudioDeviceInfo(ids[j]))
            DeviceManager::fillAudioDeviceListEntry(*info, ids[j], &entries[j]);
        else
            entries[j].deviceId = ids[j];
    }
    if (!out) return VE_ENGINE_RESULT_FAILED;
    *out = static_cast<unsigned>(n);
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::audioDeviceSet(int id) {
    if (isPlaying()) return VE_ENGINE_RESULT_FAILED;
    GraphManager* graph = GraphManager::instance();
    graph->setAudioDevice(nullptr);
    if (id == -1) return VE_ENGINE_RESULT_OK;
    AudioDeviceFactory* factory = Factory::instance()->getAudioDeviceFactory();
    AudioDevice* device = factory ? factory->createById(m_instance, id) : nullptr;
    if (!device) {
        logError("VE_ENGINE_AUDIODEVICE_SET, can't create the audio device ", id);
        return VE_ENGINE_RESULT_FAILED;
    }
    (void)device->init(m_instance, m_instance->getDSPInfo());
    device->acquire();
    graph->setAudioDevice(device);
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::audioDeviceGet(void* ptr) {
    if (!ptr) return VE_ENGINE_RESULT_FAILED;
    AudioDevice* sink = GraphManager::instance()->getAudioDevice();
    *static_cast<int32_t*>(ptr) = sink ? sink->getId() : -1;
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::valueList(int opcode, void* ptr, unsigned* out, int capacity) {
    const bool rates = opcode == VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST;
    const char* name = rates ? "VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST" : "VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST";
    AudioDevice* sink = GraphManager::instance()->getAudioDevice();
    if (!sink || (!ptr && !out)) return VE_ENGINE_RESULT_FAILED;
    std::vector<int32_t> values;
    const bool listed = rates ? sink->listAvailableSampleRates(values) : sink->listAvailableBufferSizes(values);
    if (!listed) {
        logError(name, ptr ? " failed2" : " failed1");
        return VE_ENGINE_RESULT_FAILED;
    }
    if (!ptr) {
        *out = static_cast<unsigned>(values.size());
        return VE_ENGINE_RESULT_OK;
    }
    const size_t n = entriesFor(capacity, values.size());
    std::copy_n(values.begin(), n, static_cast<int32_t*>(ptr));
    if (!out) return VE_ENGINE_RESULT_FAILED;
    *out = static_cast<unsigned>(n);
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::audioSettings(int rate, int blockSize) {
    if (isPlaying() || renderStillInside("VE_ENGINE_AUDIODEVICE_SETTINGS")) return VE_ENGINE_RESULT_FAILED;
    GraphManager* graph = GraphManager::instance();
    if (AudioDevice* sink = graph->getAudioDevice()) {
        std::vector<int32_t> rates;
        if (!sink->listAvailableSampleRates(rates) || rates.empty()) {
            logError("VE_ENGINE_AUDIODEVICE_SETTINGS, SEVERE DEVICE ERROR");
            return VE_ENGINE_RESULT_FAILED;
        }
        std::vector<int32_t> sizes;
        const bool listed = sink->listAvailableBufferSizes(sizes) && !sizes.empty();
        const bool sizeOk = listed ? std::find(sizes.begin(), sizes.end(), blockSize) != sizes.end()
                                   : blockSize >= static_cast<int>(DSPInfo::kMinBlockSize) &&
                                         blockSize <= static_cast<int>(DSPInfo::kMaxBlockSize);
        if (!sizeOk) {
            logError("VE_ENGINE_AUDIODEVICE_SETTINGS, current device does NOT support a block of ", blockSize,
                     " frames");
            return VE_ENGINE_RESULT_FAILED;
        }
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) {
            logError("VE_ENGINE_AUDIODEVICE_SETTINGS, current device does NOT support ", rate, "Hz, reverting to ",
                     rates.front());
            rate = rates.front();
        }
    } else if (blockSize < static_cast<int>(DSPInfo::kMinBlockSize) ||
               blockSize > static_cast<int>(DSPInfo::kMaxBlockSize)) {
        logError("VE_ENGINE_AUDIODEVICE_SETTINGS, a block of ", blockSize, " frames is outside ",
                 DSPInfo::kMinBlockSize, "..", DSPInfo::kMaxBlockSize);
        return VE_ENGINE_RESULT_FAILED;
    }
    m_instance->resetStaticDSP(rate, blockSize);
    graph->setDSPInfo(m_instance->getDSPInfo());
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::audioSettingsGet(void* ptr, unsigned* out) {
    if (!ptr || !out) return VE_ENGINE_RESULT_FAILED;
    const DSPInfo* settings = m_instance->getDSPInfo();
    *static_cast<int32_t*>(ptr) = static_cast<int32_t>(settings->sampleRateInt());
    *out = settings->blockSize();
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::outputStereoPairSet(int pair) {
    AudioDevice* sink = GraphManager::instance()->getAudioDevice();
    if (!sink || isPlaying()) return VE_ENGINE_RESULT_UNHANDLED;
    if (pair < 0) return VE_ENGINE_RESULT_FAILED;
    return sink->setOutputStereoPair(static_cast<uint32_t>(pair)) ? VE_ENGINE_RESULT_OK : VE_ENGINE_RESULT_FAILED;
}

int EngineManager::latencyGet(void* ptr) {
    AudioDevice* sink = GraphManager::instance()->getAudioDevice();
    double ms = 0;
    if (!ptr || !sink || !isPlaying() || !sink->getLatency(&ms)) return VE_ENGINE_RESULT_FAILED;
    *static_cast<float*>(ptr) = static_cast<float>(ms);
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::outputStereoPairGet(void* ptr) {
    AudioDevice* sink = GraphManager::instance()->getAudioDevice();
    if (!ptr || !sink) return VE_ENGINE_RESULT_FAILED;
    *static_cast<int32_t*>(ptr) = static_cast<int32_t>(sink->getOutputStereoPair());
    return VE_ENGINE_RESULT_OK;
}

int EngineManager::audioStart() {
    GraphManager* graph = GraphManager::instance();
    if ((!graph->getAudioDevice() && !m_instance->getDSPInfo()->isOffline()) || isPlaying())
        return VE_ENGINE_RESULT_AUDIO_START_STOP;
    graph->startModules();
    return DeviceManager::instance()->playStopRequest(m_instance, true) ? VE_ENGINE_RESULT_OK
                                                                        : VE_ENGINE_RESULT_AUDIO_START_STOP;
}

int EngineManager::audioStop() {
    GraphManager* graph = GraphManager::instance();
    if ((!graph->getAudioDevice() && !m_instance->getDSPInfo()->isOffline()) || !isPlaying())
        return VE_ENGINE_RESULT_AUDIO_START_STOP;
    const bool stopped = DeviceManager::instance()->playStopRequest(m_instance, false);
    graph->stopModules();
    return stopped ? VE_ENGINE_RESULT_OK : VE_ENGINE_RESULT_AUDIO_START_STOP;
}

void EngineManager::watchAudio(unsigned* out) {
    DeviceManager* devices = DeviceManager::instance();
    if (devices->checkAudioDevices(m_instance)) GraphManager::instance()->stopModules();
    if (out) *out = devices->audioLosses();
    if (devices->audioStalls() == m_stallsTold) return;
    m_stallsTold = devices->audioStalls();
    const AudioDevice* sink = GraphManager::instance()->getAudioDevice();
    GTKApplication::showMessage(
        kProductName, "The audio device \"" + (sink ? sink->getName() : std::string()) + "\" has had no sound for " +
                          std::to_string(AudioDevice::kStallTellMs / 1000) +
                          " seconds: its JACK server does not answer. Audio goes on if the server resumes; "
                          "otherwise restart the JACK server, or choose another audio device in Preferences.");
}

bool EngineManager::renderStillInside(const char* operation) {
    if (!GraphManager::instance()->renderInside()) return false;
    logError(operation, " refused: an audio callback is still inside the graph");
    return true;
}

bool EngineManager::pauseAudio() {
    if (!isPlaying()) return false;
    (void)DeviceManager::instance()->playStopRequest(m_instance, false);
    GraphManager::instance()->stopModules();
    return true;
}

void EngineManager::restartAudio() {
    GraphManager::instance()->startModules();
    if (!DeviceManager::instance()->playStopRequest(m_instance, true)) logError("audio can't be started again");
}

} // namespace velkor
