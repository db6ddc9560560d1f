// The MIDI file model: events, tracks, tempo and time-signature maps, bars.
// Loading (MIDIFileReader.cpp) and finalize run on the GTK thread; findBar and
// the accessors are read-only and never allocate.
#include "MIDIFile.h"

#include "Log.h"
#include "PlatformTools.h"
#include "VKRSConv.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <vector>

namespace velkor {

// What the arena sizing and the memory bound count on.
static_assert(sizeof(Vmds_note) <= 24 && sizeof(Vmds_simple) <= 16);

void Vmds_midiEvent::print() { std::fputs("MIDIEVENT BASE!!! ERROR\n", stdout); }

Vmds_note::Vmds_note(int32_t channel_, int32_t key_, double velocity_, double time_, bool on_)
    : on(on_), key(static_cast<int16_t>(key_)), velocity(static_cast<float>(velocity_)), time(time_) {
    channel = static_cast<uint8_t>(channel_);
}

void Vmds_note::print() {}

void Vmds_note::getBytes(uint8_t* status, uint8_t* data1, uint8_t* data2) const {
    *status = static_cast<uint8_t>(channel | (on ? 0x90 : 0x80));
    *data1 = static_cast<uint8_t>(key);
    const double v = velocity;
    *data2 = v >= 1.0 ? 127 : static_cast<uint8_t>(std::trunc(v * 127.0 + 0.5));
}

Vmds_simple::Vmds_simple(int32_t channel_, uint8_t status_, int32_t data1_, int32_t data2_)
    : status(status_), data1(static_cast<uint8_t>(data1_)), data2(static_cast<uint8_t>(data2_)) {
    channel = static_cast<uint8_t>(channel_);
}

void Vmds_simple::print() {}

void Vmds_simple::getBytes(uint8_t* status_, uint8_t* data1_, uint8_t* data2_) const {
    *status_ = static_cast<uint8_t>(channel | status);
    *data1_ = static_cast<uint8_t>(data1);
    *data2_ = static_cast<uint8_t>(data2);
}

void Vmds_track::addEvent(Vmds_midiEvent* event, double time) {
    // Hinted at the end, a multimap inserts after the equal range, as it
    // does unhinted; events come in time order, so the hint is mostly right.
    events.emplace_hint(events.end(), time, event);
}

MIDIFile::MIDIFile(std::string path) : m_path(std::move(path)), m_mergedTrack(&m_arena) {}

// The events and the nodes of their maps go with the arena.
MIDIFile::~MIDIFile() = default;

bool MIDIFile::load() {
    // Never blocks on a special file (a FIFO would hold the open).
    RegularFileRead opened = RegularFileRead::CannotOpen;
    const int fd = openRegularFile(m_path, std::numeric_limits<uint64_t>::max(), opened);
    std::FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        if (fd >= 0) close(fd);
        if (opened == RegularFileRead::NotRegular)
            logError("midi file is not a regular file:", VKRSConvToUTF8(m_path, UTF8));
        else
            logError("could not open midi file:", VKRSConvToUTF8(m_path, UTF8));
        return false;
    }
    const bool ok = load(file);
    std::fclose(file);
    return ok;
}

Vmds_track& MIDIFile::trackAt(int32_t number) { return m_tracks.try_emplace(number, &m_arena).first->second; }

size_t MIDIFile::arenaBytesFor(int64_t streamBytes) {
    // A channel event takes at least two bytes of a file (a delta time and
    // one data byte under running status); in memory, the event and a node
    // (colour, three links, time and pointer) in its track and the merged track.
    constexpr size_t kNodeBytes = 4 * sizeof(void*) + sizeof(Vmds_track::Events::value_type);
    constexpr size_t kEventBytes = std::max(sizeof(Vmds_note), sizeof(Vmds_simple)) + 2 * kNodeBytes;
    if (streamBytes <= 0) return 0;
    return static_cast<size_t>(std::min<int64_t>(streamBytes / 2, kMaxEvents)) * kEventBytes;
}

double MIDIFile::plannedLength() const {
    double length = m_length;
    for (const auto& [number, track] : m_tracks) {
        if (number >= 0 && number < m_trackCount) length = std::max(length, track.endTime);
        if (!track.events.empty()) length = std::max(length, track.events.rbegin()->first);
    }
    return length;
}

bool MIDIFile::withinBounds() const {
    const double length = plannedLength();
    if (!(length <= kMaxLengthBeats)) {
        logError("MIDI file too long: ", length, " beats, at most ", kMaxLengthBeats, " supported");
        return false;
    }
    const double bars = countBars(length);
    if (bars > kMaxBars) {
        logError("MIDI file too long: ", bars, " bars, at most ", kMaxBars, " supported");
        return false;
    }
    return true;
}

void MIDIFile::finalize() {
    // A header may announce tracks past the file's end: those are not walked.
    const int64_t present = std::min(m_trackCount, m_trackChunks);
    for (int64_t i = 0; i < present; ++i) {
        const Vmds_track& track = trackAt(static_cast<int32_t>(i));
        if (track.endTime > m_length) m_length = track.endTime;
    }
    mergeTracks();
    // Every event is in; the arena gives back the pages nothing took.
    m_arena.trim();
    // Events after a missing or early end-of-track still play.
    if (!m_mergedTrack.events.empty()) m_length = std::max(m_length, m_mergedTrack.events.rbegin()->first);
    buildBars();
}

