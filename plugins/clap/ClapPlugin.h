// One CLAP plug-in instance: owns the engine wrapper and transport record
// through its holder base, answers the lifecycle calls and the extensions,
// and keeps what processing and the engine's callbacks share.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "FixedQueue.h"
#include "HostFaults.h"
#include "Log.h"
#include "NoteTables.h"
#include "SostraInterface.h"
#include "ZUNOWrapperHolder.h"
#include "clap_abi/clap.h"

namespace clapshell {

// Host timer id to engine timer id.
using TimerTable = std::map<uint32_t, int32_t>;

// A parameter event waiting for the host: kind is the CLAP event type
// (value, gesture begin, gesture end).
struct ParamQueueEntry {
    int32_t kind;
    int32_t index;
    float value;
};
static_assert(sizeof(ParamQueueEntry) == 12);

inline constexpr int32_t kQueueParamValue = CLAP_EVENT_PARAM_VALUE;
inline constexpr int32_t kQueueGestureBegin = CLAP_EVENT_PARAM_GESTURE_BEGIN;
inline constexpr int32_t kQueueGestureEnd = CLAP_EVENT_PARAM_GESTURE_END;

// Host format word and parameter count the shell gives its wrapper.
inline constexpr int32_t kHostFormatWord = velkor::HOST_FORMAT_WORD_CLAP;
inline constexpr int32_t kParameterCount = velkor::ENGINE_PARAMETER_COUNT;
// Largest state saved or loaded.
inline constexpr size_t kMaxStateSize = velkor::ENGINE_MAX_STATE_SIZE;
// Rescan asked for after the engine changed its parameters: values and all.
inline constexpr clap_param_rescan_flags kRescanFlags = CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_ALL;
// The editor's descriptor is watched for input and errors only: a socket is
// nearly always writable, so watching for that would wake the host for ever.
inline constexpr clap_posix_fd_flags_t kFdFlags = CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR;
// Voice capacity reported to the host, and the count before the engine reports one.
inline constexpr uint32_t kVoiceCapacity = 8;
// Room for parameter events between two drains, for engine edits waiting
// for the gesture bookkeeping, and for main-thread work asked for elsewhere.
inline constexpr size_t kParamQueueCapacity = 1024;
inline constexpr size_t kEditQueueCapacity = 256;
inline constexpr size_t kDeferredCapacity = 256;

class my_plug_t final : public velkor::ZUNOWrapperHolder {
public:
    explicit my_plug_t(const clap_host_t* host);
    ~my_plug_t() override;

    const clap_plugin_t* clapPlugin() const { return &m_plugin; }
    // The instance behind a plug-in pointer a host handed back; null for a
    // pointer that carries none.
    static my_plug_t* from(const clap_plugin_t* plugin);

    // --- lifecycle ----------------------------------------------------------------
    bool init();
    void destroy();
    bool activate(double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    clap_process_status process(const clap_process_t* process);
    const void* getExtension(const char* id) const;
    void onMainThread();

    // --- params -------------------------------------------------------------------
    uint32_t paramsCount();
    bool paramsGetInfo(uint32_t index, clap_param_info_t* info);
    bool paramsGetValue(clap_id id, double* value);
    bool paramsValueToText(clap_id id, double value, char* buffer, uint32_t size);
    bool paramsTextToValue(clap_id id, const char* text, double* value);
    void paramsFlush(const clap_input_events_t* in, const clap_output_events_t* out);

    // --- state --------------------------------------------------------------------
    bool stateSave(const clap_ostream_t* stream);
    bool stateLoad(const clap_istream_t* stream);

    // --- gui ----------------------------------------------------------------------
    void guiDestroy();
    bool guiGetSize(uint32_t* width, uint32_t* height);
    bool guiSetParent(const clap_window_t* window);

    // --- voice info, timers, descriptors ------------------------------------------
    bool voiceInfoGet(clap_voice_info_t* info) const;
    void onTimer(clap_id timerId);
    void onFd(int fd);

    // --- the engine's callback ----------------------------------------------------
    static int32_t engineCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c,
                                  float value, void* user);

private:
    // Work for a host function that CLAP reserves for the main thread, asked
    // for by the engine on another thread.
    enum class MainThreadTask : int32_t { RegisterFd, UnregisterFd, CreateTimer, DestroyTimer };
    struct DeferredCall {
        MainThreadTask task;
        int32_t a;
        int32_t b;
    };
    // An engine edit waiting for the gesture bookkeeping.
    enum class EditKind : int32_t { Edited, Bookkeeping, Begin, End, CloseGesture };
    struct EditCall {
        EditKind kind;
        int32_t parameter;
        float value;
    };
    // The host gesture that is open: its parameter (-1 none), whether a begin
    // was sent for it, and its last value.
    struct Gesture {
        int32_t parameter;
        bool begun;
        float value;
    };
    class EntryBatch;
    class RealtimeCall;
    // What a host may do wrong; each is logged once.
    enum HostFault : uint32_t {
        kActivateRate,
        kActivateMaxFrames,
        kProcessWithoutRecord,
        kProcessNotStarted,
        kProcessTooManyFrames,
        kProcessWithoutStereoOutput,
    };

