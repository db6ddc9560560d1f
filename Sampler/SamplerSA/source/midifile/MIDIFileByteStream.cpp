#include "MIDIFileByteStream.h"

#include <sys/types.h>

#include <algorithm>

namespace velkor {

namespace {
// Data bytes of a channel message by the high half of its status; 0: none.
constexpr int kChannelBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
} // namespace

MIDIFileByteStream::MIDIFileByteStream(std::FILE* file) : m_file(file) {
    if (!m_file) return;
    const off_t at = ftello(m_file);
    if (at < 0 || fseeko(m_file, 0, SEEK_END) != 0) return;
    const off_t end = ftello(m_file);
    if (fseeko(m_file, at, SEEK_SET) != 0 || end < at) {
        m_file = nullptr; // lost its place: read as empty
        return;
    }
    m_seekable = true;
    m_filePos = at;
    m_fileEnd = end;
}

bool MIDIFileByteStream::refill() {
    m_blockAt = m_blockSize = 0;
    if (!m_file) return false;
    if (!m_block) m_block.reset(new unsigned char[kBlock]);
    m_data = m_block.get();
    m_blockSize = std::fread(m_block.get(), 1, kBlock, m_file);
    m_filePos += static_cast<int64_t>(m_blockSize);
    return m_blockSize > 0;
}

int MIDIFileByteStream::readRaw() {
    if (m_blockAt == m_blockSize && !refill()) return EOF;
    return m_data[m_blockAt++];
}

int MIDIFileByteStream::next() {
    if (m_eof) return EOF;
    int c;
    if (m_phase == Phase::Filler) {
        c = fillerByte();
    } else if (m_phase == Phase::Length) {
        if (m_lengthAt == m_lengthSize && !prepareLength()) c = EOF;
        else c = m_length[m_lengthAt++];
    } else if (m_phase == Phase::ChunkLength && !m_inHeader && m_seekable && !m_scanning) {
        if (m_count == 0 && !prepareChunkLength()) c = EOF;
        else c = m_count < m_chunkBytesSize ? m_chunkBytes[m_count] : EOF;
    } else if (m_phase == Phase::End) {
        c = EOF;
    } else if (m_phase == Phase::Body && m_keptAt < m_keptSize) {
        c = m_kept[m_keptAt++];
    } else {
        c = readRaw();
    }
    if (c == EOF) {
        m_eof = true;
        return EOF;
    }
    if (m_phase != Phase::Filler) advance(c);
    return c;
}

bool MIDIFileByteStream::skipRaw(int64_t count) {
    const int64_t inBlock = std::min<int64_t>(count, static_cast<int64_t>(m_blockSize - m_blockAt));
    m_blockAt += static_cast<size_t>(inBlock);
    count -= inBlock;
    if (count == 0) return true;
    if (m_seekable) {
        // Past the block: seek, no further than the end.
        const bool there = count <= m_fileEnd - m_filePos;
        const int64_t to = there ? m_filePos + count : std::max(m_fileEnd, m_filePos);
        m_blockAt = m_blockSize = 0;
        if (fseeko(m_file, static_cast<off_t>(to), SEEK_SET) != 0) {
            m_file = nullptr; // lost its place: the stream ends here
            return false;
        }
        m_filePos = to;
        return there;
    }
    while (count > 0) {
        if (m_blockAt == m_blockSize && !refill()) return false;
        const size_t take = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(m_blockSize - m_blockAt)));
        m_blockAt += take;
        count -= static_cast<int64_t>(take);
    }
    return true;
}

