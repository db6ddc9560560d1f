// The audio-processor component base: 32-bit processing, bus arrangements,
// process set-up and the process-context requirements.
#pragma once

#include "vst3abi/IAudioProcessor.h"
#include "vst3base/Component.h"

namespace Steinberg::Vst {

// The flags answered by IProcessContextRequirements, built by chaining.
class ProcessContextRequirements {
public:
    using Self = ProcessContextRequirements;
    using F = IProcessContextRequirements;
    Self& needSystemTime() { return set(F::kNeedSystemTime); }
    Self& needContinousTimeSamples() { return set(F::kNeedContinousTimeSamples); }
    Self& needProjectTimeMusic() { return set(F::kNeedProjectTimeMusic); }
    Self& needBarPositionMusic() { return set(F::kNeedBarPositionMusic); }
    Self& needCycleMusic() { return set(F::kNeedCycleMusic); }
    Self& needSamplesToNextClock() { return set(F::kNeedSamplesToNextClock); }
    Self& needTempo() { return set(F::kNeedTempo); }
    Self& needTimeSignature() { return set(F::kNeedTimeSignature); }
    Self& needChord() { return set(F::kNeedChord); }
    Self& needFrameRate() { return set(F::kNeedFrameRate); }
    Self& needTransportState() { return set(F::kNeedTransportState); }

    uint32 flags = 0;

private:
    Self& set(uint32 f)
    {
        flags |= f;
        return *this;
    }
};

class AudioEffect : public Component, public IAudioProcessor, public IProcessContextRequirements {
public:
    AudioEffect();
    ~AudioEffect() override;

    // Null when the index is out of range.
    AudioBus* getAudioInput(int32 index);
    AudioBus* getAudioOutput(int32 index);
    EventBus* getEventInput(int32 index);
    EventBus* getEventOutput(int32 index);

    // IAudioProcessor
    // kInvalidArgument for negative counts; kResultFalse for more arrangements
    // than buses; otherwise sets the given arrangements in bus order.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns, SpeakerArrangement* outputs,
                                          int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    // 32-bit only.
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 PLUGIN_API getLatencySamples() override;
    // Keeps the set-up; kResultFalse for a sample size it cannot process.
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool state) override;
    tresult PLUGIN_API process(ProcessData& data) override;
    uint32 PLUGIN_API getTailSamples() override;

    // IProcessContextRequirements
    uint32 PLUGIN_API getProcessContextRequirements() override;

    VST3_QUERY_INTERFACES(Component, IAudioProcessor, IProcessContextRequirements)
    VST3_REFCOUNT_METHODS(Component)

protected:
    ProcessSetup m_processSetup{kRealtime, kSample32, 1024, 44100.0};
    ProcessContextRequirements m_processContextRequirements;
};

} // namespace Steinberg::Vst
