// Interface ids, vtable slot order and constants of the binary interface.
// Struct sizes and offsets are pinned by static_asserts in the headers.
#include "vst3abi/IAudioProcessor.h"
#include "vst3abi/IComponent.h"
#include "vst3abi/IEditController.h"
#include "vst3abi/IHostApplication.h"
#include "vst3abi/IMessage.h"
#include "vst3abi/IMidiMapping.h"
#include "vst3abi/INoteExpression.h"
#include "vst3abi/IPlugView.h"
#include "vst3abi/IPluginCompatibility.h"
#include "vst3abi/IPluginFactory.h"
#include "vst3abi/IRunLoop.h"
#include "vst3abi/IUnitInfo.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Slot of a virtual member function in its class's vtable, read from the
// Itanium representation of a pointer to member: 1 + byte offset.
template <class PMF>
std::ptrdiff_t vtableSlot(PMF pmf)
{
    // The Itanium pointer to member function is two words, a pointer-or-offset word and a this
    // adjustment; under any other layout this fails to compile instead of reading the wrong bytes.
    static_assert(sizeof(PMF) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t words[2];
    // memcpy copies the representation into plain integers, which is the defined way to inspect an
    // object's bytes.
    std::memcpy(words, &pmf, sizeof(pmf));
    // An even first word is the address of a non-virtual function, and a nonzero adjustment means
    // the method is reached through a non-primary base; both give -1, which no expected slot
    // equals.
    if ((words[0] & 1) == 0 || words[1] != 0)
        return -1;
    // Strips the tag bit and turns the byte offset into a slot index: with 8-byte pointers, slot 3
    // is stored as 25, and (25 - 1) / 8 = 3.
    return (words[0] - 1) / std::ptrdiff_t(sizeof(void*));
}

// When m is inherited, &I::m has the member pointer type of the base that declares it, so its slot
// is read from that base's vtable; the rows rely on each derived interface extending its base's
// vtable.
#define SLOT(I, m) vtableSlot(&I::m)

// One interface: the expected slot of its first listed method, and the measured slots of its
// methods in declaration order.
struct SlotRow {
    const char* name;
    std::ptrdiff_t firstSlot;
    std::vector<std::ptrdiff_t> slots;
};

TEST(AbiLayout, MethodsSitInTheirPublishedVtableSlots)
{
    // IPluginFactory's row spans IPluginFactory, IPluginFactory2 and IPluginFactory3 as one run
    // from slot 3 to 9, so a derived interface that did not append after its base fails here;
    // every row except FUnknown's starts at 3, right after FUnknown's three slots.
    const SlotRow rows[] = {
        {"FUnknown", 0, {SLOT(FUnknown, queryInterface), SLOT(FUnknown, addRef), SLOT(FUnknown, release)}},
        {"IPluginFactory", 3,
         {SLOT(IPluginFactory3, getFactoryInfo), SLOT(IPluginFactory3, countClasses), SLOT(IPluginFactory3, getClassInfo),
          SLOT(IPluginFactory3, createInstance), SLOT(IPluginFactory3, getClassInfo2),
          SLOT(IPluginFactory3, getClassInfoUnicode), SLOT(IPluginFactory3, setHostContext)}},
        {"IPluginCompatibility", 3, {SLOT(IPluginCompatibility, getCompatibilityJSON)}},
        {"IBStream", 3, {SLOT(IBStream, read), SLOT(IBStream, write), SLOT(IBStream, seek), SLOT(IBStream, tell)}},
        {"IComponent", 3,
         {SLOT(IComponent, initialize), SLOT(IComponent, terminate), SLOT(IComponent, getControllerClassId),
          SLOT(IComponent, setIoMode), SLOT(IComponent, getBusCount), SLOT(IComponent, getBusInfo),
          SLOT(IComponent, getRoutingInfo), SLOT(IComponent, activateBus), SLOT(IComponent, setActive),
          SLOT(IComponent, setState), SLOT(IComponent, getState)}},
        {"IAudioProcessor", 3,
         {SLOT(IAudioProcessor, setBusArrangements), SLOT(IAudioProcessor, getBusArrangement),
          SLOT(IAudioProcessor, canProcessSampleSize), SLOT(IAudioProcessor, getLatencySamples),
          SLOT(IAudioProcessor, setupProcessing), SLOT(IAudioProcessor, setProcessing), SLOT(IAudioProcessor, process),
          SLOT(IAudioProcessor, getTailSamples)}},
        {"IProcessContextRequirements", 3, {SLOT(IProcessContextRequirements, getProcessContextRequirements)}},
        {"IConnectionPoint", 3,
         {SLOT(IConnectionPoint, connect), SLOT(IConnectionPoint, disconnect), SLOT(IConnectionPoint, notify)}},
        {"IMessage", 3, {SLOT(IMessage, getMessageID), SLOT(IMessage, setMessageID), SLOT(IMessage, getAttributes)}},
        {"IAttributeList", 3,
         {SLOT(IAttributeList, setInt), SLOT(IAttributeList, getInt), SLOT(IAttributeList, setFloat),
          SLOT(IAttributeList, getFloat), SLOT(IAttributeList, setString), SLOT(IAttributeList, getString),
          SLOT(IAttributeList, setBinary), SLOT(IAttributeList, getBinary)}},
        {"IHostApplication", 3, {SLOT(IHostApplication, getName), SLOT(IHostApplication, createInstance)}},
        {"IParameterChanges", 3,
         {SLOT(IParameterChanges, getParameterCount), SLOT(IParameterChanges, getParameterData),
          SLOT(IParameterChanges, addParameterData)}},
        {"IParamValueQueue", 3,
         {SLOT(IParamValueQueue, getParameterId), SLOT(IParamValueQueue, getPointCount), SLOT(IParamValueQueue, getPoint),
          SLOT(IParamValueQueue, addPoint)}},
        {"IEventList", 3, {SLOT(IEventList, getEventCount), SLOT(IEventList, getEvent), SLOT(IEventList, addEvent)}},
        {"IEditController", 3,
         {SLOT(IEditController, initialize), SLOT(IEditController, terminate), SLOT(IEditController, setComponentState),
          SLOT(IEditController, setState), SLOT(IEditController, getState), SLOT(IEditController, getParameterCount),
          SLOT(IEditController, getParameterInfo), SLOT(IEditController, getParamStringByValue),
          SLOT(IEditController, getParamValueByString), SLOT(IEditController, normalizedParamToPlain),
          SLOT(IEditController, plainParamToNormalized), SLOT(IEditController, getParamNormalized),
          SLOT(IEditController, setParamNormalized), SLOT(IEditController, setComponentHandler),
          SLOT(IEditController, createView)}},
        {"IEditController2", 3,
         {SLOT(IEditController2, setKnobMode), SLOT(IEditController2, openHelp), SLOT(IEditController2, openAboutBox)}},
        {"IMidiMapping", 3, {SLOT(IMidiMapping, getMidiControllerAssignment)}},
        {"IUnitInfo", 3,
         {SLOT(IUnitInfo, getUnitCount), SLOT(IUnitInfo, getUnitInfo), SLOT(IUnitInfo, getProgramListCount),
          SLOT(IUnitInfo, getProgramListInfo), SLOT(IUnitInfo, getProgramName), SLOT(IUnitInfo, getProgramInfo),
          SLOT(IUnitInfo, hasProgramPitchNames), SLOT(IUnitInfo, getProgramPitchName), SLOT(IUnitInfo, getSelectedUnit),
          SLOT(IUnitInfo, selectUnit), SLOT(IUnitInfo, getUnitByBus), SLOT(IUnitInfo, setUnitProgramData)}},
        {"IComponentHandler", 3,
         {SLOT(IComponentHandler, beginEdit), SLOT(IComponentHandler, performEdit), SLOT(IComponentHandler, endEdit),
          SLOT(IComponentHandler, restartComponent)}},
        {"IComponentHandler2", 3,
         {SLOT(IComponentHandler2, setDirty), SLOT(IComponentHandler2, requestOpenEditor),
          SLOT(IComponentHandler2, startGroupEdit), SLOT(IComponentHandler2, finishGroupEdit)}},
        {"INoteExpressionController", 3,
         {SLOT(INoteExpressionController, getNoteExpressionCount), SLOT(INoteExpressionController, getNoteExpressionInfo),
          SLOT(INoteExpressionController, getNoteExpressionStringByValue),
          SLOT(INoteExpressionController, getNoteExpressionValueByString)}},
        {"INoteExpressionPhysicalUIMapping", 3, {SLOT(INoteExpressionPhysicalUIMapping, getPhysicalUIMapping)}},
        {"IPlugView", 3,
         {SLOT(IPlugView, isPlatformTypeSupported), SLOT(IPlugView, attached), SLOT(IPlugView, removed),
          SLOT(IPlugView, onWheel), SLOT(IPlugView, onKeyDown), SLOT(IPlugView, onKeyUp), SLOT(IPlugView, getSize),
          SLOT(IPlugView, onSize), SLOT(IPlugView, onFocus), SLOT(IPlugView, setFrame), SLOT(IPlugView, canResize),
          SLOT(IPlugView, checkSizeConstraint)}},
        {"IPlugFrame", 3, {SLOT(IPlugFrame, resizeView)}},
        {"IPlugViewContentScaleSupport", 3, {SLOT(IPlugViewContentScaleSupport, setContentScaleFactor)}},
        {"IRunLoop", 3,
         {SLOT(Linux::IRunLoop, registerEventHandler), SLOT(Linux::IRunLoop, unregisterEventHandler),
          SLOT(Linux::IRunLoop, registerTimer), SLOT(Linux::IRunLoop, unregisterTimer)}},
        {"IEventHandler", 3, {SLOT(Linux::IEventHandler, onFDIsSet)}},
        {"ITimerHandler", 3, {SLOT(Linux::ITimerHandler, onTimer)}},
    };
    // A method at index i must sit at firstSlot + i; for example, IComponent's setActive at index
    // 8 must be slot 11.
    for (const SlotRow& row : rows) {
        // Names the interface in any failure reported inside this iteration, and the streamed
        // index picks out the method.
        SCOPED_TRACE(row.name);
        for (size_t i = 0; i < row.slots.size(); ++i)
            EXPECT_EQ(row.slots[i], row.firstSlot + std::ptrdiff_t(i)) << "method " << i;
    }
    // Every interface starts with the three slots of FUnknown.
    EXPECT_EQ(SLOT(IAudioProcessor, queryInterface), 0);
    // release is read through Linux::IRunLoop, an interface in a nested namespace, and must still
    // be slot 2.
    EXPECT_EQ(SLOT(Linux::IRunLoop, release), 2);
}

// One interface id: the 16 bytes the header defines, and the published id written as 32 hex
// digits.
struct IidRow {
    const char* name;
    const int8* iid;
    const char* hex;  // the four words as published, without separators
};

// Each row parses the published text separately from the header and compares the bytes, so a typo
// in either the text or the header's id fails the test.
TEST(AbiLayout, InterfaceIdsMatchThePublishedWords)
{
    const IidRow rows[] = {
        {"FUnknown", FUnknown::iid, "0000000000000000C000000000000046"},
        {"IPluginFactory", IPluginFactory::iid, "7A4D811C52114A1FAED9D2EE0B43BF9F"},
        {"IPluginFactory2", IPluginFactory2::iid, "0007B650F24B4C0BA464EDB9F00B2ABB"},
        {"IPluginFactory3", IPluginFactory3::iid, "4555A2ABC1234E579B12291036878931"},
        {"IPluginCompatibility", IPluginCompatibility::iid, "4AFD4B6A35D7C240A5C31414FB7D15E6"},
        {"IBStream", IBStream::iid, "C3BF6EA2309947529B6BF9901EE33E9B"},
        {"IPluginBase", IPluginBase::iid, "22888DDB156E45AE8358B34808190625"},
        {"IComponent", IComponent::iid, "E831FF31F2D54301928EBBEE25697802"},
        {"IAudioProcessor", IAudioProcessor::iid, "42043F99B7DA453CA569E79D9AAEC33D"},
        {"IProcessContextRequirements", IProcessContextRequirements::iid, "2A654303EF764E3D95B5FE83730EF6D0"},
        {"IConnectionPoint", IConnectionPoint::iid, "70A4156F6E6E4026989148BFAA60D8D1"},
        {"IMessage", IMessage::iid, "936F033BC6C047DBBB0882F813C1E613"},
        {"IAttributeList", IAttributeList::iid, "1E5F0AEBCC7F4533A254401138AD5EE4"},
        {"IHostApplication", IHostApplication::iid, "58E595CCDB2D49698B6AAF8C36A664E5"},
        {"IParameterChanges", IParameterChanges::iid, "A47796630BB64A56B44384A8466FEB9D"},
        {"IParamValueQueue", IParamValueQueue::iid, "01263A18ED074F6F98C9D3564686F9BA"},
        {"IEventList", IEventList::iid, "3A2C4214346349FEB2C4F397B9695A44"},
        {"IEditController", IEditController::iid, "DCD7BBE37742448DA874AACC979C759E"},
        {"IEditController2", IEditController2::iid, "7F4EFE59F3204967AC27A3AEAFB63038"},
        {"IMidiMapping", IMidiMapping::iid, "DF0FF9F749B74669B63AB7327ADBF5E5"},
        {"IUnitInfo", IUnitInfo::iid, "3D4BD6B5913A4FD2A886E768A5EB92C1"},
        {"IComponentHandler", IComponentHandler::iid, "93A0BEA30BD045DB8E890B0CC1E46AC6"},
        {"IComponentHandler2", IComponentHandler2::iid, "F040B4B3A36045ECABCDC045B4D5A2CC"},
        {"INoteExpressionController", INoteExpressionController::iid, "B7F8F85941234872911695814F3721A3"},
        {"INoteExpressionPhysicalUIMapping", INoteExpressionPhysicalUIMapping::iid, "B03078FF94D24AC890CCD303D4133324"},
        {"IPlugView", IPlugView::iid, "5BC32507D06049EAA6151B522B755B29"},
        {"IPlugFrame", IPlugFrame::iid, "367FAF01AFA946938D4DA2A0ED0882A3"},
        {"IPlugViewContentScaleSupport", IPlugViewContentScaleSupport::iid, "65ED96908AC445258AADEF7A72EA703F"},
        {"IRunLoop", Linux::IRunLoop::iid, "18C3536697764F1A9C5B83857A871389"},
        {"IEventHandler", Linux::IEventHandler::iid, "561E65C913A0496F813A2C35654D7983"},
        {"ITimerHandler", Linux::ITimerHandler::iid, "10BDD94F41424774821FAD8FECA72CA9"},
    };
    for (const IidRow& row : rows) {
        SCOPED_TRACE(row.name);
        FUID published;
        // ASSERT stops the whole test if a hex text fails to parse, rather than comparing against
        // an unparsed FUID.
        ASSERT_TRUE(published.fromString(row.hex));
        // Compares all 16 bytes of the parsed id with the bytes stored in the interface's iid.
        EXPECT_EQ(0, std::memcmp(published.toTUID(), row.iid, 16));
    }
    // Byte order: each word most significant byte first.
    const unsigned char unknownBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
    // Pins the raw bytes without going through FUID, so a parser and a header that agree on the
    // same wrong byte order still fail: FUnknown's text puts 0xC0 at byte 8 and 0x46 at byte 15.
    EXPECT_EQ(0, std::memcmp(FUnknown::iid, unknownBytes, 16));
    // Only the first word is checked; stored least significant byte first, it would read 99 3F 04
    // 42 instead.
    const unsigned char processorStart[4] = {0x42, 0x04, 0x3F, 0x99};
    EXPECT_EQ(0, std::memcmp(IAudioProcessor::iid, processorStart, 4));
}

// Published constants.
static_assert(kNoInterface == -1 && kResultOk == 0 && kResultTrue == 0 && kResultFalse == 1);
// Together with the line above, the result codes run from 1 to 6 without gaps, and kResultOk
// shares 0 with kResultTrue, so a success test against kResultOk also accepts true.
static_assert(kInvalidArgument == 2 && kNotImplemented == 3 && kInternalError == 4);
static_assert(kNotInitialized == 5 && kOutOfMemory == 6);
// Fixed byte sizes for the id, value and arrangement types, so their width cannot change with the
// platform's int or long.
static_assert(sizeof(ParamID) == 4 && sizeof(ParamValue) == 8 && sizeof(SpeakerArrangement) == 8);
// The Linux run-loop types are pinned as well: a 4-byte descriptor and an 8-byte timer interval.
static_assert(sizeof(Linux::FileDescriptor) == 4 && sizeof(Linux::TimerInterval) == 8);
static_assert(IBStream::kIBSeekSet == 0 && IBStream::kIBSeekCur == 1 && IBStream::kIBSeekEnd == 2);
// kManyInstances is 0x7FFFFFFF, the largest 32-bit signed value.
static_assert(PFactoryInfo::kUnicode == 0x10 && PClassInfo::kManyInstances == 0x7FFFFFFF && kDistributable == 1);
// Values from different sets may share a number, as kSample32 and kRealtime both do with 0; only
// each value itself is pinned.
static_assert(kSample32 == 0 && kRealtime == 0 && kPrefetch == 1 && kOffline == 2);
static_assert(SpeakerArr::kStereo == 3 && SpeakerArr::kMono == 0x80000);
// Event types run from 0 to 7 without gaps.
static_assert(Event::kNoteOnEvent == 0 && Event::kNoteOffEvent == 1 && Event::kDataEvent == 2);
static_assert(Event::kPolyPressureEvent == 3 && Event::kNoteExpressionValueEvent == 4);
static_assert(Event::kNoteExpressionTextEvent == 5 && Event::kChordEvent == 6 && Event::kScaleEvent == 7);
// The legacy MIDI CC output type sits apart at 65535, the largest 16-bit unsigned value.
static_assert(Event::kLegacyMIDICCOutEvent == 65535);
// Each ProcessContext flag checked here is a distinct single bit, so any set of them combines with
// bitwise OR without overlap; bits between them, such as 0x1 and 0x10000, are not asserted.
static_assert(ProcessContext::kPlaying == 2 && ProcessContext::kCycleActive == 4 && ProcessContext::kRecording == 8);
static_assert(ProcessContext::kSystemTimeValid == 0x100 && ProcessContext::kProjectTimeMusicValid == 0x200);
static_assert(ProcessContext::kTempoValid == 0x400 && ProcessContext::kBarPositionValid == 0x800);
static_assert(ProcessContext::kCycleValid == 0x1000 && ProcessContext::kTimeSigValid == 0x2000);
static_assert(ProcessContext::kSmpteValid == 0x4000 && ProcessContext::kClockValid == 0x8000);
static_assert(ProcessContext::kContTimeValid == 0x20000);
// Parameter flags are single bits as well, checked up to kIsBypass at 0x10000.
static_assert(ParameterInfo::kCanAutomate == 1 && ParameterInfo::kIsReadOnly == 2 && ParameterInfo::kIsWrapAround == 4);
static_assert(ParameterInfo::kIsList == 8 && ParameterInfo::kIsHidden == 16);
static_assert(ParameterInfo::kIsProgramChange == 0x8000 && ParameterInfo::kIsBypass == 0x10000);
// The restart flags are the powers of two from 1 to 16.
static_assert(kReloadComponent == 1 && kIoChanged == 2 && kParamValuesChanged == 4 && kLatencyChanged == 8);
static_assert(kParamTitlesChanged == 16);
static_assert(NoteExpressionTypeInfo::kIsBipolar == 1);
// Bus media types, directions and bus types each use only the values 0 and 1 here.
static_assert(kAudio == 0 && kEvent == 1 && kInput == 0 && kOutput == 1 && kMain == 0 && kAux == 1);
static_assert(BusInfo::kDefaultActive == 1);
// The extra controller numbers start at 128, just past the 0 to 127 range of MIDI controller
// numbers.
static_assert(kAfterTouch == 128 && kPitchBend == 129 && kCtrlProgramChange == 130);

// EXPECT_STREQ compares characters, so these checks pin the exact text of the platform type and
// class category strings, not just that the constants exist.
TEST(AbiLayout, PlatformTypeAndCategoryTexts)
{
    EXPECT_STREQ(kPlatformTypeX11EmbedWindowID, "X11EmbedWindowID");
    EXPECT_STREQ(kVstAudioEffectClass, "Audio Module Class");
    EXPECT_STREQ(kVstComponentControllerClass, "Component Controller Class");
    EXPECT_STREQ(kPluginCompatibilityClass, "Plugin Compatibility Class");
}

} // namespace
