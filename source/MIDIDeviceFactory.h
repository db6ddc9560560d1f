// The standalone program's one gateway to PortMidi: enumerates the devices,
// keeps one input stream per opened device, reads them once per block for
// the registered listeners, and owns a detached worker that empties the
// outgoing request queue and, at shutdown, closes every stream and
// terminates PortMidi. Streams open and close on the caller's (GTK) thread.
// pollInput runs on a rendering thread: it never allocates and never waits
// for a lock (both locks it needs are only try-locked).
#pragma once

#include <portmidi.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Condition.h"
#include "Mutex.h"
#include "Singleton.h"
#include "ThreadDetached.h"

namespace velkor::MIDIDevice {

// Requests a client may have queued when it pushes one more.
inline constexpr size_t MAX_MIDI_QUEUE = 4096;

// Receives input messages. Not owned: a listener registers itself and
// removes itself before it is destroyed.
class Listener {
public:
    // One short message: status | data1 << 8 | data2 << 16.
    virtual void onMIDI(uint32_t message) = 0;
    // Nothing sends this one.
    virtual void onNotification() = 0;
    // Sent only by Factory::broadcastData.
    virtual void onData(uintptr_t first, uintptr_t second) = 0;
    // Device-selection notifications; nothing sends them.
    virtual void onDeviceSelection1() {}
    virtual void onDeviceSelection2() {}

protected:
    ~Listener() = default;
};

// Receiver of the factory's own notifications; nothing registers one.
class FactoryListener {
public:
    virtual void onFactoryNotification0() = 0;
    virtual void onFactoryNotification1() = 0;
    virtual void onFactoryNotification2() = 0;
    virtual void onFactoryNotification3() = 0;

protected:
    ~FactoryListener() = default;
};

// One outgoing request. Only length and data are used; the opaque fields
// are carried unchanged. A queued request owns its copy of the data block.
struct ExternalMIDIData {
    uint8_t opaque0[16] = {};
    uint64_t length = 0;
    uint8_t opaque1[8] = {};
    void* data = nullptr;
    uint32_t opaque2 = 0;
};

// One enumerated PortMidi device, in id order.
struct DeviceInfo {
    int32_t id = -1;
    std::string name;
    bool input = false;
    bool output = false;
};

class Factory : public Singleton<Factory>, public ThreadDetached {
public:
    // Listeners of every input.
    static constexpr int32_t kAllInputs = -1;
    // Input streams open at once.
    static constexpr int kMaxInputs = 64;
    // Events one Pm_Read of one stream takes.
    static constexpr int32_t kReadBufferEvents = 4096;
    // How long die waits for the worker by default.
    static constexpr int kDieTimeoutMs = 5000;

    Factory();
    ~Factory() override;

    void* entry() override;
    void onExit() override;

    // Differs for every factory the process creates (an address may be
    // reused by a later one).
    uint64_t generation() const { return m_generation; }

    // Pm_Initialize, then adds every device to the name maps (a name two
    // devices share keeps the higher id) and refills devices(). False when
    // PortMidi fails to initialise; the maps then stay as they were.
    bool enumerate();
    // Closes every stream, Pm_Terminate, then enumerate.
    bool rescan();
    const std::map<std::string, int64_t>& inputNames() const { return m_inputNames; }
    const std::map<std::string, int64_t>& outputNames() const { return m_outputNames; }
    // The devices of the last successful enumerate, in id order.
    const std::vector<DeviceInfo>& devices() const { return m_devices; }

    // Opens the device's input stream; an open one is kept (and counted
    // once more). False, with no stream for that id, when PortMidi refuses.
    bool openInput(int id);
    // Closes the device's stream once every successful openInput of it has
    // been closed. Always true.
    bool closeInput(int id);
    // Closes every input stream. Always true.
    bool closeInput();
    bool isInputOpen(int id);
    int openInputCount() const { return m_openInputs.load(); }
    bool openOutput(int id);
    bool closeOutput();

