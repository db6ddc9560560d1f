// Initialisation interface of every component.
#pragma once

#include "vst3abi/FUnknown.h"

namespace Steinberg {

// initialize receives the host's context, such as the IHostApplication object; terminate is its
// counterpart.
class IPluginBase : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API initialize(FUnknown* context) = 0;
    virtual tresult PLUGIN_API terminate() = 0;

    VST3_INTERFACE_IID(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);
};

} // namespace Steinberg
