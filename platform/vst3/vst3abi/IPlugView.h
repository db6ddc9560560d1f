// The editor view, the host's frame around it, and view scaling.
#pragma once

#include "vst3abi/FUnknown.h"

namespace Steinberg {

// Platform type of an X11 parent window handed to IPlugView::attached.
inline constexpr const char8* kPlatformTypeX11EmbedWindowID = "X11EmbedWindowID";

// Stores edges, not origin and size. ViewRect(10, 20, 110, 70) gives a width of 100 and a height
// of 50; a right below left gives a negative width.
struct ViewRect {
    constexpr ViewRect(int32 l = 0, int32 t = 0, int32 r = 0, int32 b = 0) : left(l), top(t), right(r), bottom(b) {}
    int32 left;
    int32 top;
    int32 right;
    int32 bottom;
    int32 getWidth() const { return right - left; }
    int32 getHeight() const { return bottom - top; }
};

class IPlugFrame;

class IPlugView : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API isPlatformTypeSupported(FIDString type) = 0;
    // The kind of parent handle is named by type, such as kPlatformTypeX11EmbedWindowID;
    // isPlatformTypeSupported takes the same strings.
    virtual tresult PLUGIN_API attached(void* parent, FIDString type) = 0;
    virtual tresult PLUGIN_API removed() = 0;
    virtual tresult PLUGIN_API onWheel(float distance) = 0;
    virtual tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) = 0;
    virtual tresult PLUGIN_API getSize(ViewRect* size) = 0;
    virtual tresult PLUGIN_API onSize(ViewRect* newSize) = 0;
    virtual tresult PLUGIN_API onFocus(TBool state) = 0;
    // The view gets its frame here, and through that frame it can call resizeView with itself and
    // the wanted rectangle.
    virtual tresult PLUGIN_API setFrame(IPlugFrame* frame) = 0;
    virtual tresult PLUGIN_API canResize() = 0;
    virtual tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) = 0;

    VST3_INTERFACE_IID(0x5BC32507, 0xD06049EA, 0xA6151B52, 0x2B755B29);
};

class IPlugFrame : public FUnknown {
public:
    using Parent = FUnknown;
    virtual tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* newSize) = 0;

    VST3_INTERFACE_IID(0x367FAF01, 0xAFA94693, 0x8D4DA2A0, 0xED0882A3);
};

class IPlugViewContentScaleSupport : public FUnknown {
public:
    using Parent = FUnknown;
    using ScaleFactor = float;
    // The factor is a plain float multiplier.
    virtual tresult PLUGIN_API setContentScaleFactor(ScaleFactor factor) = 0;

    VST3_INTERFACE_IID(0x65ED9690, 0x8AC44525, 0x8AADEF7A, 0x72EA703F);
};

// Four int32 edges make 4 × 4 = 16 bytes with no padding.
static_assert(sizeof(ViewRect) == 16);

} // namespace Steinberg
