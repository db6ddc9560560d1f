// The factory registry. GTK main thread.
#include "DeviceFactory.h"

#include "AudioDeviceFactory.h"
#include "Log.h"
#include "MIDIDeviceModuleFactory.h"

namespace velkor {

Factory::Factory() {
    logInfo("Factory init AudioDeviceFactory");
    m_audioFactory = new AudioDeviceFactory();
    registerFactory(m_audioFactory);
    logInfo("Factory init MIDIDeviceFactory");
    registerFactory(MIDIDeviceFactory::instance());
}

Factory::~Factory() {
    m_instances.clear();
    m_owners.clear();
    MIDIDeviceFactory::destroy();
    if (m_audioFactory) m_audioFactory->clearNames();
    delete m_audioFactory;
    m_audioFactory = nullptr;
}

void Factory::registerFactory(BaseFactory* factory) {
    if (!factory) return;
    for (const auto& [instance, device] : factory->list()) {
        m_instances[instance] = {instance, device};
        m_owners[instance] = factory;
    }
}

void Factory::forgetNamesOf(BaseFactory* factory) {
    for (auto it = m_owners.begin(); it != m_owners.end();) {
        if (it->second == factory) {
            m_instances.erase(it->first);
            it = m_owners.erase(it);
        } else {
            ++it;
        }
    }
}

void Factory::refreshFactory(BaseFactory* factory) {
    forgetNamesOf(factory);
    registerFactory(factory);
}

void Factory::removeFactory(BaseFactory* factory) {
    if (!factory) return;
    forgetNamesOf(factory);
    factory->clearNames();
    if (factory == m_audioFactory) m_audioFactory = nullptr;
    if (factory == MIDIDeviceFactory::existing()) {
        MIDIDeviceFactory::destroy();
    } else {
        delete factory;
    }
}

InstanceNames Factory::listInstances() const {
    InstanceNames names;
    for (const auto& [instance, info] : m_instances) names.push_back(info);
    return names;
}

bool Factory::getInstanceInfo(const std::string& instanceName, std::pair<std::string, std::string>& info) const {
    auto found = m_instances.find(instanceName);
    if (found == m_instances.end()) return false;
    info = found->second;
    return true;
}

Module* Factory::createByName(Context* context, const std::string& instanceName) {
    auto found = m_owners.find(instanceName);
    return found == m_owners.end() ? nullptr : found->second->createByName(context, instanceName);
}

Module* Factory::createByDeviceName(Context* context, const std::string& deviceName) {
    for (const auto& [instance, info] : m_instances) {
        if (info.second != deviceName) continue;
        auto owner = m_owners.find(instance);
        return owner == m_owners.end() ? nullptr : owner->second->createByDeviceName(context, deviceName);
    }
    return nullptr;
}

} // namespace velkor
