/*
 * Implements the processing component on top of ComponentBase. It keeps four bus lists, one for
 * each pair of media type and direction. The add methods fill these lists, and the IComponent
 * calls reach them through getBusList, which maps a type and direction to its list. getBusCount,
 * getBusInfo and activateBus index that list and reject any index outside it. terminate empties
 * every list before the base drops the host context and peer. setIoMode, getRoutingInfo, setState
 * and getState answer kNotImplemented, and setActive accepts any state.
 */
#include "vst3base/Component.h"

namespace Steinberg::Vst {

Component::Component() = default;
Component::~Component() = default;

namespace {
// Builds a bus of type B from the forwarded arguments and moves its ownership into the list. It
// returns a raw pointer to that bus for the caller's further set-up.
template <class B, class... Args>
B* addBus(BusList& list, Args&&... args)
{
    auto bus = std::make_unique<B>(std::forward<Args>(args)...);
    B* raw = bus.get();
    list.push_back(std::move(bus));
    return raw;
}
} // namespace

AudioBus* Component::addAudioInput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    // The arguments are passed in the bus constructor's order (name, type, flags, then the
    // arrangement), not in the order of this method's parameters.
    return addBus<AudioBus>(m_audioInputs, name, busType, flags, arr);
}

AudioBus* Component::addAudioOutput(const TChar* name, SpeakerArrangement arr, BusType busType, int32 flags)
{
    return addBus<AudioBus>(m_audioOutputs, name, busType, flags, arr);
}

EventBus* Component::addEventInput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    return addBus<EventBus>(m_eventInputs, name, busType, flags, channels);
}

EventBus* Component::addEventOutput(const TChar* name, int32 channels, BusType busType, int32 flags)
{
    return addBus<EventBus>(m_eventOutputs, name, busType, flags, channels);
}

void Component::removeAudioBusses()
{
    m_audioInputs.clear();
    m_audioOutputs.clear();
}

void Component::removeEventBusses()
{
    m_eventInputs.clear();
    m_eventOutputs.clear();
}

void Component::removeAllBusses()
{
    removeAudioBusses();
    removeEventBusses();
}

// A direction other than kInput or kOutput, or a media type other than kAudio or kEvent, gives
// null. getBusCount turns null into a count of 0, and getBusInfo and activateBus turn it into
// kInvalidArgument.
BusList* Component::getBusList(MediaType type, BusDirection dir)
{
    if (dir != kInput && dir != kOutput)
        return nullptr;
    if (type == kAudio)
        return dir == kInput ? &m_audioInputs : &m_audioOutputs;
    if (type == kEvent)
        return dir == kInput ? &m_eventInputs : &m_eventOutputs;
    return nullptr;
}

tresult PLUGIN_API Component::initialize(FUnknown* context)
{
    return ComponentBase::initialize(context);
}

tresult PLUGIN_API Component::terminate()
{
    // The buses go before the base's terminate, so a later initialize starts with no buses and the
    // add methods must run again.
    removeAllBusses();
    return ComponentBase::terminate();
}

tresult PLUGIN_API Component::getControllerClassId(TUID classId)
{
    // kResultFalse when the caller passes no buffer or no valid controller class was set.
    if (!classId || !m_controllerClass.isValid())
        return kResultFalse;
    m_controllerClass.toTUID(classId);
    return kResultTrue;
}

tresult PLUGIN_API Component::setIoMode(IoMode)
{
    return kNotImplemented;
}

int32 PLUGIN_API Component::getBusCount(MediaType type, BusDirection dir)
{
    const BusList* list = getBusList(type, dir);
    return list ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API Component::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    const BusList* list = getBusList(type, dir);
    // The negative check comes before the size_t cast, so an index of -1 is rejected rather than
    // turned into a huge unsigned value.
    if (!list || index < 0 || size_t(index) >= list->size())
        return kInvalidArgument;
    // Cleared first so nothing from the caller's struct survives. The bus fills the rest in
    // getInfo, and a failed getInfo becomes kResultFalse.
    info = BusInfo{};
    info.mediaType = type;
    info.direction = dir;
    return (*list)[size_t(index)]->getInfo(info) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API Component::getRoutingInfo(RoutingInfo&, RoutingInfo&)
{
    return kNotImplemented;
}

tresult PLUGIN_API Component::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    BusList* list = getBusList(type, dir);
    // The same bounds rule as getBusInfo applies. A valid index always gives kResultTrue, whatever
    // the bus does with the state.
    if (!list || index < 0 || size_t(index) >= list->size())
        return kInvalidArgument;
    (*list)[size_t(index)]->setActive(state);
    return kResultTrue;
}

tresult PLUGIN_API Component::setActive(TBool)
{
    return kResultOk;
}

tresult PLUGIN_API Component::setState(IBStream*)
{
    return kNotImplemented;
}

tresult PLUGIN_API Component::getState(IBStream*)
{
    return kNotImplemented;
}

} // namespace Steinberg::Vst
