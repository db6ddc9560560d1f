// A VST3 host for tests: loads a built module the way real Linux hosts do and
// offers the host-side objects a plug-in talks to, each recording what it was
// asked.
//
// Typical use:
//
//     vst3host::TestHost host("Reason");                 // the name getName reports
//     ASSERT_TRUE(host.load(bundleOrSoPath)) << host.error();
//     vst3host::PluginInstance& plugin = host.createInstance();
//     ASSERT_TRUE(plugin.setUp(processorClassId));       // create, initialise, connect,
//                                                        // handler, controller state
//     plugin.startProcessing({44100, 512});
//     vst3host::ProcessBlock block(512);
//     block.events().add(vst3host::noteOn(0, 60, 0.8f));
//     plugin.process(block);
//     ...
//     host.destroyInstance(plugin);                      // or let ~TestHost do it
//
// Threads: the thread that constructs the TestHost is the host's main (UI)
// thread. Every recorder notes whether a call came on it; the connection
// proxies refuse messages sent from any other thread, as real hosts do.
//
// Lifetimes: anything the test obtained from the module itself (createObject,
// componentAs / controllerAs, a view pointer it kept) must be released before
// unload() or ~TestHost, which unmap the module's code. Host objects are
// reference counted. Objects a test builds on
// the stack (MemoryStream, ParameterChanges, EventList, ProcessBlock) count
// references but are never deleted through release; a plug-in must not keep
// them beyond the call that received them.
#pragma once

#include "vst3abi/Events.h"
#include "vst3abi/FUnknownImpl.h"
#include "vst3abi/IAudioProcessor.h"
#include "vst3abi/IComponent.h"
#include "vst3abi/IEditController.h"
#include "vst3abi/IHostApplication.h"
#include "vst3abi/IMessage.h"
#include "vst3abi/IPlugView.h"
#include "vst3abi/IPluginBase.h"
#include "vst3abi/IPluginCompatibility.h"
#include "vst3abi/IPluginFactory.h"
#include "vst3abi/IRunLoop.h"
#include "vst3abi/ParameterChanges.h"
#include "vst3abi/ProcessContext.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace vst3host {

using Steinberg::FUID;
using Steinberg::IPtr;
using Steinberg::int32;
using Steinberg::int64;
using Steinberg::tresult;
using Steinberg::uint32;
using Steinberg::uint64;

// ---------------------------------------------------------------------------
// Text

// The VST3 layer's conversions. UTF-8 to UTF-16 (malformed bytes become
// U+FFFD).
std::u16string toUtf16(std::string_view utf8);
// Zero-terminated UTF-16 (at most maxUnits code units) to UTF-8; unpaired
// surrogates become U+FFFD.
std::string toUtf8(const Steinberg::TChar* text, size_t maxUnits = SIZE_MAX);
// The same, up to the view's end or a zero.
std::string toUtf8(std::u16string_view text);

// ---------------------------------------------------------------------------
// Objects that live on the stack or inside another object: the reference
// count is kept (for checks) but reaching 0 deletes nothing.

template <class First, class... Rest>
class EmbeddedObject : public First, public Rest... {
public:
    EmbeddedObject() = default;
    EmbeddedObject(const EmbeddedObject&) = delete;
    EmbeddedObject& operator=(const EmbeddedObject&) = delete;

    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override {
        if (!obj) return Steinberg::kInvalidArgument;
        if (Steinberg::queryInterfaceList<First, Rest...>(this, iid, obj)) return Steinberg::kResultOk;
        if (Steinberg::iidEqual(iid, Steinberg::FUnknown::iid)) {
            Steinberg::FUnknown* unknown = static_cast<First*>(this);
            unknown->addRef();
            *obj = unknown;
            return Steinberg::kResultOk;
        }
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return ++m_refs; }
    uint32 PLUGIN_API release() override { return --m_refs; }
    // 1 while nothing but the owner holds the object.
    uint32 refCount() const { return m_refs.load(); }

protected:
    ~EmbeddedObject() = default;

private:
    std::atomic<uint32> m_refs{1};
};

// ---------------------------------------------------------------------------
// IBStream over bytes in memory.
//
// read: copies what is there (fewer bytes at the end, 0 past it) and answers
// kResultOk; write: stores at the position, growing the stream, and answers
// kResultOk when at least one byte was taken (0 bytes asked: kResultOk),
// kResultFalse when the capacity is reached; seek: set/cur/end, negative
// results answer kInvalidArgument and leave the position; beyond the end is
// allowed (a later write fills the gap with zeros).
class MemoryStream : public EmbeddedObject<Steinberg::IBStream> {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    explicit MemoryStream(std::string_view bytes) : m_bytes(bytes.begin(), bytes.end()) {}

    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override;
    tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override;
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override;
    tresult PLUGIN_API tell(int64* pos) override;