bool MIDIFileByteStream::prepareChunkLength() {
    m_chunkBytesSize = 0;
    while (m_chunkBytesSize < 4) {
        const int c = readRaw();
        if (c == EOF) break;
        m_chunkBytes[m_chunkBytesSize++] = static_cast<unsigned char>(c);
    }
    m_lengthAhead = false;
    if (m_chunkBytesSize < 4) return m_chunkBytesSize > 0;
    int64_t length = 0;
    for (unsigned char b : m_chunkBytes) length = (length << 8) | b;
    // A chunk no longer than a long message holds no cut message whole; one
    // that runs past its end gets filler only up to that end.
    if (length <= kLongMessage) return true;
    const int64_t leftOut = scanChunk(length);
    if (!m_file) return false;
    m_lengthAhead = true;
    length -= leftOut;
    for (int i = 3; i >= 0; --i, length >>= 8) m_chunkBytes[i] = static_cast<unsigned char>(length & 0xFF);
    return true;
}

int64_t MIDIFileByteStream::scanChunk(int64_t length) {
    MIDIFileByteStream scan(nullptr);
    scan.m_file = m_file;
    scan.m_seekable = true;
    scan.m_filePos = m_filePos;
    scan.m_fileEnd = m_fileEnd;
    scan.m_scanning = true;
    // Lent: the rest of this block, then the scan reads on from the file.
    scan.m_data = m_data;
    scan.m_blockAt = m_blockAt;
    scan.m_blockSize = m_blockSize;
    scan.m_inHeader = false;
    scan.m_toBeRead = length;
    scan.endEvent();
    while (scan.m_phase != Phase::ChunkId && scan.m_phase != Phase::Untracked && scan.m_phase != Phase::End &&
           scan.next() != EOF) {
    }
    // Back to the end of this block, where the next read goes on.
    if (!scan.m_file || (scan.m_filePos != m_filePos && fseeko(m_file, static_cast<off_t>(m_filePos), SEEK_SET) != 0))
        m_file = nullptr; // lost its place: the stream ends here
    return scan.m_leftOut;
}

bool MIDIFileByteStream::prepareLength() {
    unsigned char raw[kMaxLengthBytes];
    int size = 0;
    bool complete = false;
    while (size < kMaxLengthBytes && !complete) {
        const int c = readRaw();
        if (c == EOF) break;
        raw[size++] = static_cast<unsigned char>(c);
        complete = (c & 0x80) == 0;
    }
    if (!complete && size == kMaxLengthBytes) {
        m_unreadableLength = true;
        return false;
    }
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 7) | (raw[i] & 0x7Fu);
    m_lengthAt = 0;
    m_keptSize = m_keptAt = 0;
    m_fillLeft = 0;
    m_endAfterLength = false;
    if (!complete || static_cast<int64_t>(value) <= kLongMessage) {
        // As in the file; a length cut by the end of the file ends it there.
        for (int i = 0; i < size; ++i) m_length[i] = raw[i];
        m_lengthSize = size;
        m_bodyLength = complete ? static_cast<int64_t>(value) : 0;
        return size > 0;
    }
    ++m_cutMessages;
    m_length[0] = static_cast<unsigned char>(kKeptBytes);
    m_lengthSize = 1;
    m_bodyLength = kKeptBytes;
    while (m_keptSize < kKeptBytes) {
        const int c = readRaw();
        if (c == EOF) break;
        m_kept[m_keptSize++] = static_cast<unsigned char>(c);
    }
    // A message cut by the end of the file ends the parser's stream inside
    // it, as the whole message would have.
    if (m_keptSize < kKeptBytes || !skipRaw(static_cast<int64_t>(value) - kKeptBytes)) {
        m_endAfterLength = true;
        return true;
    }
    // What the parser would have read more: the length's further bytes and
    // the body past the kept bytes.
    m_fillLeft = size + static_cast<int64_t>(value) - 1 - kKeptBytes;
    return true;
}

void MIDIFileByteStream::endCutMessage() {
    // Only a chunk that goes on past the message needs its count kept; the
    // parser's chunk ends where its count is no longer positive.
    if (m_fillLeft > 0 && m_toBeRead > 0) {
        if (m_scanning) {
            // Out of the chunk's length; past its end only up to it, so
            // that the chunk still ends after this message.
            m_leftOut += std::min(m_fillLeft, m_toBeRead);
            m_toBeRead -= m_fillLeft;
        } else if (!m_lengthAhead) {
            // A whole event, at least; beyond the chunk's end only that.
            m_fillLeft = std::max<int64_t>(std::min(m_fillLeft, m_toBeRead), kFillerEvent);
            m_phase = Phase::Filler;
            return;
        }
    }
    m_fillLeft = 0;
    endEvent();
}

