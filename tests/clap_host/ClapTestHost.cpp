/*
 * Acts as a CLAP host for tests: loads a module, builds and feeds event lists, audio buffers and
 * memory streams, and drives one plugin through create, init, activate, processing and destroy.
 * Input events are copied into owned 8-byte-aligned blocks, and output events pushed by the plugin
 * are copied the same way, so neither side has to keep its event alive. TestHost fills a
 * clap_host_t whose host_data points back to it; each host entry point records its call, answers
 * with a result a test may set, and tracks fds, timers and callback requests. A single mutex
 * guards the calls, results, offered extensions, timers, fds, thread overrides and callback flag.
 * A thread-local flag, set by AudioThreadScope around the plugin's start, stop, reset, process and
 * active flush calls, marks which calls count as audio-thread ones.
 */
#include "ClapTestHost.h"

#include <dlfcn.h>

#include "RealtimeProbe.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace clap_test {

// ---------------------------------------------------------------- module

std::unique_ptr<ClapModule> ClapModule::load(const std::string& path, std::string* error) {
    // Writes the reason only when the caller passed somewhere to put it, and returns null, which
    // destroys the partly built module.
    auto fail = [&](const std::string& why) -> std::unique_ptr<ClapModule> {
        if (error) *error = why;
        return nullptr;
    };
    // Owned from the start, so every failure below runs the destructor: dlclose once opened, and
    // deinit only once init has succeeded.
    std::unique_ptr<ClapModule> module(new ClapModule());
    module->m_path = path;
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here rather than
    // mid-test; RTLD_LOCAL keeps the module's symbols out of later lookups in other modules.
    module->m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->m_handle) {
        const char* why = dlerror();
        return fail(std::string("cannot open module: ") + (why ? why : "?"));
    }
    module->m_entry = static_cast<const clap_plugin_entry_t*>(dlsym(module->m_handle, CLAP_ENTRY_SYMBOL));
    if (!module->m_entry) return fail("no clap_entry symbol");
    const clap_version_t v = module->m_entry->clap_version;
    // Checked before init, so a module of an incompatible version never runs its init.
    if (!clap_version_is_compatible(v)) {
        std::ostringstream s;
        s << "incompatible CLAP version " << v.major << '.' << v.minor << '.' << v.revision;
        return fail(s.str());
    }
    // A missing init counts as a failed one; m_initialised is set only after success, which is
    // what lets the destructor call deinit.
    if (!module->m_entry->init || !module->m_entry->init(path.c_str())) return fail("entry init failed");
    module->m_initialised = true;
    // Without a plugin factory the module cannot create plugins, so load reports it as a failure.
    module->m_factory = static_cast<const clap_plugin_factory_t*>(module->m_entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    if (!module->m_factory) return fail("no plug-in factory");
    return module;
}

ClapModule::~ClapModule() {
    // deinit runs before dlclose because its code lives in the module being unloaded.
    if (m_initialised && m_entry->deinit) m_entry->deinit();
    if (m_handle) dlclose(m_handle);
}

// Asks the entry for any factory id on every call, with nothing cached.
const void* ClapModule::getFactory(const char* id) const { return m_entry->get_factory(id); }

uint32_t ClapModule::pluginCount() const { return m_factory->get_plugin_count(m_factory); }

const clap_plugin_descriptor_t* ClapModule::descriptor(uint32_t index) const {
    return m_factory->get_plugin_descriptor(m_factory, index);
}

// ---------------------------------------------------------------- events