    // Options. Chunking: at most n bytes per read / write call (0: no limit),
    // like a pipe or socket stream. Capacity: the stream never grows beyond n
    // bytes (a full disk); -1: no limit.
    void setReadChunk(int32 n) { m_readChunk = n; }
    void setWriteChunk(int32 n) { m_writeChunk = n; }
    void setCapacity(int64 n) { m_capacity = n; }
    // Seeks after the first n fail (kResultFalse); -1: none fails.
    void setSeekLimit(int n) { m_seekLimit = n; }
    // The stream is n bytes longer than the bytes it holds: its end lies
    // past them. Readable, those bytes read as zeros (never stored, so a
    // stream of gigabytes costs nothing); otherwise reads end at the bytes
    // held (a stream that claims more than it holds).
    void setTail(int64 n, bool readable) {
        m_tail = n;
        m_tailReadable = readable;
    }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    std::string text() const { return std::string(m_bytes.begin(), m_bytes.end()); }
    void setBytes(std::vector<uint8_t> bytes);  // and rewinds
    void truncate(size_t size);                 // keeps the first bytes; position clamped
    int64 position() const { return m_position; }
    void rewind() { m_position = 0; }

    int readCalls() const { return m_readCalls; }
    int64 bytesRead() const { return m_bytesRead; }
    int writeCalls() const { return m_writeCalls; }
    int seekCalls() const { return m_seekCalls; }

private:
    std::vector<uint8_t> m_bytes;
    int64 m_position = 0;
    int32 m_readChunk = 0;
    int32 m_writeChunk = 0;
    int64 m_capacity = -1;
    int m_seekLimit = -1;
    int64 m_tail = 0;
    bool m_tailReadable = false;
    int m_readCalls = 0;
    int64 m_bytesRead = 0;
    int m_writeCalls = 0;
    int m_seekCalls = 0;
};

// ---------------------------------------------------------------------------
// Parameter changes and events of one process call. All room is reserved at
// construction: nothing the plug-in calls during process allocates.

class ParamValueQueue final : public EmbeddedObject<Steinberg::Vst::IParamValueQueue> {
public:
    static constexpr int32 kMaxPoints = 64;

    ParamValueQueue();
    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return m_id; }
    int32 PLUGIN_API getPointCount() override { return m_count; }
    tresult PLUGIN_API getPoint(int32 index, int32& sampleOffset, Steinberg::Vst::ParamValue& value) override;
    // Inserts in offset order; a point at an existing offset replaces its value.
    tresult PLUGIN_API addPoint(int32 sampleOffset, Steinberg::Vst::ParamValue value, int32& index) override;

    // Test side: appends as given (any order). False when full.
    bool append(int32 sampleOffset, double value);
    // Every getPoint answers kResultFalse (a queue that cannot be read).
    void setUnreadable(bool unreadable) { m_unreadable = unreadable; }
    void reset(Steinberg::Vst::ParamID id);

    struct Point {
        int32 offset;
        double value;
    };
    const Point& point(int32 index) const { return m_points[static_cast<size_t>(index)]; }

private:
    Steinberg::Vst::ParamID m_id = 0;
    int32 m_count = 0;
    bool m_unreadable = false;
    std::vector<Point> m_points;
};

class ParameterChanges : public EmbeddedObject<Steinberg::Vst::IParameterChanges> {
public:
    explicit ParameterChanges(int32 maxQueues = 4096);
    int32 PLUGIN_API getParameterCount() override { return m_count; }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override;
    // The queue of id (added when new); null when all queues are in use.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id,
                                                                  int32& index) override;

    // Test side: appends a point to the queue of id (a new queue at the end
    // when id has none yet) and returns that queue.
    ParamValueQueue& add(Steinberg::Vst::ParamID id, int32 sampleOffset, double value);
    // A queue of its own for id even when id already has one.
    ParamValueQueue& addQueue(Steinberg::Vst::ParamID id);
    ParamValueQueue* find(Steinberg::Vst::ParamID id);
    ParamValueQueue& queue(int32 index) { return m_queues[static_cast<size_t>(index)]; }
    int32 count() const { return m_count; }
    void clear();

private:
    std::vector<ParamValueQueue> m_queues;
    int32 m_count = 0;
};