    void queryHostExtensions();
    void log(const char* text) const;
    bool buildVisibleParameters();

    // processing
    void drainParamQueue(const clap_output_events_t* out);
    void reportEndedNotes(const clap_output_events_t* out);
    // valuesNow: parameter values take effect in the engine at once instead
    // of travelling with the next render.
    void translateEvents(const clap_input_events_t* in, uint32_t blockSize, bool valuesNow = false);
    // Events first to size from the first; returns where it stopped. With
    // kRoomForAll the list has a record for every one of them, and it stops
    // after any event but a note, which may take more than one.
    template <bool kRoomForAll>
    uint32_t translateRun(const clap_input_events_t* in, uint32_t first, uint32_t size, velkor::EngineEvent*& next,
                          uint32_t blockSize, bool valuesNow);
    // Any event of the core space but a note on or off.
    void translateEvent(const clap_event_header_t* header, uint32_t blockSize, bool valuesNow);
    velkor::EngineEvent* nextEngineEvent();
    velkor::EngineEvent* nextFreeEngineEvent();
    void setNextFreeEngineEvent(const velkor::EngineEvent* next);
    void fillTransport(const clap_event_transport_t& transport);
    void updateTransport(uint32_t blockSize);
    void zeroStaleEngineEvents();
    void clearEngineEvents();
    // Defined, and used only, where events are translated.
    // kRoomKnown: the list has room for the note's event.
    template <bool kRoomKnown>
    inline void noteEvent(uint32_t kind, const clap_event_note_t& note, velkor::EngineEvent*& next);
    template <bool kRoomKnown>
    inline void noteOn(const clap_event_note_t& note, velkor::EngineEvent*& next);
    template <bool kRoomKnown>
    inline void noteOff(const clap_event_note_t& note, velkor::EngineEvent*& next);
    void noteExpression(const clap_event_note_expression_t& expression);
    void setParameterNow(const clap_event_param_value_t& param);
    // After an audio-thread call: asks for a main-thread tick when log lines
    // wait in the real-time ring.
    void requestLogTick();

