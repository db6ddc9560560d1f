// The processing component base: controller class id and bus lists.
#pragma once

#include "vst3abi/IComponent.h"
#include "vst3base/Bus.h"
#include "vst3base/ComponentBase.h"

namespace Steinberg::Vst {

// Processing side of a plugin. It owns its buses in four lists and reports the controller class id
// set through setControllerClass.
class Component : public ComponentBase, public IComponent {
public:
    Component();
    ~Component() override;

    // Stored as given. getControllerClassId answers kResultFalse until a valid id is set here or
    // through the TUID overload.
    void setControllerClass(const FUID& cid) { m_controllerClass = cid; }
    void setControllerClass(const TUID cid) { m_controllerClass = FUID(cid); }

    // The returned bus belongs to the component's list. removeAudioBusses, removeAllBusses and
    // terminate destroy it, so the pointer must not be kept past those calls.
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    // Event buses default to 16 channels. removeEventBusses, removeAllBusses and terminate destroy
    // the returned bus.
    EventBus* addEventInput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventOutput(const TChar* name, int32 channels = 16, BusType busType = kMain,
                             int32 flags = BusInfo::kDefaultActive);
    void removeAudioBusses();
    void removeEventBusses();
    void removeAllBusses();

    // Null for a media type or direction out of range.
    BusList* getBusList(MediaType type, BusDirection dir);

    // IPluginBase (both inherited paths)
    tresult PLUGIN_API initialize(FUnknown* context) override;
    // Removes every bus, then the base's terminate.
    tresult PLUGIN_API terminate() override;

    // IComponent
    tresult PLUGIN_API getControllerClassId(TUID classId) override;
    tresult PLUGIN_API setIoMode(IoMode mode) override;
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) override;
    tresult PLUGIN_API getRoutingInfo(RoutingInfo& inInfo, RoutingInfo& outInfo) override;
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult PLUGIN_API setActive(TBool state) override;
    tresult PLUGIN_API setState(IBStream* state) override;
    tresult PLUGIN_API getState(IBStream* state) override;

    VST3_QUERY_INTERFACES(ComponentBase, IComponent)
    VST3_REFCOUNT_METHODS(ComponentBase)

protected:
    // Invalid until setControllerClass is called.
    FUID m_controllerClass;
    // Each list is built with its own media type and direction, which must match the mapping in
    // getBusList.
    BusList m_audioInputs{kAudio, kInput};
    BusList m_audioOutputs{kAudio, kOutput};
    BusList m_eventInputs{kEvent, kInput};
    BusList m_eventOutputs{kEvent, kOutput};
};

} // namespace Steinberg::Vst