class EventList : public EmbeddedObject<Steinberg::Vst::IEventList> {
public:
    explicit EventList(int32 capacity = 8192);
    int32 PLUGIN_API getEventCount() override { return m_count; }
    // kInvalidArgument outside 0..count-1.
    tresult PLUGIN_API getEvent(int32 index, Steinberg::Vst::Event& e) override;
    // kResultFalse when full.
    tresult PLUGIN_API addEvent(Steinberg::Vst::Event& e) override;

    // Test side. add answers false when full.
    bool add(const Steinberg::Vst::Event& e);
    const Steinberg::Vst::Event& at(int32 index) const { return m_events[static_cast<size_t>(index)]; }
    int32 count() const { return m_count; }
    void clear() { m_count = 0; }

private:
    std::vector<Steinberg::Vst::Event> m_events;
    int32 m_count = 0;
};

// Event builders (bus 0, zeroed otherwise).
Steinberg::Vst::Event noteOn(int32 offset, int16_t pitch, float velocity, int32 noteId = -1, int16_t channel = 0,
                             float tuning = 0.0f);
Steinberg::Vst::Event noteOff(int32 offset, int16_t pitch, float velocity, int32 noteId = -1, int16_t channel = 0,
                              float tuning = 0.0f);
Steinberg::Vst::Event polyPressure(int32 offset, int16_t pitch, float pressure, int32 noteId = -1,
                                   int16_t channel = 0);
Steinberg::Vst::Event noteExpression(int32 offset, Steinberg::Vst::NoteExpressionTypeID type, int32 noteId,
                                     double value);
// Any other type (data, text, chord, scale, legacy CC out, or an unknown
// number) with a zeroed body.
Steinberg::Vst::Event eventOfType(uint16_t type, int32 offset);

// ---------------------------------------------------------------------------
// One process call's data: audio buses with owned buffers, parameter
// changes, events and the process context.
class ProcessBlock {
public:
    // outputChannels / inputChannels: channel count per bus. Each channel
    // owns maxFrames samples.
    explicit ProcessBlock(int32 maxFrames, std::vector<int32> outputChannels = {2},
                          std::vector<int32> inputChannels = {});
    ProcessBlock(const ProcessBlock&) = delete;
    ProcessBlock& operator=(const ProcessBlock&) = delete;

    // The record handed to process; frames and pointers are kept current.
    Steinberg::Vst::ProcessData& data() { return m_data; }
    void setFrames(int32 frames) { m_data.numSamples = frames; }
    int32 frames() const { return m_data.numSamples; }
    int32 maxFrames() const { return m_maxFrames; }
    void setProcessMode(int32 mode) { m_data.processMode = mode; }

    ParameterChanges& parameters() { return m_inParams; }
    ParameterChanges& outputParameters() { return m_outParams; }
    EventList& events() { return m_inEvents; }
    EventList& outputEvents() { return m_outEvents; }
    // Present by default (state 0: nothing valid but the sample rate,
    // 44100 Hz); setContextPresent(false) passes none.
    Steinberg::Vst::ProcessContext& context() { return m_context; }
    void setContextPresent(bool present);

    // The bus records as handed over; a test may change them (channel count,
    // silence flags, a null channel pointer); restoreBuses() undoes that.
    Steinberg::Vst::AudioBusBuffers& outputBus(int32 bus) { return m_outputs[static_cast<size_t>(bus)]; }
    Steinberg::Vst::AudioBusBuffers& inputBus(int32 bus) { return m_inputs[static_cast<size_t>(bus)]; }
    void restoreBuses();
    // No bus records at all (numOutputs / numInputs 0, null pointers).
    void setOutputBusCount(int32 n) { m_data.numOutputs = n; }
    void setInputBusCount(int32 n) { m_data.numInputs = n; }

    // The owned samples, whatever the bus records point at now.
    float* output(int32 bus, int32 channel);
    float* input(int32 bus, int32 channel);
    void fillOutputs(float value);
    void fillInputs(float value);
    // True when the first `frames` samples of every output channel equal value.
    bool outputsAre(float value, int32 frames) const;

    // Empties input and output parameter changes and events for the next call.
    void clearQueues();

private:
    struct Bus {
        std::vector<std::vector<float>> samples;
        std::vector<float*> pointers;
    };
    void wire();

    int32 m_maxFrames;
    std::vector<Bus> m_outBuses;
    std::vector<Bus> m_inBuses;
    std::vector<Steinberg::Vst::AudioBusBuffers> m_outputs;
    std::vector<Steinberg::Vst::AudioBusBuffers> m_inputs;
    ParameterChanges m_inParams;
    ParameterChanges m_outParams;
    EventList m_inEvents;
    EventList m_outEvents;
    Steinberg::Vst::ProcessContext m_context{};
    Steinberg::Vst::ProcessData m_data{};
};

