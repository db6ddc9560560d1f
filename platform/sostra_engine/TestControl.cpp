/*
 * Test-only hooks exported with C linkage. They cover a ring of trace entries filled through
 * reserve and commit, per-opcode and per-selector failure injection consulted by injectedFailure,
 * a test-set latency and state size, accumulated render time, and the last transport and event
 * list. The last two are copied by rendering threads into sequence-guarded records. Writers never
 * wait on readers; readers detect a torn copy by rechecking a stamp or sequence word. Only
 * selector configuration takes a mutex.
 */
#include "TestControl.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <mutex>

#include "EngineInstance.h"
#include "Registry.h"
#include "StateBlock.h"
#include "TestRecorder.h"

namespace sostra::testrec {

namespace {

// Sequence n lands in slot n % 4096, so each new entry overwrites the one 4096 before it.
constexpr uint64_t kTraceCapacity = 4096;
// Stamp of a slot whose entry is being copied; it makes traceEntry's check against sequence+1
// fail.
constexpr uint64_t kWriting = ~0ull;
constexpr int kOpcodeSlots = 64;
constexpr int kSelectorSlots = 16;

struct TraceSlot {
    std::atomic<uint64_t> stamp{0};   // sequence + 1 once written
    SostraTraceEntry entry;
};

// code is reported when the slot fires; mode is off, once or sticky.
struct Injection {
    std::atomic<int32_t> selector{0};   // selector table only; 0 is a free slot
    std::atomic<int32_t> code{0};
    std::atomic<int32_t> mode{SOSTRA_FAIL_OFF};
};

TraceSlot g_trace[kTraceCapacity];
// Next sequence to hand out, which is also the trace count reported to tests.
std::atomic<uint64_t> g_next{0};

Injection g_opcodes[kOpcodeSlots];
Injection g_selectors[kSelectorSlots];
// Serialises selector configuration, so two writers can't claim the same free slot.
// injectedFailure reads the table without it.
std::mutex g_selectorMutex;

std::atomic<uint64_t> g_renderNanos{0};

std::atomic<int32_t> g_latency{0};
// Zero or negative means the default size in stateSize().
std::atomic<int32_t> g_stateSize{0};

// A copy written by a rendering thread and read by the test thread: the
// sequence word is odd while the copy is being written.
struct Record {
    std::atomic<uint32_t> sequence{0};
    std::atomic<int32_t> kind{0};
    std::atomic<uint32_t> used{0};
    // Holds a copied header followed by its events, sized to one engine event list.
    alignas(8) unsigned char bytes[sizeof(velkor::EngineEventList)];
};
Record g_transport;
Record g_events;

// Makes the sequence odd before copying and even again after, so a reader that sees the same even
// value before and after its copy holds a whole record.
void store(Record& r, int32_t kind, const void* head, size_t headSize, const void* body, size_t bodySize) {
    r.sequence.fetch_add(1, std::memory_order_acq_rel);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(r.bytes, head, headSize);
    if (bodySize) std::memcpy(r.bytes + headSize, body, bodySize);
    r.used.store(static_cast<uint32_t>(headSize + bodySize), std::memory_order_relaxed);
    r.kind.store(kind, std::memory_order_relaxed);
    r.sequence.fetch_add(1, std::memory_order_release);
}

// Retries up to 1000 times while a write is in progress or the sequence moved during the copy.
// Returns the record's kind, or 0 if every attempt failed or nothing was stored. At most size
// bytes are copied: size 64 with 200 bytes used copies 64, and a negative size copies nothing.
int32_t load(const Record& r, void* out, int32_t size) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint32_t before = r.sequence.load(std::memory_order_acquire);
        if (before & 1u) continue;
        const int32_t kind = r.kind.load(std::memory_order_relaxed);
        const uint32_t used = r.used.load(std::memory_order_relaxed);
        const size_t n = size < 0 ? 0 : std::min<size_t>(static_cast<size_t>(size), used);
        if (out && n) std::memcpy(out, r.bytes, n);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (r.sequence.load(std::memory_order_relaxed) == before) return kind;
    }
    return 0;
}

// Sticky fires on every call. Once fires for a single caller, since only the compare-exchange
// winner turns it off and reports the code.
bool take(Injection& slot, int32_t& code) {
    int32_t mode = slot.mode.load(std::memory_order_acquire);
    if (mode == SOSTRA_FAIL_STICKY) {
        code = slot.code.load(std::memory_order_relaxed);
        return true;
    }
    if (mode == SOSTRA_FAIL_ONCE &&
        slot.mode.compare_exchange_strong(mode, SOSTRA_FAIL_OFF, std::memory_order_acq_rel)) {
        code = slot.code.load(std::memory_order_relaxed);
        return true;
    }
    return false;
}

} // namespace

