// Parameter changes, event lists and the process-call record of the test host.
#include "Vst3TestHost.h"

#include <algorithm>

namespace vst3host {

using namespace Steinberg;
using namespace Steinberg::Vst;

// --- ParamValueQueue -------------------------------------------------------------

ParamValueQueue::ParamValueQueue() { m_points.resize(kMaxPoints); }

// Empties the queue and clears m_unreadable. m_points keeps its kMaxPoints slots, so reuse
// allocates nothing.
void ParamValueQueue::reset(ParamID id) {
    m_id = id;
    m_count = 0;
    m_unreadable = false;
}

tresult PLUGIN_API ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value) {
    // While m_unreadable is set, every read fails whatever m_count says.
    if (m_unreadable || index < 0 || index >= m_count) return kResultFalse;
    sampleOffset = m_points[static_cast<size_t>(index)].offset;
    value = m_points[static_cast<size_t>(index)].value;
    return kResultOk;
}

// Keeps points sorted by offset: the scan stops at the first point not before sampleOffset, and an
// equal offset overwrites that point's value. Example: with offsets 0 and 64, a new point at 32
// shifts 64 into slot 2 and returns index 1.
tresult PLUGIN_API ParamValueQueue::addPoint(int32 sampleOffset, ParamValue value, int32& index) {
    int32 at = 0;
    while (at < m_count && m_points[static_cast<size_t>(at)].offset < sampleOffset) ++at;
    if (at < m_count && m_points[static_cast<size_t>(at)].offset == sampleOffset) {
        m_points[static_cast<size_t>(at)].value = value;
        index = at;
        return kResultOk;
    }
    // A full queue rejects only new offsets; replacing the value at an existing offset still
    // succeeds.
    if (m_count >= kMaxPoints) return kResultFalse;
    for (int32 i = m_count; i > at; --i) m_points[static_cast<size_t>(i)] = m_points[static_cast<size_t>(i - 1)];
    m_points[static_cast<size_t>(at)] = {sampleOffset, value};
    ++m_count;
    index = at;
    return kResultOk;
}

// Unlike addPoint, this appends without sorting or merging, so tests can feed unordered or
// duplicate offsets to a plug-in.
bool ParamValueQueue::append(int32 sampleOffset, double value) {
    if (m_count >= kMaxPoints) return false;
    m_points[static_cast<size_t>(m_count++)] = {sampleOffset, value};
    return true;
}

// --- ParameterChanges ------------------------------------------------------------

ParameterChanges::ParameterChanges(int32 maxQueues) : m_queues(static_cast<size_t>(std::max(maxQueues, 1))) {}

IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData(int32 index) {
    if (index < 0 || index >= m_count) return nullptr;
    return &m_queues[static_cast<size_t>(index)];
}

// Returns the existing queue and its index for an id already present, otherwise takes the next
// free slot. With every slot in use it returns null and leaves index unchanged.
IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData(const ParamID& id, int32& index) {
    for (int32 i = 0; i < m_count; ++i) {
        if (m_queues[static_cast<size_t>(i)].getParameterId() == id) {
            index = i;
            return &m_queues[static_cast<size_t>(i)];
        }
    }
    // Capacity is fixed at construction, with at least one queue even when maxQueues is zero or
    // negative.
    if (m_count >= static_cast<int32>(m_queues.size())) return nullptr;
    index = m_count;
    ParamValueQueue& q = m_queues[static_cast<size_t>(m_count++)];
    q.reset(id);
    return &q;
}

ParamValueQueue* ParameterChanges::find(ParamID id) {
    for (int32 i = 0; i < m_count; ++i)
        if (m_queues[static_cast<size_t>(i)].getParameterId() == id) return &m_queues[static_cast<size_t>(i)];
    return nullptr;
}

ParamValueQueue& ParameterChanges::addQueue(ParamID id) {
    // Past capacity the last queue is reused; tests stay far below it.
    const int32 at = std::min(m_count, static_cast<int32>(m_queues.size()) - 1);
    m_count = at + 1;
    ParamValueQueue& q = m_queues[static_cast<size_t>(at)];
    q.reset(id);
    return q;
}

