// Maps MIDI controllers of the event input to parameters.
#pragma once

#include "vst3abi/FUnknown.h"

namespace Steinberg::Vst {

// Controller numbers beyond the 128 MIDI controllers.
enum ControllerNumbers : CtrlNumber {
    kCtrlModWheel = 1,
    kCtrlVolume = 7,
    kCtrlSustainOnOff = 64,
    kCtrlAllNotesOff = 123,
    kAfterTouch = 128,
    kPitchBend = 129,
    kCtrlProgramChange = 130,
    kCtrlPolyPressure = 131,
    kCtrlQuarterFrame = 132,
    kCountCtrlNumber,
};

class IMidiMapping : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel,
                                                           CtrlNumber midiControllerNumber, ParamID& id) = 0;

    VST3_INTERFACE_IID(0xDF0FF9F7, 0x49B74669, 0xB63AB732, 0x7ADBF5E5);
};

} // namespace Steinberg::Vst