// Numbers are handed out before entries are filled, so commits can arrive out of order.
uint64_t reserve() { return g_next.fetch_add(1, std::memory_order_relaxed); }

// Marks the slot as being written, copies the entry, then publishes sequence+1 with release
// ordering for traceEntry's acquire loads.
void commit(uint64_t sequence, SostraTraceEntry& entry) {
    entry.sequence = sequence;
    TraceSlot& slot = g_trace[sequence % kTraceCapacity];
    slot.stamp.store(kWriting, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    std::memcpy(&slot.entry, &entry, sizeof entry);
    slot.stamp.store(sequence + 1, std::memory_order_release);
}

// Request opcodes try the selector table first; if no selector slot fires, the per-opcode slot
// decides. Selector 0 never matches, since it marks free slots.
bool injectedFailure(int32_t opcode, int32_t selector, int32_t& code) {
    if (opcode == velkor::ENGINE_REQUEST) {
        for (Injection& slot : g_selectors)
            if (slot.selector.load(std::memory_order_acquire) == selector && selector != 0 && take(slot, code))
                return true;
    }
    if (opcode >= 0 && opcode < kOpcodeSlots) return take(g_opcodes[opcode], code);
    return false;
}

uint64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void addRenderNanos(uint64_t nanos) { g_renderNanos.fetch_add(nanos, std::memory_order_relaxed); }

int32_t latency() { return g_latency.load(std::memory_order_relaxed); }

// A size of 0 or below gives the default; other sizes are clamped to the minimum and maximum.
size_t stateSize() {
    const int32_t size = g_stateSize.load(std::memory_order_relaxed);
    if (size <= 0) return kStateDefaultSize;
    if (static_cast<size_t>(size) < kStateMinimumSize) return kStateMinimumSize;
    if (static_cast<size_t>(size) > kStateMaximumSize) return kStateMaximumSize;
    return static_cast<size_t>(size);
}

void storeTransport(const void* transport) { store(g_transport, 1, transport, kTransportSize, nullptr, 0); }

// The count is clamped so the copied body can't exceed the record's bytes.
void storeEvents(const velkor::EngineEventList& list, uint32_t count) {
    if (count > velkor::ENGINE_MAX_EVENTS) count = velkor::ENGINE_MAX_EVENTS;
    store(g_events, SOSTRA_EVENTS_ENGINE, &list, offsetof(velkor::EngineEventList, events), list.events,
          count * sizeof(velkor::EngineEvent));
}

void storeMidiEvents(const velkor::MIDIEventBlock& block, int64_t count) {
    // Negative counts are treated as empty.
    if (count < 0) count = 0;
    if (count > static_cast<int64_t>(velkor::ENGINE_MAX_MIDI_EVENTS)) count = velkor::ENGINE_MAX_MIDI_EVENTS;
    store(g_events, SOSTRA_EVENTS_MIDI, &block, offsetof(velkor::MIDIEventBlock, events), block.events,
          static_cast<size_t>(count) * sizeof(velkor::MIDIEvent16));
}

void resetAll() {
    // Stamps must be cleared: once sequence numbers restart at 0, an old entry's stamp of 1 would
    // otherwise pass traceEntry's check for the new sequence 0.
    for (TraceSlot& slot : g_trace) slot.stamp.store(0, std::memory_order_relaxed);
    g_next.store(0, std::memory_order_release);
    for (Injection& slot : g_opcodes) slot.mode.store(SOSTRA_FAIL_OFF);
    {
        std::lock_guard<std::mutex> lock(g_selectorMutex);
        for (Injection& slot : g_selectors) {
            slot.mode.store(SOSTRA_FAIL_OFF);
            slot.selector.store(0);
        }
    }
    g_latency.store(0);
    g_stateSize.store(0);
    // Emptied under the same odd/even protocol, so a concurrent load sees either the old record or
    // the empty one.
    for (Record* r : {&g_transport, &g_events}) {
        r->sequence.fetch_add(1, std::memory_order_acq_rel);
        r->kind.store(0, std::memory_order_relaxed);
        r->used.store(0, std::memory_order_relaxed);
        r->sequence.fetch_add(1, std::memory_order_release);
    }
}

// Returns 0 on success. Returns 1 if the sequence isn't reserved yet, if the slot holds an
// unfinished entry or one 4096 or more sequences newer, or if the slot changed during the copy.
int32_t traceEntry(uint64_t sequence, SostraTraceEntry* out) {
    if (!out || sequence >= g_next.load(std::memory_order_acquire)) return 1;
    const TraceSlot& slot = g_trace[sequence % kTraceCapacity];
    const uint64_t before = slot.stamp.load(std::memory_order_acquire);
    if (before != sequence + 1) return 1;
    std::memcpy(out, &slot.entry, sizeof *out);
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.stamp.load(std::memory_order_relaxed) == before ? 0 : 1;
}

// Reuses the slot already holding this selector, otherwise the first free one; if all 16 hold
// other selectors, the call is ignored. Mode is switched off first and published last, so a reader
// never fires the old mode while the code and selector are changing.
void setSelectorFailure(int32_t selector, int32_t code, int32_t mode) {
    if (selector == 0) return;
    std::lock_guard<std::mutex> lock(g_selectorMutex);
    Injection* target = nullptr;
    for (Injection& slot : g_selectors)
        if (slot.selector.load() == selector) target = &slot;
    if (!target)
        for (Injection& slot : g_selectors)
            if (!target && slot.selector.load() == 0) target = &slot;
    if (!target) return;
    target->mode.store(SOSTRA_FAIL_OFF);
    target->code.store(code);
    target->selector.store(selector);
    target->mode.store(mode, std::memory_order_release);
}

void setOpcodeFailure(int32_t opcode, int32_t code, int32_t mode) {
    if (opcode < 0 || opcode >= kOpcodeSlots) return;
    // The code is stored before the mode, so a reader that acquires the new mode also sees its
    // code.
    g_opcodes[opcode].code.store(code);
    g_opcodes[opcode].mode.store(mode, std::memory_order_release);
}

int32_t loadTransport(void* out, int32_t size) { return load(g_transport, out, size); }
int32_t loadEvents(void* out, int32_t size) { return load(g_events, out, size); }

} // namespace sostra::testrec

