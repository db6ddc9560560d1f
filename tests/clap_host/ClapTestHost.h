// A CLAP host for tests: loads a built .clap module as a real host does, hands
// the plug-in a host table whose extensions can be switched on and off, and
// records every call the plug-in makes to the host.
//
// Typical use:
//   std::string error;
//   auto module = clap_test::ClapModule::load(path, &error);   // dlopen, clap_entry, init, factory
//   clap_test::TestHost host;                                    // all host extensions offered
//   host.offer(clap_test::HostExtension::Params, false);         // before init: plug-ins cache them
//   host.createPlugin(*module, module->descriptor(0)->id);
//   host.init(); host.activate(48000, 1, 512); host.startProcessing();
//   clap_test::InputEvents in; in.add(clap_test::makeNote(CLAP_EVENT_NOTE_ON, 0, -1, 0, 0, 60, 1.0));
//   clap_test::OutputEvents out;
//   host.process(128, &in, &out);
//   host.calls("params.request_flush");                          // what the plug-in asked of the host
//
// Recorded call names are "<extension>.<function>" with the extension part of
// the id ("params", "state", "gui", "latency", "voice-info", "posix-fd-support",
// "timer-support", "log", "thread-check") or "host" for the clap_host_t
// functions (get_extension, request_restart, request_process, request_callback).
// Integer arguments are kept in order in HostCall::args (booleans as 0/1; the
// timer id the host assigned follows the period), a string argument in
// HostCall::text. Host functions and output pushes suspend a real-time
// probe (RealtimeProbe.h) while they run: their recording is the host's
// work, not the plug-in's.
#pragma once

#include <clap_abi/clap.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clap_test {

// ---------------------------------------------------------------- module

// One loaded .clap module: dlopen(RTLD_NOW | RTLD_LOCAL), the data symbol
// "clap_entry", a version check, entry init(path) and the plug-in factory.
class ClapModule {
public:
    // nullptr on failure, with the reason in *error.
    static std::unique_ptr<ClapModule> load(const std::string& path, std::string* error = nullptr);
    ~ClapModule();  // entry deinit, then dlclose
    ClapModule(const ClapModule&) = delete;
    ClapModule& operator=(const ClapModule&) = delete;

    const std::string& path() const { return m_path; }
    void* handle() const { return m_handle; }
    const clap_plugin_entry_t* entry() const { return m_entry; }
    const clap_plugin_factory_t* factory() const { return m_factory; }
    const void* getFactory(const char* id) const;  // entry get_factory
    uint32_t pluginCount() const;
    const clap_plugin_descriptor_t* descriptor(uint32_t index) const;

private:
    ClapModule() = default;
    std::string m_path;
    void* m_handle = nullptr;
    const clap_plugin_entry_t* m_entry = nullptr;
    const clap_plugin_factory_t* m_factory = nullptr;
    bool m_initialised = false;
};

// ---------------------------------------------------------------- events

clap_event_note_t makeNote(uint16_t type, uint32_t time, int32_t noteId, int16_t port, int16_t channel, int16_t key,
                           double velocity);
clap_event_note_expression_t makeNoteExpression(uint32_t time, clap_note_expression expression, int32_t noteId,
                                                int16_t port, int16_t channel, int16_t key, double value);
clap_event_param_value_t makeParamValue(uint32_t time, clap_id param, double value, void* cookie = nullptr,
                                        int32_t noteId = -1, int16_t port = -1, int16_t channel = -1,
                                        int16_t key = -1);
clap_event_param_mod_t makeParamMod(uint32_t time, clap_id param, double amount, void* cookie = nullptr,
                                    int32_t noteId = -1, int16_t port = -1, int16_t channel = -1, int16_t key = -1);
