// Names the usable audio output devices of the device manager
// ("AudioOutput_" + n, "AudioDuplex_" + n, "AudioInput_" + n) and creates
// their audio device modules. GTK main thread.
#pragma once

#include "BaseFactory.h"

#include <cstdint>
#include <map>

namespace velkor {

class AudioDevice;

class AudioDeviceFactory : public BaseFactory {
public:
    AudioDeviceFactory();

    void scanDevices();
    InstanceNames list() override;
    Module* createByName(Context* context, const std::string& instanceName) override;
    Module* createByDeviceName(Context* context, const std::string& deviceName) override;
    // Throws InstantiationException when the instance holds a device.
    AudioDevice* createById(Context* context, int32_t deviceIndex);
    void listDeviceIds(std::vector<int32_t>& ids);
    void clearNames() override;

private:
    // instance name -> (device name, device index)
    std::map<std::string, std::pair<std::string, int32_t>> m_names;
};

} // namespace velkor
