// Translation of the host's events into the engine's 32-byte events, and
// the note bookkeeping that lets process report ended notes.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "ClapPlugin.h"
#include "ZUNOWrapper.h"

namespace clapshell {

namespace {

template <class Event>
const Event* as(const clap_event_header_t* header) {
    // An event shorter than its type's record is not read.
    return header->size >= sizeof(Event) ? reinterpret_cast<const Event*>(header) : nullptr;
}

// An event's space and type in one word, as they lie side by side.
static_assert(offsetof(clap_event_header_t, type) == offsetof(clap_event_header_t, space_id) + 2);
uint32_t spaceAndTypeOf(const clap_event_header_t& header) {
    uint32_t word;
    std::memcpy(&word, &header.space_id, sizeof word);
    return word;
}
constexpr uint32_t spaceAndType(uint16_t space, uint16_t type) {
    return std::endian::native == std::endian::little ? space | uint32_t{type} << 16 : uint32_t{space} << 16 | type;
}
constexpr uint32_t kCoreNoteOn = spaceAndType(CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON);
constexpr uint32_t kCoreNoteOff = spaceAndType(CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_OFF);

// How far past the event translated the host's events are asked into the cache.
constexpr uintptr_t kHostAheadBytes = 2048;

int32_t resolvedNoteId(int32_t noteId, int16_t key) { return noteId == -1 ? key : noteId; }

// A note event's place (placeOf): its port, channel and key lie side by
// side, so their bounds are tested in one word; the two bytes past the key
// are not looked at.
static_assert(offsetof(clap_event_note_t, channel) == offsetof(clap_event_note_t, port_index) + 2);
static_assert(offsetof(clap_event_note_t, key) == offsetof(clap_event_note_t, port_index) + 4);
static_assert(offsetof(clap_event_note_t, velocity) >= offsetof(clap_event_note_t, port_index) + 8);
uint32_t placeOfNote(const clap_event_note_t& note) {
    if constexpr (std::endian::native != std::endian::little)
        return placeOf(note.port_index, note.channel, note.key);
    uint64_t word;
    std::memcpy(&word, &note.port_index, sizeof word);
    // Key 0-127, channel 0-15 and port 0-3, as they lie.
    constexpr uint64_t kInRange = uint64_t{127} << 32 | uint64_t{15} << 16 | 3;
    constexpr uint64_t kLooked = 0xFFFF'FFFF'FFFFull;
    if (word & kLooked & ~kInRange) [[unlikely]] return kPlaces;
    const uint32_t place = placeInRange(note.port_index, note.channel, note.key);
    // In range: the tables need not test the place again.
    if (place >= kPlaces) __builtin_unreachable();
    return place;
}

// A parameter value or modulation; number is the event's value or amount.
template <class ParamEvent>
void fillParamEvent(velkor::EngineEvent& e, uint32_t kind, const ParamEvent& param, double number, int32_t offset) {
    e.kind = kind;
    e.id = static_cast<int32_t>(param.param_id);
    e.value = static_cast<float>(number);
    e.channel = param.channel;
    e.port = param.port_index;
    e.noteId = param.note_id;
    e.sampleOffset = offset;
}

} // namespace

// The list's next free record as a place (the end when full), and back.
velkor::EngineEvent* my_plug_t::nextFreeEngineEvent() {
    return engineEvents.events + std::min(engineEvents.count, velkor::ENGINE_MAX_EVENTS);
}

void my_plug_t::setNextFreeEngineEvent(const velkor::EngineEvent* next) {
    engineEvents.count = static_cast<uint32_t>(next - engineEvents.events);
}

// The next free engine event (zeroed), or null when the list is full.
velkor::EngineEvent* my_plug_t::nextEngineEvent() {
    if (engineEvents.count >= velkor::ENGINE_MAX_EVENTS) return nullptr;
    velkor::EngineEvent* e = &engineEvents.events[engineEvents.count++];
    *e = velkor::EngineEvent{};
    return e;
}

// A note on or off for the engine while the list has room; every field is
// written. next is the list's next free record, moved on past the note.
template <bool kRoomKnown>
[[gnu::always_inline]] inline void my_plug_t::noteEvent(uint32_t kind, const clap_event_note_t& note,
                                                        velkor::EngineEvent*& next) {
    if constexpr (!kRoomKnown)
        if (next == std::end(engineEvents.events)) [[unlikely]] return;
    // The host's fields, all read before the record is written.
    const int16_t key = note.key;
    const float velocity = static_cast<float>(note.velocity);
    const int16_t channel = note.channel;
    const int16_t port = note.port_index;
    const int32_t noteId = resolvedNoteId(note.note_id, key);
    const auto offset = static_cast<int32_t>(note.header.time);
    velkor::EngineEvent& e = *next++;
    e.kind = kind;
    e.id = key;
    e.value = velocity;
    e.midi[0] = e.midi[1] = e.midi[2] = 0;
    e.midiValid = 0;
    e.channel = channel;
    e.port = port;
    e.noteId = noteId;
    e.tuning = 0.0f;
    e.sampleOffset = offset;
}

template <bool kRoomKnown>
[[gnu::always_inline]] inline void my_plug_t::noteOn(const clap_event_note_t& note, velkor::EngineEvent*& next) {
    // The note as the host starts it.
    const NoteRecord started{note.note_id, note.port_index, note.channel, note.key};
    const uint32_t place = placeOfNote(note);
    // Kept with or without room in the list, so the note's end is reported.
    soundingNotes.add(started, place);
    noteEvent<kRoomKnown>(velkor::EVENT_NOTE_ON, note, next);
}

// Each release ends the notes it names once: a release after a choke (or a
// second release) finds nothing left to end, and notes of the same key on
// another channel or port (or with another id) keep sounding.
template <bool kRoomKnown>
[[gnu::always_inline]] inline void my_plug_t::noteOff(const clap_event_note_t& note, velkor::EngineEvent*& next) {
    // The note as the host releases it.
    const NoteRecord released{note.note_id, note.port_index, note.channel, note.key};
    const uint32_t place = placeOfNote(note);
    // The notes it ends are reported with or without room in the list.
    soundingNotes.removeNote(released.key, released.noteId, released.port, released.channel, place,
                             [this](const NoteRecord& ended, uint32_t place) { endedNotes.add(ended, place); });
    noteEvent<kRoomKnown>(velkor::EVENT_NOTE_OFF, note, next);
}

void my_plug_t::translateEvents(const clap_input_events_t* in, uint32_t blockSize, bool valuesNow) {
    if (!in || !in->size || !in->get) return;
    const uint32_t size = in->size(in);
    if (size == 0) return;
    velkor::EngineEvent* next = nextFreeEngineEvent();
    uint32_t i = 0;
    // While the list has a record for every event left, notes (one record
    // each) are written without a check for room.
    while (i < size && size - i <= static_cast<size_t>(std::end(engineEvents.events) - next))
        i = translateRun<true>(in, i, size, next, blockSize, valuesNow);
    translateRun<false>(in, i, size, next, blockSize, valuesNow);
    setNextFreeEngineEvent(next);
}

template <bool kRoomForAll>
uint32_t my_plug_t::translateRun(const clap_input_events_t* in, uint32_t first, uint32_t size,
                                 velkor::EngineEvent*& nextOut, uint32_t blockSize, bool valuesNow) {
    // The run's own copy of the next free record, handed back when the run ends.
    velkor::EngineEvent* next = nextOut;
    // Hosts keep a block's events side by side: what lies kHostAheadBytes
    // past this one is asked into the cache while it is translated.
    // Addresses as integers: the guess may lie past the host's events.
    for (uint32_t i = first; i < size; ++i) {
        const clap_event_header_t* header = in->get(in, i);
        if (!header) [[unlikely]] continue;
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(header) + kHostAheadBytes));
        // Notes take the short road: most events are notes. A short one
        // goes the long road, which leaves it out.
        const uint32_t spaceAndType = spaceAndTypeOf(*header);
        const bool wholeNote = header->size >= sizeof(clap_event_note_t);
        if (spaceAndType == kCoreNoteOn) {
            if (wholeNote) [[likely]] {
                noteOn<kRoomForAll>(*reinterpret_cast<const clap_event_note_t*>(header), next);
                continue;
            }
        } else if (spaceAndType == kCoreNoteOff) {
            if (wholeNote) [[likely]] {
                noteOff<kRoomForAll>(*reinterpret_cast<const clap_event_note_t*>(header), next);
                continue;
            }
        }
        // Other event spaces are not ours to read.
        if (header->space_id == CLAP_CORE_EVENT_SPACE_ID) {
            setNextFreeEngineEvent(next);
            translateEvent(header, blockSize, valuesNow);
            next = nextFreeEngineEvent();
            if constexpr (kRoomForAll) {
                nextOut = next;
                return i + 1;
            }
        }
    }
    nextOut = next;
    return size;
}

