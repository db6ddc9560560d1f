// The MIDI driver ring. onMIDI, readMessage and clear run on a rendering
// thread: they never allocate, never wait for a lock and never touch a file.
#include "MIDIDriver.h"

using velkor::MIDIDevice::Factory;

namespace {
inline int32_t nextSlot(int32_t index) {
    return index + 1 == MIDIDriver::kRingSlots ? 0 : index + 1;
}
} // namespace

MIDIDriver::MIDIDriver(int id, bool openInput) : m_id(id) {
    m_factory = Factory::instance();
    if (!m_factory || !openInput) return;
    m_factoryGeneration = m_factory->generation();
    m_open = m_factory->openInput(id);
    if (m_open) m_factory->addListener(this, id);
}

MIDIDriver::~MIDIDriver() {
    // A worker that has ended since closed every stream itself.
    Factory* current = Factory::existing();
    if (!m_open || !current || current != m_factory || current->generation() != m_factoryGeneration) return;
    m_factory->removeListener(this);
    m_factory->closeInput(m_id);
}

void MIDIDriver::onMIDI(uint32_t message) {
    const int32_t next = nextSlot(m_writeIndex);
    if (next == m_readIndex) {
        ++m_dropped;
        return;
    }
    m_ring[m_writeIndex] = message;
    m_writeIndex = next;
}

bool MIDIDriver::readMessage(uint8_t& status, uint8_t& data1, uint8_t& data2) {
    if (m_readIndex == m_writeIndex) return false;
    const uint32_t message = m_ring[m_readIndex];
    m_readIndex = nextSlot(m_readIndex);
    status = static_cast<uint8_t>(message & 0xFFu);
    data1 = static_cast<uint8_t>((message >> 8) & 0x7Fu);
    data2 = static_cast<uint8_t>((message >> 16) & 0x7Fu);
    return true;
}

void MIDIDriver::clear() {
    m_readIndex = 0;
    m_writeIndex = 0;
}

bool MIDIDriver::sendMessage(const uint8_t*, int32_t) {
    return false;
}

void MIDIDriver::stop() {}
