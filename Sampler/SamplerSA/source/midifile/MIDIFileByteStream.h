// The bytes the MIDI file parser reads, taken from an open stream in blocks.
// The parser collects each system-exclusive, escaped or meta message in a
// buffer that it enlarges by a few bytes at a time, copying it whole each
// time: a message of n bytes costs it n^2 / 256 bytes of copying. So a
// message longer than kLongMessage reaches it cut to its first kKeptBytes
// bytes (all that any message the model keeps needs), and the stream skips
// the rest in blocks; an empty text event, its delta time of 0 spelled out
// in as many bytes as were left out, keeps the parser's count of chunk
// bytes, and so its times and track ends, as in the file.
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

    enum class Phase {
        ChunkId, ChunkLength, HeaderFields, HeaderFlush, Delta, Status, Data, MetaType, Length, Body, Filler,
        Untracked, // the parser stops here
        End,       // inside a message cut by the end of the file
    };

    int readRaw();
    bool skipRaw(int64_t count);
    // Reads a message length ahead and decides what the parser gets.
    bool prepareLength();
    int fillerByte();
    void advance(int c);
    void endEvent();

    std::FILE* m_file;
    std::unique_ptr<unsigned char[]> m_block;
    size_t m_blockSize = 0;
    size_t m_blockAt = 0;
    bool m_eof = false;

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
