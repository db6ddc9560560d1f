// What the processor and the edit controller of the VST3 module agree on:
// their class ids, the parameter ids beside the engine's 0..299, and the
// message that hands the controller the processor's holder.
#pragma once

#include "vst3abi/FUnknown.h"
#include "vst3abi/Types.h"

namespace velkor {

inline constexpr Steinberg::FUID PlugProcessorUID(0x5C5CA796, 0x82FC437A, 0xB6539BA2, 0x24BAB340);
inline constexpr Steinberg::FUID PlugControllerUID(0x3B57678B, 0x49484734, 0xA76756FC, 0xF0F5EDA1);

// Parameter ids the shell adds; both classes take them in as members
// (`using enum`), so PlugProcessor::kBypassId and PlugController::kBypassId
// are the same constant.
enum ShellParameterId : Steinberg::Vst::ParamID {
    kBypassId = 9000,
    kControllerProxyBase = 10000,       // + channel * 128 + controller
    kChannelPressureProxyBase = 12048,  // + channel
    kPitchBendProxyBase = 12064,        // + channel
    kProxyEnd = 12080,
};

// Sent by the processor: its int64 attribute is the address of its holder.
inline constexpr const char* kHandshakeMessageId = "SostraHandle";
inline constexpr const char* kHandshakeAttribute = "No";

} // namespace velkor