clap_event_param_gesture_t makeParamGesture(uint16_t type, uint32_t time, clap_id param);
// All timeline fields 0; the test fills what it flags.
clap_event_transport_t makeTransport(uint32_t time, uint32_t flags);
clap_event_midi_t makeMidi(uint32_t time, uint16_t port, uint8_t status, uint8_t data1, uint8_t data2);
clap_event_midi2_t makeMidi2(uint32_t time, uint16_t port, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);

// An input event list built by the test; each event is copied into its own
// 8-byte aligned block. Not copyable: the CLAP list points back at it.
class InputEvents {
public:
    InputEvents();
    InputEvents(const InputEvents&) = delete;
    InputEvents& operator=(const InputEvents&) = delete;

    template <class Event>
    InputEvents& add(const Event& event) { return addRaw(&event.header, sizeof(Event)); }
    // Copies `bytes` bytes starting at the header (at least the header).
    InputEvents& addRaw(const clap_event_header_t* header, size_t bytes);
    // An event of any space and type with a zeroed payload of size - 16 bytes.
    InputEvents& addUnknown(uint32_t time, uint16_t spaceId, uint16_t type, uint32_t size = sizeof(clap_event_header_t));
    // The list keeps the sysex bytes alive.
    InputEvents& addSysex(uint32_t time, uint16_t port, std::vector<uint8_t> bytes);

    uint32_t size() const { return static_cast<uint32_t>(m_events.size()); }
    const clap_event_header_t* at(uint32_t index) const;
    void clear();
    const clap_input_events_t* list() const { return &m_list; }

private:
    std::vector<std::unique_ptr<uint64_t[]>> m_events;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> m_sysex;
    clap_input_events_t m_list;
};

// An output event list that copies every event the plug-in pushes, and can
// refuse pushes. Used from one thread at a time.
class OutputEvents {
public:
    OutputEvents();
    OutputEvents(const OutputEvents&) = delete;
    OutputEvents& operator=(const OutputEvents&) = delete;

    // Take the next `accepted` pushes, refuse every later one.
    void refuseAfter(size_t accepted) { m_acceptLimit = accepted; }
    void acceptAll() { m_acceptLimit = SIZE_MAX; }

    size_t size() const { return m_events.size(); }
    const clap_event_header_t* at(size_t index) const;
    template <class Event>
    const Event& as(size_t index) const { return *reinterpret_cast<const Event*>(at(index)); }
    std::vector<uint16_t> types() const;
    size_t refused() const { return m_refused; }
    void clear();
    const clap_output_events_t* list() const { return &m_list; }

private:
    static bool tryPush(const clap_output_events_t* list, const clap_event_header_t* event);
    std::vector<std::unique_ptr<uint64_t[]>> m_events;
    size_t m_acceptLimit = SIZE_MAX;
    size_t m_refused = 0;
    clap_output_events_t m_list;
};

// ---------------------------------------------------------------- audio

// 32-bit audio ports: one zero-filled buffer per channel.
class AudioPorts {
public:
    void configure(std::vector<uint32_t> channelsPerPort, uint32_t frames);
    void ensureFrames(uint32_t frames);  // grows, keeping the layout
    uint32_t count() const { return static_cast<uint32_t>(m_buffers.size()); }
    uint32_t frames() const { return m_frames; }
    clap_audio_buffer_t* buffers() { return m_buffers.empty() ? nullptr : m_buffers.data(); }
    float* channel(uint32_t port, uint32_t channel);
    void fill(float value);

private:
    std::vector<uint32_t> m_layout;
    uint32_t m_frames = 0;
    std::vector<std::vector<std::vector<float>>> m_samples;
    std::vector<std::vector<float*>> m_pointers;
    std::vector<clap_audio_buffer_t> m_buffers;
};

// ---------------------------------------------------------------- streams

struct StreamCall {
    uint64_t asked;
    int64_t result;
};

