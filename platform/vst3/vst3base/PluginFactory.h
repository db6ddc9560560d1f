// The module's class factory: factory information, registered classes and
// instance creation by class id.
#pragma once

#include "vst3abi/FUnknownImpl.h"
#include "vst3abi/IPluginFactory.h"

#include <mutex>
#include <vector>

namespace Steinberg {

class CPluginFactory : public RefCounted<IPluginFactory3> {
public:
    // Makes a new instance with one reference held by the caller.
    using CreateFunction = FUnknown* (*)(void* context);

    explicit CPluginFactory(const PFactoryInfo& info);

    // Register a class; false for a null record or function, or a class id
    // already registered.
    bool registerClass(const PClassInfo* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfo2* info, CreateFunction createFunc, void* context = nullptr);
    bool registerClass(const PClassInfoW* info, CreateFunction createFunc, void* context = nullptr);
    bool isClassRegistered(const FUID& cid) const;
    void removeAllClasses();

    FUnknown* getHostContext() const { return m_hostContext; }

    // IPluginFactory
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override;
    int32 PLUGIN_API countClasses() override;
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override;
    // Creates the class and asks the new object for iid. kNoInterface for an
    // unknown class or interface (no object is kept), kInvalidArgument for
    // null arguments.
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override;
    // IPluginFactory2
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override;
    // IPluginFactory3
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    // Keeps the host's context (with a reference) for the factory's life.
    tresult PLUGIN_API setHostContext(FUnknown* context) override;

protected:
    // Clears gPluginFactory when it points here.
    ~CPluginFactory() override;

private:
    struct ClassEntry {
        PClassInfo2 info;
        PClassInfoW infoW;
        CreateFunction create;
        void* context;
    };
    bool addEntry(const ClassEntry& entry);
    // Fills the host's record of the class at index under the lock;
    // kInvalidArgument for a null record or an index out of range.
    template <typename Info, typename Fill>
    tresult classInfo(int32 index, Info* info, Fill fill) const;

    PFactoryInfo m_factoryInfo;
    mutable std::mutex m_mutex;
    std::vector<ClassEntry> m_classes;
    IPtr<FUnknown> m_hostContext;
};

// The module's factory while it lives (set by the module's GetPluginFactory).
extern CPluginFactory* gPluginFactory;

} // namespace Steinberg
