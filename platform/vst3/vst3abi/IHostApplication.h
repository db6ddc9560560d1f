// The host's own object, handed to components as their context.
#pragma once

#include "vst3abi/FUnknown.h"

namespace Steinberg::Vst {

class IHostApplication : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API getName(String128 name) = 0;
    // Creates host objects; cid and iid are both IMessage::iid or IAttributeList::iid.
    virtual tresult PLUGIN_API createInstance(TUID cid, TUID iid, void** obj) = 0;

    VST3_INTERFACE_IID(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);
};

} // namespace Steinberg::Vst
