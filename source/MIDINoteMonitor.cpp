#include "MIDINoteMonitor.h"

#include <algorithm>
#include <cmath>

namespace velkor {

namespace {
// Room for every note number with one tag, so the usual stream never
// allocates on the audio thread.
constexpr size_t kReservedNotes = 128;
} // namespace

MIDINoteMonitor::MIDINoteMonitor(bool perChannel) : m_setCount(perChannel ? 16 : 1), m_sets(m_setCount) {
    for (auto& set : m_sets) set.reserve(kReservedNotes);
}

MIDINoteMonitor::~MIDINoteMonitor() = default;

// By note, then by tag; NaN tags sort after every number and equal each
// other, so the order stays strict and weak for any tag.
bool MIDINoteMonitor::less(const HeldNote& a, const HeldNote& b) {
    if (a.note != b.note) return a.note < b.note;
    const bool aNaN = std::isnan(a.tag);
    const bool bNaN = std::isnan(b.tag);
    if (aNaN || bNaN) return !aNaN && bNaN;
    return a.tag < b.tag;
}

void MIDINoteMonitor::processEvents(const std::vector<MIDIEvent16>& events) {
    for (const MIDIEvent16& event : events) {
        const uint8_t kind = event.status & 0xF0;
        if (kind != 0x80 && kind != 0x90) continue;
        NoteSet& set = m_sets[m_setCount == 16 ? (event.status & 0x0F) : 0];
        const HeldNote entry{static_cast<uint8_t>(event.data1 & 0x7F), event.tag};
        const bool noteOn = kind == 0x90 && (event.data2 & 0x7F) != 0;
        auto it = std::lower_bound(set.begin(), set.end(), entry, less);
        const bool present = it != set.end() && !less(entry, *it);
        if (noteOn) {
            if (!present) set.insert(it, entry);
        } else if (present) {
            set.erase(it);
        }
    }
}

void MIDINoteMonitor::releaseAll(std::vector<MIDIEvent16>* events, int32_t offset) {
    if (!events) return;
    for (size_t i = 0; i < m_sets.size(); ++i) {
        for (const HeldNote& held : m_sets[i]) {
            MIDIEvent16 off;
            off.status = static_cast<uint8_t>(0x90 | i);
            off.data1 = held.note;
            off.data2 = 0;
            off.reserved3 = 0;
            off.sampleOffset = offset;
            off.aux = 0;
            off.tag = held.tag;
            events->push_back(off);
        }
        m_sets[i].clear();
    }
}

} // namespace velkor
