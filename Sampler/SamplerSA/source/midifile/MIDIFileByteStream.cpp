#include "MIDIFileByteStream.h"

#include <algorithm>

namespace velkor {

namespace {
// Data bytes of a channel message by the high half of its status; 0: none.
constexpr int kChannelBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
} // namespace

MIDIFileByteStream::MIDIFileByteStream(std::FILE* file) : m_file(file), m_block(new unsigned char[kBlock]) {}

int MIDIFileByteStream::readRaw() {
    if (m_blockAt == m_blockSize) {
        m_blockAt = m_blockSize = 0;
        if (!m_file) return EOF;
        m_blockSize = std::fread(m_block.get(), 1, kBlock, m_file);
        if (m_blockSize == 0) return EOF;
    }
    return m_block[m_blockAt++];
}

int MIDIFileByteStream::next() {
    if (m_eof) return EOF;
    int c;
    if (m_phase == Phase::Filler) {
        c = fillerByte();
    } else if (m_phase == Phase::Length) {
        if (m_lengthAt == m_lengthSize && !prepareLength()) c = EOF;
        else c = m_length[m_lengthAt++];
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
    while (count > 0) {
        if (m_blockAt == m_blockSize) {
            m_blockAt = m_blockSize = 0;
            if (!m_file) return false;
            m_blockSize = std::fread(m_block.get(), 1, kBlock, m_file);
            if (m_blockSize == 0) return false;
        }
        const size_t take = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(m_blockSize - m_blockAt)));
        m_blockAt += take;
        count -= static_cast<int64_t>(take);
    }
    return true;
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
    m_fillLeft = size + static_cast<int64_t>(value) - 1 - kKeptBytes;
    return true;
}

int MIDIFileByteStream::fillerByte() {
    // One empty text event whose delta time of 0 is spelled out in as many
    // bytes as it takes: the parser reads those without storing them.
    static constexpr unsigned char kEvent[] = {0x00, 0xFF, 0x01, 0x00};
    constexpr int64_t kEventSize = sizeof kEvent;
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
        if (m_fillLeft > 0) m_phase = Phase::Filler;
        else endEvent();
        break;
    case Phase::Filler:
    case Phase::Untracked:
    case Phase::End: break;
    }
}

} // namespace velkor