// ---------------------------------------------------------------------------
// Messages and attribute lists the host creates for the plug-in
// (IHostApplication::createInstance), and their recorded content.

using AttributeValue = std::variant<int64_t, double, std::u16string, std::vector<uint8_t>>;
using Attributes = std::map<std::string, AttributeValue>;

class HostAttributeList : public Steinberg::RefCounted<Steinberg::Vst::IAttributeList> {
public:
    // Answered only by the host's own lists, so the host can read them back.
    VST3_INTERFACE_IID(0x7E57A770, 0x51BB4C0D, 0x9A1F6E2B, 0x3C4D5E6F);

    HostAttributeList();
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    tresult PLUGIN_API setInt(AttrID id, int64 value) override;
    tresult PLUGIN_API getInt(AttrID id, int64& value) override;
    tresult PLUGIN_API setFloat(AttrID id, double value) override;
    tresult PLUGIN_API getFloat(AttrID id, double& value) override;
    tresult PLUGIN_API setString(AttrID id, const Steinberg::TChar* string) override;
    // Copies as much as fits (terminated) and answers kResultOk; kResultFalse
    // for a missing or non-text attribute or no room.
    tresult PLUGIN_API getString(AttrID id, Steinberg::TChar* string, uint32 sizeInBytes) override;
    tresult PLUGIN_API setBinary(AttrID id, const void* data, uint32 sizeInBytes) override;
    tresult PLUGIN_API getBinary(AttrID id, const void*& data, uint32& sizeInBytes) override;

    const Attributes& values() const { return m_values; }
    static int liveCount();  // host lists not yet freed, process-wide

private:
    ~HostAttributeList() override;
    Attributes m_values;
};

class HostMessage : public Steinberg::RefCounted<Steinberg::Vst::IMessage> {
public:
    HostMessage();
    Steinberg::FIDString PLUGIN_API getMessageID() override { return m_hasId ? m_id.c_str() : nullptr; }
    void PLUGIN_API setMessageID(Steinberg::FIDString id) override;
    Steinberg::Vst::IAttributeList* PLUGIN_API getAttributes() override { return m_attributes.get(); }
    static int liveCount();  // host messages not yet freed, process-wide

private:
    ~HostMessage() override;
    std::string m_id;
    bool m_hasId = false;
    IPtr<HostAttributeList> m_attributes;
};

// ---------------------------------------------------------------------------
// Recorders of the host interfaces.

class RunLoop;

// IHostApplication. Name: what getName reports (cut to 127 code units).
class HostApplication : public Steinberg::RefCounted<Steinberg::Vst::IHostApplication> {
public:
    explicit HostApplication(std::thread::id mainThread);
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    tresult PLUGIN_API getName(Steinberg::Vst::String128 name) override;
    // IMessage and IAttributeList (cid and iid both naming one of them);
    // kResultFalse with *obj null for anything else.
    tresult PLUGIN_API createInstance(Steinberg::TUID cid, Steinberg::TUID iid, void** obj) override;

    void setName(std::string_view utf8) { m_name = toUtf16(utf8); }
    void setNameUtf16(std::u16string name) { m_name = std::move(name); }
    // Also answer IRunLoop through the context (off by default; hosts offer
    // it through the plug frame); null turns it off again.
    void setRunLoop(RunLoop* loop);

    int getNameCalls() const { return m_getNameCalls; }
    int messagesCreated() const { return m_messages; }
    int listsCreated() const { return m_lists; }
    int offMainThreadCalls() const { return m_offMain; }

private:
    ~HostApplication() override;
    bool onMain() const { return std::this_thread::get_id() == m_mainThread; }

    std::thread::id m_mainThread;
    std::u16string m_name;
    IPtr<RunLoop> m_runLoop;
    std::atomic<int> m_getNameCalls{0};
    std::atomic<int> m_messages{0};
    std::atomic<int> m_lists{0};
    std::atomic<int> m_offMain{0};
};

struct HandlerCall {
    enum Kind {
        BeginEdit,
        PerformEdit,
        EndEdit,
        RestartComponent,
        SetDirty,
        RequestOpenEditor,
        StartGroupEdit,
        FinishGroupEdit,
    };
    Kind kind = BeginEdit;
    Steinberg::Vst::ParamID id = 0;  // edits
    double value = 0.0;              // performEdit
    int32 flags = 0;                 // restartComponent flags, setDirty state
    std::string text;                // requestOpenEditor name
    bool onMainThread = true;
};

