// What a Standard MIDI File should load as, read from the file format with
// the rules of the model, independently of the reader:
// - The header: "MThd", a 32-bit length, then format, track count and
//   division (16 bits each); a length over 6 has its extra bytes skipped.
//   Format 0 counts one track, any other format the header's count.
// - As many "MTrk" chunks as the header counts follow, each with a 32-bit
//   length. Events are read while the length has bytes left: an event that
//   starts before the chunk's declared end is read whole, even past that
//   end, and the next chunk starts right after it. A length that claims more
//   than the events reads on into whatever follows, as events.
// - An event: a delta time (a variable-length quantity; the tick count keeps
//   64 bits), then a status byte, or a data byte under the running status of
//   the track (which starts at none each chunk). Channel statuses take 1 or 2
//   data bytes (any bytes); FF type length body is a meta event, F0 length
//   body and F7 length body system-exclusive and escaped data. A message
//   length of more than nine bytes ends the reading.
// - A message's body is read past its first bytes only to find its end: a
//   message longer than any kept limit loads as its first bytes. Where a
//   meta event is shorter than its type needs, the missing bytes are those
//   the message before it left (zeros before the first).
// - The reading ends for good at the end of the file inside a header, chunk
//   or event, at a missing chunk id, at a data byte without a channel status
//   and at a status F1-FE other than F7: what came before stays. A track
//   counts as ended (the next chunk is the next track) only when its chunk
//   ended cleanly.
// - Stored: channel messages (a note-on of velocity 0 is a note-off; a
//   note's velocity over 127 reads 127), tempi (FF 51, when positive; a
//   later one at the same time replaces), time signatures (FF 58, numerator
//   1-255 and a power of two 0-6; the first one at a time stays), track ends
//   (FF 2F); everything else is dropped. A track's events are kept in time
//   order (at one time, in reading order). A file without time signatures
//   gets 4/4 at 0. Anything to be stored after
//   1,000,000 beats refuses the whole file.
// - The file loads when its header was read and at least one chunk began
//   (its id and length were there).
#pragma once

#include "MIDIFile.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace smf {

struct RefEvent {
    double time;
    uint8_t status, data1, data2;
    bool operator==(const RefEvent&) const = default;
};

struct RefTrack {
    double endTime = 0.0;
    std::vector<RefEvent> events;
    bool operator==(const RefTrack&) const = default;
};

struct RefFile {
    bool loaded = false;
    int64_t trackCount = 0;
    std::map<int32_t, RefTrack> tracks;
    std::map<double, double> tempi;
    std::map<double, std::pair<int32_t, int32_t>> signatures;
};

