/*
 * Keeps up to kCapacity host callbacks in fixed slots: registration changes slots under the mutex,
 * while count and deliver read them without it. Each change of a slot's function or user pointer
 * sits between two generation increments, so the word is odd during the change and ends two
 * higher. deliver first copies the slots it sees live with an even, unchanged generation. It then
 * calls each copy only while that slot's generation still matches.
 */
#include "CallbackList.h"

namespace sostra {

// Reuses the first slot that is not live, in array order; false when all are live. The caller
// holds m_mutex.
bool CallbackList::insertLocked(velkor::HostCallback fn, void* user, int32_t flags) {
    for (Slot& slot : m_slots) {
        if (slot.live.load(std::memory_order_relaxed)) continue;
        slot.generation.fetch_add(1, std::memory_order_acq_rel);
        slot.fn.store(fn, std::memory_order_relaxed);
        slot.user.store(user, std::memory_order_relaxed);
        slot.flags.store(flags, std::memory_order_relaxed);
        slot.live.store(true, std::memory_order_relaxed);
        slot.generation.fetch_add(1, std::memory_order_release);
        return true;
    }
    return false;
}

// Matches on the (function, user) pair; a flags change leaves the generation alone.
bool CallbackList::set(velkor::HostCallback fn, void* user, int32_t flags) {
    if (!fn) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Slot& slot : m_slots) {
        if (slot.live.load(std::memory_order_relaxed) && slot.fn.load(std::memory_order_relaxed) == fn &&
            slot.user.load(std::memory_order_relaxed) == user) {
            slot.flags.store(flags, std::memory_order_relaxed);
            return true;
        }
    }
    return insertLocked(fn, user, flags);
}

// Adding one pair twice fills two slots and delivery calls it twice; one remove clears both.
bool CallbackList::add(velkor::HostCallback fn, void* user, int32_t flags) {
    if (!fn) return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return insertLocked(fn, user, flags);
}

// A NULL function matches nothing live, since set and add refuse it.
bool CallbackList::remove(velkor::HostCallback fn, void* user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool removed = false;
    for (Slot& slot : m_slots) {
        if (!slot.live.load(std::memory_order_relaxed) || slot.fn.load(std::memory_order_relaxed) != fn ||
            slot.user.load(std::memory_order_relaxed) != user)
            continue;
        slot.generation.fetch_add(1, std::memory_order_acq_rel);
        slot.live.store(false, std::memory_order_relaxed);
        slot.fn.store(nullptr, std::memory_order_relaxed);
        slot.user.store(nullptr, std::memory_order_relaxed);
        slot.generation.fetch_add(1, std::memory_order_release);
        removed = true;
    }
    return removed;
}

int CallbackList::count() const {
    int n = 0;
    for (const Slot& slot : m_slots) n += slot.live.load(std::memory_order_acquire) ? 1 : 0;
    return n;
}

// Example: three live callbacks with capacity 2 answer 3 and fill results[0] and results[1].
int CallbackList::deliver(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c, float value,
                          int32_t* results, int capacity) const {
    struct Snapshot {
        const Slot* slot;
        uint32_t generation;
        velkor::HostCallback fn;
        void* user;
    };
    Snapshot snapshot[kCapacity];
    int taken = 0;
    for (const Slot& slot : m_slots) {
        const uint32_t before = slot.generation.load(std::memory_order_acquire);
        if (before & 1u) continue;   // being written: not registered yet, or being removed
        if (!slot.live.load(std::memory_order_relaxed)) continue;
        velkor::HostCallback fn = slot.fn.load(std::memory_order_relaxed);
        void* user = slot.user.load(std::memory_order_relaxed);
        // A writer between these reads could pair fn and user from different registrations; an
        // unchanged generation rules that out.
        if (slot.generation.load(std::memory_order_acquire) != before || !fn) continue;
        snapshot[taken++] = {&slot, before, fn, user};
    }
    int called = 0;
    for (int i = 0; i < taken; ++i) {
        const Snapshot& s = snapshot[i];
        // Removed (or replaced) by an earlier callback of this delivery.
        if (s.slot->generation.load(std::memory_order_acquire) != s.generation) continue;
        const int32_t result = s.fn(id, ptrA, ptrB, a, b, c, value, s.user);
        if (results && called < capacity) results[called] = result;
        ++called;
    }
    return called;
}

} // namespace sostra