namespace {

// Core event space, flags zero; size is the full size of the concrete event.
clap_event_header_t header(uint32_t size, uint32_t time, uint16_t type) {
    return clap_event_header_t{size, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
}

// The note address the note, expression and parameter events share.
template <typename Event>
void setAddress(Event& e, int32_t noteId, int16_t port, int16_t channel, int16_t key) {
    e.note_id = noteId;
    e.port_index = port;
    e.channel = channel;
    e.key = key;
}

template <typename Event>
Event paramEvent(uint16_t type, uint32_t time, clap_id param, void* cookie, int32_t noteId, int16_t port,
                 int16_t channel, int16_t key) {
    // Value-initialised, so every field not set below is zero.
    Event e{};
    e.header = header(sizeof e, time, type);
    e.param_id = param;
    e.cookie = cookie;
    setAddress(e, noteId, port, channel, key);
    return e;
}

// At least a header's worth is copied. Storage is whole uint64_t words, zero-filled and rounded
// up, so the copy is 8-byte aligned for the doubles and pointers inside events; for example, 17
// bytes take 3 words, and the last 7 bytes stay zero.
std::unique_ptr<uint64_t[]> copyEvent(const clap_event_header_t* event, size_t bytes) {
    bytes = std::max(bytes, sizeof(clap_event_header_t));
    std::unique_ptr<uint64_t[]> block(new uint64_t[(bytes + 7) / 8]());
    std::memcpy(block.get(), event, bytes);
    return block;
}

}  // namespace

// The type is passed in, so one builder serves note on, off, choke and end.
clap_event_note_t makeNote(uint16_t type, uint32_t time, int32_t noteId, int16_t port, int16_t channel, int16_t key,
                           double velocity) {
    clap_event_note_t e{};
    e.header = header(sizeof e, time, type);
    setAddress(e, noteId, port, channel, key);
    e.velocity = velocity;
    return e;
}

clap_event_note_expression_t makeNoteExpression(uint32_t time, clap_note_expression expression, int32_t noteId,
                                                int16_t port, int16_t channel, int16_t key, double value) {
    clap_event_note_expression_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_NOTE_EXPRESSION);
    e.expression_id = expression;
    setAddress(e, noteId, port, channel, key);
    e.value = value;
    return e;
}

clap_event_param_value_t makeParamValue(uint32_t time, clap_id param, double value, void* cookie, int32_t noteId,
                                        int16_t port, int16_t channel, int16_t key) {
    auto e = paramEvent<clap_event_param_value_t>(CLAP_EVENT_PARAM_VALUE, time, param, cookie, noteId, port, channel,
                                                  key);
    e.value = value;
    return e;
}

clap_event_param_mod_t makeParamMod(uint32_t time, clap_id param, double amount, void* cookie, int32_t noteId,
                                    int16_t port, int16_t channel, int16_t key) {
    auto e = paramEvent<clap_event_param_mod_t>(CLAP_EVENT_PARAM_MOD, time, param, cookie, noteId, port, channel, key);
    e.amount = amount;
    return e;
}

// The type selects gesture begin or end.
clap_event_param_gesture_t makeParamGesture(uint16_t type, uint32_t time, clap_id param) {
    clap_event_param_gesture_t e{};
    e.header = header(sizeof e, time, type);
    e.param_id = param;
    return e;
}

// Only the flags are set, so every value the flags mark as present reads as zero.
clap_event_transport_t makeTransport(uint32_t time, uint32_t flags) {
    clap_event_transport_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_TRANSPORT);
    e.flags = flags;
    return e;
}

clap_event_midi_t makeMidi(uint32_t time, uint16_t port, uint8_t status, uint8_t data1, uint8_t data2) {
    clap_event_midi_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_MIDI);
    e.port_index = port;
    e.data[0] = status;
    e.data[1] = data1;
    e.data[2] = data2;
    return e;
}

clap_event_midi2_t makeMidi2(uint32_t time, uint16_t port, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
    clap_event_midi2_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_MIDI2);
    e.port_index = port;
    e.data[0] = w0;
    e.data[1] = w1;
    e.data[2] = w2;
    e.data[3] = w3;
    return e;
}

// The list's callbacks reach this object through ctx, so the list is valid only while this object
// lives at this address.
InputEvents::InputEvents() {
    m_list.ctx = this;
    m_list.size = [](const clap_input_events_t* list) { return static_cast<const InputEvents*>(list->ctx)->size(); };
    m_list.get = [](const clap_input_events_t* list, uint32_t index) {
        return static_cast<const InputEvents*>(list->ctx)->at(index);
    };
}

InputEvents& InputEvents::addRaw(const clap_event_header_t* event, size_t bytes) {
    m_events.push_back(copyEvent(event, bytes));
    return *this;
}

// The size is raised to a header at least, and the header carries that raised size. The rest of
// the block stays zero, giving an event of any space and type the plugin may not know.
InputEvents& InputEvents::addUnknown(uint32_t time, uint16_t spaceId, uint16_t type, uint32_t size) {
    size = std::max<uint32_t>(size, sizeof(clap_event_header_t));
    std::vector<uint64_t> block((size + 7) / 8, 0);
    clap_event_header_t h{size, time, spaceId, type, 0};
    std::memcpy(block.data(), &h, sizeof h);
    return addRaw(reinterpret_cast<const clap_event_header_t*>(block.data()), size);
}

