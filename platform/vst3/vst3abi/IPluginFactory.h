// The module's class factory and its description records.
#pragma once

#include "vst3abi/FUnknown.h"

#include <cstddef>

namespace Steinberg {

// 64 + 256 + 128 bytes of text plus the 4-byte flags make 452, matching the assert below.
struct PFactoryInfo {
    // Single-bit values, meant to be set together in flags.
    enum FactoryFlags : int32 {
        kNoFlags = 0,
        kClassesDiscardable = 1 << 0,
        kLicenseCheck = 1 << 1,
        kComponentNonDiscardable = 1 << 3,
        kUnicode = 1 << 4,
    };
    enum { kURLSize = 256, kEmailSize = 128, kNameSize = 64 };

    char8 vendor[kNameSize];
    char8 url[kURLSize];
    char8 email[kEmailSize];
    int32 flags;
};

struct PClassInfo {
    // kManyInstances is the largest int32.
    enum ClassCardinality : int32 { kManyInstances = 0x7FFFFFFF };
    enum { kCategorySize = 32, kNameSize = 64 };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
};

// Class flags of the extended records.
enum ComponentFlags : uint32 {
    kDistributable = 1 << 0,
    kSimpleModeSupported = 1 << 1,
};

// Starts with the same four fields as PClassInfo, 116 bytes. classFlags takes 116 to 119, so
// subCategories begins at 120. 128 + 3 × 64 more bytes end it at 440.
struct PClassInfo2 {
    enum {
        kCategorySize = 32,
        kNameSize = 64,
        kVendorSize = 64,
        kVersionSize = 64,
        kSubCategoriesSize = 128,
    };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char8 name[kNameSize];
    uint32 classFlags;
    char8 subCategories[kSubCategoriesSize];
    char8 vendor[kVendorSize];
    char8 version[kVersionSize];
    char8 sdkVersion[kVersionSize];
};

// Same field order as PClassInfo2, but name, vendor, version and sdkVersion are UTF-16, so each
// takes twice the bytes. The ends fall at 52 + 128 = 180, then 184, 312, 440, 568 and 696.
struct PClassInfoW {
    enum {
        kCategorySize = 32,
        kNameSize = 64,
        kVendorSize = 64,
        kVersionSize = 64,
        kSubCategoriesSize = 128,
    };

    TUID cid;
    int32 cardinality;
    char8 category[kCategorySize];
    char16 name[kNameSize];
    uint32 classFlags;
    char8 subCategories[kSubCategoriesSize];
    char16 vendor[kVendorSize];
    char16 version[kVersionSize];
    char16 sdkVersion[kVersionSize];
};

class IPluginFactory : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) = 0;
    virtual int32 PLUGIN_API countClasses() = 0;
    virtual tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) = 0;
    virtual tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) = 0;

    VST3_INTERFACE_IID(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);
};

// Each factory interface derives from the previous one and adds one more way to read class
// records; Parent names the base.
class IPluginFactory2 : public IPluginFactory {
public:
    using Parent = IPluginFactory;
    virtual tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) = 0;

    VST3_INTERFACE_IID(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);
};

class IPluginFactory3 : public IPluginFactory2 {
public:
    using Parent = IPluginFactory2;
    virtual tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
    // The factory receives a host context, as components do through IPluginBase::initialize.
    virtual tresult PLUGIN_API setHostContext(FUnknown* context) = 0;

    VST3_INTERFACE_IID(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);
};

static_assert(sizeof(PFactoryInfo) == 452);
static_assert(sizeof(PClassInfo) == 116);
static_assert(sizeof(PClassInfo2) == 440);
static_assert(offsetof(PClassInfo2, subCategories) == 120);
static_assert(sizeof(PClassInfoW) == 696);

// Signature of the module's exported factory function.
using GetFactoryProc = IPluginFactory* (*)();

} // namespace Steinberg