void my_plug_t::translateEvent(const clap_event_header_t* header, uint32_t blockSize, bool valuesNow) {
    const int32_t offset = static_cast<int32_t>(header->time);
    switch (header->type) {
    case CLAP_EVENT_NOTE_CHOKE:
        // Ends the note at once, as a release with velocity 0.
        if (const auto* note = as<clap_event_note_t>(header)) {
            clap_event_note_t off = *note;
            off.velocity = 0.0;
            velkor::EngineEvent* next = nextFreeEngineEvent();
            noteOff<false>(off, next);
            setNextFreeEngineEvent(next);
        }
        break;
    case CLAP_EVENT_NOTE_EXPRESSION:
        if (const auto* expression = as<clap_event_note_expression_t>(header)) noteExpression(*expression);
        break;
    case CLAP_EVENT_PARAM_VALUE:
        if (const auto* param = as<clap_event_param_value_t>(header)) {
            if (valuesNow) setParameterNow(*param);
            else if (velkor::EngineEvent* e = nextEngineEvent())
                fillParamEvent(*e, velkor::EVENT_PARAM_VALUE, *param, param->value, offset);
        }
        break;
    case CLAP_EVENT_PARAM_MOD:
        if (const auto* mod = as<clap_event_param_mod_t>(header)) {
            if (velkor::EngineEvent* e = nextEngineEvent())
                fillParamEvent(*e, velkor::EVENT_PARAM_MOD, *mod, mod->amount, offset);
        }
        break;
    case CLAP_EVENT_TRANSPORT:
        if (const auto* transport = as<clap_event_transport_t>(header)) {
            fillTransport(*transport);
            updateTransport(blockSize);
        }
        break;
    case CLAP_EVENT_MIDI:
        if (const auto* midi = as<clap_event_midi_t>(header)) {
            if (velkor::EngineEvent* e = nextEngineEvent()) {
                e->kind = velkor::EVENT_MIDI_BYTES;
                e->midi[0] = midi->data[0];
                e->midi[1] = midi->data[1];
                e->midi[2] = midi->data[2];
                e->midiValid = 1;
                e->sampleOffset = offset;
            }
        }
        break;
    case CLAP_EVENT_MIDI2:
        if (const auto* midi2 = as<clap_event_midi2_t>(header)) {
            if (velkor::EngineEvent* e = nextEngineEvent()) {
                const uint32_t words[4] = {midi2->data[0], midi2->data[1], midi2->data[2], midi2->data[3]};
                *e = velkor::EngineEvent::midi2Packet(words, midi2->port_index, offset);
            }
        }
        break;
    default:
        // Short notes, NOTE_END, gestures, SysEx and unknown types are not for the engine.
        break;
    }
}

