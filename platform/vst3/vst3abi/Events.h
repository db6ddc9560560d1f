// Note and other events of a process call, and the list that carries them.
#pragma once

#include "vst3abi/FUnknown.h"

#include <cstddef>

namespace Steinberg::Vst {

using NoteIDType = int32;

// The asserts at the end pin this record to 20 bytes with no padding: channel and pitch share the
// first four bytes, then tuning, velocity, length and noteId sit at 4, 8, 12 and 16.
struct NoteOnEvent {
    int16 channel;
    int16 pitch;      // 0-127
    float tuning;     // cents
    float velocity;   // 0..1
    int32 length;
    int32 noteId;     // -1 when the host gives none
};

// The field order differs from NoteOnEvent: noteId sits at 8 and tuning comes last at 12, so the
// two records cannot be read through each other's layout.
struct NoteOffEvent {
    int16 channel;
    int16 pitch;
    float velocity;
    int32 noteId;
    float tuning;
};

// This record is 16 bytes on a 64-bit build: two 32-bit words, then the pointer at 8. kMidiSysEx
// is the only type defined here.
struct DataEvent {
    enum DataTypes : uint32 { kMidiSysEx = 0 };
    uint32 size;
    uint32 type;
    const uint8* bytes;
};

struct PolyPressureEvent {
    int16 channel;
    int16 pitch;
    float pressure;
    int32 noteId;
};

struct ChordEvent {
    int16 root;
    int16 bassNote;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct ScaleEvent {
    int16 root;
    int16 mask;
    uint16 textLen;
    const TChar* text;
};

struct LegacyMIDICCOutEvent {
    uint8 controlNumber;
    int8 channel;
    int8 value;
    int8 value2;
};

struct NoteExpressionValueEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    NoteExpressionValue value;  // normalized
};

// At 24 bytes this is the largest union member, so it sets the size of the union in Event.
struct NoteExpressionTextEvent {
    NoteExpressionTypeID typeId;
    int32 noteId;
    uint32 textLen;
    const TChar* text;
};

// A fixed 48-byte record. busIndex, sampleOffset and ppqPosition fill the first 16 bytes, and
// flags and type take 16 to 20. Four bytes of padding follow, so the 24-byte union starts at 24
// with its pointer members 8-byte aligned.
struct Event {
    enum EventFlags : uint16 {
        kIsLive = 1 << 0,
        kUserReserved1 = 1 << 14,
        kUserReserved2 = 1 << 15,
    };
    enum EventTypes : uint16 {
        kNoteOnEvent = 0,
        kNoteOffEvent = 1,
        kDataEvent = 2,
        kPolyPressureEvent = 3,
        kNoteExpressionValueEvent = 4,
        kNoteExpressionTextEvent = 5,
        kChordEvent = 6,
        kScaleEvent = 7,
        // This value is the largest uint16, set apart from the run 0 to 7.
        kLegacyMIDICCOutEvent = 65535,
    };

    int32 busIndex;
    int32 sampleOffset;
    TQuarterNotes ppqPosition;
    uint16 flags;
    // Names the one union member that holds this event's data; for example, kNoteOffEvent (1)
    // means noteOff.
    uint16 type;
    union {
        NoteOnEvent noteOn;
        NoteOffEvent noteOff;
        DataEvent data;
        PolyPressureEvent polyPressure;
        NoteExpressionValueEvent noteExpressionValue;
        NoteExpressionTextEvent noteExpressionText;
        ChordEvent chord;
        ScaleEvent scale;
        LegacyMIDICCOutEvent midiCCOut;
    };
};

// Parent is FUnknown, so the queryInterface helpers match only this iid for it. getEvent fills an
// Event that the caller supplies.
class IEventList : public FUnknown {
public:
    using Parent = FUnknown;
    virtual int32 PLUGIN_API getEventCount() = 0;
    virtual tresult PLUGIN_API getEvent(int32 index, Event& e) = 0;
    virtual tresult PLUGIN_API addEvent(Event& e) = 0;

    VST3_INTERFACE_IID(0x3A2C4214, 0x346349FE, 0xB2C4F397, 0xB9695A44);
};

// These asserts fix the binary layout the interfaces exchange. Reordering or resizing a field
// stops the build instead of silently shifting offsets.
static_assert(sizeof(NoteOnEvent) == 20);
static_assert(offsetof(NoteOnEvent, tuning) == 4 && offsetof(NoteOnEvent, velocity) == 8);
static_assert(offsetof(NoteOnEvent, length) == 12 && offsetof(NoteOnEvent, noteId) == 16);
static_assert(sizeof(NoteOffEvent) == 16);
static_assert(offsetof(NoteOffEvent, velocity) == 4 && offsetof(NoteOffEvent, noteId) == 8);
static_assert(offsetof(NoteOffEvent, tuning) == 12);
static_assert(sizeof(PolyPressureEvent) == 12);
static_assert(offsetof(PolyPressureEvent, pressure) == 4 && offsetof(PolyPressureEvent, noteId) == 8);
static_assert(sizeof(NoteExpressionValueEvent) == 16);
static_assert(offsetof(NoteExpressionValueEvent, value) == 8);
static_assert(sizeof(NoteExpressionTextEvent) == 24);
static_assert(sizeof(DataEvent) == 16);
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, ppqPosition) == 8);
static_assert(offsetof(Event, flags) == 16);
static_assert(offsetof(Event, type) == 18);
static_assert(offsetof(Event, noteOn) == 24);

} // namespace Steinberg::Vst