    // engine callbacks
    int32_t handleEngineCall(uint32_t id, void* ptrA, int32_t a, int32_t b, int32_t c, float value);
    void parametersChanged();
    void parameterEdited(void* info, int32_t parameter, float value, bool bookkeeping);
    void submitEdit(EditKind kind, int32_t parameter, float value);
    void runEdits();
    bool applyEdit(const EditCall& call);
    static void closeGesture(Gesture& gesture, EntryBatch& batch);
    void noteDropped(size_t count);
    void reportDropped();
    // Audio thread: notes the fault for the next main-thread call.
    void deferHostFault(HostFault fault);
    // Main thread: the lines of faults the audio thread noted.
    void reportHostFaults();
    void requestFlush() const;
    bool onMainThreadNow() const;
    bool inOwnProcessCall() const;
    void mainThreadCall(MainThreadTask task, int32_t a, int32_t b);
    void requestMainThread() const;
    void runMainThreadTask(const DeferredCall& call);
    void runDeferredCalls();
    // Runs call now on the main thread; elsewhere sets pending for
    // onMainThread and asks the host for it.
    template <class Call>
    void callOnMainThread(std::atomic<bool>& pending, Call call);
    void markDirty();
    void rescan();
    void voiceInfoChanged();

public:
    // Fields in the order the instance keeps them.
    TimerTable timers;
    // Parameter events for the host: filled by the gesture bookkeeping (one
    // thread at a time), drained by process and flush.
    velkor::FixedQueue<ParamQueueEntry, kParamQueueCapacity> parameterQueue;
    clap_plugin_t m_plugin{};
    const clap_host_t* m_host = nullptr;
    const clap_host_latency_t* m_hostLatency = nullptr;
    const clap_host_voice_info_t* m_hostVoiceInfo = nullptr;
    const clap_host_state_t* m_hostState = nullptr;
    const clap_host_log_t* m_hostLog = nullptr;
    const clap_host_thread_check_t* m_hostThreadCheck = nullptr;
    const clap_host_params_t* m_hostParams = nullptr;
    const clap_host_gui_t* m_hostGui = nullptr;
    const clap_host_posix_fd_support_t* m_hostFd = nullptr;
    const clap_host_timer_support_t* m_hostTimer = nullptr;
    velkor::EngineEventList engineEvents;
    std::vector<int32_t> visibleParameters;
    NoteEndTable endedNotes;
    NoteIdTable soundingNotes;
    uint64_t sampleRate = 44100;
    uint64_t maximumFrames = 1024;
    uint32_t latency = 0;
    std::atomic<uint32_t> voiceCount{kVoiceCapacity};
    int32_t openGestureParam = -1;
    float openGestureValue = 0.0f;
    std::atomic<bool> active{false};
    std::atomic<bool> rescanPending{false};

private:
    // A begin was sent for the open gesture (a bookkeeping edit opens one without).
    bool m_gestureBegun = false;
    // Engine edits of threads that found the bookkeeping busy, and the flag
    // of the thread inside it.
    velkor::FixedQueue<EditCall, kEditQueueCapacity> m_edits;
    std::atomic<bool> m_editsBusy{false};
    std::atomic<bool> m_processing{false};
    // The thread inside this instance's process or flush call, while one runs.
    std::atomic<bool> m_inProcess{false};
    std::atomic<pthread_t> m_processThread{};
    pthread_t m_mainThread{};
    // Engine events up to here may hold what an earlier block wrote; past it they are zero.
    uint32_t m_engineEventsWritten = 0;

    velkor::FixedQueue<DeferredCall, kDeferredCapacity> m_deferred;
    std::atomic<bool> m_dirtyPending{false};
    std::atomic<bool> m_rescanDeferred{false};
    std::atomic<bool> m_voiceInfoPending{false};
    // Entries a full queue dropped, logged from the main thread.
    std::atomic<size_t> m_dropped{0};
    std::atomic<bool> m_dropReportPending{false};
    // A main-thread tick was asked for to write out real-time log lines.
    std::atomic<bool> m_logTickRequested{false};
    velkor::HostFaults m_hostFaults;
};

// An audio-thread entry point: its log lines go to the real-time ring, and
// on leaving the host is asked for a tick to write them out.
class my_plug_t::RealtimeCall {
public:
    explicit RealtimeCall(my_plug_t& plugin) : m_plugin(plugin) {}
    ~RealtimeCall() { m_plugin.requestLogTick(); }
    RealtimeCall(const RealtimeCall&) = delete;
    RealtimeCall& operator=(const RealtimeCall&) = delete;

private:
    my_plug_t& m_plugin;
    velkor::RealtimeThreadScope m_scope;
};

} // namespace clapshell
