// The module's record of which older plug-in ids its classes replace.
#pragma once

#include "vst3abi/IBStream.h"

namespace Steinberg {

// Category of the compatibility class in the factory's class records.
inline constexpr const char8* kPluginCompatibilityClass = "Plugin Compatibility Class";

class IPluginCompatibility : public FUnknown {
public:
    using Parent = FUnknown;
    // Writes the compatibility text (JSON, UTF-8) to the stream.
    virtual tresult PLUGIN_API getCompatibilityJSON(IBStream* stream) = 0;

    VST3_INTERFACE_IID(0x4AFD4B6A, 0x35D7C240, 0xA5C31414, 0xFB7D15E6);
};

} // namespace Steinberg
