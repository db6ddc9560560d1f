// The processing component: buses, activation and state.
#pragma once

#include "vst3abi/IBStream.h"
#include "vst3abi/IPluginBase.h"

#include <cstddef>

namespace Steinberg::Vst {

// kNumMediaTypes follows kEvent and so equals 2, the number of media types.
enum MediaTypes : MediaType { kAudio = 0, kEvent = 1, kNumMediaTypes };
enum BusDirections : BusDirection { kInput = 0, kOutput = 1 };
enum BusTypes : BusType { kMain = 0, kAux = 1 };
enum IoModes : IoMode { kSimple = 0, kAdvanced = 1, kOfflineProcessing = 2 };

// The asserts fix 276 bytes, with name at 12 and flags at 272, for the record getBusInfo fills by
// reference.
struct BusInfo {
    enum BusFlags : uint32 {
        // Single bits ORed into flags.
        kDefaultActive = 1 << 0,
        kIsControlVoltage = 1 << 1,
    };

    MediaType mediaType;
    BusDirection direction;
    int32 channelCount;
    String128 name;
    BusType busType;
    uint32 flags;
};

struct RoutingInfo {
    MediaType mediaType;
    int32 busIndex;
    int32 channel;
};

// Parent is IPluginBase, so matchChain in the queryInterface helpers answers both IComponent's iid
// and IPluginBase's.
class IComponent : public IPluginBase {
public:
    using Parent = IPluginBase;
    // Writes the controller's 16-byte class id into the caller's TUID array.
    virtual tresult PLUGIN_API getControllerClassId(TUID classId) = 0;
    virtual tresult PLUGIN_API setIoMode(IoMode mode) = 0;
    virtual int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) = 0;
    virtual tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) = 0;
    virtual tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) = 0;
    virtual tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) = 0;
    // Takes a TBool, so the same call switches the component on and off.
    virtual tresult PLUGIN_API setActive(TBool state) = 0;
    virtual tresult PLUGIN_API setState(IBStream* state) = 0;
    virtual tresult PLUGIN_API getState(IBStream* state) = 0;

    VST3_INTERFACE_IID(0xE831FF31, 0xF2D54301, 0x928EBBEE, 0x25697802);
};

static_assert(sizeof(BusInfo) == 276);
static_assert(offsetof(BusInfo, name) == 12 && offsetof(BusInfo, flags) == 272);
static_assert(sizeof(RoutingInfo) == 12);

} // namespace Steinberg::Vst