// CLAP values are the engine's plain values, booleans as 0 and 1, as
// get_value reads them back.
void my_plug_t::setParameterNow(const clap_event_param_value_t& param) {
    // Ids past the count are refused before they are narrowed; so are values no float holds.
    if (!m_wrapper || param.param_id >= static_cast<clap_id>(kParameterCount) ||
        !(std::fabs(param.value) <= std::numeric_limits<float>::max()))
        return;
    m_wrapper->setParameter(static_cast<uint16_t>(param.param_id), false, static_cast<float>(param.value));
}

void my_plug_t::noteExpression(const clap_event_note_expression_t& expression) {
    float value = static_cast<float>(expression.value);
    // Semitones to cents.
    if (expression.expression_id == CLAP_NOTE_EXPRESSION_TUNING) value *= 100.0f;
    auto emit = [&](int32_t noteId) {
        if (velkor::EngineEvent* e = nextEngineEvent()) {
            e->kind = velkor::EVENT_NOTE_EXPRESSION;
            e->id = expression.expression_id;
            e->value = value;
            e->channel = expression.channel;
            e->port = expression.port_index;
            e->noteId = noteId;
            e->sampleOffset = static_cast<int32_t>(expression.header.time);
        }
    };
    if (expression.note_id == -1) {
        // Every note of the key, by the id the engine knows it under.
        soundingNotes.forEachOfKey(expression.key,
                                   [&](const NoteRecord& note) { emit(resolvedNoteId(note.noteId, note.key)); });
    } else {
        emit(expression.note_id);
    }
}

} // namespace clapshell
