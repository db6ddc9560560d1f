// The audio processor of the VST3 module. It owns the plug-in instance's one
// engine (through its holder base), tells the edit controller where that
// holder is, turns each process call into one engine render, and saves and
// restores the instance's state.
#pragma once

#include <atomic>
#include <cstdint>

#include "EventStaging.h"
#include "HostFaults.h"
#include "PluginIds.h"
#include "SostraInterface.h"
#include "ZUNOWrapperHolder.h"
#include "vst3base/AudioEffect.h"

namespace velkor {

struct StateLayout;

class PlugProcessor : public Steinberg::Vst::AudioEffect, public ZUNOWrapperHolder {
public:
    // Parameter ids that process handles itself.
    using enum ShellParameterId;

    PlugProcessor();

    // Factory entry: a new processor, returned as its IAudioProcessor; null
    // when it cannot be made.
    static Steinberg::FUnknown* createInstance(void* context);

    // IPluginBase / IConnectionPoint
    Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
    Steinberg::tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    Steinberg::tresult receiveText(const char* text) override;

    // IComponent
    Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) override;
    Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) override;

    // IAudioProcessor
    Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                     Steinberg::Vst::SpeakerArrangement* outputs,
                                                     Steinberg::int32 numOuts) override;
    Steinberg::uint32 PLUGIN_API getLatencySamples() override;
    Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
    Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
    Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;

    // What tests look at.
    bool bypassed() const { return m_bypass.load(std::memory_order_relaxed) != 0; }
    bool noteIdMode() const { return m_noteIdMode != 0; }
    int64_t sampleRate() const { return m_sampleRate; }
    int64_t maxBlockSize() const { return m_maxBlockSize; }
    const EngineEventList& eventList() const { return m_eventList; }

protected:
    ~PlugProcessor() override;

private:
    void sendHandshake();
    void copyTransport(const Steinberg::Vst::ProcessContext& context, int32_t frames);
    static bool proxyMessage(Steinberg::Vst::ParamID id, double value, uint8_t (&bytes)[3]);
    void handleProxyQueue(Steinberg::Vst::ParamID id, Steinberg::Vst::IParamValueQueue& queue,
                          Steinberg::int32 points);
    void handleParameter(Steinberg::Vst::ParamID id, int32_t offset, double value);
    // Writer: the staging itself, or a run of it (EventStaging::RunWriter).
    template <class Writer>
    bool stageInputEvent(const Steinberg::Vst::Event& event, Writer& writer);
    template <class Writer>
    void stageMidi(Writer& writer, uint8_t status, uint8_t data1, uint8_t data2, int32_t offset);
    void stageInputEvents(Steinberg::Vst::IEventList& events, bool& inputAppended);
    void clearEventList();
    Steinberg::tresult loadEngineBlock(Steinberg::IBStream* stream, const StateLayout& layout);

    // What a host may do wrong; each is logged once.
    enum HostFault : uint32_t { kSetupBlockSize };
    HostFaults m_hostFaults;
    std::atomic<uint8_t> m_bypass{0};   // written by process and setState, read by both
    EventStaging m_staging;
    EngineEventList m_eventList;
    int64_t m_sampleRate = 44100;
    int64_t m_maxBlockSize = 2048;
    uint8_t m_noteIdMode = 1;
};

} // namespace velkor