// Reads from memory, at most `chunk` bytes per call (0: no limit); from call
// number failFrom on (0-based) every call answers -1.
class MemoryIStream {
public:
    explicit MemoryIStream(std::vector<uint8_t> data = {}, uint64_t chunk = 0);
    MemoryIStream(const MemoryIStream&) = delete;
    MemoryIStream& operator=(const MemoryIStream&) = delete;
    void setChunk(uint64_t chunk) { m_chunk = chunk; }
    void failFromCall(size_t call) { m_failFrom = call; }
    const clap_istream_t* stream() const { return &m_stream; }
    const std::vector<StreamCall>& calls() const { return m_calls; }
    uint64_t position() const { return m_position; }

private:
    static int64_t read(const clap_istream_t* stream, void* buffer, uint64_t size);
    std::vector<uint8_t> m_data;
    uint64_t m_chunk;
    uint64_t m_position = 0;
    size_t m_failFrom = SIZE_MAX;
    std::vector<StreamCall> m_calls;
    clap_istream_t m_stream;
};

// Writes to memory, at most `chunk` bytes per call (0: no limit); from call
// number failFrom on every call answers -1.
class MemoryOStream {
public:
    explicit MemoryOStream(uint64_t chunk = 0);
    MemoryOStream(const MemoryOStream&) = delete;
    MemoryOStream& operator=(const MemoryOStream&) = delete;
    void setChunk(uint64_t chunk) { m_chunk = chunk; }
    void failFromCall(size_t call) { m_failFrom = call; }
    const clap_ostream_t* stream() const { return &m_stream; }
    const std::vector<StreamCall>& calls() const { return m_calls; }
    const std::vector<uint8_t>& data() const { return m_data; }

private:
    static int64_t write(const clap_ostream_t* stream, const void* buffer, uint64_t size);
    std::vector<uint8_t> m_data;
    uint64_t m_chunk;
    size_t m_failFrom = SIZE_MAX;
    std::vector<StreamCall> m_calls;
    clap_ostream_t m_stream;
};

// ---------------------------------------------------------------- host

enum class HostExtension { Params, State, Gui, Latency, VoiceInfo, PosixFdSupport, TimerSupport, Log, ThreadCheck };
inline constexpr HostExtension kAllHostExtensions[] = {
    HostExtension::Params,         HostExtension::State,        HostExtension::Gui,
    HostExtension::Latency,        HostExtension::VoiceInfo,    HostExtension::PosixFdSupport,
    HostExtension::TimerSupport,   HostExtension::Log,          HostExtension::ThreadCheck};
const char* extensionId(HostExtension ext);    // "clap.params", ...
const char* extensionName(HostExtension ext);  // "params", ... (prefix of the recorded call names)

struct HostCall {
    std::string name;           // "params.rescan"
    std::vector<int64_t> args;  // integer arguments in order
    std::string text;           // string argument (extension id, log message)
    std::thread::id thread;
    bool onAudioThread = false;  // made from inside an audio-thread call of a TestHost
    std::string str() const;     // "params.rescan(9)", "log.log(1, \"text\")"
};

class TestHost {
public:
    TestHost();
    ~TestHost();  // a live plug-in is stopped, deactivated and destroyed
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // Host identity; change the version before createPlugin.
    void setVersion(clap_version_t version) { m_host.clap_version = version; }
    const clap_host_t* clapHost() const { return &m_host; }

    // Extensions offered through get_extension (all by default).
    void offer(HostExtension ext, bool offered);
    void offerAll(bool offered);
    bool offers(HostExtension ext) const;

    // The call log (thread-safe).
    std::vector<HostCall> calls() const;
    std::vector<HostCall> calls(const std::string& name) const;
    std::vector<std::string> callStrings(bool withGetExtension = false) const;
    size_t countCalls(const std::string& name) const;
    void clearCalls();

    // Forces the answer of a bool host function by call name (default: true,
    // or for unregister/modify whether the timer or descriptor is known).
    void setResult(const std::string& name, bool result);
    void clearResults();

