// A bounded queue for handing records between threads. Lock-free: push and
// pop neither allocate nor wait, so any thread, a host's audio thread
// included, may use either end. Several producers and several consumers may
// work at once; records come out in the order their pushes completed.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace velkor {

template <class T, size_t N>
class FixedQueue {
    static_assert(N >= 2 && (N & (N - 1)) == 0, "the capacity is a power of two");
    static_assert(std::is_trivially_copyable_v<T>, "records are copied as they are");

public:
    static constexpr size_t kCapacity = N;

    FixedQueue() {
        for (size_t i = 0; i < N; ++i) m_cells[i].sequence.store(i, std::memory_order_relaxed);
    }
    FixedQueue(const FixedQueue&) = delete;
    FixedQueue& operator=(const FixedQueue&) = delete;

    // False when the queue is full (the record is not kept).
    bool push(const T& record) {
        size_t pos = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & (N - 1)];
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

    // False when no record is ready.
    bool pop(T& record) {
        size_t pos = m_head.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & (N - 1)];
            const size_t seq = cell.sequence.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(seq) - static_cast<intptr_t>(pos + 1);
            if (diff == 0) {
                if (m_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    record = cell.record;
                    cell.sequence.store(pos + N, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = m_head.load(std::memory_order_relaxed);
            }
        }
    }

    // True when the next pop would find a record whose push has completed.
    bool ready() const {
        const size_t pos = m_head.load(std::memory_order_relaxed);
        return m_cells[pos & (N - 1)].sequence.load(std::memory_order_acquire) == pos + 1;
    }

    // Cells no push has claimed. Exact for a single producer, which alone
    // can lower it; pops only raise it.
    size_t freeSlots() const {
        const size_t tail = m_tail.load(std::memory_order_relaxed);
        const size_t head = m_head.load(std::memory_order_acquire);
        const size_t used = tail - head;
        return used >= N ? 0 : N - used;
    }

private:
    struct Cell {
        std::atomic<size_t> sequence{0};
        T record{};
    };
    std::array<Cell, N> m_cells;
    alignas(64) std::atomic<size_t> m_head{0};
    alignas(64) std::atomic<size_t> m_tail{0};
};

} // namespace velkor
