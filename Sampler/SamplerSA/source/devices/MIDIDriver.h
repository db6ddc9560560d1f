// One MIDI device's driver: a listener of the MIDI device worker that keeps
// the short messages of its own device in a ring of 4096 slots (one always
// free). onMIDI (through the worker's poll), readMessage and clear run on
// the same rendering thread, so the ring has neither lock nor atomics; they
// never allocate, never wait for a lock and never touch a file.
#pragma once

#include <cstdint>

#include "Contextual.h"
#include "MIDIDeviceFactory.h"

class MIDIDriver : public virtual velkor::Contextual, private velkor::MIDIDevice::Listener {
public:
    static constexpr int32_t kRingSlots = 4096;

    // An input driver (openInput true) opens the device's input stream and
    // listens to that device only; an output driver opens nothing.
    explicit MIDIDriver(int id, bool openInput = true);
    ~MIDIDriver() override;

    // Whether the device's input opened (false for an output driver).
    bool isOpen() const { return m_open; }
    int32_t deviceId() const { return m_id; }

    // Stores one message; a full ring drops it and counts it.
    void onMIDI(uint32_t message) override;
    // The oldest waiting message: status unmasked, data bytes masked to 7
    // bits. False when the ring is empty.
    bool readMessage(uint8_t& status, uint8_t& data1, uint8_t& data2);
    void clear();
    // Messages dropped because the ring was full.
    uint64_t droppedCount() const { return m_dropped; }

    // Nothing is sent: always false.
    bool sendMessage(const uint8_t* message, int32_t sampleOffset);
    void stop();

private:
    void onNotification() override {}
    void onData(uintptr_t, uintptr_t) override {}

    uint32_t m_ring[kRingSlots] = {};
    int32_t m_writeIndex = 0;
    int32_t m_readIndex = 0;
    uint64_t m_dropped = 0;
    int32_t m_id;
    bool m_open = false;
    // The worker this driver registered with.
    velkor::MIDIDevice::Factory* m_factory = nullptr;
    uint64_t m_factoryGeneration = 0;
};