// IComponentHandler and (unless turned off) IComponentHandler2; records
// every call. Thread-safe: calls from any thread are recorded.
class ComponentHandler
    : public Steinberg::RefCounted<Steinberg::Vst::IComponentHandler, Steinberg::Vst::IComponentHandler2> {
public:
    explicit ComponentHandler(std::thread::id mainThread);
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    tresult PLUGIN_API beginEdit(Steinberg::Vst::ParamID id) override;
    tresult PLUGIN_API performEdit(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
    tresult PLUGIN_API endEdit(Steinberg::Vst::ParamID id) override;
    tresult PLUGIN_API restartComponent(int32 flags) override;
    tresult PLUGIN_API setDirty(Steinberg::TBool state) override;
    tresult PLUGIN_API requestOpenEditor(Steinberg::FIDString name) override;
    tresult PLUGIN_API startGroupEdit() override;
    tresult PLUGIN_API finishGroupEdit() override;

    void setOffersHandler2(bool offers) { m_offers2 = offers; }

    std::vector<HandlerCall> calls() const;
    // One line per call: "beginEdit 12", "performEdit 12 0.5" (value "%g"),
    // "endEdit 12", "restartComponent 0x14", "setDirty 1",
    // "requestOpenEditor editor", "startGroupEdit", "finishGroupEdit".
    std::vector<std::string> lines() const;
    size_t count(HandlerCall::Kind kind) const;
    size_t size() const;
    // Calls that came on another thread than the main one.
    size_t offMainThreadCalls() const;
    void clear();

private:
    ~ComponentHandler() override = default;
    tresult record(HandlerCall call);

    std::thread::id m_mainThread;
    std::atomic<bool> m_offers2{true};
    mutable std::mutex m_mutex;
    std::vector<HandlerCall> m_calls;
};

struct ResizeCall {
    Steinberg::IPlugView* view;
    Steinberg::ViewRect rect;
    bool onMainThread;
};

// IPlugFrame; answers IRunLoop (the host's run loop) unless turned off.
// resizeView records the request and, like real hosts, answers with the
// view's onSize(newSize) (unless turned off) and kResultOk.
class PlugFrame : public Steinberg::RefCounted<Steinberg::IPlugFrame> {
public:
    PlugFrame(std::thread::id mainThread, RunLoop* runLoop);
    tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    tresult PLUGIN_API resizeView(Steinberg::IPlugView* view, Steinberg::ViewRect* newSize) override;

    // "Host gave no run loop": queryInterface(IRunLoop) answers kNoInterface.
    void setOffersRunLoop(bool offers) { m_offersRunLoop = offers; }
    void setCallsOnSize(bool calls) { m_callsOnSize = calls; }

    std::vector<ResizeCall> resizes() const;
    void clear();

private:
    ~PlugFrame() override;

    std::thread::id m_mainThread;
    RunLoop* m_runLoop;
    bool m_offersRunLoop = true;
    bool m_callsOnSize = true;
    mutable std::mutex m_mutex;
    std::vector<ResizeCall> m_resizes;
};

// Linux IRunLoop served by the test: descriptor watches (poll for input)
// and timers, dispatched on the calling (main) thread by pump/runFor/runUntil.
//
// registerEventHandler: kInvalidArgument for a null handler, a negative fd or
// an fd already watched; a handler may watch several fds. unregisterEventHandler
// removes the handler from every fd (kResultFalse when it watched none).
// registerTimer: kInvalidArgument for a null handler or 0 ms; a handler may hold
// several timers. unregisterTimer removes all of the handler's timers
// (kResultFalse when it had none). Registrations may change from inside a
// callback: a removed entry is not called again, not even later in the same
// dispatch round. By default the loop holds a reference to every registered
// handler (and one more during each callback), as real hosts do.
class RunLoop : public Steinberg::RefCounted<Steinberg::Linux::IRunLoop> {
public:
    explicit RunLoop(std::thread::id mainThread);
    tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                            Steinberg::Linux::FileDescriptor fd) override;
    tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                     Steinberg::Linux::TimerInterval milliseconds) override;
    tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    // Off: plain pointers only, so a handler freed while registered is a
    // use-after-free the sanitizers report. Set before registrations happen.
    void setHoldsReferences(bool holds) { m_holdRefs = holds; }

    // Waits up to timeoutMs for a readable fd or a due timer, then calls every
    // ready handler and every due timer once. Returns the callbacks made.
    int pumpOnce(int timeoutMs);
    // Pumps for ms milliseconds; returns the callbacks made.
    int runFor(int ms);
    // Pumps until done() holds (checked before each round) or timeoutMs passed.
    bool runUntil(const std::function<bool()>& done, int timeoutMs);
    // Calls every registered timer once, now, whatever its period.
    int fireTimers();

    size_t eventHandlerCount() const;
    size_t timerCount() const;
    std::vector<int> watchedFds() const;
    std::vector<uint64> timerIntervals() const;
    int timerTicks() const { return m_timerTicks; }
    int fdCallbacks() const { return m_fdCallbacks; }
    // "registerEventHandler 7", "unregisterEventHandler", "registerTimer 16",
    // "unregisterTimer"; answers other than kResultOk appended as " -> N".
    std::vector<std::string> log() const;
    int offMainThreadCalls() const { return m_offMain; }

    // Drops every registration (releasing held references). The host does
    // this before it unloads the module; leftovers are counted here first.
    void clear();

