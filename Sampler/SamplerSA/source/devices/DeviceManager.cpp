// The device manager's tables, scans, instance states and per-block
// services. pollMIDIDevices, advanceSamplePosition and setCPULoad run on the
// rendering thread: they only try locks, never allocate and never touch a
// file. Everything else runs on the GTK main thread.
#include "DeviceManager.h"

#include "AudioDevice.h"
#include "DSPInfo.h"
#include "Instance.h"
#include "JackServerProbe.h"
#include "Log.h"
#include "MIDIDeviceModule.h"
#include "MIDIDeviceModuleFactory.h"
#include "MIDIDeviceRegistry.h"
#include "ProductInfo.h"

#include <pa_jack.h>
#include <portaudio.h>

#include <string>

namespace velkor {

namespace {

const std::string kRule(79, '-');

// The name PortAudio's JACK client registers under, so that a JACK user sees
// whose ports these are. JACK takes names of up to 63 bytes (64 with the
// terminator); the server adds a suffix to a second client of the name.
constexpr const char* kJackClientName = kProductName;
static_assert(std::char_traits<char>::length(kJackClientName) <= 63 - 3, "room for JACK's -NN suffix");

// Internal host API id of a PortAudio host API type, -1 when unsupported.
int32_t hostApiIdOf(int type) {
    switch (type) {
    case 2: return 0;  // MME
    case 1: return 1;  // DirectSound
    case 3: return 2;  // ASIO
    case 5: return 3;  // CoreAudio
    case 13: return 4; // WASAPI
    case 8: return kHostApiIdALSA;
    case 16: return 6; // PulseAudio
    case 12: return kHostApiIdJACK;
    default: return -1;
    }
}

} // namespace

DeviceManager::DeviceManager() = default;

DeviceManager::~DeviceManager() { close(); }

void DeviceManager::initDevices() {
    logInfo("Using ", Pa_GetVersionText());
    logInfo("Initialising Devices...");
    logInfo(kRule);
    // Before Pa_Initialize, which opens the client; the name is kept, not copied.
    if (const PaError named = PaJack_SetClientName(kJackClientName); named != paNoError)
        logWarning("PaJack_SetClientName Error number: ", named, " Error message: ", Pa_GetErrorText(named));
    try {
        PaError result = Pa_Initialize();
        if (result != paNoError) {
            logError("Pa_Initialize Error number: ", result, " Error message: ", Pa_GetErrorText(result));
            m_audioDeviceCount = 0;
        }
    } catch (...) {
        logInfo("Unknown exception while calling Pa_Initialize()!");
    }
    logInfo("Passed Pa_Initialize()");
    m_audioDeviceCount = enumerateAudioDevices();
    enumerateMIDIDevices();
}

int32_t DeviceManager::enumerateAudioDevices() {
    logInfo("Now enumerating Audio Devices...");
    int n = 0;
    try {
        n = Pa_GetDeviceCount();
    } catch (...) {
        logError("Unknown exception while calling Pa_CountDevices()!");
        return 0;
    }
    logInfo("Passed Pa_CountDevices()");
    if (n < 0) {
        logError("ERROR: Pa_CountDevices returned ", n);
        logError("An error occured while using the portaudio stream");
        logError("Error number: ", n, " Error message: ", Pa_GetErrorText(n));
        return 0;
    }
    logInfo("Found ", n, " :");
    if (n == 0) {
        logInfo(kRule);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        auto* record = new AudioDeviceInfo();
        m_audioDevices.push_back(record);
        logInfo(kRule);
        std::string message = "Dev:" + std::to_string(i);
        try {
            const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
            if (!info) {
                record->usable = record->outputCapable = false;
                logError(message, " pointer is null! skipping device");
                continue;
            }
            record->free = record->usable = record->outputCapable = true;
            record->maxInputChannels = info->maxInputChannels;
            record->maxOutputChannels = info->maxOutputChannels;
            record->defaultLowInputLatency = info->defaultLowInputLatency;
            record->defaultLowOutputLatency = info->defaultLowOutputLatency;
            record->defaultHighInputLatency = info->defaultHighInputLatency;
            record->defaultHighOutputLatency = info->defaultHighOutputLatency;
            record->defaultSampleRate = info->defaultSampleRate;
            logInfo(message);
            const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
            int type = api ? static_cast<int>(api->type) : -1;
            record->hostApiName = api && api->name ? api->name : "";
            int32_t apiId = hostApiIdOf(type);
            if (apiId < 0) {
                record->usable = record->outputCapable = false;
                logError(message, " unsupported host API(", type, ") skipping");
                continue;
            }
            record->hostApiId = apiId;
            const std::string name = info->name ? info->name : "";
            record->paName = name;
            record->displayName = name;
            if (info->maxInputChannels > 0 && info->maxOutputChannels > 0) {
                record->kind = 2;
                record->paInputDevice = record->paOutputDevice = i;
            } else if (info->maxInputChannels > 0) {
                record->kind = 0;
                record->paInputDevice = i;
                record->outputCapable = false;
            } else if (info->maxOutputChannels > 0) {
                record->kind = 1;
                record->paOutputDevice = i;
            } else {
                logError("This device is way screwed up!");
                record->outputCapable = false;
                record->displayName += "(BAD)";
            }
            logInfo("API  = ", record->hostApiName);
            logInfo("Name = ", record->displayName, " Max Inputs   = ", record->maxInputChannels,
                    ", Max Outputs = ", record->maxOutputChannels);
            logInfo("Default LowInputLatency:", record->defaultLowInputLatency);
            logInfo("Default LowOutputLatency:", record->defaultLowOutputLatency);
            logInfo("Default HighInputLatency:", record->defaultHighInputLatency);
            logInfo("Default HighOutputLatency:", record->defaultHighOutputLatency);
            logInfo("Default SampleRate:", record->defaultSampleRate);
            logInfo(kRule);
            if (record->maxOutputChannels == 1) {
                logInfo("mono output device, do not use!");
                record->usable = record->outputCapable = false;
            }
        } catch (...) {
            logError(" has caused an unknown exception while fetching info from it");
            record->usable = record->outputCapable = false;
        }
    }
    logInfo(kRule);
    return n;
}

std::string DeviceManager::uniqueMIDIName(const std::string& name, std::map<std::string, int32_t>& taken) {
    std::string unique = name;
    for (int k = 1; taken.count(unique); ++k) unique = name + "_" + std::to_string(k);
    taken[unique] = 0;
    return unique;
}

void DeviceManager::scanMIDIDevice(int32_t id) {
    MIDIDeviceRecord* source = MIDIDeviceRegistry::find(id);
    if (!source) return;
    const int32_t key = source->id;
    auto* record = new MIDIDeviceInfo();
    auto found = m_midiDevices.find(key);
    if (found != m_midiDevices.end()) {
        delete found->second;
        found->second = record;
    } else {
        m_midiDevices[key] = record;
    }
    try {
        record->typeText = source->typeText;
        std::string name = source->name;
        if (source->isInput) name = uniqueMIDIName(source->name, m_inputNames);
        if (source->isOutput) name = uniqueMIDIName(source->name, m_outputNames);
        record->uniqueName = name;
        if (source->isInput) {
            record->displayName = name + "(in)";
            record->inputs = 1;
        }
        if (source->isOutput) {
            record->displayName = name + "(out)";
            record->outputs = 1;
        }
        record->available = true;
        record->present = source->present;
        record->deviceId = source->id;
    } catch (...) {
        record->present = false;
    }
}

void DeviceManager::enumerateMIDIDevices() {
    logInfo("Now enumerating MIDI Devices...");
    std::vector<int32_t> ids;
    MIDIDeviceRegistry::listDeviceIds(ids);
    for (int32_t id : ids) scanMIDIDevice(id);
    int c = 0;
    for (auto& [key, record] : m_midiDevices) {
        std::string message = "MIDI_" + std::to_string(c++) + " interf:*" + record->typeText + "* ";
        if (record->outputs >= 1) {
            record->direction = 1;
            logInfo(message, record->displayName);
        } else if (record->inputs >= 1) {
            record->direction = 0;
            logInfo(message, record->displayName);
        } else {
            logError(message, "device is VERY strange");
        }
    }
    logInfo(kRule);
}

void DeviceManager::close() {
    logInfo("DeviceManager::close() in");
    // Pa_Terminate would wait on a stream left open, or abort over a JACK
    // server that is gone.
    if (m_portAudioStuck) {
        logWarning("DeviceManager::close() PortAudio left to the process's end: an audio stream was lost");
    } else if (portAudioJackServerGone()) {
        logWarning("DeviceManager::close() PortAudio left to the process's end: its JACK server is gone");
    } else {
        try {
            Pa_Terminate();
        } catch (...) {
            logInfo("ERROR: DeviceManager::close() Unknown exception in Pa_Terminate()");
        }
        logInfo("Passed Pa_Terminate()");
    }
    for (size_t i = 0; i < m_audioDevices.size(); ++i) {
        AudioDeviceInfo* record = m_audioDevices[i];
        if (static_cast<int32_t>(i) < m_audioDeviceCount && !record->free && record->usable && record->device) {
            AudioDevice* device = record->device;
            record->device = nullptr;
            delete device;
        }
        delete record;
    }
    m_audioDevices.clear();
    m_audioDeviceCount = 0;
    for (auto& [key, record] : m_midiDevices) delete record;
    m_midiDevices.clear();
    for (auto& [instance, state] : m_instances) delete state;
    m_instances.clear();
    logInfo("DeviceManager::close() out");
}

AudioDeviceInfo* DeviceManager::getAudioDeviceInfo(int32_t id) {
    if (id < 0 || static_cast<size_t>(id) >= m_audioDevices.size()) return nullptr;
    return m_audioDevices[id];
}

void DeviceManager::setAudioDeviceModule(int32_t id, AudioDevice* device) {
    if (AudioDeviceInfo* record = getAudioDeviceInfo(id)) record->device = device;
}

bool DeviceManager::reserveAudioDevice(Instance* instance, int32_t id) {
    InstanceState* state = stateOf(instance);
    AudioDeviceInfo* record = getAudioDeviceInfo(id);
    if (!state || !record) return false;
    if (state->hasAudioDevice) return false;
    if (record->maxOutputChannels < 1) return false;
    state->audioDeviceId = id;
    state->hasAudioDevice = true;
    return true;
}

void DeviceManager::markAudioDeviceTaken(int32_t id) {
    if (AudioDeviceInfo* record = getAudioDeviceInfo(id)) record->free = false;
}

void DeviceManager::releaseAudioDevice(Instance* instance, int32_t id) {
    InstanceState* state = stateOf(instance);
    if (state && state->hasAudioDevice && state->audioDeviceId == id) state->hasAudioDevice = false;
    if (AudioDeviceInfo* record = getAudioDeviceInfo(id)) record->free = true;
}

MIDIDeviceInfo* DeviceManager::getMIDIDeviceInfo(int32_t id) {
    auto found = m_midiDevices.find(id);
    return found == m_midiDevices.end() ? nullptr : found->second;
}

void DeviceManager::setMIDIDeviceModule(int32_t id, MIDIDeviceModule* module) {
    if (MIDIDeviceInfo* record = getMIDIDeviceInfo(id)) record->module.store(module);
}

void DeviceManager::markMIDIDeviceTaken(int32_t id) {
    if (MIDIDeviceInfo* record = getMIDIDeviceInfo(id)) record->available = false;
}

void DeviceManager::detachMIDIDeviceModule(int32_t id, MIDIDeviceModule* module) {
    MIDIDeviceInfo* record = getMIDIDeviceInfo(id);
    if (!record || record->module.load() != module) return;
    // The poll holds this lock for as long as it uses a module.
    const MutexGuard guard(m_pollLock);
    record->module.store(nullptr);
}

void DeviceManager::markMIDIDeviceFree(int32_t id) {
    MIDIDeviceInfo* record = getMIDIDeviceInfo(id);
    if (!record) return;
    logInfo("DeviceManager : ", record->displayName, " was deallocated");
    record->available = true;
    const MutexGuard guard(m_pollLock);
    record->module.store(nullptr);
}

void DeviceManager::listMIDIDeviceInfos(std::vector<MIDIDeviceInfo*>& infos) {
    for (auto& [key, record] : m_midiDevices) infos.push_back(record);
}

void DeviceManager::releaseMIDIDeviceModules() {
    for (auto& [key, record] : m_midiDevices) {
        MIDIDeviceModule* module = record->module.load();
        if (!module) continue;
        module->release();
        delete module;
        record->module.store(nullptr);
    }
}

void DeviceManager::deviceCountChanged() {
    m_deviceCountChanged = true;
    logInfo("DeviceManager::deviceCountChanged");
}

void DeviceManager::audioDevicesRemoved(const int32_t* indexes, uint32_t n) {
    if (!indexes) return;
    for (uint32_t i = 0; i < n; ++i) logInfo("Device removed! : ", indexes[i]);
    for (auto& [instance, state] : m_instances) {
        DSPInfo* settings = instance->getDSPInfo();
        if (settings && settings->isOffline()) continue;
        for (AudioDeviceInfo* record : m_audioDevices) {
            if (record->free || !record->usable) continue;
            for (uint32_t i = 0; i < n; ++i) {
                if (record->paInputDevice != indexes[i] && record->paOutputDevice != indexes[i]) continue;
                logInfo("Allocated device removed! : ", indexes[i]);
                if (state->playing.load()) playStopRequest(instance, false);
                break;
            }
        }
    }
}

void DeviceManager::setMIDIEnableRequest(MIDIEnableRequest request) { m_enableRequest = request; }

void DeviceManager::midiDeviceRemoved(int32_t id) {
    auto found = m_midiDevices.find(id);
    if (found == m_midiDevices.end()) return;
    MIDIDeviceInfo* record = found->second;
    if (!record->available && record->present) {
        logInfo("removed MIDI Device is used : ", record->uniqueName);
        m_removedDevices.emplace_back(id, record->uniqueName);
        if (m_enableRequest) m_enableRequest(id, -1);
    }
    if (MIDIDeviceFactory* factory = MIDIDeviceFactory::existing()) factory->removeDevice(id);
    auto& names = record->direction == 0 ? m_inputNames : m_outputNames;
    names.erase(record->uniqueName);
    {
        const MutexGuard guard(m_pollLock);
        m_midiDevices.erase(found);
    }
    delete record;
}

void DeviceManager::midiDeviceAdded(int32_t id) {
    {
        const MutexGuard guard(m_pollLock);
        scanMIDIDevice(id);
    }
    MIDIDeviceInfo* record = getMIDIDeviceInfo(id);
    if (!record) return;
    record->direction = record->outputs >= 1 ? 1 : 0;
    if (MIDIDeviceFactory* factory = MIDIDeviceFactory::existing()) factory->addDevice(id);
    for (const auto& [removedId, name] : m_removedDevices) {
        if (name != record->uniqueName) continue;
        logInfo("newly connected device is re-enabled : ", name);
        if (m_enableRequest) m_enableRequest(id, 1);
        break;
    }
}

void DeviceManager::addInstance(Instance* instance) {
    if (m_instances.count(instance)) return;
    m_instances[instance] = new InstanceState(instance);
}

void DeviceManager::removeInstance(Instance* instance) {
    auto found = m_instances.find(instance);
    if (found == m_instances.end()) return;
    delete found->second;
    m_instances.erase(found);
}

DeviceManager::InstanceState* DeviceManager::stateOf(Instance* instance) {
    auto found = m_instances.find(instance);
    return found == m_instances.end() ? nullptr : found->second;
}

bool DeviceManager::isPlaying(Instance* instance, bool lock) {
    InstanceState* state = stateOf(instance);
    if (!state) return false;
    if (!lock) return state->playing.load();
    const MutexGuard guard(state->playLock);
    return state->playing.load();
}

void DeviceManager::pollMIDIDevices() {
    // A module being detached on the GTK thread: skip this block's poll;
    // the messages wait in PortMidi for the next one.
    const MutexGuard guard(m_pollLock, MutexGuard::tryOnly);
    if (!guard.locked()) return;
    for (auto& [key, record] : m_midiDevices) {
        if (MIDIDeviceModule* module = record->module.load()) module->poll();
    }
}

void DeviceManager::advanceSamplePosition(Instance* instance) {
    InstanceState* state = stateOf(instance);
    DSPInfo* settings = instance ? instance->getDSPInfo() : nullptr;
    if (state && settings) state->samplePosition.fetch_add(settings->blockSize(), std::memory_order_relaxed);
}

void DeviceManager::setCPULoad(Instance* instance, float load) {
    if (InstanceState* state = stateOf(instance)) state->cpuLoad.store(load, std::memory_order_relaxed);
}

int64_t DeviceManager::getSamplePosition(Instance* instance) {
    InstanceState* state = stateOf(instance);
    return state ? state->samplePosition.load() : 0;
}

void DeviceManager::resetSamplePosition(Instance* instance) {
    if (InstanceState* state = stateOf(instance)) state->samplePosition.store(0);
}

float DeviceManager::getCPULoad(Instance* instance) {
    InstanceState* state = stateOf(instance);
    return state ? state->cpuLoad.load() : 0.0f;
}

} // namespace velkor
