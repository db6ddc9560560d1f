// The bytes the MIDI file parser reads, taken from an open stream in blocks.
// The parser collects each system-exclusive, escaped or meta message in a
// buffer that it enlarges by a few bytes at a time, copying it whole each
// time: a message of n bytes costs it n^2 / 256 bytes of copying. So a
// message longer than kLongMessage reaches it cut to its first kKeptBytes
// bytes (all that any message the model keeps needs), and the stream skips
// the rest (seeking past it where the stream can seek).
// The parser counts down each track chunk's length byte by byte. Where the
// stream can seek, it reads a long chunk ahead before handing out its length
// and hands the length less what the cut messages leave out; otherwise an
// empty text event, its delta time of 0 spelled out in as many bytes as were
// left out, keeps the count. Either way the parser's times and track ends
// stay as in the file.
// Follows the chunk and event layout of the bytes it hands out to know where
// a message length comes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace velkor {

class MIDIFileByteStream {
public:
    static constexpr int64_t kLongMessage = 65536;
    static constexpr int64_t kKeptBytes = 8;

    explicit MIDIFileByteStream(std::FILE* file);
    MIDIFileByteStream(const MIDIFileByteStream&) = delete;
    MIDIFileByteStream& operator=(const MIDIFileByteStream&) = delete;

    // The next byte for the parser, or EOF (then EOF for good).
    int next();

    // Messages that were cut so far.
    int64_t cutMessages() const { return m_cutMessages; }
    // True when a message length ran over kMaxLengthBytes bytes, which
    // ends the stream there.
    bool unreadableLength() const { return m_unreadableLength; }

private:
    static constexpr int kMaxLengthBytes = 9; // 63 bits
    static constexpr size_t kBlock = 65536;
    static constexpr int64_t kFillerEvent = 4;

    enum class Phase {
        ChunkId, ChunkLength, HeaderFields, HeaderFlush, Delta, Status, Data, MetaType, Length, Body, Filler,
        Untracked, // the parser stops here
        End,       // inside a message cut by the end of the file
    };

    int readRaw();
    bool refill();
    bool skipRaw(int64_t count);
    // Reads a track chunk's length ahead; what the parser gets.
    bool prepareChunkLength();
    // Bytes that the cut messages of the chunk starting here leave out of
    // the parser's count, read ahead without handing anything out.
    int64_t scanChunk(int64_t length);
    // Reads a message length ahead and decides what the parser gets.
    bool prepareLength();
    // After a message's last byte handed out: what its cut left out.
    void endCutMessage();
    int fillerByte();
    void advance(int c);
    void endEvent();

    std::FILE* m_file;
    std::unique_ptr<unsigned char[]> m_block;
    const unsigned char* m_data = nullptr; // m_block, or a block lent while scanning
    size_t m_blockSize = 0;
    size_t m_blockAt = 0;
    bool m_eof = false;
    // Where the stream can seek: its offset after the block, and its end.
    bool m_seekable = false;
    int64_t m_filePos = 0;
    int64_t m_fileEnd = 0;
    bool m_scanning = false;   // reading ahead: cut messages count, no filler
    int64_t m_leftOut = 0;     // what scanning found
    bool m_lengthAhead = false; // this chunk's length came less what is left out
    unsigned char m_chunkBytes[4] = {};
    int m_chunkBytesSize = 0;

    Phase m_phase = Phase::ChunkId;
    bool m_inHeader = true;
    int m_count = 0;          // bytes of the current fixed field
    int64_t m_chunkLength = 0;
    int64_t m_toBeRead = 0;   // the parser's count of chunk bytes left
    int m_status = 0;         // running status
    int m_dataLeft = 0;
    int64_t m_bodyLeft = 0;

    // The message length handed out, and what follows a cut message.
    unsigned char m_length[kMaxLengthBytes] = {};
    int m_lengthSize = 0;
    int m_lengthAt = 0;
    int64_t m_bodyLength = 0;
    unsigned char m_kept[kKeptBytes] = {};
    int m_keptSize = 0;
    int m_keptAt = 0;
    bool m_endAfterLength = false;
    int64_t m_fillLeft = 0; // parser bytes of filler still to hand out

    int64_t m_cutMessages = 0;
    bool m_unreadableLength = false;
};

} // namespace velkor
