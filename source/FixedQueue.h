// A bounded queue for handing records between threads. Lock-free: push and
// pop neither allocate nor wait, so any thread, a host's audio thread
// included, may use either end. Several producers and several consumers may
// work at once; records come out in the order their pushes completed.
// All-zero at start, so a queue in static storage needs no constructor code.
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

    constexpr FixedQueue() = default;
    FixedQueue(const FixedQueue&) = delete;
    FixedQueue& operator=(const FixedQueue&) = delete;

    // False when the queue is full (the record is not kept).
    bool push(const T& record) {
        return pushWith([&](T& cell) { cell = record; });
    }

    // Like push, but fill(T&) writes the record in its cell.
    template <class Fill> bool pushWith(Fill&& fill) {
        size_t pos = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & (N - 1)];
            const size_t turn = cell.turn.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(turn - freeTurn(pos));
            if (diff == 0) {
                if (m_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    fill(cell.record);
                    cell.turn.store(freeTurn(pos) + 1, std::memory_order_release);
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
        return popWith([&](const T& cell) { record = cell; });
    }

    // Like pop, but hands the record to read(const T&) in its cell; the cell
    // is freed once read returns (or throws).
    template <class Read> bool popWith(Read&& read) {
        size_t pos = m_head.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = m_cells[pos & (N - 1)];
            const size_t turn = cell.turn.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(turn - (freeTurn(pos) + 1));
            if (diff == 0) {
                if (m_head.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    struct Release {
                        Cell& cell;
                        size_t pos;
                        ~Release() { cell.turn.store(freeTurn(pos + N), std::memory_order_release); }
                    } release{cell, pos};
                    read(static_cast<const T&>(cell.record));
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
        return m_cells[pos & (N - 1)].turn.load(std::memory_order_acquire) == freeTurn(pos) + 1;
    }

    // A record was pushed (or is being pushed) and not popped yet.
    bool pending() const {
        return m_tail.load(std::memory_order_acquire) != m_head.load(std::memory_order_acquire);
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
    // A cell's turn is even while it is free for the position of that lap and
    // odd once the record of that position is in it.
    static constexpr size_t freeTurn(size_t pos) { return 2 * (pos / N); }

    struct Cell {
        std::atomic<size_t> turn{0};
        T record{};
    };
    std::array<Cell, N> m_cells{};
    alignas(64) std::atomic<size_t> m_head{0};
    alignas(64) std::atomic<size_t> m_tail{0};
};

} // namespace velkor