void MIDIFile::mergeTracks() {
    // The order of inserting track after track: by time, at equal times by
    // track number, within a track as read. Merged with a heap of the next
    // event of each track, so each event goes in at the end.
    m_mergedTrack.events.clear();
    using Position = Vmds_track::Events::const_iterator;
    struct Next {
        double time;
        size_t track; // index in number order
        Position at;
    };
    auto later = [](const Next& a, const Next& b) { return a.time != b.time ? a.time > b.time : a.track > b.track; };
    std::vector<Position> ends;
    std::priority_queue<Next, std::vector<Next>, decltype(later)> heap(later);
    for (const auto& [number, track] : m_tracks) {
        if (!track.events.empty()) heap.push({track.events.begin()->first, ends.size(), track.events.begin()});
        ends.push_back(track.events.end());
    }
    while (!heap.empty()) {
        Next next = heap.top();
        heap.pop();
        m_mergedTrack.events.emplace_hint(m_mergedTrack.events.end(), next.at->first, next.at->second);
        if (++next.at != ends[next.track]) heap.push({next.at->first, next.track, next.at});
    }
}

namespace {
constexpr double barLength(int32_t numerator, int32_t denominator) { return numerator * 4.0 / denominator; }
} // namespace

double MIDIFile::countBars(double length) const {
    auto it = m_timeSignatures.begin();
    double e = it == m_timeSignatures.end() ? barLength(4, 4) : barLength(it->second.first, it->second.second);
    if (it != m_timeSignatures.end()) ++it;
    double s = 0.0;
    double total = 0.0;
    for (; it != m_timeSignatures.end(); ++it) {
        const double count = std::trunc((it->first - s) / e);
        if (count > 0) {
            total += count;
            s += count * e;
        }
        e = barLength(it->second.first, it->second.second);
    }
    if (length == 0.0) length = 4.0;
    if (s < length) {
        const double q = (length - s) / e;
        total += std::trunc(q);
        if (static_cast<float>(std::fabs(q - std::trunc(q))) > 0.0001f) total += 1.0;
    }
    return std::max(total, 1.0);
}

void MIDIFile::buildBars() {
    m_bars.clear();
    if (m_timeSignatures.empty()) {
        logWarning("no time signatures in file?, creating a 4/4 at ppq = 0");
        m_timeSignatures[0.0] = {4, 4};
    }
    auto it = m_timeSignatures.begin();
    int32_t n = it->second.first;
    int32_t d = it->second.second;
    double e = barLength(n, d);
    if (m_length == 0.0) {
        logWarning("0 length MIDI File, faking it to one bar");
        m_length = 4.0;
    }

    m_bars.reserve(static_cast<size_t>(std::min(countBars(m_length), static_cast<double>(kMaxBars))));
    double s = 0.0;
    int32_t k = 0;
    bool capped = false;
    auto append = [&](double count) {
        for (double i = 0; i < count; ++i) {
            if (k >= kMaxBars) {
                capped = true;
                return;
            }
            m_bars.push_back({s, s + e, n, d, k});
            s += e;
            ++k;
        }
    };
    for (++it; it != m_timeSignatures.end() && !capped; ++it) {
        append(std::trunc((it->first - s) / e));
        n = it->second.first;
        d = it->second.second;
        e = barLength(n, d);
    }
    if (!capped && s < m_length) {
        const double q = (m_length - s) / e;
        double count = std::trunc(q);
        if (static_cast<float>(std::fabs(q - count)) > 0.0001f) count += 1.0;
        append(count);
    }
    // A length under the rounding tolerance still gets its one bar.
    if (k == 0) append(1.0);
    if (capped) logError("MIDI file needs more than ", kMaxBars, " bars; bars after beat ", s, " dropped");
    m_barCount = k;
}

bool MIDIFile::findBar(uint64_t* cursor, MIDIFileBar* out, bool restart, double time) const {
    if (!cursor || !out) return false;
    if (restart) *cursor = 0;
    for (; *cursor < m_bars.size(); ++*cursor) {
        const MIDIFileBar& bar = m_bars[*cursor];
        if (bar.start <= time && time < bar.end) {
            *out = bar;
            return true;
        }
    }
    return false;
}

void MIDIFile::setTempo(double time, double bpm) {
    if (!std::isfinite(time) || !std::isfinite(bpm) || bpm <= 0.0) {
        logError("bad tempo ", bpm, " at beat ", time, " ignored");
        return;
    }
    m_tempoMap[time] = bpm;
}

void MIDIFile::addTimeSignature(double time, int32_t numerator, int32_t denominator) {
    const bool powerOfTwo = denominator > 0 && (denominator & (denominator - 1)) == 0;
    if (!std::isfinite(time) || numerator < 1 || numerator > 255 || !powerOfTwo || denominator > kMaxDenominator) {
        logError("bad time signature ", numerator, "/", denominator, " at beat ", time, " ignored");
        return;
    }
    m_timeSignatures.emplace(time, std::make_pair(numerator, denominator));
}

void MIDIFile::printstuff() {
    std::fputs("--MIDIFile::printstuff()--\n", stdout);
    for (auto& [number, track] : m_tracks) {
        std::printf("port:%d\n", number);
        for (auto& [time, event] : track.events) {
            std::printf("%f ", time);
            event->print();
            std::fputs("\n", stdout);
        }
    }
    std::fflush(stdout);
}

} // namespace velkor
