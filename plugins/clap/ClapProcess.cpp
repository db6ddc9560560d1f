// The audio road: the process call and the params flush. Both hand the
// parameter events queued by the engine's callbacks to the host and
// translate the host's events for the engine; process then renders a block.
// A flush while not processing sets parameter values in the engine at once.
// On the audio thread nothing here allocates, waits for a lock or touches a
// file: log lines go to the real-time ring.
#include <algorithm>
#include <optional>

#include "ClapPlugin.h"
#include "TransportInfo.h"
#include "ZUNOWrapper.h"

namespace clapshell {

namespace {

// Marks the calling thread as inside this instance's process or flush call.
class ProcessScope {
public:
    ProcessScope(std::atomic<bool>& flag, std::atomic<pthread_t>& thread) : m_flag(flag) {
        thread.store(pthread_self(), std::memory_order_relaxed);
        m_flag.store(true, std::memory_order_release);
    }
    ~ProcessScope() { m_flag.store(false, std::memory_order_release); }
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    std::atomic<bool>& m_flag;
};

clap_event_header_t header(uint32_t size, uint16_t type) {
    clap_event_header_t h{};
    h.size = size;
    h.time = 0;
    h.space_id = CLAP_CORE_EVENT_SPACE_ID;
    h.type = type;
    h.flags = 0;
    return h;
}

bool push(const clap_output_events_t* out, const clap_event_header_t* event) {
    return out && out->try_push && out->try_push(out, event);
}

} // namespace

void my_plug_t::drainParamQueue(const clap_output_events_t* out) {
    if (!out || !out->try_push) return;  // kept for a call that can deliver them
    ParamQueueEntry entry;
    // At most one queue's worth: a producer that keeps pushing waits for the next call.
    for (size_t n = 0; n < kParamQueueCapacity && parameterQueue.pop(entry); ++n) {
        if (entry.index < 0 || entry.index >= kParameterCount || !m_wrapper) continue;
        const velkor::ParameterInfo* info = nullptr;
        if (!m_wrapper->getParameterInfo(static_cast<uint16_t>(entry.index), &info) || !info) continue;
        if (entry.kind == kQueueParamValue) {
            clap_event_param_value_t event{};
            event.header = header(sizeof event, CLAP_EVENT_PARAM_VALUE);
            event.param_id = static_cast<clap_id>(entry.index);
            event.cookie = const_cast<velkor::ParameterInfo*>(info);
            event.note_id = -1;
            event.port_index = -1;
            event.channel = -1;
            event.key = -1;
            event.value = entry.value;
            push(out, &event.header);
        } else if (entry.kind == kQueueGestureBegin || entry.kind == kQueueGestureEnd) {
            clap_event_param_gesture_t event{};
            event.header = header(sizeof event, static_cast<uint16_t>(entry.kind));
            event.param_id = static_cast<clap_id>(entry.index);
            push(out, &event.header);
        }
    }
}

void my_plug_t::reportEndedNotes(const clap_output_events_t* out) {
    // Without a list to take them, they are forgotten unsorted.
    if (!out || !out->try_push) {
        endedNotes.clear();
        return;
    }
    const auto tryPush = out->try_push;
    // The host copies each event it takes: only the note's fields change.
    clap_event_note_t event{};
    event.header = header(sizeof event, CLAP_EVENT_NOTE_END);
    event.velocity = 0.0;
    endedNotes.drain([&](const NoteRecord& note) {
        event.note_id = note.noteId;
        event.port_index = note.port;
        event.channel = note.channel;
        event.key = note.key;
        tryPush(out, &event.header);
    });
}

// Each event is written whole as it is added, so the list is not zeroed
// after the render: before it, only records that earlier blocks wrote past
// this block's events are.
void my_plug_t::zeroStaleEngineEvents() {
    const uint32_t used = std::min(engineEvents.count, velkor::ENGINE_MAX_EVENTS);
    if (m_engineEventsWritten > used)
        std::memset(static_cast<void*>(engineEvents.events + used), 0,
                    sizeof(velkor::EngineEvent) * (m_engineEventsWritten - used));
    m_engineEventsWritten = used;
}

void my_plug_t::clearEngineEvents() {
    m_engineEventsWritten = std::max(m_engineEventsWritten, std::min(engineEvents.count, velkor::ENGINE_MAX_EVENTS));
    engineEvents.count = 0;
}

clap_process_status my_plug_t::process(const clap_process_t* process) {
    RealtimeCall realtime(*this);
    // Outside start/stop, or without a block, there is nothing to render into.
    if (!process) {
        deferHostFault(kProcessWithoutRecord);
        return CLAP_PROCESS_ERROR;
    }
    if (!m_wrapper || !m_transport) return CLAP_PROCESS_ERROR;
    if (!m_processing.load(std::memory_order_acquire)) {
        deferHostFault(kProcessNotStarted);
        return CLAP_PROCESS_ERROR;
    }
    const uint32_t frames = process->frames_count;
    if (frames > maximumFrames) {
        deferHostFault(kProcessTooManyFrames);
        return CLAP_PROCESS_ERROR;
    }
    float* outputs[2] = {nullptr, nullptr};
    if (frames > 0) {
        const clap_audio_buffer_t* port = process->audio_outputs_count > 0 ? process->audio_outputs : nullptr;
        if (!port || port->channel_count < 2 || !port->data32 || !port->data32[0] || !port->data32[1]) {
            deferHostFault(kProcessWithoutStereoOutput);
            return CLAP_PROCESS_ERROR;
        }
        outputs[0] = port->data32[0];
        outputs[1] = port->data32[1];
    }
    ProcessScope scope(m_inProcess, m_processThread);

    drainParamQueue(process->out_events);
    reportEndedNotes(process->out_events);
    if (process->transport) {
        fillTransport(*process->transport);
        updateTransport(frames);
    }
    translateEvents(process->in_events, frames);

    zeroStaleEngineEvents();
    velkor::RenderRequest request;
    request.outputChannels = 2;
    request.events = &engineEvents;
    request.inputs = nullptr;
    request.outputs = outputs;
    request.transport = m_transport.get();
    request.frames = static_cast<int32_t>(frames);
    m_wrapper->render(&request);
    // Entries queued during the render (the engine calling back, or edits
    // applied while this call held the bookkeeping) go out with this block.
    drainParamQueue(process->out_events);

    clearEngineEvents();
    return CLAP_PROCESS_CONTINUE;
}

// While processing the flush comes between blocks, and its events render
// with the next block. Otherwise nothing may render for a long time:
// parameter values are set in the engine at once, so the host reads them
// back and a state saved now holds them. While active the host flushes on
// its audio thread.
void my_plug_t::paramsFlush(const clap_input_events_t* in, const clap_output_events_t* out) {
    const bool processing = m_processing.load(std::memory_order_acquire);
    std::optional<RealtimeCall> realtime;
    if (active.load(std::memory_order_acquire)) realtime.emplace(*this);
    ProcessScope scope(m_inProcess, m_processThread);
    translateEvents(in, 0, !processing);
    drainParamQueue(out);
}

void my_plug_t::requestLogTick() {
    if (velkor::logLinesPending() && !m_logTickRequested.exchange(true)) requestMainThread();
}

} // namespace clapshell
