// The audio device factory. GTK main thread.
#include "AudioDeviceFactory.h"

#include "AudioDevice.h"
#include "DeviceFactory.h"
#include "DeviceManager.h"
#include "Instance.h"

namespace velkor {

AudioDeviceFactory::AudioDeviceFactory() { scanDevices(); }

void AudioDeviceFactory::scanDevices() {
    // Each free, usable, output-capable record is named by its kind with a counter per kind: two
    // outputs and a duplex become AudioOutput_0, AudioOutput_1 and AudioDuplex_0.
    DeviceManager* manager = DeviceManager::instance();
    int counters[3] = {0, 0, 0};
    for (int32_t i = 0; i < manager->getAudioDeviceCount(); ++i) {
        AudioDeviceInfo* record = manager->getAudioDeviceInfo(i);
        if (!record || !record->free || !record->usable || !record->outputCapable) continue;
        std::string name;
        switch (record->kind) {
        case 1: name = "AudioOutput_" + std::to_string(counters[1]++); break;
        case 2: name = "AudioDuplex_" + std::to_string(counters[2]++); break;
        case 0: name = "AudioInput_" + std::to_string(counters[0]++); break;
        default: break;
        }
        // On a rescan an existing name keeps its stored device name and only takes the new index;
        // names not seen again stay in the map.
        auto found = m_names.find(name);
        if (found == m_names.end()) {
            m_names[name] = {record->displayName, i};
        } else {
            found->second.second = i;
        }
    }
}

InstanceNames AudioDeviceFactory::list() {
    InstanceNames names;
    // Names come in the map's order, sorted by instance name.
    for (const auto& [instance, device] : m_names) names.emplace_back(instance, device.first);
    return names;
}

Module* AudioDeviceFactory::createByName(Context* context, const std::string& instanceName) {
    auto found = m_names.find(instanceName);
    return found == m_names.end() ? nullptr : createById(context, found->second.second);
}

Module* AudioDeviceFactory::createByDeviceName(Context* context, const std::string& deviceName) {
    // The first instance name, in sorted order, whose device name matches wins.
    for (const auto& [instance, device] : m_names) {
        if (device.first == deviceName) return createById(context, device.second);
    }
    return nullptr;
}

AudioDevice* AudioDeviceFactory::createById(Context* context, int32_t deviceIndex) {
    bool known = false;
    // Only indexes from the last scan are accepted, and the record must still be free.
    for (const auto& [instance, device] : m_names) known = known || device.second == deviceIndex;
    if (!known) return nullptr;
    DeviceManager* manager = DeviceManager::instance();
    AudioDeviceInfo* record = manager->getAudioDeviceInfo(deviceIndex);
    if (!record || !record->free) return nullptr;
    // The manager allows one audio device per instance; a refused reservation throws rather than
    // returning null.
    if (!manager->reserveAudioDevice(dynamic_cast<Instance*>(context), deviceIndex))
        throw InstantiationException("Only one audio device at the same time");
    auto* device = new AudioDevice(deviceIndex, record->maxInputChannels, record->maxOutputChannels, record->kind);
    device->setContext(context);
    // The new module is registered in the manager's table under its index.
    manager->setAudioDeviceModule(deviceIndex, device);
    return device;
}

void AudioDeviceFactory::listDeviceIds(std::vector<int32_t>& ids) {
    DeviceManager* manager = DeviceManager::instance();
    // A changed device count triggers a rescan and a factory refresh before the indexes are
    // appended.
    if (manager->hasDeviceCountChanged()) {
        scanDevices();
        Factory::instance()->refreshFactory(this);
    }
    for (const auto& [instance, device] : m_names) ids.push_back(device.second);
}

void AudioDeviceFactory::clearNames() { m_names.clear(); }

} // namespace velkor