    // Rendering thread: reads every open input and hands each short message
    // to the listeners of its device. Skips the whole poll when a stream is
    // being opened or closed, or a listener added or removed, at that
    // moment: the messages wait in PortMidi for the next poll.
    void pollInput();

    // Listeners of every input.
    void addListener(Listener* listener);
    // Listeners of one device's input only.
    void addListener(Listener* listener, int32_t deviceId);
    void removeListener(Listener* listener);
    void addDeviceSelectionListener(Listener* listener);
    void removeDeviceSelectionListener(Listener* listener);
    void addFactoryListener(FactoryListener* listener);
    void removeFactoryListener(FactoryListener* listener);

    void broadcastMIDI(uint32_t message);
    void broadcastData(uintptr_t first, uintptr_t second);
    // which: 1 or 2.
    void notifyDeviceSelection(int which);
    // which: 0 to 3.
    void notifyFactoryListeners(int which);

    // The first open input (lowest stream slot) and its name in the input
    // map; false when none is open or no name lists its id.
    bool getOpenedInput(int64_t* id, std::string* name);
    bool getOpenedOutput(int64_t* id, std::string* name);

    // Queues a copy of the request (and of its data block) while an output
    // is open.
    void pushToFirstOpened(const ExternalMIDIData* data);

    // Stops the worker: it closes every stream, terminates PortMidi and sets
    // *done to 1. Waits at most timeoutMs for that, then logs an error and
    // returns. When no worker ever ran, does the worker's shutdown on the
    // calling thread. Either way the object ends its own life: after die
    // the caller only forgets the singleton.
    void die(int* done, int timeoutMs = kDieTimeoutMs);

private:
    struct InputSlot {
        int32_t id = -1;
        int users = 0;
        PortMidiStream* stream = nullptr;
    };
    struct ListenerEntry {
        Listener* listener;
        int32_t deviceId;
    };

    bool ensureInitialized();
    int slotOf(int id) const;
    void closeSlot(InputSlot& slot);
    void closeAllInputsLocked();
    bool closeOutputLocked();
    static void freeRequests(std::vector<ExternalMIDIData>& requests);
    // The worker's end: streams closed, PortMidi terminated, done set.
    void shutdownWork();

    std::vector<ExternalMIDIData> m_requestsClient;
    std::vector<ExternalMIDIData> m_requestsWorker;
    Mutex m_requestsLock{"MIDIDevice::FactoryReqs"};
    Condition m_wake{"MIDIDevice::Factory"};
    std::atomic<int32_t> m_die{0};
    std::atomic<int*> m_out{nullptr};
    // Set once die() no longer touches the object: the worker ends (and
    // the object with it) only after that.
    std::atomic<bool> m_dieCallerDone{false};
    std::map<std::string, int64_t> m_inputNames;
    std::map<std::string, int64_t> m_outputNames;
    std::vector<DeviceInfo> m_devices;
    Mutex m_listenersLock{"MIDIDevice::Listeners"};
    std::vector<ListenerEntry> m_listeners;
    Mutex m_deviceSelectionLock{"MIDIDevice::DeviceSelectionListeners"};
    std::vector<Listener*> m_deviceSelectionListeners;
    Mutex m_factoryListenersLock{"MIDIDevice::FactoryListeners"};
    std::vector<FactoryListener*> m_factoryListeners;
    // Guards the streams; the poll only try-locks it.
    Mutex m_streamsLock{"MIDIDevice::FactoryStreams"};
    InputSlot m_inputs[kMaxInputs];
    std::atomic<int> m_openInputs{0};
    int64_t m_outputId = -1;
    PortMidiStream* m_outputStream = nullptr;
    std::atomic<bool> m_outputOpen{false};
    bool m_initialized = false;
    bool m_started = false;
    uint64_t m_generation;
    static inline std::atomic<uint64_t> s_generations{0};
    std::vector<PmEvent> m_readBuffer;
};

// Rendering thread: the singleton's pollInput, creating the singleton on
// first use.
void pollInput();

} // namespace velkor::MIDIDevice
