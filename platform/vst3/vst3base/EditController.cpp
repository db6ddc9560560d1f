/*
 * Edit-controller base. The host's parameter queries go through the virtual getParameterObject to
 * the ParameterContainer, which owns the Parameter objects, and each parameter does its own value
 * and string conversions. Edits flow the other way, from the plugin to the component handler set
 * by setComponentHandler. The group, dirty and editor calls also need the handler's optional
 * IComponentHandler2. terminate clears the parameters and both handlers before the base's
 * terminate. EditorView holds a reference to its controller and reports being attached, removed
 * and destroyed.
 */
#include "vst3base/EditController.h"

namespace Steinberg::Vst {

EditController::EditController() = default;
EditController::~EditController() = default;

tresult PLUGIN_API EditController::initialize(FUnknown* context)
{
    return ComponentBase::initialize(context);
}

tresult PLUGIN_API EditController::terminate()
{
    m_parameters.removeAll();
    m_componentHandler = nullptr;
    m_componentHandler2 = nullptr;
    return ComponentBase::terminate();
}

tresult PLUGIN_API EditController::setComponentState(IBStream*)
{
    return kNotImplemented;
}

tresult PLUGIN_API EditController::setState(IBStream*)
{
    return kNotImplemented;
}

tresult PLUGIN_API EditController::getState(IBStream*)
{
    return kNotImplemented;
}

int32 PLUGIN_API EditController::getParameterCount()
{
    return m_parameters.getParameterCount();
}

tresult PLUGIN_API EditController::getParameterInfo(int32 paramIndex, ParameterInfo& info)
{
    // Looks up by position in insertion order, not by id. An index out of range gives null, and so
    // kResultFalse.
    const Parameter* p = m_parameters.getParameterByIndex(paramIndex);
    if (!p)
        return kResultFalse;
    info = p->getInfo();
    return kResultTrue;
}

tresult PLUGIN_API EditController::getParamStringByValue(ParamID tag, ParamValue valueNormalized, String128 string)
{
    // Every id-based call here goes through the virtual getParameterObject, so a subclass lookup
    // replaces the container's for all of them.
    const Parameter* p = getParameterObject(tag);
    if (!p || !string)
        return kResultFalse;
    // The text is the parameter's own formatting, for example On or Off for a plain Parameter with
    // one step.
    p->toString(valueNormalized, string);
    return kResultTrue;
}

tresult PLUGIN_API EditController::getParamValueByString(ParamID tag, TChar* string, ParamValue& valueNormalized)
{
    const Parameter* p = getParameterObject(tag);
    if (!p)
        return kResultFalse;
    // The parameter types shown leave valueNormalized untouched when parsing fails.
    return p->fromString(string, valueNormalized) ? kResultTrue : kResultFalse;
}

ParamValue PLUGIN_API EditController::normalizedParamToPlain(ParamID tag, ParamValue valueNormalized)
{
    const Parameter* p = getParameterObject(tag);
    // An unknown id returns the value unchanged.
    return p ? p->toPlain(valueNormalized) : valueNormalized;
}

ParamValue PLUGIN_API EditController::plainParamToNormalized(ParamID tag, ParamValue plainValue)
{
    const Parameter* p = getParameterObject(tag);
    return p ? p->toNormalized(plainValue) : plainValue;
}

ParamValue PLUGIN_API EditController::getParamNormalized(ParamID tag)
{
    const Parameter* p = getParameterObject(tag);
    return p ? p->getNormalized() : 0.;
}

tresult PLUGIN_API EditController::setParamNormalized(ParamID tag, ParamValue value)
{
    Parameter* p = getParameterObject(tag);
    if (!p)
        return kResultFalse;
    // setNormalized ignores NaN and clamps to 0..1. Its changed-or-not answer is dropped, so the
    // result is kResultTrue even when the value stayed the same.
    p->setNormalized(value);
    return kResultTrue;
}

tresult PLUGIN_API EditController::setComponentHandler(IComponentHandler* handler)
{
    // Setting the same handler again changes nothing and keeps the cached IComponentHandler2.
    if (handler == m_componentHandler.get())
        return kResultTrue;
    m_componentHandler = handler;
    // FUnknownPtr queries the handler for IComponentHandler2. The result is null when the handler
    // lacks that interface or is itself null.
    m_componentHandler2 = FUnknownPtr<IComponentHandler2>(handler);
    return kResultTrue;
}

IPlugView* PLUGIN_API EditController::createView(FIDString)
{
    return nullptr;
}

tresult PLUGIN_API EditController::setKnobMode(KnobMode mode)
{
    // Only stored here; getHostKnobMode reads it back.
    m_hostKnobMode = mode;
    return kResultTrue;
}

tresult PLUGIN_API EditController::openHelp(TBool)
{
    return kResultFalse;
}

tresult PLUGIN_API EditController::openAboutBox(TBool)
{
    return kResultFalse;
}

tresult EditController::beginEdit(ParamID tag)
{
    // Passed straight to the host. The controller does not check that beginEdit, performEdit and
    // endEdit calls are paired.
    return m_componentHandler ? m_componentHandler->beginEdit(tag) : kResultFalse;
}

tresult EditController::performEdit(ParamID tag, ParamValue valueNormalized)
{
    return m_componentHandler ? m_componentHandler->performEdit(tag, valueNormalized) : kResultFalse;
}

tresult EditController::endEdit(ParamID tag)
{
    return m_componentHandler ? m_componentHandler->endEdit(tag) : kResultFalse;
}

tresult EditController::startGroupEdit()
{
    // The group calls need IComponentHandler2, so they answer kResultFalse when the handler only
    // has IComponentHandler.
    return m_componentHandler2 ? m_componentHandler2->startGroupEdit() : kResultFalse;
}

tresult EditController::finishGroupEdit()
{
    return m_componentHandler2 ? m_componentHandler2->finishGroupEdit() : kResultFalse;
}

tresult EditController::setDirty(TBool state)
{
    return m_componentHandler2 ? m_componentHandler2->setDirty(state) : kResultFalse;
}

tresult EditController::requestOpenEditor(FIDString name)
{
    return m_componentHandler2 ? m_componentHandler2->requestOpenEditor(name) : kResultFalse;
}

// --- EditorView ------------------------------------------------------------

EditorView::EditorView(EditController* controller, ViewRect* size) : CPluginView(size), m_controller(controller)
{
}

// The controller is told before the member IPtr drops its reference at the end of destruction, so
// the controller is still alive during editorDestroyed.
EditorView::~EditorView()
{
    if (m_controller)
        m_controller->editorDestroyed(this);
}

tresult PLUGIN_API EditorView::attached(void* parent, FIDString type)
{
    // The controller hears of the attachment before the base view handles it.
    if (m_controller)
        m_controller->editorAttached(this);
    return CPluginView::attached(parent, type);
}

tresult PLUGIN_API EditorView::removed()
{
    // The controller hears of the removal before the base view handles it.
    if (m_controller)
        m_controller->editorRemoved(this);
    return CPluginView::removed();
}

} // namespace Steinberg::Vst