// Each sysex payload has its own heap vector, so the buffer pointer in the event stays valid as
// more payloads are added.
InputEvents& InputEvents::addSysex(uint32_t time, uint16_t port, std::vector<uint8_t> bytes) {
    m_sysex.push_back(std::make_unique<std::vector<uint8_t>>(std::move(bytes)));
    clap_event_midi_sysex_t e{};
    e.header = header(sizeof e, time, CLAP_EVENT_MIDI_SYSEX);
    e.port_index = port;
    e.buffer = m_sysex.back()->data();
    e.size = static_cast<uint32_t>(m_sysex.back()->size());
    return add(e);
}

// Past the end gives null, as a plugin asking out of range sees it.
const clap_event_header_t* InputEvents::at(uint32_t index) const {
    if (index >= m_events.size()) return nullptr;
    return reinterpret_cast<const clap_event_header_t*>(m_events[index].get());
}

// Payloads go with the events that point into them.
void InputEvents::clear() {
    m_events.clear();
    m_sysex.clear();
}

OutputEvents::OutputEvents() {
    m_list.ctx = this;
    m_list.try_push = &OutputEvents::tryPush;
}

// Counted as host work, outside the probe. A null event is refused, and so is any push once
// m_acceptLimit events are held; each refusal is counted. The plugin's event is copied by its own
// size.
bool OutputEvents::tryPush(const clap_output_events_t* list, const clap_event_header_t* event) {
    rtprobe::Suspend hostsOwnWork;
    auto* self = static_cast<OutputEvents*>(list->ctx);
    if (!event || self->m_events.size() >= self->m_acceptLimit) {
        ++self->m_refused;
        return false;
    }
    self->m_events.push_back(copyEvent(event, event->size));
    return true;
}

const clap_event_header_t* OutputEvents::at(size_t index) const {
    if (index >= m_events.size()) return nullptr;
    return reinterpret_cast<const clap_event_header_t*>(m_events[index].get());
}

// Types in push order, which tests compare against expected sequences.
std::vector<uint16_t> OutputEvents::types() const {
    std::vector<uint16_t> types;
    for (size_t i = 0; i < m_events.size(); ++i) types.push_back(at(i)->type);
    return types;
}

// The refusal count is reset too; the accept limit is left as set.
void OutputEvents::clear() {
    m_events.clear();
    m_refused = 0;
}

// ---------------------------------------------------------------- audio

void AudioPorts::configure(std::vector<uint32_t> channelsPerPort, uint32_t frames) {
    m_layout = std::move(channelsPerPort);
    m_frames = frames;
    m_samples.assign(m_layout.size(), {});
    m_pointers.assign(m_layout.size(), {});
    m_buffers.assign(m_layout.size(), clap_audio_buffer_t{});
    for (size_t p = 0; p < m_layout.size(); ++p) {
        m_samples[p].assign(m_layout[p], std::vector<float>(frames, 0.0f));
        for (auto& channel : m_samples[p]) m_pointers[p].push_back(channel.data());
        m_buffers[p].data32 = m_pointers[p].empty() ? nullptr : m_pointers[p].data();
        m_buffers[p].channel_count = m_layout[p];
    }
}

// Only grows. Growing rebuilds the buffers, which zeroes samples and invalidates pointers from
// earlier channel() calls.
void AudioPorts::ensureFrames(uint32_t frames) {
    if (frames > m_frames) configure(m_layout, frames);
}

// Out of range gives null rather than throwing.
float* AudioPorts::channel(uint32_t port, uint32_t channel) {
    if (port >= m_samples.size() || channel >= m_samples[port].size()) return nullptr;
    return m_samples[port][channel].data();
}

void AudioPorts::fill(float value) {
    for (auto& port : m_samples)
        for (auto& channel : port) std::fill(channel.begin(), channel.end(), value);
}

// ---------------------------------------------------------------- streams

MemoryIStream::MemoryIStream(std::vector<uint8_t> data, uint64_t chunk) : m_data(std::move(data)), m_chunk(chunk) {
    m_stream.ctx = this;
    m_stream.read = &MemoryIStream::read;
}

