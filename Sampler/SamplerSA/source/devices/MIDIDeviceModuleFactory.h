// Names the MIDI devices of the device manager ("MidiInput_" + n,
// "MIDIOuput_" + n, "MidiVirtual_" + n) and creates their MIDI device
// modules. GTK main thread.
#pragma once

#include "BaseFactory.h"
#include "Singleton.h"

#include <cstdint>
#include <map>

namespace velkor {

class MIDIDeviceModule;

class MIDIDeviceFactory : public BaseFactory, public Singleton<MIDIDeviceFactory> {
public:
    MIDIDeviceFactory();

    InstanceNames list() override;
    Module* createByName(Context* context, const std::string& instanceName) override;
    Module* createByDeviceName(Context* context, const std::string& deviceName) override;
    MIDIDeviceModule* createById(Context* context, int32_t deviceId);
    // filter 0: inputs, 1: outputs, 2: all.
    void listDeviceIds(std::vector<int32_t>& ids, int32_t filter);
    void clearNames() override;

    void addDevice(int32_t deviceId);
    void removeDevice(int32_t deviceId);
    void takeAddedDevices(InstanceNames& devices);
    void takeRemovedDevices(InstanceNames& devices);
    void clearAddedDevices();
    void clearRemovedDevices();

private:
    // Names one device record; false when the record is not present.
    bool nameDevice(int32_t deviceId, const char* outputPrefix, std::string* instanceName);

    // instance name -> (device name, device id)
    std::map<std::string, std::pair<std::string, int32_t>> m_names;
    int32_t m_inputCounter = 0;
    int32_t m_outputCounter = 0;
    int32_t m_virtualCounter = 0;
    InstanceNames m_added;
    InstanceNames m_removed;
};

} // namespace velkor