    // Timers and descriptors the plug-in has registered.
    void setNextTimerId(clap_id id);
    std::map<clap_id, uint32_t> timers() const;             // id -> period in ms
    std::map<int, clap_posix_fd_flags_t> fds() const;       // descriptor -> flags
    bool fireTimer(clap_id id);                             // plug-in on_timer; false without its extension
    bool fireFd(int fd, clap_posix_fd_flags_t flags);       // plug-in on_fd; false without its extension

    // Thread check answers. By default the main thread is the one that built
    // the host and the audio thread is whichever thread is inside process,
    // start_processing, stop_processing, reset or an active flush.
    void setMainThread(std::thread::id id);
    void setThreadCheck(std::function<bool()> isMainThread, std::function<bool()> isAudioThread);

    // request_callback handling.
    bool callbackRequested() const;
    bool runMainThreadCallback();  // when requested: clears the request, on_main_thread, true
    void callOnMainThread();       // on_main_thread unconditionally

    // Plug-in lifecycle, as a host calls it.
    const clap_plugin_t* createPlugin(const ClapModule& module, const char* pluginId);
    const clap_plugin_t* plugin() const { return m_plugin; }
    bool init();
    bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);  // sizes the output ports
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    // Null lists are passed as null pointers.
    clap_process_status process(uint32_t frames, const InputEvents* in, OutputEvents* out,
                                const clap_event_transport_t* transport = nullptr, int64_t steadyTime = -1);
    // The same with lists of the caller's own making.
    clap_process_status processLists(uint32_t frames, const clap_input_events_t* in, const clap_output_events_t* out,
                                     const clap_event_transport_t* transport = nullptr, int64_t steadyTime = -1);
    bool flush(const InputEvents* in, OutputEvents* out);  // params flush; false without the extension
    void destroy();
    bool isActive() const { return m_active; }
    bool isProcessing() const { return m_processing; }

    template <class Ext>
    const Ext* extension(const char* id) const {
        return m_plugin ? static_cast<const Ext*>(m_plugin->get_extension(m_plugin, id)) : nullptr;
    }

    // Audio ports handed to process: none in, one stereo port out by default.
    void setAudioPorts(std::vector<uint32_t> inputChannels, std::vector<uint32_t> outputChannels);
    AudioPorts& inputs() { return m_inputs; }
    AudioPorts& outputs() { return m_outputs; }

    // Marks the calling thread as an audio thread for the scope.
    class AudioThreadScope {
    public:
        AudioThreadScope();
        ~AudioThreadScope();
        AudioThreadScope(const AudioThreadScope&) = delete;
        AudioThreadScope& operator=(const AudioThreadScope&) = delete;

    private:
        bool m_previous;
    };
    static bool inAudioThreadCall();

private:
    static TestHost* self(const clap_host_t* host);
    void record(std::string name, std::vector<int64_t> args = {}, std::string text = {});
    bool answer(const std::string& name, bool natural) const;
    bool isMainThread() const;
    bool isAudioThread() const;
    const void* getExtension(const char* id);

    friend struct HostFunctions;

    clap_host_t m_host;
    const clap_plugin_t* m_plugin = nullptr;
    bool m_initialised = false;
    bool m_active = false;
    bool m_processing = false;
    AudioPorts m_inputs;
    AudioPorts m_outputs;
    std::vector<uint32_t> m_inputLayout;
    std::vector<uint32_t> m_outputLayout{2};

    mutable std::mutex m_mutex;  // guards everything below
    std::vector<HostCall> m_calls;
    std::map<std::string, bool> m_results;
    std::map<HostExtension, bool> m_offered;
    std::map<clap_id, uint32_t> m_timers;
    std::map<int, clap_posix_fd_flags_t> m_fds;
    clap_id m_nextTimerId = 1;
    bool m_callbackRequested = false;
    std::thread::id m_mainThread;
    std::function<bool()> m_isMainThread;
    std::function<bool()> m_isAudioThread;
};

}  // namespace clap_test
