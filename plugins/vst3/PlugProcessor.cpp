#include "PlugProcessor.h"

#include "HolderRegistry.h"
#include "Log.h"
#include "MIDIValues.h"
#include "NoteExpressions.h"
#include "ProductInfo.h"
#include "StateLayout.h"
#include "StreamIO.h"
#include "TransportInfo.h"
#include "ZUNOWrapper.h"
#include "vst3abi/IHostApplication.h"
#include "vst3base/StringConvert.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace velkor {

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

const ProductInfo& productInfo() {
    static const ProductInfo info = makeProductInfo();
    return info;
}

// Registered only while the engine loads, then withdrawn.
int32_t stubHostCallback(uint32_t, void*, void*, int32_t, int32_t, int32_t, float, void*) {
    return HOST_HANDLED;
}

// The host's double as whole hertz; NaN and values out of range do not wrap.
int64_t wholeHertz(double rate) {
    if (!(rate > 0.0)) return 0;
    if (rate >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    return static_cast<int64_t>(rate);
}

bool hasStereoOutput(const ProcessData& data) {
    if (data.numOutputs < 1 || !data.outputs) return false;
    const AudioBusBuffers& bus = data.outputs[0];
    return bus.numChannels >= 2 && bus.channelBuffers32 && bus.channelBuffers32[0] && bus.channelBuffers32[1];
}

float** stereoInput(const ProcessData& data) {
    if (data.numInputs < 1 || !data.inputs) return nullptr;
    const AudioBusBuffers& bus = data.inputs[0];
    if (bus.numChannels < 2 || !bus.channelBuffers32 || !bus.channelBuffers32[0] || !bus.channelBuffers32[1])
        return nullptr;
    return bus.channelBuffers32;
}

// Zeroes every output channel the host handed over and marks it silent.
void writeSilence(ProcessData& data, int32_t frames) {
    if (frames <= 0 || data.numOutputs < 1 || !data.outputs) return;
    const size_t sampleBytes = data.symbolicSampleSize == kSample64 ? sizeof(double) : sizeof(float);
    for (int32 b = 0; b < data.numOutputs; ++b) {
        AudioBusBuffers& bus = data.outputs[b];
        if (!bus.channelBuffers32 || bus.numChannels <= 0) continue;
        for (int32 c = 0; c < bus.numChannels; ++c)
            if (void* channel = bus.channelBuffers32[c]) std::memset(channel, 0, sampleBytes * size_t(frames));
        bus.silenceFlags = bus.numChannels >= 64 ? ~uint64(0) : (uint64(1) << bus.numChannels) - 1;
    }
}

} // namespace

PlugProcessor::PlugProcessor() {
    setControllerClass(PlugControllerUID);
    // The transport the engine reads, all of it.
    m_processContextRequirements.needSystemTime()
        .needProjectTimeMusic()
        .needBarPositionMusic()
        .needCycleMusic()
        .needSamplesToNextClock()
        .needTempo()
        .needTimeSignature()
        .needTransportState();
    HolderRegistry::registerHolder(this);
}

PlugProcessor::~PlugProcessor() {
    // No controller may reach the holder from here on.
    HolderRegistry::unregisterHolder(this);
    // A view still open when the host releases the processor first can no
    // longer reach the engine: close its editor before the engine goes.
    if (m_wrapper) m_wrapper->closeEditor();
    // Before this processor's members go, as the engine may still read them.
    releaseEngine();
}

