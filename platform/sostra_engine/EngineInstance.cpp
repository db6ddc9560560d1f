/*
 * Implements the engine instance: setup calls, rendering that applies timed events, parameter
 * access, state save and load, info requests, a one-slot scheduled callback, and the EditorHost
 * side that the editor calls. setSampleRate must succeed before start, and render or process
 * produce audio only after start; before that they write silence and return kErrorOrder. The
 * atomics m_rateSet, m_running, m_started and m_outputChannels, and the Scheduled slot, are read
 * from the render path and written by the setup and scheduling calls. Parameter changes and state
 * loads are reported to registered host callbacks through m_callbacks.deliver.
 */
#include "EngineInstance.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "StateBlock.h"
#include "TestRecorder.h"

namespace sostra {

using velkor::EngineEvent;
using velkor::ParameterInfo;

namespace {

// Upper bound on the block size accepted by setSampleRate and setAudioConfig: 1 << 20 is 1048576
// frames.
constexpr intptr_t kMaxBlockLimit = 1 << 20;
// The scheduled slot holds one result per possible registered callback, so no delivered result has
// to be dropped.
constexpr int kScheduledResults = CallbackList::kCapacity;

// Copies at most capacity - 1 bytes and always terminates; for example, capacity 8 and a
// 12-character text keep the first 7 characters and a terminating zero.
void copyText(char* target, size_t capacity, const std::string& text) {
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

} // namespace

// One scheduled callback handed from scheduleCallback to the render thread; the release store and
// acquire loads of state publish the plain fields written before the store.
struct EngineInstance::Scheduled {
    // 0 nothing scheduled, 1 waiting for a render call, 2 delivered.
    std::atomic<int> state{0};
    uint32_t id = 0;
    void* ptrA = nullptr;
    void* ptrB = nullptr;
    int32_t a = 0, b = 0, c = 0;
    float value = 0.0f;
    int32_t results[kScheduledResults] = {};
    // Number of callbacks deliver reported; results holds at most kScheduledResults of their
    // answers.
    int32_t called = 0;
};

// The comma expression fills m_table with buildParameterTable before m_synth is constructed from
// it.
EngineInstance::EngineInstance(const CreateInfo& info)
    : m_info(info), m_table(), m_synth((buildParameterTable(m_table), m_table)), m_scheduled(new Scheduled) {
    // Reserves room so that getState, which writes into m_stateBytes, starts with a buffer of the
    // default state size.
    m_stateBytes.reserve(kStateDefaultSize);
}

EngineInstance::~EngineInstance() = default;

// Both values are checked before anything changes; maxBlock is only validated here, never stored.
int32_t EngineInstance::setSampleRate(int32_t rate, intptr_t maxBlock) {
    if (rate < kMinSampleRate || rate > kMaxSampleRate || maxBlock < 1 || maxBlock > kMaxBlockLimit)
        return kErrorRange;
    m_synth.setSampleRate(rate);
    m_rateSet.store(true);
    return 0;
}

// offline is only checked for 0 or 1. The exchange resets the synth only when moving from stopped
// to running, so a second start keeps voices sounding.
int32_t EngineInstance::start(int32_t offline) {
    if (offline != 0 && offline != 1) return kErrorRange;
    if (!m_rateSet.load()) return kErrorOrder;
    // A new processing run starts from silence; a repeated start goes on.
    if (!m_running.exchange(true)) m_synth.reset();
    m_started.store(true);
    return 0;
}

// A stop before any start resets nothing; m_started stays true, so render keeps producing audio
// afterwards.
int32_t EngineInstance::stop() {
    // Ends the run: every voice and the delay fall silent. Rendering stays
    // allowed, as a plug-in host's reset stops the run and goes on processing.
    if (m_started.load()) m_synth.reset();
    m_running.store(false);
    return 0;
}

// Splits the block at each event's clamped offset and renders up to it. Example with 64 frames and
// offsets 10, 5, 40: frames 0 to 10 are rendered, the first event applied, the second also applied
// at 10, frames 10 to 40 rendered, the third applied, then 40 to 64 rendered. With 0 frames every
// offset becomes 0 and the events are still applied without rendering.
template <class Event, class Apply>
void EngineInstance::renderEvents(float* left, float* right, int32_t frames, const Event* events, uint32_t count,
                                  Apply apply) {
    int32_t position = 0;
    for (uint32_t i = 0; i < count; ++i) {
        int32_t offset = events[i].sampleOffset;
        if (offset < 0) offset = 0;
        if (offset > frames - 1) offset = frames > 0 ? frames - 1 : 0;
        // An event earlier than one before it takes effect where rendering stands.
        if (offset > position) {
            m_synth.render(left, right, position, offset);
            position = offset;
        }
        apply(events[i]);
    }
    if (position < frames) m_synth.render(left, right, position, frames);
}

void EngineInstance::applyEngineEvent(const EngineEvent& e) {
    // A MIDI 2.0 packet has no kind word: its first word is part of the packet.
    if (e.isMidi2Packet()) {
        uint32_t words[4];
        e.midi2Words(words);
        m_synth.midi2Packet(words);
        return;
    }
    switch (e.kind) {
    case velkor::EVENT_MIDI_BYTES:
        if (e.midiValid) m_synth.midiBytes(e.midi[0], e.midi[1], e.midi[2]);
        break;
    case velkor::EVENT_PARAM_VALUE: applyParameter(e.id, e.value); break;
    case velkor::EVENT_PARAM_MOD: m_synth.modulateParameter(e.id, e.value, e.noteId); break;
    case velkor::EVENT_NOTE_ON: m_synth.noteOn(e.channel, e.id, e.value, e.noteId, e.tuning); break;
    case velkor::EVENT_NOTE_OFF: m_synth.noteOff(e.channel, e.id, e.noteId); break;
    case velkor::EVENT_NOTE_EXPRESSION: m_synth.noteExpression(e.id, e.noteId, e.value); break;
    default: break;
    }
}

// Zero frames may come with no buffers; events are still applied. A second request buffer is used
// only when the audio configuration also has two or more outputs.
int32_t EngineInstance::render(const velkor::RenderRequest& request) {
    const int32_t frames = request.frames;
    if (frames < 0) return kErrorRange;
    float* left = nullptr;
    float* right = nullptr;
    if (frames > 0) {
        if (!request.outputs || request.outputChannels < 1 || !request.outputs[0]) return kErrorBadArgument;
        left = request.outputs[0];
        // One output buffer (a mono request or a mono audio configuration)
        // receives both channels.
        const bool stereo = request.outputChannels >= 2 && m_outputChannels.load(std::memory_order_relaxed) >= 2;
        right = stereo ? request.outputs[1] : left;
        if (!right) return kErrorBadArgument;
    }
    if (!m_started.load(std::memory_order_relaxed)) {
        if (frames > 0) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        return kErrorOrder;
    }
    fireScheduled();
    const velkor::EngineEventList* list = request.events;
    // A null list counts as no events, and a count larger than ENGINE_MAX_EVENTS is cut to that
    // maximum.
    const uint32_t count = list ? std::min<uint32_t>(list->count, velkor::ENGINE_MAX_EVENTS) : 0;
    renderEvents(left, right, frames, list ? list->events : nullptr, count,
                 [this](const EngineEvent& e) { applyEngineEvent(e); });
    return 0;
}

// Unlike render, this always needs two output buffers, and a null block is refused with silence
// even before start.
int32_t EngineInstance::process(const velkor::MIDIEventBlock* block, float** outputs, int32_t frames) {
    if (frames < 0) return kErrorRange;
    if (frames > 0 && (!outputs || !outputs[0] || !outputs[1])) return kErrorBadArgument;
    float* left = frames > 0 ? outputs[0] : nullptr;
    float* right = frames > 0 ? outputs[1] : nullptr;
    if (!block || !m_started.load(std::memory_order_relaxed)) {
        if (frames > 0) {
            std::fill(left, left + frames, 0.0f);
            std::fill(right, right + frames, 0.0f);
        }
        return block ? kErrorOrder : kErrorBadArgument;
    }
    fireScheduled();
    // The count is read as signed; a negative count is treated as no events.
    int64_t count = block->count;
    if (count < 0) count = 0;
    if (count > static_cast<int64_t>(velkor::ENGINE_MAX_MIDI_EVENTS)) count = velkor::ENGINE_MAX_MIDI_EVENTS;
    renderEvents(left, right, frames, block->events, static_cast<uint32_t>(count),
                 [this](const velkor::MIDIEvent16& e) { m_synth.midiBytes(e.status, e.data1, e.data2); });
    return 0;
}

int32_t EngineInstance::getParameter(int32_t index, float* out) const {
    if (!out) return kErrorBadArgument;
    if (index < 0 || index >= kParameterCount) return kErrorRange;
    *out = m_synth.parameter(index);
    return 0;
}

// Reports HOST_VOICE_COUNT_CHANGED only when the polyphony parameter really changed, passing the
// voice count both truncated in b and as value.
bool EngineInstance::applyParameter(int32_t index, float plain) {
    bool changed = false;
    if (!m_synth.setParameter(index, plain, &changed)) return false;
    if (changed && index == kMainPolyphony) {
        const float voices = m_synth.parameter(kMainPolyphony);
        m_callbacks.deliver(velkor::HOST_VOICE_COUNT_CHANGED, nullptr, nullptr, 0, static_cast<int32_t>(voices), 0,
                            voices);
    }
    return true;
}

// Values the synth refuses are reported as a range error as well.
int32_t EngineInstance::setParameter(int32_t index, float plain) {
    if (index < 0 || index >= kParameterCount) return kErrorRange;
    return applyParameter(index, plain) ? 0 : kErrorRange;
}

int32_t EngineInstance::getParameterInfo(int32_t index, const ParameterInfo** out) const {
    if (!out) return kErrorBadArgument;
    if (index < 0 || index >= kParameterCount) {
        *out = nullptr;
        return kErrorRange;
    }
    *out = &m_table[index];
    return 0;
}

// The pointer handed out refers to m_stateBytes, which the next getState rewrites.
int32_t EngineInstance::getState(void** data, int32_t* size) {
    if (!data || !size) return kErrorBadArgument;
    float values[kParameterCount];
    for (int i = 0; i < kParameterCount; ++i) values[i] = m_synth.parameter(i);
    writeState(m_stateBytes, values, testrec::stateSize());
    *data = m_stateBytes.data();
    *size = static_cast<int32_t>(m_stateBytes.size());
    return 0;
}

// readState decodes every value before any parameter changes, so a refused state leaves the
// parameters as they were and only sends a warning message.
int32_t EngineInstance::loadState(const void* data, size_t size) {
    float values[kParameterCount];
    const StateError error = readState(data, size, values);
    if (error != StateError::None) {
        char content[128];
        std::snprintf(content, sizeof content, "The state was not loaded: %s.", stateErrorText(error));
        m_callbacks.deliver(velkor::HOST_ENGINE_MESSAGE, const_cast<char*>("State refused"), content,
                            velkor::HOST_MESSAGE_WARNING, 0, 0, 0.0f);
        return kErrorState;
    }
    const float voicesBefore = m_synth.parameter(kMainPolyphony);
    // Results of individual sets are not checked here; polyphony is compared before and after so
    // the voice-count callback fires only on a real change.
    for (int i = 0; i < kParameterCount; ++i) m_synth.setParameter(i, values[i]);
    m_callbacks.deliver(velkor::HOST_PARAMETERS_CHANGED, nullptr, nullptr, 0, 0, 0, 0.0f);
    const float voices = m_synth.parameter(kMainPolyphony);
    if (voices != voicesBefore)
        m_callbacks.deliver(velkor::HOST_VOICE_COUNT_CHANGED, nullptr, nullptr, 0, static_cast<int32_t>(voices), 0,
                            voices);
    return 0;
}

// A negative size is passed on as an empty state with no data.
int32_t EngineInstance::setState(const void* data, int32_t size) {
    if (size < 0) return loadState(nullptr, 0);
    return loadState(data, static_cast<size_t>(size));
}

// Reads in 4096-byte chunks until end of file or until more than kStateMaximumSize bytes are held;
// for example, with a maximum of 10000 it stops after 12288 bytes, and the oversized buffer goes
// on to loadState.
int32_t EngineInstance::openFile(const char* path) {
    if (!path || !*path) return kErrorBadArgument;
    std::ifstream in(path, std::ios::binary);
    if (!in) return kErrorBadArgument;
    std::vector<uint8_t> bytes;
    char chunk[4096];
    while (in && bytes.size() <= kStateMaximumSize) {
        in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    // bad() marks a read error; the fail state left by reaching end of file ends the loop
    // normally.
    if (in.bad()) return kErrorBadArgument;
    return loadState(bytes.data(), bytes.size());
}

// Only the output channel count is stored; input channels, sample rate and block size are checked
// but not applied, and render uses the count to choose stereo.
int32_t EngineInstance::setAudioConfig(const velkor::AudioConfigBlock& config) {
    if (config.version != velkor::ENGINE_BLOCK_VERSION) return kErrorBadArgument;
    if (config.outputChannels < 1 || config.outputChannels > 2 || config.inputChannels < 0 ||
        config.inputChannels > 2)
        return kErrorRange;
    if (config.sampleRate < kMinSampleRate || config.sampleRate > kMaxSampleRate || config.maxBlockSize < 1 ||
        config.maxBlockSize > kMaxBlockLimit)
        return kErrorRange;
    m_outputChannels.store(static_cast<int32_t>(config.outputChannels));
    return 0;
}

// Every request block begins with an int32 version, read with memcpy so the block's alignment does
// not matter.
int32_t EngineInstance::request(int32_t selector, void* block) {
    if (!block) return kErrorBadArgument;
    int32_t version;
    std::memcpy(&version, block, sizeof version);
    if (version != velkor::ENGINE_BLOCK_VERSION) return kErrorBadArgument;
    switch (selector) {
    case velkor::ENGINE_GET_CURRENT_PRODUCT: {
        auto* product = static_cast<velkor::CurrentProductBlock*>(block);
        product->productId = static_cast<int32_t>(velkor::fourCharCode("KQT1"));
        // The second create value is the number of instrument slots.
        product->slotCount = static_cast<int32_t>(std::max<int64_t>(1, m_info.createValue2));
        copyText(product->firstName, sizeof product->firstName, "orbitone DXQ");
        copyText(product->secondName, sizeof product->secondName, "Sostra");
        copyText(product->url, sizeof product->url, "https://velkoria.example/orbitone-dxq");
        return 0;
    }
    case velkor::ENGINE_GET_INFO: {
        auto* info = static_cast<velkor::EngineInfoBlock*>(block);
        info->number = 10400;
        copyText(info->firstText, sizeof info->firstText, "Sostra stand-in engine");
        copyText(info->secondText, sizeof info->secondText,
                 "orbitone DXQ: 8 layers, 300 parameters, data folder " + m_info.dataFolder);
        return 0;
    }
    case velkor::ENGINE_ADD_HOST_CALLBACK: {
        const auto* cb = static_cast<const velkor::HostCallbackBlock*>(block);
        if (!cb->callback) return kErrorBadArgument;
        // A full callback list is reported as kErrorFull.
        return m_callbacks.add(cb->callback, cb->user, cb->flags) ? 0 : kErrorFull;
    }
    default: return kErrorUnsupported;
    }
}

// A callback still waiting for a render call blocks a new one; once delivered (state 2) the slot
// may be overwritten, which also resets called.
int32_t EngineInstance::scheduleCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c,
                                         float value) {
    Scheduled& s = *m_scheduled;
    if (s.state.load(std::memory_order_acquire) == 1) return kErrorOrder;
    s.id = id;
    s.ptrA = ptrA;
    s.ptrB = ptrB;
    s.a = a;
    s.b = b;
    s.c = c;
    s.value = value;
    s.called = 0;
    s.state.store(1, std::memory_order_release);
    return 0;
}

// Returns -1 until delivery; copies at most the smallest of capacity, called and
// kScheduledResults, yet returns called, and a null results array only yields the count.
int32_t EngineInstance::scheduledResults(int32_t* results, int32_t capacity) const {
    const Scheduled& s = *m_scheduled;
    if (s.state.load(std::memory_order_acquire) != 2) return -1;
    for (int32_t i = 0; results && i < capacity && i < s.called && i < kScheduledResults; ++i) results[i] = s.results[i];
    return s.called;
}

// Called by render and process before their events are applied, so a scheduled callback runs on
// the render thread at the start of the next block.
void EngineInstance::fireScheduled() {
    Scheduled& s = *m_scheduled;
    if (s.state.load(std::memory_order_acquire) != 1) return;
    s.called = m_callbacks.deliver(s.id, s.ptrA, s.ptrB, s.a, s.b, s.c, s.value, s.results, kScheduledResults);
    s.state.store(2, std::memory_order_release);
}

// Out-of-range indices give null here instead of an error code.
const ParameterInfo* EngineInstance::parameterInfo(int index) const {
    if (index < 0 || index >= kParameterCount) return nullptr;
    return &m_table[index];
}

float EngineInstance::parameterValue(int index) const { return m_synth.parameter(index); }

void EngineInstance::beginEdit(int index) {
    m_callbacks.deliver(velkor::HOST_BEGIN_EDIT, nullptr, nullptr, 0, index, 0, 0.0f);
}

// Indices out of range or values the synth refuses send no HOST_PARAMETER_EDITED; the value
// reported is read back from the synth, not the plain value passed in.
void EngineInstance::editParameter(int index, float plain) {
    if (index < 0 || index >= kParameterCount || !applyParameter(index, plain)) return;
    m_callbacks.deliver(velkor::HOST_PARAMETER_EDITED, &m_table[index], nullptr, 0, index, 0,
                        m_synth.parameter(index));
}

void EngineInstance::endEdit(int index) {
    m_callbacks.deliver(velkor::HOST_END_EDIT, nullptr, nullptr, 0, index, 0, 0.0f);
}

// Answers HOST_HANDLED when any delivered callback returned it, otherwise HOST_NOT_HANDLED,
// including when no callback is registered.
int EngineInstance::callHost(uint32_t id, void* ptrA, void* ptrB, int a, int b, int c, float value) {
    int32_t results[CallbackList::kCapacity];
    const int called = m_callbacks.deliver(id, ptrA, ptrB, a, b, c, value, results, CallbackList::kCapacity);
    for (int i = 0; i < called && i < CallbackList::kCapacity; ++i)
        if (results[i] == velkor::HOST_HANDLED) return velkor::HOST_HANDLED;
    return velkor::HOST_NOT_HANDLED;
}

} // namespace sostra
