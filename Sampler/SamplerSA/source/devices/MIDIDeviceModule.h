// A MIDI device the user enabled: a node of the audio graph that owns one
// MIDIDriver ring. poll and pullEvents run on the rendering thread: they
// never allocate (pullEvents fills the caller's list only up to its
// capacity), never wait for a lock and never touch a file. Everything else
// runs on the GTK main thread.
#pragma once

#include "Module.h"
#include "SostraInterface.h"

#include <cstdint>
#include <string>
#include <vector>

class MIDIDriver;

namespace velkor {

class MIDIDeviceModule : public Module {
public:
    MIDIDeviceModule(const std::string& instanceName, int32_t id, int32_t inputs, int32_t outputs,
                     int32_t direction, const std::string& displayName);
    ~MIDIDeviceModule() override;

    // Creates the driver; false when an input device cannot be opened.
    bool init(Context* context, DSPInfo* dspInfo) override;
    void setDSPInfo(DSPInfo* dspInfo) override;
    void start() override;
    void stop() override;

    void acquire();
    void release();
    int32_t getId() const { return m_id; }
    virtual int32_t getDirection() const { return m_direction; }
    const std::string& getInstanceName() const { return m_instanceName; }
    const std::string& getDisplayName() const { return m_displayName; }
    uint32_t getQueueLen() const { return m_queueLen; }
    // Most messages pulled per block at these settings: at least 64, else
    // as many as arrive in a block at 1042 a second.
    static uint32_t queueLenFor(double sampleRate, double blockSize);
    bool getReduceJitter() const { return m_reduceJitter; }

    // Rendering thread: reads the open MIDI inputs into the rings.
    virtual void poll();
    // Rendering thread: reads at most queueLen waiting messages and appends
    // them, offset by their place in the batch (capped at frames - 1), while
    // the list has room (its capacity is never raised); the rest of the batch
    // is dropped, counted and logged.
    virtual void pullEvents(std::vector<MIDIEvent16>* events, uint32_t frames);
    // Messages dropped for want of room in the list.
    uint64_t droppedEvents() const { return m_droppedEvents; }
    void pushEvents(const std::vector<MIDIEvent16>& events);

protected:
    MIDIDriver* driver() const { return m_driver; }

private:
    void computeQueueLen();

    int32_t m_id;
    int32_t m_inputs;
    int32_t m_outputs;
    std::string m_instanceName;
    std::string m_displayName;
    int32_t m_direction;
    uint32_t m_queueLen = 64;
    MIDIDriver* m_driver = nullptr;
    bool m_reduceJitter = true;
    uint64_t m_droppedEvents = 0;  // rendering thread only
};

} // namespace velkor
