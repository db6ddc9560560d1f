// The host callbacks registered on one engine instance. Registration runs
// under a mutex; delivery takes no lock and allocates nothing, so it may run
// on the audio thread. Each slot carries a generation word that changes
// with every registration and removal: delivery calls only what is still
// registered, so a callback may remove or add callbacks (its own included)
// while it is being delivered.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "SostraInterface.h"

namespace sostra {

class CallbackList {
public:
    static constexpr int kCapacity = 16;

    // Replaces the flags of an entry with the same function and user pointer,
    // else adds one. False when the function is NULL or the list is full.
    bool set(velkor::HostCallback fn, void* user, int32_t flags);
    // Always adds an entry. False when the function is NULL or the list is full.
    bool add(velkor::HostCallback fn, void* user, int32_t flags);
    // Removes every entry with this function and user pointer; false when none.
    bool remove(velkor::HostCallback fn, void* user);

    int count() const;

    // Calls every registered callback, in slot order. Writes up to `capacity` results and
    // answers how many callbacks were called.
    int deliver(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c, float value,
                int32_t* results = nullptr, int capacity = 0) const;

private:
    struct Slot {
        // Odd while the slot is being written; even otherwise. A live slot
        // has `live` set.
        std::atomic<uint32_t> generation{0};
        std::atomic<bool> live{false};
        std::atomic<velkor::HostCallback> fn{nullptr};
        std::atomic<void*> user{nullptr};
        std::atomic<int32_t> flags{0};
    };

    bool insertLocked(velkor::HostCallback fn, void* user, int32_t flags);

    mutable std::mutex m_mutex;
    Slot m_slots[kCapacity];
};

} // namespace sostra