int MIDIFileByteStream::fillerByte() {
    // One empty text event whose delta time of 0 is spelled out in as many
    // bytes as it takes: the parser reads those without storing them.
    static constexpr unsigned char kEvent[kFillerEvent] = {0x00, 0xFF, 0x01, 0x00};
    constexpr int64_t kEventSize = kFillerEvent;
    const int c = m_fillLeft > kEventSize ? 0x80 : kEvent[kEventSize - m_fillLeft];
    --m_toBeRead;
    if (--m_fillLeft == 0) endEvent();
    return c;
}

void MIDIFileByteStream::endEvent() {
    // The parser reads events while its chunk count is positive.
    m_phase = m_toBeRead > 0 ? Phase::Delta : Phase::ChunkId;
    m_count = 0;
}

void MIDIFileByteStream::advance(int c) {
    // Every byte after a chunk's id and length counts down the chunk.
    if (m_phase != Phase::ChunkId && m_phase != Phase::ChunkLength) --m_toBeRead;
    switch (m_phase) {
    case Phase::ChunkId:
        if (++m_count == 4) {
            m_phase = Phase::ChunkLength;
            m_count = 0;
            m_chunkLength = 0;
        }
        break;
    case Phase::ChunkLength:
        m_chunkLength = (m_chunkLength << 8) | c;
        if (++m_count == 4) {
            m_toBeRead = m_chunkLength;
            m_count = 0;
            m_status = 0; // the parser's running status starts again per track
            if (m_inHeader) m_phase = Phase::HeaderFields;
            else endEvent();
        }
        break;
    case Phase::HeaderFields:
        // Format, track count and division, then whatever the chunk holds more.
        if (++m_count == 6) {
            m_inHeader = false;
            m_count = 0;
            m_phase = m_toBeRead > 0 ? Phase::HeaderFlush : Phase::ChunkId;
        }
        break;
    case Phase::HeaderFlush:
        if (m_toBeRead <= 0) m_phase = Phase::ChunkId;
        break;
    case Phase::Delta:
        if ((c & 0x80) == 0) m_phase = Phase::Status;
        break;
    case Phase::Status: {
        const bool running = (c & 0x80) == 0;
        if (!running) m_status = c;
        else if (m_status == 0) {
            m_phase = Phase::Untracked; // the parser stops here
            break;
        }
        const int needed = kChannelBytes[(m_status >> 4) & 0xF];
        if (needed) {
            m_dataLeft = running ? needed - 1 : needed;
            if (m_dataLeft == 0) endEvent();
            else m_phase = Phase::Data;
        } else if (c == 0xFF) {
            m_phase = Phase::MetaType;
        } else if (c == 0xF0 || c == 0xF7) {
            m_phase = Phase::Length;
            m_lengthSize = m_lengthAt = 0;
        } else {
            m_phase = Phase::Untracked; // the parser stops here
        }
        break;
    }
    case Phase::Data:
        if (--m_dataLeft == 0) endEvent();
        break;
    case Phase::MetaType:
        m_phase = Phase::Length;
        m_lengthSize = m_lengthAt = 0;
        break;
    case Phase::Length:
        if (m_lengthAt < m_lengthSize) break;
        if ((c & 0x80) != 0 || m_endAfterLength) {
            m_phase = Phase::End; // cut by the end of the file
            break;
        }
        m_bodyLeft = m_bodyLength;
        if (m_bodyLeft > 0) m_phase = Phase::Body;
        else endEvent();
        break;
    case Phase::Body:
        if (--m_bodyLeft > 0) break;
        endCutMessage();
        break;
    case Phase::Filler:
    case Phase::Untracked:
    case Phase::End: break;
    }
}

} // namespace velkor
