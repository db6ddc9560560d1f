// The MIDI device worker. pollInput runs on a rendering thread: it never
// allocates, never waits for a lock (try-lock only) and never touches a file.
#include "MIDIDeviceFactory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Log.h"
#include "PlatformTools.h"

namespace velkor::MIDIDevice {

namespace {

// Buffer size, in events, given to PortMidi for every input and output stream this file opens.
constexpr int32_t kStreamBufferEvents = 4096;
// PortMidi drops these at the stream; active sensing is its default.
constexpr int32_t kInputFilter = PM_FILT_ACTIVE | PM_FILT_SYSEX;

// A word the engine may see: a short message with a status byte, not SysEx
// (its start, its end, or one of its data words).
inline bool isShortMessage(uint32_t word) {
    // The status byte is the low byte of a PortMidi message word. A note-on word with status 0x90
    // passes; a word with 0xF0 or 0xF7 fails, as does a word whose low byte is below 0x80, such as
    // a SysEx data word.
    const uint32_t status = word & 0xFFu;
    return status >= 0x80u && status != 0xF0u && status != 0xF7u;
}

// Ignores a null item, and an item already in the list. When the guard does not hold the lock,
// nothing is added.
template <class T>
void addOnce(Mutex& lock, std::vector<T*>& list, T* item) {
    if (!item) return;
    const MutexGuard guard(lock);
    if (guard.locked() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Removes every copy of item. When the guard does not hold the lock, the list is left as it was.
template <class T>
void removeItem(Mutex& lock, std::vector<T*>& list, T* item) {
    const MutexGuard guard(lock);
    if (guard.locked()) list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

} // namespace

// The worker thread starts at the end of construction. m_started records whether it started, and
// die uses it to decide who shuts the factory down.
Factory::Factory()
    : ThreadDetached(false, nullptr), m_generation(++s_generations), m_readBuffer(static_cast<size_t>(kReadBufferEvents)) {
    std::memset(m_readBuffer.data(), 0, m_readBuffer.size() * sizeof(PmEvent));
    logInfo("MIDIDevice::Factory()");
    m_started = start();
}

// Frees the payloads still left in both queues.
Factory::~Factory() {
    freeRequests(m_requestsClient);
    freeRequests(m_requestsWorker);
}

// Each request's data was allocated with malloc by pushToFirstOpened; only that buffer is freed,
// then the entries go.
void Factory::freeRequests(std::vector<ExternalMIDIData>& requests) {
    for (ExternalMIDIData& request : requests) std::free(request.data);
    requests.clear();
}

void* Factory::entry() {
    logInfo("MIDIFactory::entry() in");
    // A die between the test and the wait is not lost: the condition keeps
    // a signal that arrives while nobody waits.
    while (m_die.load() == 0) {
        // Waits for pushToFirstOpened or die to signal the condition.
        m_wake.wait();
        // A wake caused by die ends the loop at once, without touching the queues.
        if (m_die.load() != 0) break;
        {
            const MutexGuard guard(m_requestsLock);
            if (guard.locked() && !m_requestsClient.empty()) {
                // Moves the client queue under the lock, so the payloads are freed outside it and
                // producers wait only for the move.
                m_requestsWorker.insert(m_requestsWorker.end(), m_requestsClient.begin(), m_requestsClient.end());
                m_requestsClient.clear();
            }
        }
        // Nothing is sent: the output side only drains its queue.
        freeRequests(m_requestsWorker);
    }
    shutdownWork();
    while (!m_dieCallerDone.load()) sleepMs(1);
    return nullptr;
}

// Runs on the worker thread, or on die's caller when no worker started. Pending client requests
// join the worker queue, every stream is closed, all payloads are freed, and PortMidi is
// terminated before the done flag is written.
void Factory::shutdownWork() {
    {
        const MutexGuard guard(m_requestsLock);
        if (guard.locked()) {
            m_requestsWorker.insert(m_requestsWorker.end(), m_requestsClient.begin(), m_requestsClient.end());
            m_requestsClient.clear();
        }
    }
    logInfo("MIDIDeviceFactory::Entry die set, clearing all requests NOW:", m_requestsWorker.size());
    closeOutput();
    closeInput();
    freeRequests(m_requestsWorker);
    // Terminated before done is set: a factory created after die returns
    // may initialise PortMidi again at once.
    if (m_initialized) {
        Pm_Terminate();
        m_initialized = false;
    }
    logInfo("WorkerThread::Entry die set done!");
    // The exchange races with the one in die: whichever side takes the pointer first decides, so
    // the flag is written at most once, and never after die has given up on it.
    if (int* out = m_out.exchange(nullptr)) std::atomic_ref<int>(*out).store(1);
}

void Factory::onExit() {
    logInfo("MIDIDevice::Factory()::onExit()");
}

// A null done is replaced by a local, so the handshake works the same way. m_out is stored before
// m_die is set, so a worker that sees m_die also finds the flag. Without a started worker, the
// shutdown runs here and the object is deleted, so the caller must not touch it after die returns.
void Factory::die(int* done, int timeoutMs) {
    logInfo("MIDIDevice::Factory()::die() in");
    int unused = 0;
    if (!done) done = &unused;
    std::atomic_ref<int> flag(*done);
    flag.store(0);
    m_out.store(done);
    m_die.store(1);
    if (!m_started) {
        // No worker ever ran: its shutdown happens here, and the object
        // ends as its thread would have ended it.
        shutdownWork();
        onExit();
        logInfo("MIDIDevice::Factory()::die() out");
        delete this;
        return;
    }
    m_wake.signal();
    if (!waitUntil([&flag] { return flag.load() != 0; }, timeoutMs)) {
        if (m_out.exchange(nullptr) != nullptr) {
            // The worker never took the flag: it will not write it later.
            logError("MIDIDevice::Factory()::die() gave up waiting for the worker after ", timeoutMs, " ms");
        } else {
            // The worker took the flag just now and is writing it.
            while (flag.load() == 0) sleepMs(1);
        }
    }
    logInfo("MIDIDevice::Factory()::die() out");
    // The last touch of the object: its worker may end it from here on.
    m_dieCallerDone.store(true);
}

// Initializes PortMidi at most once while m_initialized is true, and returns whether it is
// initialized.
bool Factory::ensureInitialized() {
    if (!m_initialized && Pm_Initialize() == pmNoError) m_initialized = true;
    return m_initialized;
}

// Calls Pm_Initialize on every call, and skips devices with no info or no name. The name maps are
// keyed by name, so when two devices share a name, the later id replaces the earlier one.
bool Factory::enumerate() {
    if (Pm_Initialize() != pmNoError) return false;
    m_initialized = true;
    m_devices.clear();
    const int count = Pm_CountDevices();
    for (int id = 0; id < count; ++id) {
        const PmDeviceInfo* info = Pm_GetDeviceInfo(id);
        if (!info || !info->name) continue;
        if (info->input) m_inputNames[info->name] = id;
        if (info->output) m_outputNames[info->name] = id;
        m_devices.push_back(DeviceInfo{id, info->name, info->input != 0, info->output != 0});
    }
    return true;
}

bool Factory::rescan() {
    // PortMidi forgets its streams when it terminates.
    closeInput();
    closeOutput();
    Pm_Terminate();
    m_initialized = false;
    return enumerate();
}

// The caller holds m_streamsLock. Returns the slot with an open stream for that id, or -1 when
// there is none.
int Factory::slotOf(int id) const {
    for (int i = 0; i < kMaxInputs; ++i)
        if (m_inputs[i].stream && m_inputs[i].id == id) return i;
    return -1;
}

// Opens are reference counted per device. Opening id 3 twice uses one stream with users at 2, and
// it closes only after two matching closeInput(3) calls.
bool Factory::openInput(int id) {
    const MutexGuard guard(m_streamsLock);
    if (!guard.locked()) return false;
    bool opened = false;
    const int existing = slotOf(id);
    if (existing >= 0) {
        ++m_inputs[existing].users;
        opened = true;
    } else {
        int freeSlot = -1;
        for (int i = 0; i < kMaxInputs && freeSlot < 0; ++i)
            if (!m_inputs[i].stream) freeSlot = i;
        if (freeSlot < 0) {
            logError("MIDIDevice::Factory: no room for the input of device ", id);
        } else {
            ensureInitialized();
            PortMidiStream* stream = nullptr;
            const PmError result = Pm_OpenInput(&stream, id, nullptr, kStreamBufferEvents, nullptr, nullptr);
            std::printf("Pm_OpenInput on %d: %d\n", id, static_cast<int>(result));
            std::fflush(stdout);
            if (result == pmNoError && stream) {
                // The filter drops active sensing and SysEx at the stream, before they reach the
                // read buffer.
                Pm_SetFilter(stream, kInputFilter);
                m_inputs[freeSlot] = InputSlot{id, 1, stream};
                // The atomic count lets pollInput return early without taking any lock.
                ++m_openInputs;
                opened = true;
            }
        }
    }
    return opened;
}

// The caller holds m_streamsLock. The slot is cleared and the count lowered even when Pm_Close
// reports an error.
void Factory::closeSlot(InputSlot& slot) {
    const PmError result = Pm_Close(slot.stream);
    if (result != pmNoError) {
        std::printf("Pm_Close %d on %d\n", static_cast<int>(result), static_cast<int>(slot.id));
        std::fflush(stdout);
    }
    slot = InputSlot{};
    --m_openInputs;
}

void Factory::closeAllInputsLocked() {
    for (InputSlot& slot : m_inputs)
        if (slot.stream) closeSlot(slot);
}

// Returns true in every case, even when the lock was not taken or the id has no open slot.
bool Factory::closeInput(int id) {
    const MutexGuard guard(m_streamsLock);
    if (!guard.locked()) return true;
    const int slot = slotOf(id);
    if (slot >= 0 && --m_inputs[slot].users <= 0) closeSlot(m_inputs[slot]);
    return true;
}

bool Factory::closeInput() {
    const MutexGuard guard(m_streamsLock);
    if (guard.locked()) closeAllInputsLocked();
    return true;
}

bool Factory::isInputOpen(int id) {
    const MutexGuard guard(m_streamsLock);
    return guard.locked() && slotOf(id) >= 0;
}

bool Factory::closeOutputLocked() {
    // With no stream, or an id of -1, there is nothing to close, and the call still succeeds.
    if (!m_outputStream || m_outputId == -1) return true;
    const PmError result = Pm_Close(m_outputStream);
    if (result != pmNoError) {
        std::printf("Pm_Close %d on %d\n", static_cast<int>(result), static_cast<int>(m_outputId));
        std::fflush(stdout);
    }
    m_outputStream = nullptr;
    m_outputId = -1;
    m_outputOpen = false;
    return true;
}

bool Factory::closeOutput() {
    const MutexGuard guard(m_streamsLock);
    if (guard.locked()) closeOutputLocked();
    return true;
}

// The previous output is closed first, so at most one output stream is open. The stream is
// recorded only when PortMidi returns a non-null stream without error.
bool Factory::openOutput(int id) {
    PortMidiStream* stream = nullptr;
    PmError result;
    {
        const MutexGuard guard(m_streamsLock);
        if (!guard.locked()) return false;
        closeOutputLocked();
        ensureInitialized();
        result = Pm_OpenOutput(&stream, id, nullptr, kStreamBufferEvents, nullptr, nullptr, 0);
        if (result == pmNoError && stream) {
            m_outputStream = stream;
            m_outputId = id;
            m_outputOpen = true;
        }
    }
    std::printf("Pm_OpenOutput returned%d\n", static_cast<int>(result));
    std::fflush(stdout);
    return result == pmNoError && stream;
}

// Runs on a rendering thread, so both locks are only tried, streams before listeners. When either
// is busy, the call returns and the events stay in PortMidi's buffer for the next poll. Each call
// reads at most kReadBufferEvents events per slot.
void Factory::pollInput() {
    if (m_openInputs.load(std::memory_order_relaxed) == 0) return;
    const MutexGuard streams(m_streamsLock, MutexGuard::tryOnly);
    if (!streams.locked()) return;
    const MutexGuard listeners(m_listenersLock, MutexGuard::tryOnly);
    if (!listeners.locked()) return;
    for (const InputSlot& slot : m_inputs) {
        if (!slot.stream) continue;
        const int count = Pm_Read(slot.stream, m_readBuffer.data(), kReadBufferEvents);
        for (int i = 0; i < count; ++i) {
            const auto word = static_cast<uint32_t>(m_readBuffer[static_cast<size_t>(i)].message);
            if (!isShortMessage(word)) continue;
            for (const ListenerEntry& entry : m_listeners)
                if (entry.deviceId == kAllInputs || entry.deviceId == slot.id) entry.listener->onMIDI(word);
        }
    }
}

void Factory::addListener(Listener* listener) {
    addListener(listener, kAllInputs);
}

// A listener already registered keeps its first device id, so a second add with another id is
// ignored.
void Factory::addListener(Listener* listener, int32_t deviceId) {
    if (!listener) return;
    const MutexGuard guard(m_listenersLock);
    if (!guard.locked()) return;
    const bool known = std::any_of(m_listeners.begin(), m_listeners.end(),
                                   [&](const ListenerEntry& e) { return e.listener == listener; });
    if (!known) m_listeners.push_back(ListenerEntry{listener, deviceId});
}

void Factory::removeListener(Listener* listener) {
    const MutexGuard guard(m_listenersLock);
    if (!guard.locked()) return;
    m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                     [&](const ListenerEntry& e) { return e.listener == listener; }),
                      m_listeners.end());
}

void Factory::addDeviceSelectionListener(Listener* listener) {
    addOnce(m_deviceSelectionLock, m_deviceSelectionListeners, listener);
}

void Factory::removeDeviceSelectionListener(Listener* listener) {
    removeItem(m_deviceSelectionLock, m_deviceSelectionListeners, listener);
}

void Factory::addFactoryListener(FactoryListener* listener) {
    addOnce(m_factoryListenersLock, m_factoryListeners, listener);
}

void Factory::removeFactoryListener(FactoryListener* listener) {
    removeItem(m_factoryListenersLock, m_factoryListeners, listener);
}

// Reaches every listener, whatever device id it registered with.
void Factory::broadcastMIDI(uint32_t message) {
    const MutexGuard guard(m_listenersLock);
    if (!guard.locked()) return;
    for (const ListenerEntry& entry : m_listeners) entry.listener->onMIDI(message);
}

void Factory::broadcastData(uintptr_t first, uintptr_t second) {
    const MutexGuard guard(m_listenersLock);
    if (!guard.locked()) return;
    for (const ListenerEntry& entry : m_listeners) entry.listener->onData(first, second);
}

void Factory::notifyDeviceSelection(int which) {
    // Any value other than 1 or 2 notifies nobody.
    if (which != 1 && which != 2) return;
    const MutexGuard guard(m_deviceSelectionLock);
    if (!guard.locked()) return;
    for (Listener* listener : m_deviceSelectionListeners) {
        if (which == 1) listener->onDeviceSelection1();
        else listener->onDeviceSelection2();
    }
}

void Factory::notifyFactoryListeners(int which) {
    if (which < 0 || which > 3) return;
    const MutexGuard guard(m_factoryListenersLock);
    if (!guard.locked()) return;
    for (FactoryListener* listener : m_factoryListeners) {
        switch (which) {
        case 0: listener->onFactoryNotification0(); break;
        case 1: listener->onFactoryNotification1(); break;
        case 2: listener->onFactoryNotification2(); break;
        default: listener->onFactoryNotification3(); break;
        }
    }
}

namespace {
// A linear search by value. When several names map to id, the first in key order is returned.
bool nameOf(const std::map<std::string, int64_t>& names, int64_t id, std::string* name) {
    for (const auto& [text, value] : names) {
        if (value == id) {
            if (name) *name = text;
            return true;
        }
    }
    return false;
}
} // namespace

// Reports the open input in the lowest-index slot. The id is written even when no name is found,
// and the call then returns false.
bool Factory::getOpenedInput(int64_t* id, std::string* name) {
    int64_t opened = -1;
    {
        const MutexGuard guard(m_streamsLock);
        if (!guard.locked()) return false;
        for (const InputSlot& slot : m_inputs) {
            if (slot.stream) {
                opened = slot.id;
                break;
            }
        }
    }
    if (opened == -1) return false;
    if (id) *id = opened;
    return nameOf(m_inputNames, opened, name);
}

bool Factory::getOpenedOutput(int64_t* id, std::string* name) {
    int64_t opened = -1;
    {
        const MutexGuard guard(m_streamsLock);
        if (!guard.locked()) return false;
        if (m_outputStream) opened = m_outputId;
    }
    if (opened == -1) return false;
    if (id) *id = opened;
    return nameOf(m_outputNames, opened, name);
}

void Factory::pushToFirstOpened(const ExternalMIDIData* data) {
    if (!data || !m_outputOpen.load()) return;
    if (m_die.load() != 0) {
        logError("WorkerThread::addToRequestQueue when dying???");
        return;
    }
    ExternalMIDIData copy = *data;
    if (data->data) {
        // A zero length still allocates one byte, so a null result always means the allocation
        // failed.
        copy.data = std::malloc(static_cast<size_t>(data->length ? data->length : 1));
        if (!copy.data) {
            logError("MIDIDevice::Factory: no memory for a request of ", data->length, " bytes");
            return;
        }
        std::memcpy(copy.data, data->data, static_cast<size_t>(data->length));
    }
    // The copy is freed on every path that does not queue it. Once queued, the worker owns it and
    // frees it.
    bool queued = false;
    {
        const MutexGuard guard(m_requestsLock);
        if (!guard.locked()) {
            std::free(copy.data);
            return;
        }
        if (m_requestsClient.size() < MAX_MIDI_QUEUE) {
            m_requestsClient.push_back(copy);
            queued = true;
        }
    }
    if (!queued) {
        std::free(copy.data);
        logError("MIDIDevice::Factory: request queue full, request dropped");
        return;
    }
    // Signalled after the lock is released, so the woken worker can take the lock at once.
    m_wake.signal();
}

void pollInput() {
    // Never creates the factory: that would allocate on a rendering thread.
    if (Factory* factory = Factory::existing()) factory->pollInput();
}

} // namespace velkor::MIDIDevice