private:
    ~RunLoop() override;

    struct Watch {
        uint64 serial;
        Steinberg::Linux::IEventHandler* handler;
        int fd;
    };
    struct Timer {
        uint64 serial;
        Steinberg::Linux::ITimerHandler* handler;
        uint64 interval;
        int64 due;  // steady clock, ms
    };
    void note(std::string line, tresult result);
    bool onMain() const { return std::this_thread::get_id() == m_mainThread; }
    int dispatch(const std::vector<Watch>& ready, const std::vector<uint64>& dueTimers);

    std::thread::id m_mainThread;
    bool m_holdRefs = true;
    mutable std::mutex m_mutex;
    std::vector<Watch> m_watches;
    std::vector<Timer> m_timers;
    uint64 m_nextSerial = 1;
    std::vector<std::string> m_log;
    int m_timerTicks = 0;
    int m_fdCallbacks = 0;
    std::atomic<int> m_offMain{0};
};

// ---------------------------------------------------------------------------
// The message channel between a plug-in's two components: each side's
// IConnectionPoint is connected to a proxy that forwards notify to the other
// side (as real hosts do). Every forwarded message is recorded.

enum class Side { Processor, Controller };

struct MessageRecord {
    Side to;                 // the receiving side
    std::string id;          // "" for a message without id
    bool hostMade = false;   // its attribute list is the host's: attributes filled
    Attributes attributes;
    bool onMainThread = true;
    bool delivered = false;  // false: refused (off the main thread, or disconnected)
    tresult result = Steinberg::kResultFalse;  // the receiver's answer
};

class MessageLog {
public:
    void add(MessageRecord record);
    std::vector<MessageRecord> records() const;
    std::vector<MessageRecord> to(Side side) const;
    // Delivered messages with this id.
    size_t count(const std::string& id) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<MessageRecord> m_records;
};

class ConnectionProxy : public Steinberg::RefCounted<Steinberg::Vst::IConnectionPoint> {
public:
    ConnectionProxy(std::thread::id mainThread, MessageLog& log, Side destinationSide);
    // Not for plug-ins: the host wires the proxy with bind.
    tresult PLUGIN_API connect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API disconnect(Steinberg::Vst::IConnectionPoint* other) override;
    tresult PLUGIN_API notify(Steinberg::Vst::IMessage* message) override;

    // source->connect(proxy); the proxy forwards to destination.
    tresult bind(Steinberg::Vst::IConnectionPoint* source, Steinberg::Vst::IConnectionPoint* destination);
    // source->disconnect(proxy) and both references dropped.
    tresult unbind();
    bool bound() const { return m_source.get() != nullptr; }

private:
    ~ConnectionProxy() override = default;

    std::thread::id m_mainThread;
    MessageLog& m_log;
    Side m_side;
    IPtr<Steinberg::Vst::IConnectionPoint> m_source;
    IPtr<Steinberg::Vst::IConnectionPoint> m_destination;
};

// Copies the attributes of a host-made list; empty and false otherwise.
bool readAttributes(Steinberg::Vst::IMessage* message, Attributes& out);

// ---------------------------------------------------------------------------
// Module and instances.

struct ClassRecord {
    Steinberg::PClassInfo info{};
    bool hasInfo2 = false;
    Steinberg::PClassInfo2 info2{};
    bool hasInfoW = false;
    Steinberg::PClassInfoW infoW{};

    FUID cid() const { return FUID(info.cid); }
    std::string category() const { return info.category; }
    std::string name() const { return info.name; }
};

struct ProcessingSetup {
    double sampleRate = 44100.0;
    int32 maxBlock = 1024;
    int32 processMode = Steinberg::Vst::kRealtime;
};