// The first m_failFrom calls succeed and every later one returns -1; each call is logged with the
// size asked and the result. A read is capped by what remains and by the chunk; for example, 10
// bytes with chunk 4, read with size 100, return 4, 4, 2 and then 0 at the end.
int64_t MemoryIStream::read(const clap_istream_t* stream, void* buffer, uint64_t size) {
    auto* self = static_cast<MemoryIStream*>(stream->ctx);
    int64_t result = -1;
    if (self->m_calls.size() < self->m_failFrom) {
        uint64_t n = std::min<uint64_t>(size, self->m_data.size() - self->m_position);
        if (self->m_chunk) n = std::min(n, self->m_chunk);
        if (n) std::memcpy(buffer, self->m_data.data() + self->m_position, n);
        self->m_position += n;
        result = static_cast<int64_t>(n);
    }
    self->m_calls.push_back({size, result});
    return result;
}

MemoryOStream::MemoryOStream(uint64_t chunk) : m_chunk(chunk) {
    m_stream.ctx = this;
    m_stream.write = &MemoryOStream::write;
}

// Same failure and logging rule as reads. A non-zero chunk caps each write, so writing 10 bytes
// with chunk 3 takes 3, and the caller must write the rest.
int64_t MemoryOStream::write(const clap_ostream_t* stream, const void* buffer, uint64_t size) {
    auto* self = static_cast<MemoryOStream*>(stream->ctx);
    int64_t result = -1;
    if (self->m_calls.size() < self->m_failFrom) {
        uint64_t n = self->m_chunk ? std::min(size, self->m_chunk) : size;
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        if (n) self->m_data.insert(self->m_data.end(), bytes, bytes + n);
        result = static_cast<int64_t>(n);
    }
    self->m_calls.push_back({size, result});
    return result;
}

// ---------------------------------------------------------------- host

namespace {
// Set only by AudioThreadScope, so only calls made inside a scope on this thread count as
// audio-thread ones.
thread_local bool t_inAudioCall = false;
}

// Every listed extension maps to its CLAP id string.
const char* extensionId(HostExtension ext) {
    switch (ext) {
    case HostExtension::Params: return CLAP_EXT_PARAMS;
    case HostExtension::State: return CLAP_EXT_STATE;
    case HostExtension::Gui: return CLAP_EXT_GUI;
    case HostExtension::Latency: return CLAP_EXT_LATENCY;
    case HostExtension::VoiceInfo: return CLAP_EXT_VOICE_INFO;
    case HostExtension::PosixFdSupport: return CLAP_EXT_POSIX_FD_SUPPORT;
    case HostExtension::TimerSupport: return CLAP_EXT_TIMER_SUPPORT;
    case HostExtension::Log: return CLAP_EXT_LOG;
    case HostExtension::ThreadCheck: return CLAP_EXT_THREAD_CHECK;
    }
    return "";
}

// Skips the five characters of the "clap." prefix, so "clap.params" gives "params".
const char* extensionName(HostExtension ext) { return extensionId(ext) + 5; }  // after "clap."

// Formats a call as name(args, "text"). The text is shown when it is non-empty, and always for
// log.log, so an empty message still shows: log.log(1, "").
std::string HostCall::str() const {
    std::ostringstream s;
    s << name << '(';
    const char* sep = "";
    for (int64_t a : args) {
        s << sep << a;
        sep = ", ";
    }
    if (!text.empty() || name == "log.log") s << sep << '"' << text << '"';
    s << ')';
    return s.str();
}

// Saves the previous flag, so nested scopes restore it rather than clearing it early.
TestHost::AudioThreadScope::AudioThreadScope() : m_previous(t_inAudioCall) { t_inAudioCall = true; }
TestHost::AudioThreadScope::~AudioThreadScope() { t_inAudioCall = m_previous; }
bool TestHost::inAudioThreadCall() { return t_inAudioCall; }

