// Follows the note-ons and note-offs of an event stream so that every note
// still sounding can be ended at once.
#pragma once

#include "SostraInterface.h"

#include <cstdint>
#include <vector>

namespace velkor {

class MIDINoteMonitor {
public:
    // One set of held notes per MIDI channel, or one for all channels.
    explicit MIDINoteMonitor(bool perChannel);
    virtual ~MIDINoteMonitor();
    MIDINoteMonitor(const MIDINoteMonitor&) = delete;
    MIDINoteMonitor& operator=(const MIDINoteMonitor&) = delete;

    // Note-ons add (note, tag), note-offs and note-ons of velocity 0 remove it.
    void processEvents(const std::vector<MIDIEvent16>& events);
    // Appends a note-on of velocity 0 at offset for every held note, by set
    // then by (note, tag), and forgets them all. A null list changes nothing.
    void releaseAll(std::vector<MIDIEvent16>* events, int32_t offset);

private:
    struct HeldNote {
        uint8_t note;
        float tag;
    };
    // Kept sorted by (note, tag) without duplicates.
    using NoteSet = std::vector<HeldNote>;

    static bool less(const HeldNote& a, const HeldNote& b);

    uint64_t m_setCount;
    std::vector<NoteSet> m_sets;
};

} // namespace velkor