// What startProcessing got back, step by step.
struct StartResults {
    tresult busArrangements = Steinberg::kNotInitialized;
    tresult setupProcessing = Steinberg::kNotInitialized;
    tresult setActive = Steinberg::kNotInitialized;
    tresult setProcessing = Steinberg::kNotInitialized;
};

struct ViewResults {
    bool created = false;
    tresult platformSupported = Steinberg::kNotInitialized;
    tresult setFrame = Steinberg::kNotInitialized;
    tresult getSize = Steinberg::kNotInitialized;
    Steinberg::ViewRect size{};
    tresult attached = Steinberg::kNotInitialized;
};

struct SetUpOptions {
    bool connect = true;
    bool controllerConnectsFirst = false;
    bool componentHandler = true;
    bool syncState = true;  // the processor's getState handed to setComponentState
};

// Where the host offers its run loop (Linux::IRunLoop). Hosts offer it on
// the plug frame; some also through the host context.
struct RunLoopOffer {
    bool plugFrame = true;
    bool factoryContext = false;     // the context of IPluginFactory3::setHostContext
    bool initializeContext = false;  // the IHostApplication given to initialize
};

class TestHost;

// One plug-in instance: processor component and edit controller, created
// and driven step by step as real hosts do. Each step may be called alone;
// the teardown steps are idempotent and may come in any order.
class PluginInstance {
public:
    explicit PluginInstance(TestHost& host);
    ~PluginInstance();  // closeView, then teardown()
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    // The usual sequence: createComponent, initializeComponent, then (when
    // that answered kResultOk) createController, initializeController,
    // connect, setComponentHandler, syncComponentState. False when a creation
    // or initialisation failed (the answers stay readable below).
    bool setUp(const FUID& processorClassId, const SetUpOptions& options = {});

    tresult createComponent(const FUID& classId);       // factory createInstance(IComponent)
    tresult initializeComponent();                       // initialize(host application)
    tresult createController();                          // getControllerClassId + createInstance
    tresult initializeController();
    // Both sides' connection points to proxies (controller first on request).
    bool connect(bool controllerFirst = false);
    void disconnect();
    tresult setComponentHandler(bool set = true);        // the host's handler, or null
    // getState of the processor into a stream, rewound, to the controller's
    // setComponentState; answers the latter (the former in getStateResult()).
    tresult syncComponentState();

    Steinberg::Vst::IComponent* component() const { return m_component.get(); }
    Steinberg::Vst::IAudioProcessor* processor() const { return m_processor.get(); }
    Steinberg::Vst::IEditController* controller() const { return m_controller.get(); }
    template <class I>
    IPtr<I> componentAs() const {
        return Steinberg::FUnknownPtr<I>(m_component.get());
    }
    template <class I>
    IPtr<I> controllerAs() const {
        return Steinberg::FUnknownPtr<I>(m_controller.get());
    }

    tresult componentInitResult() const { return m_componentInit; }
    tresult controllerInitResult() const { return m_controllerInit; }
    tresult getStateResult() const { return m_getState; }
    FUID controllerClassId() const { return m_controllerCid; }

    // setBusArrangements (one stereo output per audio output bus, stereo per
    // audio input bus), setupProcessing (32-bit), activation of every bus the
    // component reports as active by default, setActive(1), setProcessing(1).
    // Every answer is kept; the sequence goes on whatever they are.
    StartResults startProcessing(const ProcessingSetup& setup = {});
    void stopProcessing();  // setProcessing(0), setActive(0) when started
    bool processing() const { return m_started; }
    tresult process(ProcessBlock& block);

    // createView("editor"), isPlatformTypeSupported(X11), setFrame(host frame),
    // getSize, attached(parent, X11). Stops after a step that failed.
    ViewResults openView(uint64 parentWindow);
    Steinberg::IPlugView* view() const { return m_view.get(); }
    // removed() (when attached answered kResultOk), setFrame(null), release.
    void closeView();

    // Teardown steps, in any order. terminate follows every initialize that
    // was called, whatever it answered.
    void releaseController();  // disconnect, terminate, release
    void releaseComponent();   // disconnect, stopProcessing, terminate, release
    void teardown();           // disconnect, controller then processor, as hosts do