// The C entry points of the host table and its extensions. What they do is
// the host's own work, left out of a real-time probe's counts.
struct HostFunctions {
    // Records the call; the answer is true unless a test set another.
    static bool recordAndAnswer(const clap_host_t* h, const char* name, std::vector<int64_t> args = {}) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record(name, std::move(args));
        return TestHost::self(h)->answer(name, true);
    }
    // Records the call on a registered fd or timer; the answer is whether
    // it is registered unless a test set another. On success change runs
    // under the lock.
    template <typename Map, typename Change>
    static bool changeKnown(TestHost* host, const char* name, std::vector<int64_t> args, const Map& registered,
                            typename Map::key_type key, Change change) {
        rtprobe::Suspend hostsOwnWork;
        host->record(name, std::move(args));
        // The lookup lock is released before answer, which takes the same non-recursive mutex
        // itself. When a test forces true, change runs even for an unknown key: unregistering an
        // unknown fd erases nothing, while modifying one adds it.
        bool known;
        {
            std::lock_guard<std::mutex> lock(host->m_mutex);
            known = registered.count(key) != 0;
        }
        if (!host->answer(name, known)) return false;
        std::lock_guard<std::mutex> lock(host->m_mutex);
        change();
        return true;
    }

    // Counted as host work; TestHost::getExtension records the query and chooses the table.
    static const void* getExtension(const clap_host_t* h, const char* id) {
        rtprobe::Suspend hostsOwnWork;
        return TestHost::self(h)->getExtension(id);
    }
    static void requestRestart(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("host.request_restart");
    }
    static void requestProcess(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("host.request_process");
    }
    // The flag is raised under the lock and stays raised until runMainThreadCallback consumes it,
    // so repeated requests collapse into one.
    static void requestCallback(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        TestHost* host = TestHost::self(h);
        host->record("host.request_callback");
        std::lock_guard<std::mutex> lock(host->m_mutex);
        host->m_callbackRequested = true;
    }

    static void paramsRescan(const clap_host_t* h, clap_param_rescan_flags flags) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("params.rescan", {flags});
    }
    static void paramsClear(const clap_host_t* h, clap_id id, clap_param_clear_flags flags) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("params.clear", {id, flags});
    }
    static void paramsRequestFlush(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("params.request_flush");
    }

    static void stateMarkDirty(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("state.mark_dirty");
    }

    static void guiResizeHintsChanged(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("gui.resize_hints_changed");
    }
    static bool guiRequestResize(const clap_host_t* h, uint32_t width, uint32_t height) {
        rtprobe::Suspend hostsOwnWork;
        return recordAndAnswer(h, "gui.request_resize", {width, height});
    }
    static bool guiRequestShow(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        return recordAndAnswer(h, "gui.request_show");
    }
    static bool guiRequestHide(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        return recordAndAnswer(h, "gui.request_hide");
    }
    static void guiClosed(const clap_host_t* h, bool wasDestroyed) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("gui.closed", {wasDestroyed ? 1 : 0});
    }

    static void latencyChanged(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("latency.changed");
    }
    static void voiceInfoChanged(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("voice-info.changed");
    }

    // The fd is stored only when the answer is true. Registering the same fd again overwrites its
    // flags.
    static bool registerFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
        rtprobe::Suspend hostsOwnWork;
        if (!recordAndAnswer(h, "posix-fd-support.register_fd", {fd, flags})) return false;
        TestHost* host = TestHost::self(h);
        std::lock_guard<std::mutex> lock(host->m_mutex);
        host->m_fds[fd] = flags;
        return true;
    }
    static bool modifyFd(const clap_host_t* h, int fd, clap_posix_fd_flags_t flags) {
        rtprobe::Suspend hostsOwnWork;
        TestHost* host = TestHost::self(h);
        return changeKnown(host, "posix-fd-support.modify_fd", {fd, flags}, host->m_fds, fd,
                           [&] { host->m_fds[fd] = flags; });
    }
    static bool unregisterFd(const clap_host_t* h, int fd) {
        rtprobe::Suspend hostsOwnWork;
        TestHost* host = TestHost::self(h);
        return changeKnown(host, "posix-fd-support.unregister_fd", {fd}, host->m_fds, fd,
                           [&] { host->m_fds.erase(fd); });
    }

    // The answer is taken before an id is drawn, so a refused registration records only the period
    // and uses no id. A success records the period and the id, and ids count up from
    // m_nextTimerId. A null timerId is tolerated.
    static bool registerTimer(const clap_host_t* h, uint32_t periodMs, clap_id* timerId) {
        rtprobe::Suspend hostsOwnWork;
        TestHost* host = TestHost::self(h);
        if (!host->answer("timer-support.register_timer", true)) {
            host->record("timer-support.register_timer", {periodMs});
            return false;
        }
        clap_id id;
        {
            std::lock_guard<std::mutex> lock(host->m_mutex);
            id = host->m_nextTimerId++;
            host->m_timers[id] = periodMs;
        }
        host->record("timer-support.register_timer", {periodMs, id});
        if (timerId) *timerId = id;
        return true;
    }
    static bool unregisterTimer(const clap_host_t* h, clap_id timerId) {
        rtprobe::Suspend hostsOwnWork;
        TestHost* host = TestHost::self(h);
        return changeKnown(host, "timer-support.unregister_timer", {timerId}, host->m_timers, timerId,
                           [&] { host->m_timers.erase(timerId); });
    }

    // A null message is recorded as an empty one.
    static void log(const clap_host_t* h, clap_log_severity severity, const char* msg) {
        rtprobe::Suspend hostsOwnWork;
        TestHost::self(h)->record("log.log", {severity}, msg ? msg : "");
    }

    // Each answer is recorded as 1 or 0 alongside the call.
    static bool isMainThread(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        bool answer = TestHost::self(h)->isMainThread();
        TestHost::self(h)->record("thread-check.is_main_thread", {answer ? 1 : 0});
        return answer;
    }
    static bool isAudioThread(const clap_host_t* h) {
        rtprobe::Suspend hostsOwnWork;
        bool answer = TestHost::self(h)->isAudioThread();
        TestHost::self(h)->record("thread-check.is_audio_thread", {answer ? 1 : 0});
        return answer;
    }
};

