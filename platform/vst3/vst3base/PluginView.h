// Base of plug-in views: rectangle, parent window and the host's frame.
#pragma once

#include "vst3abi/IPlugView.h"
#include "vst3base/FObject.h"

namespace Steinberg {

class CPluginView : public FObject, public IPlugView {
public:
    explicit CPluginView(const ViewRect* rect = nullptr);
    ~CPluginView() override;

    const ViewRect& getRect() const { return m_rect; }
    void setRect(const ViewRect& r) { m_rect = r; }
    bool isAttached() const { return m_systemWindow != nullptr; }
    void* getSystemWindow() const { return m_systemWindow; }
    IPlugFrame* getFrame() const { return m_plugFrame; }

    // Hooks run by attached and removed.
    virtual void attachedToParent() {}
    virtual void removedFromParent() {}

    // kNotImplemented: a derived view names the platform types it supports.
    tresult PLUGIN_API isPlatformTypeSupported(FIDString type) override;
    // Keeps the parent window, then attachedToParent.
    tresult PLUGIN_API attached(void* parent, FIDString type) override;
    // Forgets the parent window, then removedFromParent.
    tresult PLUGIN_API removed() override;
    tresult PLUGIN_API onWheel(float distance) override;
    tresult PLUGIN_API onKeyDown(char16 key, int16 keyCode, int16 modifiers) override;
    tresult PLUGIN_API onKeyUp(char16 key, int16 keyCode, int16 modifiers) override;
    // The view rectangle; kInvalidArgument for null.
    tresult PLUGIN_API getSize(ViewRect* size) override;
    // Takes the new rectangle; kInvalidArgument for null.
    tresult PLUGIN_API onSize(ViewRect* newSize) override;
    tresult PLUGIN_API onFocus(TBool state) override;
    // Keeps the frame (with a reference); null forgets it.
    tresult PLUGIN_API setFrame(IPlugFrame* frame) override;
    tresult PLUGIN_API canResize() override;
    tresult PLUGIN_API checkSizeConstraint(ViewRect* rect) override;

    VST3_QUERY_INTERFACES(FObject, IPlugView)
    VST3_REFCOUNT_METHODS(FObject)

protected:
    ViewRect m_rect;
    void* m_systemWindow = nullptr;
    IPtr<IPlugFrame> m_plugFrame;
};

} // namespace Steinberg
