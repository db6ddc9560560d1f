// Per-note expressions an instrument offers, and their physical UI mapping.
#pragma once

#include "vst3abi/FUnknown.h"

#include <cstddef>

namespace Steinberg::Vst {

// The named IDs are small numbers. kCustomStart and kCustomEnd bound a separate numeric range.
// kInvalidTypeID is the largest uint32.
enum NoteExpressionTypeIDs : uint32 {
    kVolumeTypeID = 0,
    kPanTypeID = 1,
    kTuningTypeID = 2,
    kVibratoTypeID = 3,
    kExpressionTypeID = 4,
    kBrightnessTypeID = 5,
    kTextTypeID = 6,
    kPhonemeTypeID = 7,
    kCustomStart = 100000,
    kCustomEnd = 200000,
    kInvalidTypeID = 0xFFFFFFFF,
};

// Three doubles make 24 bytes and the int32 makes 28; double alignment pads this to 32.
struct NoteExpressionValueDescription {
    NoteExpressionValue defaultValue;
    NoteExpressionValue minimum;
    NoteExpressionValue maximum;
    int32 stepCount;
};

struct NoteExpressionTypeInfo {
    // Single-bit values, so several can be set together in flags.
    enum NoteExpressionTypeFlags : int32 {
        kIsBipolar = 1 << 0,
        kIsOneShot = 1 << 1,
        kIsAbsolute = 1 << 2,
        kAssociatedParameterIDValid = 1 << 3,
    };

    NoteExpressionTypeID typeId;
    String128 title;
    String128 shortTitle;
    String128 units;
    int32 unitId;
    NoteExpressionValueDescription valueDesc;
    ParamID associatedParameterId;
    int32 flags;
};

class INoteExpressionController : public FUnknown {
public:
    using Parent = FUnknown;
    // Every query is scoped by bus index and channel.
    virtual int32 PLUGIN_API getNoteExpressionCount(int32 busIndex, int16 channel) = 0;
    virtual tresult PLUGIN_API getNoteExpressionInfo(int32 busIndex, int16 channel, int32 noteExpressionIndex,
                                                     NoteExpressionTypeInfo& info) = 0;
    // These two convert between a normalized value and its text, in opposite directions.
    virtual tresult PLUGIN_API getNoteExpressionStringByValue(int32 busIndex, int16 channel,
                                                              NoteExpressionTypeID id,
                                                              NoteExpressionValue valueNormalized,
                                                              String128 string) = 0;
    virtual tresult PLUGIN_API getNoteExpressionValueByString(int32 busIndex, int16 channel,
                                                              NoteExpressionTypeID id, const TChar* string,
                                                              NoteExpressionValue& valueNormalized) = 0;

    VST3_INTERFACE_IID(0xB7F8F859, 0x41234872, 0x91169581, 0x4F3721A3);
};

// kPUITypeCount follows 2, so it equals 3, the number of movement and pressure types.
enum PhysicalUITypeIDs : PhysicalUITypeID {
    kPUIXMovement = 0,
    kPUIYMovement = 1,
    kPUIPressure = 2,
    kPUITypeCount,
    kInvalidPUITypeID = 0xFFFFFFFF,
};

struct PhysicalUIMap {
    PhysicalUITypeID physicalUITypeID;
    NoteExpressionTypeID noteExpressionTypeID;
};

// count is followed by a pointer to the map array. The x86-64 pointer needs 8-byte alignment, so 4
// padding bytes follow count: 4 + 4 + 8 = 16.
struct PhysicalUIMapList {
    uint32 count;
    PhysicalUIMap* map;
};

class INoteExpressionPhysicalUIMapping : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API getPhysicalUIMapping(int32 busIndex, int16 channel, PhysicalUIMapList& list) = 0;

    VST3_INTERFACE_IID(0xB03078FF, 0x94D24AC8, 0x90CCD303, 0xD4133324);
};

static_assert(sizeof(NoteExpressionValueDescription) == 32);
// typeId takes 4 bytes and three String128 of 256 take 768, so unitId lands at 772. valueDesc at
// 776 is a multiple of 8, and adding its 32 bytes gives 808. The two 4-byte fields then end at
// 816.
static_assert(sizeof(NoteExpressionTypeInfo) == 816);
static_assert(offsetof(NoteExpressionTypeInfo, unitId) == 772);
static_assert(offsetof(NoteExpressionTypeInfo, valueDesc) == 776);
static_assert(offsetof(NoteExpressionTypeInfo, associatedParameterId) == 808);
static_assert(offsetof(NoteExpressionTypeInfo, flags) == 812);
static_assert(sizeof(PhysicalUIMap) == 8);
static_assert(sizeof(PhysicalUIMapList) == 16);

} // namespace Steinberg::Vst
