// The engine events of one process call on their way into the engine's
// list, ordered stably by sample offset read as an unsigned 32-bit value:
// first the events of the parameter changes, then the input events.
//
// Input events come in offset order from the host and are written straight
// into the list, with the parameter events merged in among them as they
// come due. Only what arrives out of order is set aside, sorted and merged
// in at the end; only when more events come than the list has room for are
// they all kept apart and sorted (SortedEventFront). The work is in
// proportion to the events of the call; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SortedEventFront.h"
#include "SostraInterface.h"

namespace velkor {

class EventStaging {
public:
    static constexpr uint32_t kCapacity = ENGINE_MAX_EVENTS;

    EventStaging() = default;
    EventStaging(const EventStaging&) = delete;
    EventStaging& operator=(const EventStaging&) = delete;

    // Starts a call whose events go to the end of list, after what it holds.
    void begin(EngineEventList& list);
    // Events of the parameter changes until startInputs, input events after it.
    void append(const EngineEvent& event);
    void startInputs();
    // A run of input events the caller's loop writes straight into the list,
    // its state held in the loop's own variables. Open one only when every
    // event of the run fits (fitsRun); close it before anything else is staged.
    struct Run {
        EngineEvent* out;
        uint32_t main;
        uint32_t lastOffset;
        uint64_t heldDue;
        uint64_t total;
    };
    bool fitsRun(uint32_t events) const { return m_direct && used() + events <= m_room; }
    Run openRun() const { return {main(), m_main, m_lastOffset, m_heldDue, m_total}; }
    // As next() and commit(), within the run.
    static EngineEvent& next(Run& run) { return run.out[run.main]; }
    void commit(Run& run) {
        // In order, and no held parameter event due before it: it stays.
        const uint32_t offset = offsetOf(run.out[run.main]);
        if (offset >= run.lastOffset && offset < run.heldDue) {
            run.lastOffset = offset;
            ++run.main;
            ++run.total;
            return;
        }
        run = commitOutOfRun(run);
    }
    void closeRun(const Run& run) {
        m_main = run.main;
        m_lastOffset = run.lastOffset;
        m_total = run.total;
        updateDirect();
    }
    // The same as append, without a copy where the event can stay: the
    // caller writes the whole event into next() and then commits it. An
    // event that is not committed is not staged.
    EngineEvent& next() { return m_direct ? main()[m_main] : m_spare; }
    void commit() {
        if (!m_direct) return append(m_spare);
        Run run = openRun();
        commit(run);
        closeRun(run);
    }
    // next() and commit() within one run, as the staging has them for the call.
    class RunWriter {
    public:
        RunWriter(EventStaging& staging, Run& run) : m_staging(staging), m_run(run) {}
        EngineEvent& next() { return EventStaging::next(m_run); }
        void commit() { m_staging.commit(m_run); }

    private:
        EventStaging& m_staging;
        Run& m_run;
    };

    // Puts the events in their sorted order in the list (equal offsets in
    // arrival order, parameter events first) while it has room; the rest are
    // dropped. Then clears.
    void finish();

    // Events appended since begin, kept or not.
    uint64_t total() const { return m_total; }

private:
    static uint32_t offsetOf(const EngineEvent& event) { return static_cast<uint32_t>(event.sampleOffset); }
    uint32_t pending() const { return m_held - m_heldTaken; }
    uint32_t used() const { return m_main + pending() + m_side; }
    EngineEvent* main() const { return m_list->events + m_base; }
    void appendInput(const EngineEvent& event);
    // Stages run's pending event the general way; the run goes on from there.
    Run commitOutOfRun(Run run);
    void takeHeld();
    void updateDirect() { m_direct = m_inputs && !m_overflow && used() < m_room; }
    // Sorts n events stably by offset through spare room for kCapacity.
    static void sortStably(EngineEvent* events, uint32_t n, EngineEvent* spare);
    // From here on every event goes through m_front.
    void enterOverflow();
    void reset();

    EngineEventList* m_list = nullptr;
    uint32_t m_base = 0;   // events the list held at begin
    uint32_t m_room = 0;   // room after them
    uint32_t m_main = 0;   // events in offset order written after m_base
    uint32_t m_held = 0;   // parameter events held in m_heldEvents
    uint32_t m_heldTaken = 0;  // of those, already merged into the list
    uint32_t m_side = 0;   // input events that came out of order
    uint64_t m_total = 0;
    bool m_inputs = false;
    bool m_heldInOrder = true;
    bool m_sideInOrder = true;
    bool m_overflow = false;
    bool m_direct = false;      // next() is the list's next place
    uint32_t m_lastOffset = 0;  // of the list's last event after m_base
    uint64_t m_heldDue = kNoneHeld;  // offset of the next held parameter event
    static constexpr uint64_t kNoneHeld = uint64_t{1} << 32;
    EngineEvent m_spare;

    EngineEvent m_heldEvents[kCapacity];
    EngineEvent m_sideEvents[kCapacity];
    SortedEventFront m_front;
};

} // namespace velkor
