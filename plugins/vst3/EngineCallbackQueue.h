// Engine callbacks that arrive off the main thread, kept until the main
// thread runs them. Bounded and lock-free: pushing neither allocates nor
// waits, so the engine may call back from its audio thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace velkor {

struct QueuedEngineCallback {
    uint32_t id = 0;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    float value = 0.0f;
};

class EngineCallbackQueue {
public:
    static constexpr size_t kCapacity = 1024;  // a power of two

    EngineCallbackQueue() {
        for (size_t i = 0; i < kCapacity; ++i) m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    EngineCallbackQueue(const EngineCallbackQueue&) = delete;
    EngineCallbackQueue& operator=(const EngineCallbackQueue&) = delete;

    // Any thread. False when the queue is full (the record is dropped).
    bool push(const QueuedEngineCallback& record) {
        size_t pos = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & (kCapacity - 1)];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos);
            if (diff == 0) {
                if (m_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    cell.record = record;
                    cell.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    // Any thread. False when empty.
    bool pop(QueuedEngineCallback& record) {
        size_t pos = m_head.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & (kCapacity - 1)];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1);
            if (diff == 0) {
                if (m_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    record = cell.record;
                    cell.sequence.store(pos + kCapacity, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = m_head.load(std::memory_order_relaxed);
            }
        }
    }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        QueuedEngineCallback record;
    };
    std::array<Cell, kCapacity> m_cells;
    alignas(64) std::atomic<size_t> m_head{0};
    alignas(64) std::atomic<size_t> m_tail{0};
};

} // namespace velkor
