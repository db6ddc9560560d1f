// The in-memory form of one Standard MIDI File: channel events per track in
// beats (quarter notes), all tracks merged into one time-ordered list, a tempo
// map, a time-signature map and the bars covering the whole file.
// Built on the GTK thread by load/finalize; afterwards only read (the player
// reads it on the audio thread: every accessor here is const, never allocates).
#pragma once

#include "MIDIFileArena.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory_resource>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

// A timed channel event. The events of a loaded file live in its arena:
// they hold nothing to free, and the file ends them all with its arena.
class Vmds_midiEvent {
public:
    virtual ~Vmds_midiEvent() = default;
    virtual void print();
    virtual void getBytes(uint8_t* status, uint8_t* data1, uint8_t* data2) const = 0;

    uint8_t channel = 0; // 0-15
};

// A note-on or note-off. Laid out in 24 bytes.
class Vmds_note : public Vmds_midiEvent {
public:
    Vmds_note(int32_t channel, int32_t key, double velocity, double time, bool on);
    void print() override;
    void getBytes(uint8_t* status, uint8_t* data1, uint8_t* data2) const override;
    double keyValue() const { return key; }

    bool on = false;
    int16_t key = 0;
    float velocity = 0.0f; // 0..1; the reader computes it in single precision
    double time = 0.0;     // beats
};

// Any other channel message: 0xA0, 0xB0, 0xC0, 0xD0 or 0xE0 (zero channel).
// Laid out in 16 bytes.
class Vmds_simple : public Vmds_midiEvent {
public:
    Vmds_simple(int32_t channel, uint8_t status, int32_t data1, int32_t data2);
    void print() override;
    void getBytes(uint8_t* status, uint8_t* data1, uint8_t* data2) const override;

    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0; // 0 for program change and channel pressure
};

// One track. Does not own its events; its map's nodes come from the
// resource it is given (the file's arena).
class Vmds_track {
public:
    using Events = std::pmr::multimap<double, Vmds_midiEvent*>;

    explicit Vmds_track(std::pmr::memory_resource* memory = std::pmr::get_default_resource()) : events(memory) {}
    virtual ~Vmds_track() = default;
    // Inserts after any event already at that time; in constant time when
    // none is later.
    void addEvent(Vmds_midiEvent* event, double time);

    double endTime = 0.0; // beats; 0 until the end-of-track marker is read
    Events events;        // time (beats) -> event
};

// One bar.
struct MIDIFileBar {
    double start = 0.0; // beats
    double end = 0.0;   // beats
    int32_t numerator = 4;
    int32_t denominator = 4;
    int32_t index = 0; // from 0
};

class Vmds_midifile_reader;

class MIDIFile {
public:
    using TempoMap = std::map<double, double>; // time (beats) -> BPM
    using TimeSignatureMap = std::map<double, std::pair<int32_t, int32_t>>; // time -> (numerator, denominator)
    using Tracks = std::map<int32_t, Vmds_track>;

    // Bounds on what a file may need; a file beyond them is refused by load.
    static constexpr double kMaxLengthBeats = 1'000'000.0;
    static constexpr int32_t kMaxBars = 250'000;
    static constexpr int32_t kMaxDenominator = 64;
    // Channel events, tempo and time-signature entries read from one file.
    // At most about 120 bytes each (a note and its two map nodes): the
    // largest file stays under 200 MB with its tracks and bars.
    static constexpr int64_t kMaxEvents = 1'500'000;

    explicit MIDIFile(std::string path);
    virtual ~MIDIFile();
    MIDIFile(const MIDIFile&) = delete;
    MIDIFile& operator=(const MIDIFile&) = delete;

    // Reads the file at the path. False when it cannot be opened, is not a
    // MIDI file, or needs more than the bounds above.
    bool load();
    // The same over an already open stream (left open).
    bool load(std::FILE* file);
    // Track list, length, merged track and bars. After a successful load.
    void finalize();
    // Finds the bar holding time, searching on from *cursor (from 0 when
    // restart); leaves *cursor at that bar, or past the last bar when none.
    bool findBar(uint64_t* cursor, MIDIFileBar* out, bool restart, double time) const;

    void setTempo(double time, double bpm);
    void addTimeSignature(double time, int32_t numerator, int32_t denominator);
    void printstuff();

    int64_t trackCount() const { return m_trackCount; }
    int32_t barCount() const { return m_barCount; }
    double length() const { return m_length; }
    const std::string& path() const { return m_path; }
    const TempoMap& tempoMap() const { return m_tempoMap; }
    const TimeSignatureMap& timeSignatures() const { return m_timeSignatures; }
    const std::vector<MIDIFileBar>& bars() const { return m_bars; }
    const Vmds_track& mergedTrack() const { return m_mergedTrack; }
    const Vmds_track::Events& mergedEvents() const { return m_mergedTrack.events; }
    const Tracks& tracks() const { return m_tracks; }
    // Bytes of the arena's mapping that the events and their map nodes keep
    // (what did not fit there is on the heap).
    size_t arenaMappedBytes() const { return m_arena.mappedBytes(); }

private:
    friend class Vmds_midifile_reader;

    Vmds_track& trackAt(int32_t number);
    void mergeTracks();
    // An event of this file, in its arena.
    template <class Event, class... Args>
    Event* newEvent(Args&&... args) {
        return new (m_arena.allocate(sizeof(Event), alignof(Event))) Event(std::forward<Args>(args)...);
    }
    // Room in the arena for the events a stream of that many bytes can hold.
    static size_t arenaBytesFor(int64_t streamBytes);
    void buildBars();
    // The length finalize will reach, and the bars it will build for it.
    double plannedLength() const;
    double countBars(double length) const;
    // False (with an error line) when finalize would exceed the bounds.
    bool withinBounds() const;

    MIDIFileArena m_arena; // first: the maps below hand their nodes back to it
    int64_t m_trackCount = 0;
    int64_t m_trackChunks = 0; // track chunks the reader began; finalize walks no further
    int32_t m_barCount = 0;
    double m_length = 0.0;
    std::string m_path;
    TempoMap m_tempoMap;
    TimeSignatureMap m_timeSignatures;
    std::vector<MIDIFileBar> m_bars;
    Vmds_track m_mergedTrack;
    Tracks m_tracks;
};

} // namespace velkor