// Appends to the id's queue, creating the queue if needed. A full queue drops the point silently,
// because the result of append is ignored.
ParamValueQueue& ParameterChanges::add(ParamID id, int32 sampleOffset, double value) {
    ParamValueQueue* q = find(id);
    if (!q) q = &addQueue(id);
    q->append(sampleOffset, value);
    return *q;
}

void ParameterChanges::clear() {
    // Only the used queues are reset; the vector keeps its size for the next block.
    for (int32 i = 0; i < m_count; ++i) m_queues[static_cast<size_t>(i)].reset(0);
    m_count = 0;
}

// --- EventList -------------------------------------------------------------------

EventList::EventList(int32 capacity) : m_events(static_cast<size_t>(std::max(capacity, 1))) {}

tresult PLUGIN_API EventList::getEvent(int32 index, Event& e) {
    // An out-of-range index gives kInvalidArgument here, while ParamValueQueue::getPoint returns
    // kResultFalse for the same case.
    if (index < 0 || index >= m_count) return kInvalidArgument;
    e = m_events[static_cast<size_t>(index)];
    return kResultOk;
}

tresult PLUGIN_API EventList::addEvent(Event& e) { return add(e) ? kResultOk : kResultFalse; }

bool EventList::add(const Event& e) {
    // Capacity is fixed with at least one slot; once full, add fails and addEvent returns
    // kResultFalse.
    if (m_count >= static_cast<int32>(m_events.size())) return false;
    m_events[static_cast<size_t>(m_count++)] = e;
    return true;
}

// --- Event builders --------------------------------------------------------------

Event eventOfType(uint16_t type, int32 offset) {
    // Value-initialised, so every field not set below is zero and the bus is always 0.
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = offset;
    e.type = type;
    return e;
}

namespace {

// The fields note on and note off share.
template <typename Note>
void setNote(Note& n, int16_t pitch, float velocity, int32 noteId, int16_t channel, float tuning) {
    n.channel = channel;
    n.pitch = pitch;
    n.velocity = velocity;
    n.noteId = noteId;
    n.tuning = tuning;
}

} // namespace

Event noteOn(int32 offset, int16_t pitch, float velocity, int32 noteId, int16_t channel, float tuning) {
    Event e = eventOfType(Event::kNoteOnEvent, offset);
    setNote(e.noteOn, pitch, velocity, noteId, channel, tuning);
    return e;
}

Event noteOff(int32 offset, int16_t pitch, float velocity, int32 noteId, int16_t channel, float tuning) {
    Event e = eventOfType(Event::kNoteOffEvent, offset);
    setNote(e.noteOff, pitch, velocity, noteId, channel, tuning);
    return e;
}

Event polyPressure(int32 offset, int16_t pitch, float pressure, int32 noteId, int16_t channel) {
    Event e = eventOfType(Event::kPolyPressureEvent, offset);
    e.polyPressure.channel = channel;
    e.polyPressure.pitch = pitch;
    e.polyPressure.pressure = pressure;
    e.polyPressure.noteId = noteId;
    return e;
}

Event noteExpression(int32 offset, NoteExpressionTypeID type, int32 noteId, double value) {
    Event e = eventOfType(Event::kNoteExpressionValueEvent, offset);
    e.noteExpressionValue.typeId = type;
    e.noteExpressionValue.noteId = noteId;
    e.noteExpressionValue.value = value;
    return e;
}

// --- ProcessBlock ----------------------------------------------------------------

