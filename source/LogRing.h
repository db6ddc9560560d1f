// Log lines of real-time threads, kept until a thread that may touch the file
// writes them out. Static storage, fixed slots, lock-free: pushing neither
// allocates nor waits, and any number of threads may push at once. Popping is
// for one thread at a time (the log writer holds its lock).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "FixedQueue.h"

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
        return m_lines.pushWith([&](Line& slot) {
            slot.size = line.size() < kLineCapacity ? line.size() : kLineCapacity;
            std::memcpy(slot.text, line.data(), slot.size);
        });
    }

    // One popping thread at a time. Hands the oldest line to write(text, size)
    // and frees its slot; false when the oldest slot holds no finished line.
    template <class Write> bool pop(Write&& write) {
        if (!m_lines.ready()) return false;
        return m_lines.popWith([&](const Line& slot) { write(static_cast<const char*>(slot.text), slot.size); });
    }

    // Any thread: a line was pushed (or is being pushed) and not popped yet.
    bool pending() const { return m_lines.pending(); }

private:
    struct Line {
        size_t size = 0;
        char text[kLineCapacity] = {};
    };
    static_assert(sizeof(size_t) + sizeof(Line) == kSlotBytes);

    FixedQueue<Line, kSlots> m_lines;
};

} // namespace velkor::detail