namespace {

// Shared by every TestHost; the functions find their own host through the clap_host_t passed in.
const clap_host_params_t kParams = {&HostFunctions::paramsRescan, &HostFunctions::paramsClear,
                                    &HostFunctions::paramsRequestFlush};
const clap_host_state_t kState = {&HostFunctions::stateMarkDirty};
const clap_host_gui_t kGui = {&HostFunctions::guiResizeHintsChanged, &HostFunctions::guiRequestResize,
                              &HostFunctions::guiRequestShow, &HostFunctions::guiRequestHide,
                              &HostFunctions::guiClosed};
const clap_host_latency_t kLatency = {&HostFunctions::latencyChanged};
const clap_host_voice_info_t kVoiceInfo = {&HostFunctions::voiceInfoChanged};
const clap_host_posix_fd_support_t kPosixFd = {&HostFunctions::registerFd, &HostFunctions::modifyFd,
                                               &HostFunctions::unregisterFd};
const clap_host_timer_support_t kTimer = {&HostFunctions::registerTimer, &HostFunctions::unregisterTimer};
const clap_host_log_t kLog = {&HostFunctions::log};
const clap_host_thread_check_t kThreadCheck = {&HostFunctions::isMainThread, &HostFunctions::isAudioThread};

// Maps each offered extension to its table, and gives null outside the listed ones.
const void* extensionTable(HostExtension ext) {
    switch (ext) {
    case HostExtension::Params: return &kParams;
    case HostExtension::State: return &kState;
    case HostExtension::Gui: return &kGui;
    case HostExtension::Latency: return &kLatency;
    case HostExtension::VoiceInfo: return &kVoiceInfo;
    case HostExtension::PosixFdSupport: return &kPosixFd;
    case HostExtension::TimerSupport: return &kTimer;
    case HostExtension::Log: return &kLog;
    case HostExtension::ThreadCheck: return &kThreadCheck;
    }
    return nullptr;
}

}  // namespace

// The constructing thread counts as the main thread until a test sets another. Every extension
// starts offered. Outputs get zero-frame buffers so their layout exists before activate.
TestHost::TestHost() : m_mainThread(std::this_thread::get_id()) {
    m_host.clap_version = CLAP_VERSION;
    m_host.host_data = this;
    m_host.name = "clap-test-host";
    m_host.vendor = "tests";
    m_host.url = "";
    m_host.version = "1.0";
    m_host.get_extension = &HostFunctions::getExtension;
    m_host.request_restart = &HostFunctions::requestRestart;
    m_host.request_process = &HostFunctions::requestProcess;
    m_host.request_callback = &HostFunctions::requestCallback;
    for (HostExtension ext : kAllHostExtensions) m_offered[ext] = true;
    m_outputs.configure(m_outputLayout, 0);
}

TestHost::~TestHost() { destroy(); }

