// The bytes the MIDI file parser reads, taken from an open stream in blocks,
// each byte read once.
// The parser collects each system-exclusive, escaped or meta message in a
// buffer, byte by byte; none of the messages the model keeps needs more than
// its first bytes. So every message reaches the parser cut to its first
// kKeptBytes bytes, and the stream skips the rest of its body (seeking where
// the stream can seek, reading it in blocks otherwise).
// The parser counts down each track chunk's length byte by byte, so it must
// be handed the length of what it will get. The stream hands a track in
// parts: it follows the file's events into a buffer of at most about kPart
// bytes, cut messages shortened, and hands the part as one chunk of that
// length. A track that goes on past a part goes on in another chunk, after a
// header of one track: the reader runs the parser again for it and joins it
// to the track (the parser's time and running status carry over). Events are
// read as the file's chunk length says: one that starts before the chunk's
// end is read whole, and the next chunk starts after it.
// The header's count of tracks reaches the parser as 1 (0 stays 0), and a
// header longer than its six bytes as seven: what is past them is skipped.
// Every MiB read, the stream asks whether SIGINT, SIGTERM or SIGHUP waits
// held back (a caller that holds them back during a load still wants to
// quit): then it ends there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace velkor {

class MIDIFileByteStream {
public:
    static constexpr int64_t kKeptBytes = 8;
    static constexpr size_t kPart = 65536;
    // How often reading asks whether to go on.
    static constexpr int64_t kCheckEvery = 1 << 20;

    explicit MIDIFileByteStream(std::FILE* file);
    MIDIFileByteStream(const MIDIFileByteStream&) = delete;
    MIDIFileByteStream& operator=(const MIDIFileByteStream&) = delete;

    // The next byte for the parser, or EOF (then EOF for good).
    int next();

    // After the parser's run ended at the end of a chunk: true when another
    // chunk follows (the track's next part, or the next track), for which the
    // parser runs again.
    bool anotherChunk() const;
    // While a chunk is handed out: it continues the track of the chunk before.
    bool continuesTrack() const { return m_continues; }
    // At the end of a chunk: the track goes on in the next chunk.
    bool trackGoesOn() const { return m_goesOn; }
    // The header's count of tracks (the parser is handed at most 1).
    int trackCount() const { return m_trackCount; }

    // Messages that were cut so far.
    int64_t cutMessages() const { return m_cutMessages; }
    // True when a message length ran over kMaxLengthBytes bytes, which
    // ends the stream there.
    bool unreadableLength() const { return m_unreadableLength; }
    // True when a quit signal waiting for this thread ended the stream.
    bool stopped() const { return m_stopped; }

private:
    static constexpr int kMaxLengthBytes = 9; // 63 bits
    static constexpr size_t kBlock = 65536;

    enum class Stage {
        Header,   // the file's header
        Track,    // a track chunk of the file
        Part,     // a header of one track, then the track's next part
        NextTrack, // a header of one track, then the next track chunk
        Raw,      // as in the file: the parser stops here
        End,
    };
    // Why a part ended.
    enum class PartEnd { Chunk, Full, Broken };

    int readRaw();
    bool refill();
    bool skipRaw(int64_t count);
    bool goOn();
    // One byte of the current chunk, counted down; EOF at the end.
    int take();
    // Counts count (>= 0) bytes of the chunk as read; below zero (read past
    // the chunk's claimed end) the count stops at its least value.
    void countRead(int64_t count);
    void put(int c) { m_out.push_back(static_cast<unsigned char>(c)); }
    void putLength(uint64_t value);
    // Fills m_out with the next bytes for the parser; false: none.
    bool produce();
    // Reads size bytes of a chunk's start into bytes; false (what was read
    // handed on, the parser stopping there) at the file's end or another id.
    bool chunkStart(unsigned char* bytes, int size, const char* id);
    void header();
    void track();
    void part(bool continuation);
    // Appends the next event, cut; false when the file ends in it or the
    // parser stops at it.
    bool event();
    bool message();
    void oneTrackHeader();

    std::FILE* m_file;
    std::unique_ptr<unsigned char[]> m_block;
    size_t m_blockSize = 0;
    size_t m_blockAt = 0;
    bool m_seekable = false;
    int64_t m_filePos = 0; // after the block, where the stream can seek
    int64_t m_fileEnd = 0;
    int64_t m_sinceCheck = 0;

    std::vector<unsigned char> m_out; // what the parser gets next
    size_t m_outAt = 0;
    bool m_eof = false;

    Stage m_stage = Stage::Header;
    int m_trackCount = 0;
    int m_tracksLeft = 0;
    uint16_t m_division = 0;
    int64_t m_toBeRead = 0; // the file's count of chunk bytes left
    int m_status = 0;       // running status in the file's track
    int m_partStatus = 0;   // running status as the parser has it in this part
    bool m_continues = false;
    bool m_goesOn = false;
    bool m_raw = false; // after the part: the file as it is

    int64_t m_cutMessages = 0;
    bool m_unreadableLength = false;
    bool m_stopped = false;
};

} // namespace velkor