FUnknown* PlugProcessor::createInstance(void*) {
    try {
        auto* processor = new (std::nothrow) PlugProcessor;
        return processor ? static_cast<IAudioProcessor*>(processor) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

// --- set-up ----------------------------------------------------------------------

tresult PLUGIN_API PlugProcessor::initialize(FUnknown* context) {
    try {
        if (AudioEffect::initialize(context) != kResultOk) return kResultFalse;

        FUnknownPtr<IHostApplication> host(context);
        if (host) {
            String128 name = {};
            const tresult named = host->getName(name);
            const std::string utf8 = named == kResultOk ? StringConvert::convert(name, 128) : std::string();
            m_noteIdMode = utf8 == "Reason" ? 0 : 1;
        }

        const ProductInfo& product = productInfo();
        // Initialised again after terminate: the new wrapper is made while the
        // old one still lives, so it never takes the old one's address (the
        // controller and the view tell engines apart by it). The old engine's
        // editor closes before that engine goes.
        auto wrapper = std::make_unique<ZUNOWrapper>(HOST_FORMAT_WORD_VST3, product.parameterCount);
        if (m_wrapper) m_wrapper->closeEditor();
        m_wrapper = std::move(wrapper);

        auto transport = std::make_unique<TransportInfo>();
        transport->initialise();
        m_transport = std::move(transport);

        m_wrapper->setHostCallback(&stubHostCallback, this, HOST_CALLBACK_FLAGS_VST3_PROCESSOR);
        if (!m_wrapper->init_internal(44100, 1024, &product, false)) {
            m_wrapper.reset();
            return kResultFalse;
        }
        m_wrapper->removeHostCallback(&stubHostCallback, this);

        if (product.hasAudioInput) addAudioInput(u"Stereo Input", SpeakerArr::kStereo);
        addAudioOutput(u"Stereo Output", SpeakerArr::kStereo);
        addEventInput(u"MIDI Input", 16);
        return kResultOk;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PLUGIN_API PlugProcessor::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                      SpeakerArrangement* outputs, int32 numOuts) {
    if (!m_wrapper || numIns != 1 || numOuts != 1 || !inputs || !outputs) return kResultFalse;
    if (inputs[0] != outputs[0]) return kResultFalse;
    int32_t channels = 0;
    if (outputs[0] == SpeakerArr::kStereo) {
        m_wrapper->log("setBusArrangements kStereo", 1);
        channels = 2;
    } else if (outputs[0] == SpeakerArr::kMono) {
        m_wrapper->log("setBusArrangements kMono", 1);
        channels = 1;
    } else {
        m_wrapper->log("setBusArrangements other", 1);
        return kResultFalse;
    }
    m_wrapper->setAudioConfig(static_cast<uint32_t>(m_sampleRate), static_cast<uint32_t>(m_maxBlockSize), channels,
                              channels);
    return AudioEffect::setBusArrangements(inputs, 1, outputs, 1);
}

tresult PLUGIN_API PlugProcessor::setupProcessing(ProcessSetup& setup) {
    if (!m_wrapper) return kResultFalse;
    // A block size of zero or less would reach the engine as about four billion frames.
    if (setup.maxSamplesPerBlock <= 0) {
        if (m_hostFaults.first(kSetupBlockSize))
            logWarning("VST3: host fault: setupProcessing with a maximum block size of ", setup.maxSamplesPerBlock,
                       "; refused");
        return kInvalidArgument;
    }
    m_sampleRate = wholeHertz(setup.sampleRate);
    m_maxBlockSize = setup.maxSamplesPerBlock;
    m_wrapper->log("setupProcessing", 1);
    EngineValueRequest request;
    request.tag = ENGINE_VALUE_REQUEST_TAG;
    request.value = 0;
    if (!m_wrapper->startProcessing(static_cast<uint32_t>(m_sampleRate), static_cast<uint32_t>(m_maxBlockSize),
                                    setup.processMode != kRealtime, &request))
        return kResultFalse;
    return AudioEffect::setupProcessing(setup);
}

tresult PLUGIN_API PlugProcessor::setProcessing(TBool) {
    // Some hosts call this on the audio thread.
    const RealtimeThreadScope realtime;
    if (m_wrapper) m_wrapper->log("setProcessing", 1);
    return kResultOk;
}

uint32 PLUGIN_API PlugProcessor::getLatencySamples() {
    if (!m_wrapper) return 0;
    EngineValueRequest request;
    request.tag = ENGINE_VALUE_REQUEST_TAG;
    request.value = 0;
    m_wrapper->getLatency(&request);
    // A negative answer would read as four billion samples of delay.
    return request.value > 0 ? static_cast<uint32>(request.value) : 0;
}

// --- handshake ---------------------------------------------------------------------

tresult PLUGIN_API PlugProcessor::connect(IConnectionPoint* other) {
    const tresult result = AudioEffect::connect(other);
    sendHandshake();
    return result;
}

tresult PlugProcessor::receiveText(const char*) {
    sendHandshake();
    return kResultOk;
}

void PlugProcessor::sendHandshake() {
    IPtr<IMessage> message = owned(allocateMessage());
    if (!message) return;
    message->setMessageID(kHandshakeMessageId);
    if (IAttributeList* attributes = message->getAttributes()) {
        const auto* holder = static_cast<const ZUNOWrapperHolder*>(this);
        attributes->setInt(kHandshakeAttribute, static_cast<int64>(reinterpret_cast<intptr_t>(holder)));
    }
    sendMessage(message);
}

// --- processing ----------------------------------------------------------------------

void PlugProcessor::copyTransport(const ProcessContext& context, int32_t frames) {
    TransportInfo& t = *m_transport;
    const uint32 state = context.state;
    const auto has = [state](uint32 flag) { return (state & flag) != 0; };
    t.samplePosition = static_cast<double>(context.projectTimeSamples);
    t.sampleRate = context.sampleRate;
    t.systemTime = has(ProcessContext::kSystemTimeValid) ? static_cast<double>(context.systemTime) : 0.0;
    t.ppqPosition = has(ProcessContext::kProjectTimeMusicValid) ? context.projectTimeMusic : 0.0;
    t.tempo = has(ProcessContext::kTempoValid) ? context.tempo : 120.0;
    t.barStartPpq = has(ProcessContext::kBarPositionValid) ? context.barPositionMusic : 0.0;
    t.loopStartPpq = has(ProcessContext::kCycleValid) ? context.cycleStartMusic : 0.0;
    t.loopEndPpq = has(ProcessContext::kCycleValid) ? context.cycleEndMusic : 0.0;
    t.numerator = has(ProcessContext::kTimeSigValid) ? context.timeSigNumerator : 4;
    t.denominator = has(ProcessContext::kTimeSigValid) ? context.timeSigDenominator : 4;
    t.samplesToNextClock = has(ProcessContext::kClockValid) ? context.samplesToNextClock : TRANSPORT_NO_MIDI_CLOCK;
    t.playing = has(ProcessContext::kPlaying) ? 1 : 0;
    t.recording = has(ProcessContext::kRecording) ? 1 : 0;
    t.loopActive = has(ProcessContext::kCycleActive) ? 1 : 0;
    t.diff = 0;
    if (frames > 0) {
        // The record's block size is 16 bits wide.
        const auto blockSize = static_cast<int16_t>(frames > std::numeric_limits<int16_t>::max()
                                                        ? std::numeric_limits<int16_t>::max()
                                                        : frames);
        t.update(blockSize, nullptr, nullptr, true, context.sampleRate);
    }
}

// Each event is written whole where the staging asks, then committed.
template <class Writer>
void PlugProcessor::stageMidi(Writer& writer, uint8_t status, uint8_t data1, uint8_t data2, int32_t offset) {
    writer.next() = EngineEvent{EVENT_MIDI_BYTES, 0, 0.0f, {status, data1, data2}, 1, 0, 0, 0, 0.0f, offset};
    writer.commit();
}

// The MIDI message of a proxy parameter's value; false for other ids.
bool PlugProcessor::proxyMessage(ParamID id, double value, uint8_t (&bytes)[3]) {
    if (id >= kControllerProxyBase && id < kChannelPressureProxyBase) {
        const uint32_t index = id - kControllerProxyBase;
        bytes[0] = static_cast<uint8_t>(0xB0 + index / 128);
        bytes[1] = static_cast<uint8_t>(index % 128);
        bytes[2] = static_cast<uint8_t>(doubleToMIDI7(&value));
    } else if (id >= kChannelPressureProxyBase && id < kPitchBendProxyBase) {
        bytes[0] = static_cast<uint8_t>(0xD0 + (id - kChannelPressureProxyBase));
        bytes[1] = static_cast<uint8_t>(doubleToMIDI7(&value));
        bytes[2] = 0;
    } else if (id >= kPitchBendProxyBase && id < kProxyEnd) {
        const double bend = 2.0 * value - 1.0;
        const int32_t b = doubleToMIDI14(&bend);
        bytes[0] = static_cast<uint8_t>(0xE0 + (id - kPitchBendProxyBase));
        bytes[1] = static_cast<uint8_t>(b & 0x7F);
        bytes[2] = static_cast<uint8_t>((b >> 7) & 0x7F);
    } else {
        return false;
    }
    return true;
}

// Every point of a MIDI proxy's queue becomes a message at its own offset,
// except a point that repeats the message before it (dense automation would
// otherwise fill the block's event room with nothing new).
void PlugProcessor::handleProxyQueue(ParamID id, IParamValueQueue& queue, int32 points) {
    uint8_t last[3] = {};
    bool staged = false;
    for (int32 p = 0; p < points; ++p) {
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue.getPoint(p, offset, value) != kResultOk) continue;
        uint8_t bytes[3];
        proxyMessage(id, value, bytes);
        if (staged && std::memcmp(bytes, last, sizeof bytes) == 0) continue;
        stageMidi(m_staging, bytes[0], bytes[1], bytes[2], offset);
        std::memcpy(last, bytes, sizeof bytes);
        staged = true;
    }
}

void PlugProcessor::handleParameter(ParamID id, int32_t offset, double value) {
    uint8_t bytes[3];
    if (proxyMessage(id, value, bytes)) {
        stageMidi(m_staging, bytes[0], bytes[1], bytes[2], offset);
    } else if (id == kBypassId) {
        m_bypass.store(value > 0.5 ? 1 : 0, std::memory_order_relaxed);
    } else {
        // Checked before the id is narrowed to the engine's 16-bit index.
        if (id >= m_wrapper->parameterCount()) return;
        if (static_cast<int32_t>(id) == m_editedParameter.load(std::memory_order_relaxed)) return;
        m_wrapper->setParameter(static_cast<uint16_t>(id), true, static_cast<float>(value));
    }
}

// Inlined into the loop over the block's events, which keeps the run's
// state in registers.
template <class Writer>
[[gnu::always_inline]] inline bool PlugProcessor::stageInputEvent(const Event& e, Writer& writer) {
    // A pitch outside 0..127 has no MIDI form: it would become a status byte.
    const auto stageNoteMidi = [&](int status, int16 channel, int16 pitch, const float& value) {
        if (pitch < 0 || pitch > 127) return false;
        stageMidi(writer, static_cast<uint8_t>(status + (channel & 0x0F)), static_cast<uint8_t>(pitch),
                  static_cast<uint8_t>(floatToMIDI7(&value)), e.sampleOffset);
        return true;
    };
    // A note on or off: the engine's own note event in note id mode when the
    // host gives an id, MIDI bytes otherwise.
    const auto stageNote = [&](const auto& n, uint32_t kind, int midiStatus) {
        if (m_noteIdMode && n.noteId != -1) {
            writer.next() =
                EngineEvent{kind, n.pitch, n.velocity, {}, 0, n.channel, 0, n.noteId, n.tuning, e.sampleOffset};
            writer.commit();
            return true;
        }
        return stageNoteMidi(midiStatus, n.channel, n.pitch, n.velocity);
    };
    switch (e.type) {
    case Event::kNoteOnEvent:
        return stageNote(e.noteOn, e.noteOn.velocity > 0.0f ? EVENT_NOTE_ON : EVENT_NOTE_OFF, 0x90);
    case Event::kNoteOffEvent:
        return stageNote(e.noteOff, EVENT_NOTE_OFF, 0x80);
    case Event::kPolyPressureEvent:
        return stageNoteMidi(0xA0, e.polyPressure.channel, e.polyPressure.pitch, e.polyPressure.pressure);
    case Event::kNoteExpressionValueEvent: {
        const NoteExpressionValueEvent& x = e.noteExpressionValue;
        int32_t expression = static_cast<int32_t>(x.typeId);
        if (x.typeId == kTextTypeID || x.typeId == kPhonemeTypeID) return false;
        if (x.typeId == kPressureTypeId) expression = ENGINE_EXPRESSION_PRESSURE;
        else if (x.typeId == kExtraTypeId) expression = ENGINE_EXPRESSION_EXTRA;
        const float value = expression == ENGINE_EXPRESSION_TUNING ? static_cast<float>((x.value - 0.5) * 240.0 * 100.0)
                                                                 : static_cast<float>(x.value);
        writer.next() = EngineEvent{EVENT_NOTE_EXPRESSION, expression, value, {}, 0, 0, 0, x.noteId, 0.0f,
                                    e.sampleOffset};
        writer.commit();
        return true;
    }
    default: return false;
    }
}

// Hosts send their events in offset order: when all of them fit, they are
// written straight into the engine's list in one run.
void PlugProcessor::stageInputEvents(IEventList& events, bool& inputAppended) {
    const int32 count = events.getEventCount();
    if (count <= 0) return;
    const auto stageAll = [&](auto& writer) {
        for (int32 i = 0; i < count; ++i) {
            Event e = {};
            if (events.getEvent(i, e) != kResultOk) continue;
            if (stageInputEvent(e, writer)) inputAppended = true;
        }
    };
    if (!m_staging.fitsRun(static_cast<uint32_t>(count))) return stageAll(m_staging);
    EventStaging::Run run = m_staging.openRun();
    EventStaging::RunWriter writer(m_staging, run);
    stageAll(writer);
    m_staging.closeRun(run);
}

void PlugProcessor::clearEventList() {
    // Records past the count are zero already.
    std::memset(static_cast<void*>(m_eventList.events), 0, sizeof(EngineEvent) * m_eventList.count);
    m_eventList.count = 0;
}

tresult PLUGIN_API PlugProcessor::process(ProcessData& data) {
    // Log lines of this call go to the ring that the main thread writes out.
    const RealtimeThreadScope realtime;
    const int32_t hostFrames = data.numSamples > 0 ? data.numSamples : 0;
    if (!m_wrapper) {
        writeSilence(data, hostFrames);
        return kResultOk;
    }
    // Without a stereo pair of 32-bit output buffers there is nothing to render into.
    const int32_t frames =
        data.symbolicSampleSize == kSample32 && hasStereoOutput(data) ? hostFrames : 0;

    if (data.processContext && m_transport) copyTransport(*data.processContext, frames);
    m_sampleCount += frames;

    m_staging.begin(m_eventList);
    if (IParameterChanges* changes = data.inputParameterChanges) {
        const int32 queues = changes->getParameterCount();
        for (int32 i = 0; i < queues; ++i) {
            IParamValueQueue* queue = changes->getParameterData(i);
            if (!queue) continue;
            const int32 points = queue->getPointCount();
            if (points <= 0) continue;
            const ParamID id = queue->getParameterId();
            // A MIDI proxy sends its points as events; the others take the
            // block's last value.
            if (id >= kControllerProxyBase && id < kProxyEnd) {
                handleProxyQueue(id, *queue, points);
                continue;
            }
            int32 offset = 0;
            ParamValue value = 0.0;
            if (queue->getPoint(points - 1, offset, value) != kResultOk) continue;
            handleParameter(id, offset, value);
        }
    }

    bool inputAppended = false;
    m_staging.startInputs();
    if (IEventList* events = data.inputEvents) stageInputEvents(*events, inputAppended);

    if (m_staging.total() > ENGINE_MAX_EVENTS) logError("Too many events!");
    m_staging.finish();

    RenderRequest request;
    request.outputChannels = 2;
    request.events = &m_eventList;
    request.inputs = stereoInput(data);
    request.outputs = frames > 0 ? data.outputs[0].channelBuffers32 : nullptr;
    request.transport = nullptr;
    request.frames = 0;

    if (!bypassed() && frames > 0) {
        request.frames = frames;
        request.transport = m_transport.get();
        m_wrapper->render(&request);
        clearEventList();
        data.outputs[0].silenceFlags = 0;
        return kResultOk;
    }

    for (uint32_t i = 0; i < m_eventList.count; ++i) m_eventList.events[i].sampleOffset = 0;
    if (!inputAppended) {
        m_wrapper->render(&request);
        clearEventList();
    }
    writeSilence(data, hostFrames);
    return kResultOk;
}

// --- state ----------------------------------------------------------------------------

// A block larger than setState takes back is not saved: nothing is written.
tresult PLUGIN_API PlugProcessor::getState(IBStream* stream) {
    if (!stream) return kResultFalse;
    try {
        void* block = nullptr;
        int64_t size = m_wrapper ? m_wrapper->getStateChunk(&block) : 0;
        if (size <= 0 || !block) size = 0;
        if (static_cast<uint64_t>(size) > ENGINE_MAX_STATE_SIZE) {
            logError("VST3 state not saved: the engine block of ", size, " bytes is larger than ",
                     ENGINE_MAX_STATE_SIZE, " bytes");
            return kResultFalse;
        }
        const int32_t bypass = bypassed() ? 1 : 0;
        if (writeFully(stream, &bypass, sizeof bypass) != kResultOk) return kResultFalse;
        const auto size32 = static_cast<int32_t>(size);
        if (writeFully(stream, &size32, sizeof size32) != kResultOk) return kResultFalse;
        return writeFully(stream, block, size) == kResultOk ? kResultOk : kResultFalse;
    } catch (...) {
        return kResultFalse;
    }
}

tresult PlugProcessor::loadEngineBlock(IBStream* stream, const StateLayout& layout) {
    if (!m_wrapper) return kResultFalse;
    m_wrapper->log("Processor load chunk", 1);
    if (layout.fault) {
        logError("VST3 state refused: ", layout.fault);
        return kResultFalse;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[layout.blockSize]);
    if (!bytes) {
        logError("VST3 state refused: no memory for an engine block of ", layout.blockSize, " bytes");
        return kResultFalse;
    }
    if (stream->seek(layout.blockPosition, IBStream::kIBSeekSet, nullptr) != kResultOk ||
        readFully(stream, bytes.get(), layout.blockSize) != static_cast<int64_t>(layout.blockSize)) {
        logError("VST3 state refused: stream ends inside the engine block");
        return kResultFalse;
    }
    const int32_t code = m_wrapper->setStateChunk(bytes.get(), layout.blockSize);
    if (code != ENGINE_OK) {
        logError("VST3 state refused: the engine refused the block of ", layout.blockSize, " bytes (code ", code,
                 ")");
        return kResultFalse;
    }
    return kResultOk;
}

// A refused engine block still leaves the bypass the layout carries, as the
// controller shows it.
tresult PLUGIN_API PlugProcessor::setState(IBStream* stream) {
    if (!stream) return kResultFalse;
    try {
        const StateLayout layout = readStateLayout(stream);
        if (layout.kind == StateLayout::Kind::Unreadable) {
            logError("VST3 state refused: ", layout.fault);
            return kResultFalse;
        }
        if (layout.bypass) m_bypass.store(*layout.bypass ? 1 : 0, std::memory_order_relaxed);
        return loadEngineBlock(stream, layout);
    } catch (...) {
        return kResultFalse;
    }
}

} // namespace velkor