inline RefFile referenceRead(const std::string& bytes) {
    RefFile out;
    size_t at = 0;
    auto byte = [&](int& c) {
        if (at >= bytes.size()) return false;
        c = static_cast<uint8_t>(bytes[at++]);
        return true;
    };
    auto be = [&](size_t from, int count) {
        uint64_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[from + i]);
        return v;
    };
    if (bytes.size() < 14 || bytes.compare(0, 4, "MThd") != 0) return out;
    const uint64_t headerLength = be(4, 4);
    const int format = static_cast<int>(be(8, 2));
    const int tracks = static_cast<int>(be(10, 2));
    const int division = static_cast<int>(be(12, 2));
    out.trackCount = format == 0 ? 1 : tracks;
    at = 14;
    if (headerLength > 6) {
        if (headerLength - 6 > bytes.size() - at) return out;
        at += headerLength - 6;
    }
    unsigned char message[8] = {}; // the first bytes of the last message
    int32_t track = 0;
    int64_t chunks = 0;
    auto beat = [&](uint64_t tick) { return static_cast<double>(static_cast<int64_t>(tick)) / division; };
    auto trackAt = [&](int32_t number) -> RefTrack& { return out.tracks[number]; };
    bool broken = false;
    bool refused = false;
    // Whether what comes at tick may be stored.
    auto within = [&](uint64_t tick) {
        const double b = beat(tick);
        refused = refused || !(b >= 0.0 && b <= 1'000'000.0);
        return !refused;
    };
    for (int t = 0; t < tracks && !broken; ++t) {
        if (bytes.size() - at < 8 || bytes.compare(at, 4, "MTrk") != 0) break;
        int64_t left = static_cast<int64_t>(be(at + 4, 4));
        at += 8;
        ++chunks;
        uint64_t tick = 0;
        int status = 0;
        while (left > 0 && !broken) {
            const size_t start = at;
            broken = true;
            int c;
            uint64_t delta = 0;
            do {
                if (!byte(c)) break;
                delta = (delta << 7) + (c & 0x7F);
            } while (c & 0x80);
            if (at == start || (c & 0x80)) break;
            tick += delta;
            if (!byte(c)) break;
            const bool running = (c & 0x80) == 0;
            if (!running) status = c;
            const int high = status >> 4;
            if (status != 0 && high >= 0x8 && high <= 0xE) {
                int d1 = c, d2 = 0;
                if (!running && !byte(d1)) break;
                const bool two = high != 0xC && high != 0xD;
                if (two && !byte(d2)) break;
                const int channel = status & 0x0F;
                if (!within(tick)) break;
                if (high == 0x9 && d2 == 0) {
                    trackAt(track).events.push_back({beat(tick), static_cast<uint8_t>(0x80 | channel),
                                                     static_cast<uint8_t>(d1), 0});
                } else {
                    const bool note = high == 0x8 || high == 0x9;
                    const int second = note ? std::min(d2, 127) : (two ? d2 : 0);
                    trackAt(track).events.push_back({beat(tick), static_cast<uint8_t>(status),
                                                     static_cast<uint8_t>(d1), static_cast<uint8_t>(second)});
                }
                broken = false;
            } else if (!running && (c == 0xFF || c == 0xF0 || c == 0xF7)) {
                int type = 0;
                if (c == 0xFF && !byte(type)) break;
                uint64_t length = 0;
                int lengthBytes = 0;
                do {
                    if (lengthBytes == 9 || !byte(c)) break;
                    ++lengthBytes;
                    length = (length << 7) | (c & 0x7F);
                } while (c & 0x80);
                if (c & 0x80) break;
                if (length > bytes.size() - at) break;
                // A system-exclusive message's first byte is its status.
                const size_t offset = status == 0xF0 ? 1 : 0;
                if (offset) message[0] = 0xF0;
                for (size_t i = 0; i + offset < sizeof message && i < length; ++i)
                    message[i + offset] = static_cast<uint8_t>(bytes[at + i]);
                at += length;
                const int us = (message[0] << 16) | (message[1] << 8) | message[2];
                const bool stored =
                    status == 0xFF && (type == 0x2F || (type == 0x51 && us > 0) || type == 0x58);
                if (stored && !within(tick)) break;
                if (status == 0xFF && type == 0x2F) trackAt(track).endTime = beat(tick);
                if (status == 0xFF && type == 0x51 && us > 0) out.tempi[beat(tick)] = 60000000.0 / us;
                if (status == 0xFF && type == 0x58 && message[0] >= 1 && message[1] <= 6)
                    out.signatures.emplace(beat(tick), std::make_pair(int32_t{message[0]}, int32_t{1} << message[1]));
                broken = false;
            }
            left -= static_cast<int64_t>(at - start);
        }
        if (!broken) ++track;
    }
    out.loaded = chunks > 0 && !refused;
    for (auto& [number, t] : out.tracks)
        std::stable_sort(t.events.begin(), t.events.end(),
                         [](const RefEvent& a, const RefEvent& b) { return a.time < b.time; });
    if (out.loaded && out.signatures.empty()) out.signatures[0.0] = {4, 4};
    if (out.loaded)
        for (int64_t i = 0; i < std::min(out.trackCount, chunks); ++i) trackAt(static_cast<int32_t>(i));
    return out;
}

// What a load gave (ok: its answer), after finalize, in the same terms.
inline RefFile modelRead(const velkor::MIDIFile& file, bool ok) {
    RefFile out;
    out.loaded = ok;
    if (!ok) return out;
    out.trackCount = file.trackCount();
    for (const auto& [number, track] : file.tracks()) {
        RefTrack& t = out.tracks[number];
        t.endTime = track.endTime;
        for (const auto& [time, event] : track.events) {
            RefEvent e{time, 0, 0, 0};
            event->getBytes(&e.status, &e.data1, &e.data2);
            t.events.push_back(e);
        }
    }
    out.tempi = file.tempoMap();
    out.signatures = file.timeSignatures();
    return out;
}

inline bool same(const RefFile& a, const RefFile& b) {
    if (a.loaded != b.loaded) return false;
    if (!a.loaded) return true;
    return a.trackCount == b.trackCount && a.tracks == b.tracks && a.tempi == b.tempi && a.signatures == b.signatures;
}

} // namespace smf