    TestHost& host() { return m_host; }

private:
    TestHost& m_host;
    IPtr<Steinberg::Vst::IComponent> m_component;
    IPtr<Steinberg::Vst::IAudioProcessor> m_processor;
    IPtr<Steinberg::Vst::IEditController> m_controller;
    IPtr<Steinberg::IPlugView> m_view;
    bool m_viewAttached = false;
    IPtr<ConnectionProxy> m_toController;  // the processor's peer
    IPtr<ConnectionProxy> m_toProcessor;   // the controller's peer
    bool m_componentInitialized = false;
    bool m_controllerInitialized = false;
    bool m_handlerSet = false;
    bool m_started = false;
    tresult m_componentInit = Steinberg::kNotInitialized;
    tresult m_controllerInit = Steinberg::kNotInitialized;
    tresult m_getState = Steinberg::kNotInitialized;
    FUID m_controllerCid;
};

// The module and the host-side objects shared by its instances.
class TestHost {
public:
    explicit TestHost(std::string_view hostName = "vst3 test host");
    // Destroys the remaining instances (in creation order), clears the run
    // loop, then unload().
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    // path: the module .so, or a "NAME.vst3" bundle folder (its
    // Contents/x86_64-linux/NAME.so). dlopen, ModuleEntry(handle),
    // GetPluginFactory, and IPluginFactory3::setHostContext(factoryContext())
    // when the factory offers it. False with error() on any failure (a false
    // ModuleEntry included; the library is closed again then).
    bool load(const std::string& path);
    // Releases the factory, calls ModuleExit and dlcloses; answers ModuleExit's
    // result (false when nothing was loaded). Instances must be gone.
    bool unload();
    bool loaded() const { return m_library != nullptr; }
    const std::string& error() const { return m_error; }
    void* library() const { return m_library; }
    const std::string& modulePath() const { return m_modulePath; }

    Steinberg::IPluginFactory* factory() const { return m_factory.get(); }
    IPtr<Steinberg::IPluginFactory2> factory2() const;
    IPtr<Steinberg::IPluginFactory3> factory3() const;
    // A further call of the exported GetPluginFactory (the caller owns the
    // reference it carries).
    IPtr<Steinberg::IPluginFactory> callGetPluginFactory() const;
    tresult factoryInfo(Steinberg::PFactoryInfo& info) const;
    // Every class with its three records (as far as the factory offers them).
    std::vector<ClassRecord> classes() const;
    // factory createInstance(cid, I::iid); empty on failure.
    template <class I>
    IPtr<I> createObject(const FUID& classId) const {
        return Steinberg::owned(static_cast<I*>(createRaw(classId, I::iid)));
    }

    PluginInstance& createInstance();
    void destroyInstance(PluginInstance& instance);
    size_t instanceCount() const { return m_instances.size(); }

    // The IHostApplication given to every initialize.
    HostApplication& application() { return *m_application; }
    // The context given to the factory's setHostContext: a host application
    // object of its own (same name), so a test can tell the two apart.
    HostApplication& factoryContext() { return *m_factoryContext; }
    // Where the run loop is offered; takes effect for later queries.
    void offerRunLoop(const RunLoopOffer& offer);
    ComponentHandler& handler() { return *m_handler; }
    PlugFrame& frame() { return *m_frame; }
    RunLoop& runLoop() { return *m_runLoop; }
    MessageLog& messages() { return m_messages; }
    std::thread::id mainThread() const { return m_mainThread; }

    // Registrations the run loop still held when the host cleared it.
    size_t leftoverEventHandlers() const { return m_leftoverHandlers; }
    size_t leftoverTimers() const { return m_leftoverTimers; }
    void clearRunLoop();

private:
    void* createRaw(const FUID& classId, const Steinberg::TUID iid) const;

    std::thread::id m_mainThread;
    IPtr<HostApplication> m_application;
    IPtr<HostApplication> m_factoryContext;
    IPtr<ComponentHandler> m_handler;
    IPtr<RunLoop> m_runLoop;
    IPtr<PlugFrame> m_frame;
    MessageLog m_messages;

    void* m_library = nullptr;
    std::string m_modulePath;
    std::string m_error;
    IPtr<Steinberg::IPluginFactory> m_factory;
    std::vector<std::unique_ptr<PluginInstance>> m_instances;
    size_t m_leftoverHandlers = 0;
    size_t m_leftoverTimers = 0;
};

// ---------------------------------------------------------------------------
// A top-level X11 window to attach views to (a real host's editor window).
class X11Window {
public:
    X11Window() = default;
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    // Opens its own connection to display (":N"), creates and maps a window.
    bool open(const std::string& display, int width = 800, int height = 600);
    void close();
    uint64 id() const { return m_window; }
    // Waits until the server has handled every request of this connection.
    void sync();
    // Direct children of the window, in stacking order.
    std::vector<uint64> children();

private:
    void* m_display = nullptr;
    uint64 m_window = 0;
};

} // namespace vst3host
