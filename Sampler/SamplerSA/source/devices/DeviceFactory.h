// The registry of the device factories and of all their instance names.
// Owns the audio device factory and ends the MIDI device factory. GTK main
// thread.
#pragma once

#include "BaseFactory.h"
#include "Singleton.h"

#include <map>

namespace velkor {

class AudioDeviceFactory;

class Factory : public Singleton<Factory> {
public:
    Factory();
    virtual ~Factory();
    Factory(const Factory&) = delete;
    Factory& operator=(const Factory&) = delete;

    AudioDeviceFactory* getAudioDeviceFactory() const { return m_audioFactory; }
    void registerFactory(BaseFactory* factory);
    void refreshFactory(BaseFactory* factory);
    void removeFactory(BaseFactory* factory);
    InstanceNames listInstances() const;
    bool getInstanceInfo(const std::string& instanceName, std::pair<std::string, std::string>& info) const;
    Module* createByName(Context* context, const std::string& instanceName);
    Module* createByDeviceName(Context* context, const std::string& deviceName);

private:
    void forgetNamesOf(BaseFactory* factory);

    std::map<std::string, BaseFactory*> m_owners;
    std::map<std::string, std::pair<std::string, std::string>> m_instances;
    AudioDeviceFactory* m_audioFactory = nullptr;
};

} // namespace velkor
