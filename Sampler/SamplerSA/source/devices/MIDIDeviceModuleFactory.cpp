// The MIDI device factory. GTK main thread.
#include "MIDIDeviceModuleFactory.h"

#include "DeviceManager.h"
#include "MIDIDeviceModule.h"

namespace velkor {

// Names every device the manager lists at construction, giving each output this prefix. A device
// that is not present, or has another direction, is skipped.
MIDIDeviceFactory::MIDIDeviceFactory() {
    std::vector<MIDIDeviceInfo*> infos;
    DeviceManager::instance()->listMIDIDeviceInfos(infos);
    for (MIDIDeviceInfo* info : infos) nameDevice(info->deviceId, "MIDIOuput_", nullptr);
}

// Each kind has its own counter, and the counters only grow, clearNames included. For example, two
// inputs and then a virtual device give MidiInput_0, MidiInput_1 and MidiVirtual_0. Virtual inputs
// and outputs share one counter. Returns false for an absent device or a direction other than 0 or
// 1.
bool MIDIDeviceFactory::nameDevice(int32_t deviceId, const char* outputPrefix, std::string* instanceName) {
    MIDIDeviceInfo* info = DeviceManager::instance()->getMIDIDeviceInfo(deviceId);
    if (!info || !info->present) return false;
    std::string name;
    if (info->typeText == "virtual" && (info->direction == 0 || info->direction == 1)) {
        name = "MidiVirtual_" + std::to_string(m_virtualCounter++);
    } else if (info->direction == 0) {
        name = "MidiInput_" + std::to_string(m_inputCounter++);
    } else if (info->direction == 1) {
        name = outputPrefix + std::to_string(m_outputCounter++);
    } else {
        return false;
    }
    m_names[name] = {info->displayName, info->deviceId};
    if (instanceName) *instanceName = name;
    return true;
}

// Pairs each instance name with its device's display name.
InstanceNames MIDIDeviceFactory::list() {
    InstanceNames names;
    for (const auto& [instance, device] : m_names) names.emplace_back(instance, device.first);
    return names;
}

Module* MIDIDeviceFactory::createByName(Context* context, const std::string& instanceName) {
    auto found = m_names.find(instanceName);
    return found == m_names.end() ? nullptr : createById(context, found->second.second);
}

// The first entry in m_names' iteration order whose display name matches wins.
Module* MIDIDeviceFactory::createByDeviceName(Context* context, const std::string& deviceName) {
    for (const auto& [instance, device] : m_names) {
        if (device.first == deviceName) return createById(context, device.second);
    }
    return nullptr;
}

// Needs both a name for the id and a device the manager marks available. The module is registered
// with the manager and given the context, but its driver is created only by init.
MIDIDeviceModule* MIDIDeviceFactory::createById(Context* context, int32_t deviceId) {
    const std::string* instanceName = nullptr;
    for (const auto& [instance, device] : m_names) {
        if (device.second == deviceId) {
            instanceName = &instance;
            break;
        }
    }
    if (!instanceName) return nullptr;
    DeviceManager* manager = DeviceManager::instance();
    MIDIDeviceInfo* info = manager->getMIDIDeviceInfo(deviceId);
    if (!info || !info->available) return nullptr;
    auto* module = new MIDIDeviceModule(*instanceName, deviceId, info->inputs, info->outputs, info->direction,
                                        info->displayName);
    module->setContext(context);
    manager->setMIDIDeviceModule(deviceId, module);
    return module;
}

// Filter 0 or 1 keeps that direction, 2 keeps all, and any other value adds nothing. ids are
// appended to and never cleared.
void MIDIDeviceFactory::listDeviceIds(std::vector<int32_t>& ids, int32_t filter) {
    if (filter < 0 || filter > 2) return;
    DeviceManager* manager = DeviceManager::instance();
    for (const auto& [instance, device] : m_names) {
        if (filter != 2) {
            MIDIDeviceInfo* info = manager->getMIDIDeviceInfo(device.second);
            if (!info || info->direction != filter) continue;
        }
        ids.push_back(device.second);
    }
}

// Only the names go; the counters keep counting.
void MIDIDeviceFactory::clearNames() { m_names.clear(); }

void MIDIDeviceFactory::addDevice(int32_t deviceId) {
    // A later-added output gets the correctly spelt name.
    std::string name;
    // Only a device that gets a name is recorded for takeAddedDevices.
    if (nameDevice(deviceId, "MIDIOutput_", &name)) m_added.emplace_back(name, m_names[name].first);
}

// Only the first entry for that id is removed and recorded. Returning right after erase keeps the
// loop off the invalidated iterator.
void MIDIDeviceFactory::removeDevice(int32_t deviceId) {
    for (auto it = m_names.begin(); it != m_names.end(); ++it) {
        if (it->second.second != deviceId) continue;
        m_removed.emplace_back(it->first, it->second.first);
        m_names.erase(it);
        return;
    }
}

// Copies without emptying the list: call clearAddedDevices afterwards, or the same devices come
// back next time.
void MIDIDeviceFactory::takeAddedDevices(InstanceNames& devices) {
    devices.insert(devices.end(), m_added.begin(), m_added.end());
}

// Works as takeAddedDevices does, for removed devices, with clearRemovedDevices to empty the list.
void MIDIDeviceFactory::takeRemovedDevices(InstanceNames& devices) {
    devices.insert(devices.end(), m_removed.begin(), m_removed.end());
}

void MIDIDeviceFactory::clearAddedDevices() { m_added.clear(); }

void MIDIDeviceFactory::clearRemovedDevices() { m_removed.clear(); }

} // namespace velkor