TestHost* TestHost::self(const clap_host_t* host) { return static_cast<TestHost*>(host->host_data); }

// The call is built before taking the lock, and stamped with the calling thread and whether it ran
// inside an audio scope.
void TestHost::record(std::string name, std::vector<int64_t> args, std::string text) {
    HostCall call{std::move(name), std::move(args), std::move(text), std::this_thread::get_id(), t_inAudioCall};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(std::move(call));
}

// Without setResult the natural answer stands; a set result lasts until clearResults.
bool TestHost::answer(const std::string& name, bool natural) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_results.find(name);
    return it == m_results.end() ? natural : it->second;
}

// Records even a null id, as an empty text. An unknown id, or a known one not offered, gives null.
const void* TestHost::getExtension(const char* id) {
    record("host.get_extension", {}, id ? id : "");
    if (!id) return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (HostExtension ext : kAllHostExtensions)
        if (std::strcmp(id, extensionId(ext)) == 0) return m_offered[ext] ? extensionTable(ext) : nullptr;
    return nullptr;
}

void TestHost::offer(HostExtension ext, bool offered) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_offered[ext] = offered;
}

void TestHost::offerAll(bool offered) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_offered) entry.second = offered;
}

// m_offered.at throws for an extension never entered.
bool TestHost::offers(HostExtension ext) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_offered.at(ext);
}

std::vector<HostCall> TestHost::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

std::vector<HostCall> TestHost::calls(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HostCall> out;
    for (const auto& call : m_calls)
        if (call.name == name) out.push_back(call);
    return out;
}

// Leaves out host.get_extension calls unless asked for them.
std::vector<std::string> TestHost::callStrings(bool withGetExtension) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& call : m_calls)
        if (withGetExtension || call.name != "host.get_extension") out.push_back(call.str());
    return out;
}

size_t TestHost::countCalls(const std::string& name) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(
        std::count_if(m_calls.begin(), m_calls.end(), [&](const HostCall& c) { return c.name == name; }));
}

void TestHost::clearCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.clear();
}

void TestHost::setResult(const std::string& name, bool result) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results[name] = result;
}

void TestHost::clearResults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_results.clear();
}

// The next registered timer takes this id, and later ones count up from it.
void TestHost::setNextTimerId(clap_id id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nextTimerId = id;
}

std::map<clap_id, uint32_t> TestHost::timers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timers;
}

std::map<int, clap_posix_fd_flags_t> TestHost::fds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_fds;
}

// False when the plugin lacks timer support or its callback; otherwise the callback runs on the
// calling thread, outside any audio scope.
bool TestHost::fireTimer(clap_id id) {
    const auto* timer = extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    if (!timer || !timer->on_timer) return false;
    timer->on_timer(m_plugin, id);
    return true;
}

bool TestHost::fireFd(int fd, clap_posix_fd_flags_t flags) {
    const auto* posix = extension<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
    if (!posix || !posix->on_fd) return false;
    posix->on_fd(m_plugin, fd, flags);
    return true;
}

void TestHost::setMainThread(std::thread::id id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mainThread = id;
}

void TestHost::setThreadCheck(std::function<bool()> isMain, std::function<bool()> isAudio) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_isMainThread = std::move(isMain);
    m_isAudioThread = std::move(isAudio);
}

// The override is copied under the lock but called outside it, so a check that calls back into the
// host cannot deadlock on m_mutex.
bool TestHost::isMainThread() const {
    std::function<bool()> check;
    std::thread::id main;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        check = m_isMainThread;
        main = m_mainThread;
    }
    return check ? check() : std::this_thread::get_id() == main;
}

bool TestHost::isAudioThread() const {
    std::function<bool()> check;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        check = m_isAudioThread;
    }
    // By default, a thread counts as audio only inside an AudioThreadScope.
    return check ? check() : t_inAudioCall;
}

bool TestHost::callbackRequested() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callbackRequested;
}

// The flag is cleared before the callback, so a request made during on_main_thread waits for the
// next run.
bool TestHost::runMainThreadCallback() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_callbackRequested) return false;
        m_callbackRequested = false;
    }
    callOnMainThread();
    return true;
}

void TestHost::callOnMainThread() {
    if (m_plugin && m_plugin->on_main_thread) m_plugin->on_main_thread(m_plugin);
}