ProcessBlock::ProcessBlock(int32 maxFrames, std::vector<int32> outputChannels, std::vector<int32> inputChannels)
    : m_maxFrames(std::max(maxFrames, 0)) {
    // Each bus gets n channels of m_maxFrames zeroed floats; a negative channel count gives a bus
    // with no channels.
    auto build = [this](std::vector<Bus>& buses, const std::vector<int32>& channels) {
        for (int32 n : channels) {
            Bus bus;
            bus.samples.assign(static_cast<size_t>(std::max(n, 0)), std::vector<float>(static_cast<size_t>(m_maxFrames)));
            buses.push_back(std::move(bus));
        }
    };
    build(m_outBuses, outputChannels);
    build(m_inBuses, inputChannels);
    m_outputs.resize(m_outBuses.size());
    m_inputs.resize(m_inBuses.size());
    // The block starts at 44100 Hz, realtime mode and 32-bit samples, with numSamples at full
    // capacity.
    m_context.sampleRate = 44100.0;
    m_data.processMode = kRealtime;
    m_data.symbolicSampleSize = kSample32;
    m_data.numSamples = m_maxFrames;
    m_data.inputParameterChanges = &m_inParams;
    m_data.outputParameterChanges = &m_outParams;
    m_data.inputEvents = &m_inEvents;
    m_data.outputEvents = &m_outEvents;
    m_data.processContext = &m_context;
    // restoreBuses indexes the record vectors by bus, so it must run after both sides have been
    // sized.
    restoreBuses();
}

// Refreshes the counts and array pointers in m_data; a side with no buses is passed as null with
// count zero.
void ProcessBlock::wire() {
    m_data.numOutputs = static_cast<int32>(m_outputs.size());
    m_data.numInputs = static_cast<int32>(m_inputs.size());
    m_data.outputs = m_outputs.empty() ? nullptr : m_outputs.data();
    m_data.inputs = m_inputs.empty() ? nullptr : m_inputs.data();
}

// Rebuilds the channel pointer arrays from the owned sample vectors and resets channel counts and
// silence flags, undoing anything written into the AudioBusBuffers records.
void ProcessBlock::restoreBuses() {
    auto reset = [](std::vector<Bus>& buses, std::vector<AudioBusBuffers>& records) {
        for (size_t b = 0; b < buses.size(); ++b) {
            Bus& bus = buses[b];
            bus.pointers.clear();
            for (auto& ch : bus.samples) bus.pointers.push_back(ch.data());
            records[b].numChannels = static_cast<int32>(bus.samples.size());
            records[b].silenceFlags = 0;
            records[b].channelBuffers32 = bus.pointers.empty() ? nullptr : bus.pointers.data();
        }
    };
    reset(m_outBuses, m_outputs);
    reset(m_inBuses, m_inputs);
    wire();
}

void ProcessBlock::setContextPresent(bool present) { m_data.processContext = present ? &m_context : nullptr; }

float* ProcessBlock::output(int32 bus, int32 channel) {
    // at() throws std::out_of_range for a bad bus or channel index instead of reading past the
    // buffers.
    return m_outBuses.at(static_cast<size_t>(bus)).samples.at(static_cast<size_t>(channel)).data();
}

float* ProcessBlock::input(int32 bus, int32 channel) {
    return m_inBuses.at(static_cast<size_t>(bus)).samples.at(static_cast<size_t>(channel)).data();
}

void ProcessBlock::fillOutputs(float value) {
    for (auto& bus : m_outBuses)
        for (auto& ch : bus.samples) std::fill(ch.begin(), ch.end(), value);
}

void ProcessBlock::fillInputs(float value) {
    for (auto& bus : m_inBuses)
        for (auto& ch : bus.samples) std::fill(ch.begin(), ch.end(), value);
}

bool ProcessBlock::outputsAre(float value, int32 frames) const {
    // frames is clamped to the range 0 to m_maxFrames, and with 0 frames the check is true for any
    // value.
    const auto n = static_cast<size_t>(std::clamp(frames, 0, m_maxFrames));
    for (const auto& bus : m_outBuses)
        for (const auto& ch : bus.samples)
            for (size_t i = 0; i < n; ++i)
                if (ch[i] != value) return false;
    return true;
}

// Empties all four lists without freeing storage, so one block can be reused across process calls.
void ProcessBlock::clearQueues() {
    m_inParams.clear();
    m_outParams.clear();
    m_inEvents.clear();
    m_outEvents.clear();
}

} // namespace vst3host
