// The MIDI device module. poll and pullEvents run on the rendering thread:
// they never allocate (pullEvents fills the caller's list only up to its
// capacity), never wait for a lock and never touch a file; their log lines
// go through the real-time ring. Everything else runs on the GTK main thread.
#include "MIDIDeviceModule.h"

#include "DSPInfo.h"
#include "DeviceManager.h"
#include "Log.h"
#include "MIDIDeviceFactory.h"
#include "MIDIDriver.h"

#include <algorithm>
#include <exception>

namespace velkor {

// inputs and outputs are the device's port counts: only a count of exactly 1 lets pullEvents or
// pushEvents move data. No driver exists until init.
MIDIDeviceModule::MIDIDeviceModule(const std::string& instanceName, int32_t id, int32_t inputs, int32_t outputs,
                                   int32_t direction, const std::string& displayName)
    : Module(0, 0), m_id(id), m_inputs(inputs), m_outputs(outputs), m_instanceName(instanceName),
      m_displayName(displayName), m_direction(direction) {
    logInfo("MIDIDevice: ", " id:", id, " ins:", inputs, " outs:", outputs, " name:", displayName, " allocated!");
}

// Detaching comes before the driver is deleted, so no poll can reach a deleted driver. The device
// is marked free only after that.
MIDIDeviceModule::~MIDIDeviceModule() {
    DeviceManager* manager = DeviceManager::existing();
    // No poll reaches this module once it is detached.
    if (manager) manager->detachMIDIDeviceModule(m_id, this);
    delete m_driver;
    m_driver = nullptr;
    if (manager) manager->markMIDIDeviceFree(m_id);
}

// The batch is 1042 divided by the blocks per second (sampleRate / blockSize), truncated. At 48000
// Hz and 512 frames there are 93.75 blocks a second, so 11.11 gives 11, which is raised to 64. At
// 44100 Hz and 65536 frames the batch is 1548.
uint32_t MIDIDeviceModule::queueLenFor(double sampleRate, double blockSize) {
    const uint32_t batch = static_cast<uint32_t>(1042.0 / (sampleRate / blockSize));
    return std::max<uint32_t>(64, batch);
}

// Without DSP settings the previous queue length and jitter flag stay: 64 and true at
// construction.
void MIDIDeviceModule::computeQueueLen() {
    if (!m_dspInfo) return;
    m_queueLen = queueLenFor(m_dspInfo->sampleRate(), m_dspInfo->blockSize());
    m_reduceJitter = m_dspInfo->blockDuration() >= 0.012;
}

// Any earlier driver is deleted first. Direction 0 means input, and only an input must open.
// m_driver is set only once the new driver is kept, so the early false return leaves it null.
bool MIDIDeviceModule::init(Context* context, DSPInfo* dspInfo) {
    setContext(context);
    m_dspInfo = dspInfo;
    try {
        delete m_driver;
        m_driver = nullptr;
        const bool input = m_direction == 0;
        auto* driver = new MIDIDriver(m_id, input);
        if (input && !driver->isOpen()) {
            delete driver;
            logError("MIDIDevice::init() cannot open the MIDI input ", m_displayName);
            return false;
        }
        m_driver = driver;
        computeQueueLen();
        logInfo("MIDI Dev:", m_id, " init reduceJitter:", m_reduceJitter ? 1 : 0);
        return true;
    } catch (const std::exception& e) {
        logError("MIDIDevice::init()", e.what());
    } catch (...) {
        logError("ERROR: init Of MIDIDevice ", m_displayName);
    }
    return false;
}

// Recomputed after the base call, so the batch size follows a changed rate or block size.
void MIDIDeviceModule::setDSPInfo(DSPInfo* dspInfo) {
    Module::setDSPInfo(dspInfo);
    computeQueueLen();
    logInfo("MIDI Dev:", m_id, " setDSPInfo reduceJitter:", m_reduceJitter ? 1 : 0);
}

void MIDIDeviceModule::start() {
    logInfo("MIDIDevice::start()");
    try {
        if (m_driver) m_driver->setContext(getContext());
    } catch (...) {
        logError("MidiDevice: ", m_instanceName, " unknown exception in start");
    }
}

void MIDIDeviceModule::stop() {
    logInfo("MIDIDevice::stop()");
    try {
        if (m_driver) m_driver->stop();
    } catch (...) {
        logError("MidiDevice: ", m_instanceName, " unknown exception in stop");
    }
}

// acquire and release only flip the device's taken flag in the manager; with no manager they just
// log.
void MIDIDeviceModule::acquire() {
    if (DeviceManager* manager = DeviceManager::existing()) manager->markMIDIDeviceTaken(m_id);
    logInfo("MIDIDevice: ", m_instanceName, " is acquired");
}

void MIDIDeviceModule::release() {
    if (DeviceManager* manager = DeviceManager::existing()) manager->markMIDIDeviceFree(m_id);
    logInfo("MIDIDevice: ", m_instanceName, " is released");
}

// pollInput is a static call that is not given this module's driver; it is made only when this
// module has one.
void MIDIDeviceModule::poll() {
    if (m_driver) MIDIDevice::pollInput();
}

// Messages are read from the ring even when the list is full, so the ring drains, and the overflow
// is logged once per block. Offsets follow the place in the batch: with frames 4, six messages get
// 0, 1, 2, 3, 3, 3; with frames 0 all get 0.
void MIDIDeviceModule::pullEvents(std::vector<MIDIEvent16>* events, uint32_t frames) {
    if (m_inputs != 1 || !m_driver || !events) return;
    if (m_dspInfo && m_dspInfo->isOffline()) m_driver->clear();
    const uint32_t last = frames > 0 ? frames - 1 : 0;
    uint32_t dropped = 0;
    for (uint32_t i = 0; i < m_queueLen; ++i) {
        uint8_t status = 0, data1 = 0, data2 = 0;
        if (!m_driver->readMessage(status, data1, data2)) break;
        if (events->size() == events->capacity()) {
            ++dropped;
            continue;
        }
        MIDIEvent16 event{};
        event.status = status;
        event.data1 = data1;
        event.data2 = data2;
        event.sampleOffset = static_cast<int32_t>(i < frames ? i : last);
        events->push_back(event);
    }
    if (dropped == 0) return;
    m_droppedEvents += dropped;
    logWarning("MIDIDevice: ", m_displayName, " dropped ", dropped, " events: no room left in the block");
}

// Sending stops at the first message the driver refuses, and the rest of the list is not sent.
// Each message passes its sample offset to the driver.
void MIDIDeviceModule::pushEvents(const std::vector<MIDIEvent16>& events) {
    if (m_outputs != 1 || !m_driver) return;
    for (const MIDIEvent16& event : events) {
        const uint8_t bytes[3] = {event.status, event.data1, event.data2};
        if (!m_driver->sendMessage(bytes, static_cast<int32_t>(event.sampleOffset))) break;
    }
}

} // namespace velkor
