// The module's exported entry points: ModuleEntry, ModuleExit and
// GetPluginFactory with the three classes it registers.
#include "PlugController.h"
#include "PlugProcessor.h"
#include "PluginCompatibility.h"
#include "ProductInfo.h"
#include "vst3abi/IAudioProcessor.h"
#include "vst3abi/IEditController.h"
#include "vst3abi/IPluginCompatibility.h"
#include "vst3base/ModuleMain.h"
#include "vst3base/PluginFactory.h"

#include <cstring>
#include <mutex>
#include <new>

using namespace Steinberg;

namespace {

constexpr const char* kVersion = "2.1.2.3";
constexpr const char* kSdkVersion = "VST 3.7.9";

template <size_t N>
void copyText(char (&target)[N], const char* text) {
    std::memset(target, 0, N);
    std::strncpy(target, text, N - 1);
}

PClassInfo2 classInfo(const FUID& cid, const char* category, const char* name, uint32 flags,
                      const char* subCategories) {
    PClassInfo2 info{};
    cid.toTUID(info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    copyText(info.category, category);
    copyText(info.name, name);
    info.classFlags = flags;
    copyText(info.subCategories, subCategories);
    copyText(info.vendor, "");
    copyText(info.version, kVersion);
    copyText(info.sdkVersion, kSdkVersion);
    return info;
}

struct ClassRecords {
    PClassInfo2 processor;
    PClassInfo2 controller;
    PClassInfo2 compatibility;
};

const ClassRecords& classRecords() {
    static std::once_flag once;
    static ClassRecords records;
    std::call_once(once, [] {
        records.processor = classInfo(velkor::PlugProcessorUID, "Audio Module Class", velkor::kProductName, 0,
                                      "Instrument|Synth");
        records.controller =
            classInfo(velkor::PlugControllerUID, "Component Controller Class", "orbitone DXQController", 0, "");
        records.compatibility = classInfo(velkor::PluginCompatibilityUID, "Plugin Compatibility Class",
                                          velkor::kProductName, kDistributable, "");
    });
    return records;
}

std::mutex g_factoryMutex;

bool InitModule() { return true; }
bool DeinitModule() { return true; }

} // namespace

extern "C" {

SMTG_EXPORT_SYMBOL IPluginFactory* GetPluginFactory() {
    try {
        std::lock_guard<std::mutex> lock(g_factoryMutex);
        if (gPluginFactory) {
            gPluginFactory->addRef();
            return gPluginFactory;
        }
        PFactoryInfo info{};
        copyText(info.vendor, velkor::kVendorName);
        copyText(info.url, velkor::kVendorUrl);
        copyText(info.email, velkor::kSupportEmail);
        info.flags = PFactoryInfo::kUnicode;
        auto* factory = new (std::nothrow) CPluginFactory(info);
        if (!factory) return nullptr;
        const ClassRecords& records = classRecords();
        factory->registerClass(&records.processor, &velkor::PlugProcessor::createInstance);
        // The controller asks the factory for the run loop of its host context.
        factory->registerClass(&records.controller, &velkor::PlugController::createInstance, factory);
        factory->registerClass(&records.compatibility, &velkor::PluginCompatibility::createInstance);
        gPluginFactory = factory;
        return factory;
    } catch (...) {
        return nullptr;
    }
}

SMTG_EXPORT_SYMBOL bool ModuleEntry(void* sharedLibraryHandle) {
    return moduleEntry(sharedLibraryHandle, &InitModule);
}

SMTG_EXPORT_SYMBOL bool ModuleExit() {
    return moduleExit(&DeinitModule);
}

} // extern "C"