using namespace sostra;

SOSTRA_EXPORT void sostraTest_reset(void) { testrec::resetAll(); }

SOSTRA_EXPORT uint64_t sostraTest_traceCount(void) { return testrec::g_next.load(std::memory_order_acquire); }

SOSTRA_EXPORT int32_t sostraTest_traceEntry(uint64_t sequence, SostraTraceEntry* out) {
    return testrec::traceEntry(sequence, out);
}

SOSTRA_EXPORT void sostraTest_failOpcode(int32_t opcode, int32_t code, int32_t mode) {
    testrec::setOpcodeFailure(opcode, code, mode);
}

SOSTRA_EXPORT void sostraTest_failRequest(int32_t selector, int32_t code, int32_t mode) {
    testrec::setSelectorFailure(selector, code, mode);
}

SOSTRA_EXPORT void sostraTest_setLatency(int32_t samples) { testrec::g_latency.store(samples); }

SOSTRA_EXPORT void sostraTest_setStateSize(int32_t bytes) { testrec::g_stateSize.store(bytes); }

SOSTRA_EXPORT int32_t sostraTest_stateSize(void) { return static_cast<int32_t>(testrec::stateSize()); }

SOSTRA_EXPORT int32_t sostraTest_instanceCount(void) { return instanceCount(); }

// -1 means the handle matches no live instance, as in the other per-instance hooks here.
SOSTRA_EXPORT int32_t sostraTest_callbackCount(void* instance) {
    EngineInstance* found = findInstance(instance);
    return found ? found->callbacks().count() : -1;
}

SOSTRA_EXPORT int32_t sostraTest_activeVoices(void* instance) {
    EngineInstance* found = findInstance(instance);
    return found ? found->activeVoices() : -1;
}

SOSTRA_EXPORT int32_t sostraTest_fireCallback(void* instance, uint32_t id, void* ptrA, void* ptrB, int32_t a,
                                              int32_t b, int32_t c, float value, int32_t* results,
                                              int32_t capacity) {
    EngineInstance* found = findInstance(instance);
    if (!found) return -1;
    return found->callbacks().deliver(id, ptrA, ptrB, a, b, c, value, results, capacity);
}

SOSTRA_EXPORT int32_t sostraTest_scheduleCallback(void* instance, uint32_t id, void* ptrA, void* ptrB, int32_t a,
                                                  int32_t b, int32_t c, float value) {
    EngineInstance* found = findInstance(instance);
    if (!found) return kErrorBadHandle;
    return found->scheduleCallback(id, ptrA, ptrB, a, b, c, value);
}

SOSTRA_EXPORT int32_t sostraTest_scheduledResults(void* instance, int32_t* results, int32_t capacity) {
    EngineInstance* found = findInstance(instance);
    return found ? found->scheduledResults(results, capacity) : -1;
}

SOSTRA_EXPORT uint64_t sostraTest_renderNanos(void) {
    return testrec::g_renderNanos.load(std::memory_order_relaxed);
}

SOSTRA_EXPORT int32_t sostraTest_lastTransport(void* out, int32_t size) { return testrec::loadTransport(out, size); }

SOSTRA_EXPORT int32_t sostraTest_lastEvents(void* out, int32_t size) { return testrec::loadEvents(out, size); }
