// The edit-controller base: parameters, the host's component handler and
// edit gestures, and the editor view base.
#pragma once

#include "vst3abi/IEditController.h"
#include "vst3base/ComponentBase.h"
#include "vst3base/Parameter.h"
#include "vst3base/PluginView.h"

namespace Steinberg::Vst {

class EditorView;

class EditController : public ComponentBase, public IEditController, public IEditController2 {
public:
    EditController();
    ~EditController() override;

    // IPluginBase (both inherited paths)
    tresult PLUGIN_API initialize(FUnknown* context) override;
    // Removes every parameter, drops the component handler, then the base's terminate.
    tresult PLUGIN_API terminate() override;

    // IEditController
    tresult PLUGIN_API setComponentState(IBStream* state) override;  // kNotImplemented
    tresult PLUGIN_API setState(IBStream* state) override;           // kNotImplemented
    tresult PLUGIN_API getState(IBStream* state) override;           // kNotImplemented
    int32 PLUGIN_API getParameterCount() override;
    tresult PLUGIN_API getParameterInfo(int32 paramIndex, ParameterInfo& info) override;
    tresult PLUGIN_API getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string) override;
    tresult PLUGIN_API getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized) override;
    // Through the parameter object; the value unchanged for an unknown id.
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID tag, ParamValue valueNormalized) override;
    ParamValue PLUGIN_API plainParamToNormalized(ParamID tag, ParamValue plainValue) override;
    // 0 for an unknown id.
    ParamValue PLUGIN_API getParamNormalized(ParamID tag) override;
    tresult PLUGIN_API setParamNormalized(ParamID tag, ParamValue value) override;
    // Keeps the handler (and its IComponentHandler2, when it has one).
    tresult PLUGIN_API setComponentHandler(IComponentHandler* handler) override;
    IPlugView* PLUGIN_API createView(FIDString name) override;  // null

    // IEditController2
    tresult PLUGIN_API setKnobMode(KnobMode mode) override;
    tresult PLUGIN_API openHelp(TBool onlyCheck) override;      // kResultFalse
    tresult PLUGIN_API openAboutBox(TBool onlyCheck) override;  // kResultFalse

    VST3_QUERY_INTERFACES(ComponentBase, IEditController, IEditController2)
    VST3_REFCOUNT_METHODS(ComponentBase)

    // Edits toward the host; kResultFalse without a component handler (or
    // without its IComponentHandler2 for the group and dirty calls).
    tresult beginEdit(ParamID tag);
    tresult performEdit(ParamID tag, ParamValue valueNormalized);
    tresult endEdit(ParamID tag);
    tresult startGroupEdit();
    tresult finishGroupEdit();
    tresult setDirty(TBool state);
    tresult requestOpenEditor(FIDString name = kEditor);

    IComponentHandler* getComponentHandler() const { return m_componentHandler; }
    KnobMode getHostKnobMode() const { return m_hostKnobMode; }

    virtual Parameter* getParameterObject(ParamID tag) { return m_parameters.getParameter(tag); }

    // Called by EditorView: attached to a parent, removed from it, and
    // destroyed (the last, from the view's destructor).
    virtual void editorAttached(EditorView*) {}
    virtual void editorRemoved(EditorView*) {}
    virtual void editorDestroyed(EditorView*) {}

protected:
    ParameterContainer m_parameters;
    IPtr<IComponentHandler> m_componentHandler;
    IPtr<IComponentHandler2> m_componentHandler2;
    KnobMode m_hostKnobMode = kCircularMode;
};

// A view that belongs to an edit controller. It holds a reference to the
// controller and tells it when it is attached, removed and destroyed.
class EditorView : public CPluginView {
public:
    explicit EditorView(EditController* controller, ViewRect* size = nullptr);
    ~EditorView() override;

    EditController* getController() const { return m_controller; }

    tresult PLUGIN_API attached(void* parent, FIDString type) override;
    tresult PLUGIN_API removed() override;

protected:
    IPtr<EditController> m_controller;
};

} // namespace Steinberg::Vst
