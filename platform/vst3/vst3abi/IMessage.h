// Messages between the components of a plug-in, and their connection points.
#pragma once

#include "vst3abi/FUnknown.h"

namespace Steinberg::Vst {

// A keyed store of typed values, with one set/get pair for each value type; keys are C strings.
class IAttributeList : public FUnknown {
public:
    using Parent = FUnknown;
    using AttrID = const char*;

    virtual tresult PLUGIN_API setInt(AttrID id, int64 value) = 0;
    virtual tresult PLUGIN_API getInt(AttrID id, int64& value) = 0;
    virtual tresult PLUGIN_API setFloat(AttrID id, double value) = 0;
    virtual tresult PLUGIN_API getFloat(AttrID id, double& value) = 0;
    // Zero-terminated UTF-16 text.
    virtual tresult PLUGIN_API setString(AttrID id, const TChar* string) = 0;
    // sizeInBytes: the room of `string` in bytes, terminator included.
    virtual tresult PLUGIN_API getString(AttrID id, TChar* string, uint32 sizeInBytes) = 0;
    virtual tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) = 0;
    // The caller gets back a pointer and a byte count, unlike getString, which copies into the
    // caller's own buffer.
    virtual tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) = 0;

    VST3_INTERFACE_IID(0x1E5F0AEB, 0xCC7F4533, 0xA2544011, 0x38AD5EE4);
};

// A message is an ID plus an attribute list; its data travels in the list that getAttributes
// returns.
class IMessage : public FUnknown {
public:
    using Parent = FUnknown;
    virtual FIDString PLUGIN_API getMessageID() = 0;
    virtual void PLUGIN_API setMessageID(FIDString id) = 0;
    virtual IAttributeList* PLUGIN_API getAttributes() = 0;

    VST3_INTERFACE_IID(0x936F033B, 0xC6C047DB, 0xBB0882F8, 0x13C1E613);
};

// Each point is told its peer through connect and takes incoming messages through notify.
class IConnectionPoint : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API connect(IConnectionPoint* other) = 0;
    virtual tresult PLUGIN_API disconnect(IConnectionPoint* other) = 0;
    virtual tresult PLUGIN_API notify(IMessage* message) = 0;

    VST3_INTERFACE_IID(0x70A4156F, 0x6E6E4026, 0x989148BF, 0xAA60D8D1);
};

} // namespace Steinberg::Vst
