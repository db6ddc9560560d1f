// What a host did wrong, each kind logged once per plug-in instance. A kind
// is noted from any thread: on the audio thread that is one atomic or, and
// the line waits for the shell's next main-thread call (takePending).
#pragma once

#include <atomic>
#include <cstdint>

namespace velkor {

class HostFaults {
public:
    // kind: 0..31. True the first time the kind is noted; a main-thread
    // caller then writes its line at once.
    bool first(uint32_t kind) {
        const uint32_t bit = uint32_t(1) << kind;
        return (m_noted.fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
    }
    // For a thread that must not write: keeps the kind's first noting for
    // takePending. True when the kind is newly pending (ask for a
    // main-thread call then).
    bool defer(uint32_t kind) {
        if (!first(kind)) return false;
        m_pending.fetch_or(uint32_t(1) << kind, std::memory_order_release);
        return true;
    }
    // Main thread: the kinds deferred since the last call, as bits.
    uint32_t takePending() { return m_pending.exchange(0, std::memory_order_acquire); }

private:
    std::atomic<uint32_t> m_noted{0};
    std::atomic<uint32_t> m_pending{0};
};

} // namespace velkor
