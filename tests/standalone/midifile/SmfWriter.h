// Builds Standard MIDI Files byte by byte for the tests: header, track
// chunks, delta times as variable-length quantities, channel and meta events.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace smf {

// A variable-length quantity (7 bits a byte, most significant first).
inline std::string vlq(uint32_t value) {
    std::string out(1, static_cast<char>(value & 0x7F));
    while (value >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (value & 0x7F)));
    return out;
}

inline std::string be(uint32_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

inline std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

// The body of one MTrk chunk; each event takes its delta time in ticks.
class Track {
public:
    // Bytes as they are, delta time included.
    Track& verbatim(const std::string& data) {
        m_body += data;
        return *this;
    }
    Track& raw(uint32_t delta, const std::string& data) {
        m_body += vlq(delta) + data;
        return *this;
    }
    Track& on(uint32_t delta, int channel, int key, int velocity) {
        return raw(delta, bytes({0x90 | channel, key, velocity}));
    }
    Track& off(uint32_t delta, int channel, int key, int velocity) {
        return raw(delta, bytes({0x80 | channel, key, velocity}));
    }
    Track& meta(uint32_t delta, int type, const std::string& data) {
        return raw(delta, bytes({0xFF, type}) + vlq(static_cast<uint32_t>(data.size())) + data);
    }
    Track& tempo(uint32_t delta, uint32_t microseconds) { return meta(delta, 0x51, be(microseconds, 3)); }
    Track& timeSignature(uint32_t delta, int numerator, int power) {
        return meta(delta, 0x58, bytes({numerator, power, 24, 8}));
    }
    Track& endOfTrack(uint32_t delta) { return meta(delta, 0x2F, ""); }

    const std::string& body() const { return m_body; }

private:
    std::string m_body;
};

inline std::string header(int format, int tracks, int division) {
    return "MThd" + be(6, 4) + be(static_cast<uint32_t>(format), 2) + be(static_cast<uint32_t>(tracks), 2) +
           be(static_cast<uint32_t>(division), 2);
}

inline std::string chunk(const Track& track) {
    return "MTrk" + be(static_cast<uint32_t>(track.body().size()), 4) + track.body();
}

// A whole file; the header's track count is the number of tracks given.
inline std::string file(int format, int division, const std::vector<Track>& tracks) {
    std::string out = header(format, static_cast<int>(tracks.size()), division);
    for (const Track& t : tracks) out += chunk(t);
    return out;
}

// A file of `entries` stored entries, the most memory each can take: 16
// tracks of notes (on and off in turn, 60 ticks apart, running over the
// channels and keys), a time signature and a tempo in track 0, and every
// track's end marker (each counts as one entry).
inline std::string denseFile(int64_t entries) {
    constexpr int kTracks = 16;
    const int64_t notes = entries - 2 - kTracks;
    std::vector<Track> tracks(kTracks);
    tracks[0].timeSignature(0, 4, 2).tempo(0, 500000);
    for (int t = 0; t < kTracks; ++t) {
        Track& track = tracks[t];
        const int64_t count = notes / kTracks + (t < notes % kTracks ? 1 : 0);
        for (int64_t i = 0; i < count; ++i) {
            const int key = static_cast<int>(24 + (i / 2 * 7 + t * 5) % 80);
            if (i % 2 == 0) track.on(i == 0 ? 0 : 60, t, key, 1 + static_cast<int>(i % 127));
            else track.off(60, t, key, 64);
        }
        track.endOfTrack(0);
    }
    return file(1, 480, tracks);
}

// Writes a file of size bytes, zeros but for the pieces given (offset,
// bytes): a sparse file, whose holes take no room.
inline bool writeSparse(const std::string& path, int64_t size,
                        const std::vector<std::pair<int64_t, std::string>>& pieces) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool written = ftruncate(fd, static_cast<off_t>(size)) == 0;
    for (const auto& [at, data] : pieces)
        written = written && pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)) ==
                                 static_cast<ssize_t>(data.size());
    ::close(fd);
    return written;
}

// A sparse file of two tracks at 96 ticks per beat: a note at beat 0, count
// text events of body bytes (zeros) each, a note at beat 1 and the end;
// then a track of one note at 0. Its size, or -1.
inline int64_t writeTextEvents(const std::string& path, int64_t count, uint32_t body) {
    const std::string event = bytes({0, 0xFF, 0x01}) + vlq(body);
    Track before, after, second;
    before.on(0, 0, 60, 90);
    after.on(96, 0, 62, 90).endOfTrack(0);
    second.on(0, 1, 64, 90).endOfTrack(96);
    const int64_t eventSize = static_cast<int64_t>(event.size()) + body;
    const int64_t chunkLength = static_cast<int64_t>(before.body().size() + after.body().size()) + count * eventSize;
    const std::string head =
        header(1, 2, 96) + "MTrk" + be(static_cast<uint32_t>(chunkLength), 4) + before.body();
    std::vector<std::pair<int64_t, std::string>> pieces = {{0, head}};
    int64_t at = static_cast<int64_t>(head.size());
    for (int64_t i = 0; i < count; ++i, at += eventSize) pieces.emplace_back(at, event);
    const std::string tail = after.body() + chunk(second);
    pieces.emplace_back(at, tail);
    const int64_t size = at + static_cast<int64_t>(tail.size());
    return writeSparse(path, size, pieces) ? size : -1;
}

} // namespace smf
