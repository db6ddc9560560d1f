// Delay line. processAudio is rendering-thread code: no allocation, no
// lock, no file.
#include "StereoDelayModule.h"

#include "PlatformTools.h"

namespace velkor {

StereoDelayModule::StereoDelayModule() : Module(2, 2) {}

StereoDelayModule::~StereoDelayModule() {
    free_2d(m_ring);
}

int32_t StereoDelayModule::sizeFor(int32_t delay) {
    // A ring of exactly the delay would read back the frame just written.
    int64_t size = 1;
    while (size <= delay) size <<= 1;
    return size > kMaxRingSize ? 0 : static_cast<int32_t>(size);
}

void StereoDelayModule::rebuild() {
    const int32_t size = sizeFor(m_delay);
    if (size == 0) return;
    float** ring = alloc_2d<float>(2, static_cast<size_t>(size));
    if (!ring) return;
    free_2d(m_ring);
    m_ring = ring;
    m_ringSize = size;
    m_mask = size - 1;
    m_writeIndex = m_mask;
}

void StereoDelayModule::initialize() {
    rebuild();
}

void StereoDelayModule::setDelay(int32_t frames) {
    m_delay = frames < 0 ? 0 : frames;
    if (m_ringSize <= m_delay) rebuild();
}

void StereoDelayModule::stop() {
    if (!m_ring) return;
    for (int32_t i = 0; i < m_ringSize; ++i) {
        m_ring[0][i] = 0.0f;
        m_ring[1][i] = 0.0f;
    }
}

void StereoDelayModule::processAudio(float** in, float** out, uint32_t frames, bool accumulate) {
    if (!in || !out || !in[0] || !in[1] || !out[0] || !out[1]) return;
    // Without a ring that holds the delay the line passes the input through.
    if (m_delay == 0 || !m_ring || m_ringSize <= m_delay) {
        for (uint32_t i = 0; i < frames; ++i) {
            out[0][i] = accumulate ? out[0][i] + in[0][i] : in[0][i];
            out[1][i] = accumulate ? out[1][i] + in[1][i] : in[1][i];
        }
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        m_ring[0][m_writeIndex] = in[0][i];
        m_ring[1][m_writeIndex] = in[1][i];
        const int32_t read = (m_writeIndex + m_delay) & m_mask;
        out[0][i] = accumulate ? out[0][i] + m_ring[0][read] : m_ring[0][read];
        out[1][i] = accumulate ? out[1][i] + m_ring[1][read] : m_ring[1][read];
        m_writeIndex = (m_writeIndex - 1) & m_mask;
    }
}

} // namespace velkor
