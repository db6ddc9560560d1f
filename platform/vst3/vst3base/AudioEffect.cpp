/*
 * Implements the audio-processor base on top of the bus lists held by Component. Index lookups
 * return the bus at a position in one list, or null. Arrangement calls read or write speaker
 * arrangements on the audio input and output lists only. setupProcessing asks canProcessSampleSize
 * before it stores the set-up, so only 32-bit set-ups are kept. Requirement flags come from
 * m_processContextRequirements, which a derived class fills by chaining its need... calls.
 * setProcessing and process answer kNotImplemented.
 */
#include "vst3base/AudioEffect.h"

namespace Steinberg::Vst {

AudioEffect::AudioEffect() = default;
AudioEffect::~AudioEffect() = default;

namespace {
// Any negative index, or one at or past the list size, returns null. With two buses, 0 and 1 are
// found and 2 is null. The cast is unchecked, so each list must hold only buses of type B.
template <class B>
B* busAt(BusList& list, int32 index)
{
    if (index < 0 || size_t(index) >= list.size())
        return nullptr;
    return static_cast<B*>(list[size_t(index)].get());
}
} // namespace

AudioBus* AudioEffect::getAudioInput(int32 index)
{
    return busAt<AudioBus>(m_audioInputs, index);
}

AudioBus* AudioEffect::getAudioOutput(int32 index)
{
    return busAt<AudioBus>(m_audioOutputs, index);
}

EventBus* AudioEffect::getEventInput(int32 index)
{
    return busAt<EventBus>(m_eventInputs, index);
}

EventBus* AudioEffect::getEventOutput(int32 index)
{
    return busAt<EventBus>(m_eventOutputs, index);
}

tresult PLUGIN_API AudioEffect::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                   SpeakerArrangement* outputs, int32 numOuts)
{
    // The checks run before any bus is touched, so a rejected call changes nothing. Negative
    // counts and null arrays give kInvalidArgument, and more arrangements than buses gives
    // kResultFalse.
    if (numIns < 0 || numOuts < 0)
        return kInvalidArgument;
    if (size_t(numIns) > m_audioInputs.size() || size_t(numOuts) > m_audioOutputs.size())
        return kResultFalse;
    if ((numIns > 0 && !inputs) || (numOuts > 0 && !outputs))
        return kInvalidArgument;
    // A shorter array leaves the later buses as they were. With three input buses and numIns 1,
    // only bus 0 is set.
    for (int32 i = 0; i < numIns; ++i)
        static_cast<AudioBus*>(m_audioInputs[size_t(i)].get())->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        static_cast<AudioBus*>(m_audioOutputs[size_t(i)].get())->setArrangement(outputs[i]);
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    // A bad direction, or an index the lookup rejects, gives kInvalidArgument and leaves arr
    // unwritten.
    if (dir != kInput && dir != kOutput)
        return kInvalidArgument;
    AudioBus* bus = dir == kInput ? getAudioInput(index) : getAudioOutput(index);
    if (!bus)
        return kInvalidArgument;
    arr = bus->getArrangement();
    return kResultTrue;
}

tresult PLUGIN_API AudioEffect::canProcessSampleSize(int32 symbolicSampleSize)
{
    return symbolicSampleSize == kSample32 ? kResultTrue : kResultFalse;
}

uint32 PLUGIN_API AudioEffect::getLatencySamples()
{
    return 0;
}

tresult PLUGIN_API AudioEffect::setupProcessing(ProcessSetup& setup)
{
    // A refused sample size returns before the assignment, so the previous m_processSetup stays in
    // force.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultTrue)
        return kResultFalse;
    m_processSetup = setup;
    return kResultOk;
}

tresult PLUGIN_API AudioEffect::setProcessing(TBool)
{
    return kNotImplemented;
}

tresult PLUGIN_API AudioEffect::process(ProcessData&)
{
    return kNotImplemented;
}

uint32 PLUGIN_API AudioEffect::getTailSamples()
{
    return kNoTail;
}

uint32 PLUGIN_API AudioEffect::getProcessContextRequirements()
{
    // This is zero unless a derived class chained need... calls on m_processContextRequirements.
    return m_processContextRequirements.flags;
}

} // namespace Steinberg::Vst
