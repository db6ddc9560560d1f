// Log lines of real-time threads, kept until a thread that may touch the file
// writes them out. Static storage, fixed slots, lock-free: pushing neither
// allocates nor waits, and any number of threads may push at once. Popping is
// for one thread at a time (the log writer holds its lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace velkor::detail {

class RealtimeLogRing {
public:
    static constexpr size_t kSlots = 256;  // a power of two
    static constexpr size_t kSlotBytes = 1024;
    // Room for one line, header and newline included.
    static constexpr size_t kLineCapacity = kSlotBytes - 2 * sizeof(size_t);

    constexpr RealtimeLogRing() = default;
    RealtimeLogRing(const RealtimeLogRing&) = delete;
    RealtimeLogRing& operator=(const RealtimeLogRing&) = delete;

    // Any thread. False when every slot is taken (the line is not kept).
    // A line longer than kLineCapacity is cut.
    bool push(std::string_view line) {
        size_t pos = m_tail.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_slots[pos & (kSlots - 1)];
            const size_t turn = slot.turn.load(std::memory_order_acquire);
            const intptr_t diff = static_cast<intptr_t>(turn - freeTurn(pos));
            if (diff == 0) {
                if (m_tail.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                    slot.size = line.size() < kLineCapacity ? line.size() : kLineCapacity;
                    std::memcpy(slot.text, line.data(), slot.size);
                    slot.turn.store(freeTurn(pos) + 1, std::memory_order_release);
                    return true;
                }
            } else if (diff < 0) {
                return false;
            } else {
                pos = m_tail.load(std::memory_order_relaxed);
            }
        }
    }

    // One popping thread at a time. Hands the oldest line to write(text, size)
    // and frees its slot; false when the oldest slot holds no finished line.
    template <class Write> bool pop(Write&& write) {
        const size_t pos = m_head.load(std::memory_order_relaxed);
        Slot& slot = m_slots[pos & (kSlots - 1)];
        if (slot.turn.load(std::memory_order_acquire) != freeTurn(pos) + 1) return false;
        struct Release {
            Slot& slot;
            size_t pos;
            std::atomic<size_t>& head;
            ~Release() {
                slot.turn.store(freeTurn(pos + kSlots), std::memory_order_release);
                head.store(pos + 1, std::memory_order_release);
            }
        } release{slot, pos, m_head};
        write(static_cast<const char*>(slot.text), slot.size);
        return true;
    }

    // Any thread: a line was pushed (or is being pushed) and not popped yet.
    bool pending() const {
        return m_tail.load(std::memory_order_acquire) != m_head.load(std::memory_order_acquire);
    }

private:
    // A slot's turn is even while it is free for the position of that lap and
    // odd once the line of that position is in it; all zero at start, so the
    // ring needs no constructor code.
    static constexpr size_t freeTurn(size_t pos) { return 2 * (pos / kSlots); }

    struct Slot {
        std::atomic<size_t> turn{0};
        size_t size = 0;
        char text[kLineCapacity] = {};
    };
    static_assert(sizeof(Slot) == kSlotBytes);

    Slot m_slots[kSlots];
    alignas(64) std::atomic<size_t> m_head{0};
    alignas(64) std::atomic<size_t> m_tail{0};
};

} // namespace velkor::detail