// Any current plugin is destroyed first. The plugin receives m_host, through whose host_data every
// host call finds this object.
const clap_plugin_t* TestHost::createPlugin(const ClapModule& module, const char* pluginId) {
    destroy();
    const clap_plugin_factory_t* factory = module.factory();
    m_plugin = factory ? factory->create_plugin(factory, &m_host, pluginId) : nullptr;
    return m_plugin;
}

// The result is kept, since destroy deactivates only a plugin whose init succeeded.
bool TestHost::init() {
    if (!m_plugin) return false;
    m_initialised = m_plugin->init(m_plugin);
    return m_initialised;
}

// Buffers are sized to maxFrames before the plugin sees them. A second activate while active is
// refused without calling the plugin.
bool TestHost::activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames) {
    if (!m_plugin || m_active) return false;
    m_inputs.configure(m_inputLayout, maxFrames);
    m_outputs.configure(m_outputLayout, maxFrames);
    m_active = m_plugin->activate(m_plugin, sampleRate, minFrames, maxFrames);
    return m_active;
}

// Processing is stopped first, as deactivating calls for.
void TestHost::deactivate() {
    if (!m_plugin || !m_active) return;
    if (m_processing) stopProcessing();
    m_plugin->deactivate(m_plugin);
    m_active = false;
}

// Runs inside an audio scope, so the plugin's thread checks see the audio thread.
bool TestHost::startProcessing() {
    if (!m_plugin || m_processing) return false;
    AudioThreadScope audio;
    m_processing = m_plugin->start_processing(m_plugin);
    return m_processing;
}

void TestHost::stopProcessing() {
    if (!m_plugin || !m_processing) return;
    AudioThreadScope audio;
    m_plugin->stop_processing(m_plugin);
    m_processing = false;
}

void TestHost::reset() {
    if (!m_plugin) return;
    AudioThreadScope audio;
    m_plugin->reset(m_plugin);
}

clap_process_status TestHost::process(uint32_t frames, const InputEvents* in, OutputEvents* out,
                                      const clap_event_transport_t* transport, int64_t steadyTime) {
    return processLists(frames, in ? in->list() : nullptr, out ? out->list() : nullptr, transport, steadyTime);
}

// Buffers only grow to fit frames. transport and either event list may be null, as the plugin
// receives them.
clap_process_status TestHost::processLists(uint32_t frames, const clap_input_events_t* in,
                                           const clap_output_events_t* out, const clap_event_transport_t* transport,
                                           int64_t steadyTime) {
    if (!m_plugin) return CLAP_PROCESS_ERROR;
    m_inputs.ensureFrames(frames);
    m_outputs.ensureFrames(frames);
    clap_process_t process{};
    process.steady_time = steadyTime;
    process.frames_count = frames;
    process.transport = transport;
    process.audio_inputs = m_inputs.buffers();
    process.audio_outputs = m_outputs.buffers();
    process.audio_inputs_count = m_inputs.count();
    process.audio_outputs_count = m_outputs.count();
    process.in_events = in;
    process.out_events = out;
    AudioThreadScope audio;
    return m_plugin->process(m_plugin, &process);
}

bool TestHost::flush(const InputEvents* in, OutputEvents* out) {
    const auto* params = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    if (!params || !params->flush) return false;
    // Only an active plugin flushes as on the audio thread; an inactive one flushes as on the main
    // thread.
    std::optional<AudioThreadScope> audio;
    if (m_active) audio.emplace();
    params->flush(m_plugin, in ? in->list() : nullptr, out ? out->list() : nullptr);
    return true;
}

// All flags are reset, so the next createPlugin starts from a clean state.
void TestHost::destroy() {
    if (!m_plugin) return;
    if (m_initialised) deactivate();
    m_plugin->destroy(m_plugin);
    m_plugin = nullptr;
    m_initialised = false;
    m_active = false;
    m_processing = false;
}

// The current frame counts are kept; activate sizes the buffers again from these layouts.
void TestHost::setAudioPorts(std::vector<uint32_t> inputChannels, std::vector<uint32_t> outputChannels) {
    m_inputLayout = std::move(inputChannels);
    m_outputLayout = std::move(outputChannels);
    m_inputs.configure(m_inputLayout, m_inputs.frames());
    m_outputs.configure(m_outputLayout, m_outputs.frames());
}

}  // namespace clap_test
