// The edit controller, its parameter records, and the host's handler for edits.
#pragma once

#include "vst3abi/IBStream.h"
#include "vst3abi/IPluginBase.h"
#include "vst3abi/IPlugView.h"

#include <cstddef>

namespace Steinberg::Vst {

// Category of the controller class in the factory's class records.
inline constexpr const char8* kVstComponentControllerClass = "Component Controller Class";

// Name of the editor view asked for with createView.
inline constexpr const char8* kEditor = "editor";

// The -1 and 0xFFFFFFFF values stand for no parent unit, no program list and no parameter.
// kNoParamId is the largest uint32.
inline constexpr UnitID kRootUnitId = 0;
inline constexpr UnitID kNoParentUnitId = -1;
inline constexpr ProgramListID kNoProgramListId = -1;
inline constexpr ParamID kNoParamId = 0xFFFFFFFFu;

// 792 bytes, as asserted: id at 0, three String128 fields from 4 to 772, stepCount at 772, the
// 8-byte defaultNormalizedValue at 776, unitId at 784 and flags at 788.
struct ParameterInfo {
    enum ParameterFlags : int32 {
        kNoFlags = 0,
        kCanAutomate = 1 << 0,
        kIsReadOnly = 1 << 1,
        kIsWrapAround = 1 << 2,
        kIsList = 1 << 3,
        kIsHidden = 1 << 4,
        // Bits 5 to 14 are left unused here; these two flags take bits 15 and 16.
        kIsProgramChange = 1 << 15,
        kIsBypass = 1 << 16,
    };

    ParamID id;
    String128 title;
    String128 shortTitle;
    String128 units;
    // For example, stepCount 1 gives two values, such as an on/off switch, and 3 gives four.
    int32 stepCount;  // 0: continuous; n: n + 1 discrete values
    // Held in normalized form; normalizedParamToPlain turns it into the plain value.
    ParamValue defaultNormalizedValue;
    UnitID unitId;
    int32 flags;
};

// Single bits ORed into the flags argument of restartComponent; for example, kParamValuesChanged |
// kLatencyChanged is 12.
enum RestartFlags : int32 {
    kReloadComponent = 1 << 0,
    kIoChanged = 1 << 1,
    kParamValuesChanged = 1 << 2,
    kLatencyChanged = 1 << 3,
    kParamTitlesChanged = 1 << 4,
    kMidiCCAssignmentChanged = 1 << 5,
    kNoteExpressionChanged = 1 << 6,
    kIoTitlesChanged = 1 << 7,
    kPrefetchableSupportChanged = 1 << 8,
    kRoutingInfoChanged = 1 << 9,
    kKeyswitchChanged = 1 << 10,
    kParamIDMappingChanged = 1 << 11,
};

// The values passed to setKnobMode of IEditController2.
enum KnobModes : KnobMode { kCircularMode = 0, kRelativCircularMode = 1, kLinearMode = 2 };

// The controller receives this through setComponentHandler. performEdit carries a normalized
// value, and restartComponent carries a RestartFlags mask.
class IComponentHandler : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API beginEdit(ParamID id) = 0;
    virtual tresult PLUGIN_API performEdit(ParamID id, ParamValue valueNormalized) = 0;
    virtual tresult PLUGIN_API endEdit(ParamID id) = 0;
    virtual tresult PLUGIN_API restartComponent(int32 flags) = 0;

    VST3_INTERFACE_IID(0x93A0BEA3, 0x0BD045DB, 0x8E890B0C, 0xC1E46AC6);
};

// A separate interface with FUnknown as its parent, so it is found only by querying its own iid,
// not through IComponentHandler.
class IComponentHandler2 : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API setDirty(TBool state) = 0;
    // A default argument binds to the static type of the call: kEditor applies only when the call
    // is made through IComponentHandler2, whatever default an override declares.
    virtual tresult PLUGIN_API requestOpenEditor(FIDString name = kEditor) = 0;
    virtual tresult PLUGIN_API startGroupEdit() = 0;
    virtual tresult PLUGIN_API finishGroupEdit() = 0;

    VST3_INTERFACE_IID(0xF040B4B3, 0xA36045EC, 0xABCDC045, 0xB4D5A2CC);
};

// Parent is IPluginBase, so the queryInterface helpers match both the IEditController and
// IPluginBase iids for it.
class IEditController : public IPluginBase {
public:
    using Parent = IPluginBase;
    virtual tresult PLUGIN_API setComponentState(IBStream* state) = 0;
    virtual tresult PLUGIN_API setState(IBStream* state) = 0;
    virtual tresult PLUGIN_API getState(IBStream* state) = 0;
    virtual int32 PLUGIN_API getParameterCount() = 0;
    virtual tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) = 0;
    // Writes the text into the caller's String128 buffer rather than returning it.
    virtual tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) = 0;
    virtual tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) = 0;
    // These two methods convert between the normalized values used across this interface and plain
    // values for the given ParamID.
    virtual ParamValue PLUGIN_API normalizedParamToPlain(ParamID id, ParamValue valueNormalized) = 0;
    virtual ParamValue PLUGIN_API plainParamToNormalized(ParamID id, ParamValue plainValue) = 0;
    virtual ParamValue PLUGIN_API getParamNormalized(ParamID id) = 0;
    virtual tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) = 0;
    virtual tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) = 0;
    // Takes a view name such as kEditor and answers an IPlugView pointer.
    virtual IPlugView* PLUGIN_API createView(FIDString name) = 0;

    VST3_INTERFACE_IID(0xDCD7BBE3, 0x7742448D, 0xA874AACC, 0x979C759E);
};

// Separate from IEditController, with FUnknown as its parent, so it is reached only by its own
// iid.
class IEditController2 : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API setKnobMode(KnobMode mode) = 0;
    virtual tresult PLUGIN_API openHelp(TBool onlyCheck) = 0;
    virtual tresult PLUGIN_API openAboutBox(TBool onlyCheck) = 0;

    VST3_INTERFACE_IID(0x7F4EFE59, 0xF3204967, 0xAC27A3AE, 0xAFB63038);
};

// These offsets tie ParameterInfo to the layout getParameterInfo fills; moving a field fails the
// build.
static_assert(sizeof(ParameterInfo) == 792);
static_assert(offsetof(ParameterInfo, title) == 4);
static_assert(offsetof(ParameterInfo, stepCount) == 772);
static_assert(offsetof(ParameterInfo, defaultNormalizedValue) == 776);
static_assert(offsetof(ParameterInfo, unitId) == 784);
static_assert(offsetof(ParameterInfo, flags) == 788);

} // namespace Steinberg::Vst
