#include "MIDIFileByteStream.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <limits>

namespace velkor {

namespace {
// Data bytes of a channel message by the high half of its status; 0: none.
constexpr int kChannelBytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 1, 1, 2, 0};
// The parser keeps 64 bits of a delta time: only its last ten bytes count.
constexpr size_t kDeltaBytes = 10;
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

bool MIDIFileByteStream::goOn() {
    // Whoever holds a quit signal back while loading wants the load to end;
    // one the process ignores (SIGHUP under nohup) is dropped on release.
    sigset_t pending;
    if (sigpending(&pending) != 0) return true;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        if (sigismember(&pending, number) == 1) {
            m_stopped = true;
            m_file = nullptr;
            return false;
        }
    }
    return true;
}

bool MIDIFileByteStream::refill() {
    m_blockAt = m_blockSize = 0;
    if (!m_file) return false;
    m_sinceCheck += static_cast<int64_t>(kBlock);
    if (m_sinceCheck >= kCheckEvery) {
        m_sinceCheck = 0;
        if (!goOn()) return false;
    }
    if (!m_block) m_block.reset(new unsigned char[kBlock]);
    m_blockSize = std::fread(m_block.get(), 1, kBlock, m_file);
    // A read a signal's handler cut short before any byte came is repeated:
    // it is no end of the file.
    while (m_blockSize == 0 && std::ferror(m_file) && errno == EINTR) {
        std::clearerr(m_file);
        m_blockSize = std::fread(m_block.get(), 1, kBlock, m_file);
    }
    m_filePos += static_cast<int64_t>(m_blockSize);
    return m_blockSize > 0;
}

int MIDIFileByteStream::readRaw() {
    if (m_blockAt == m_blockSize && !refill()) return EOF;
    return m_block[m_blockAt++];
}

bool MIDIFileByteStream::skipRaw(int64_t count) {
    const int64_t inBlock = std::min<int64_t>(count, static_cast<int64_t>(m_blockSize - m_blockAt));
    m_blockAt += static_cast<size_t>(inBlock);
    count -= inBlock;
    if (count == 0) return true;
    if (m_seekable && m_file) {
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

int MIDIFileByteStream::take() {
    const int c = readRaw();
    if (c != EOF) countRead(1);
    return c;
}

void MIDIFileByteStream::countRead(int64_t count) {
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    m_toBeRead = m_toBeRead >= least + count ? m_toBeRead - count : least;
}

void MIDIFileByteStream::putLength(uint64_t value) {
    unsigned char bytes[10];
    int size = 0;
    do {
        bytes[size++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (size > 1) put(bytes[--size] | 0x80);
    put(bytes[0]);
}

int MIDIFileByteStream::next() {
    if (m_eof) return EOF;
    if (m_outAt == m_out.size()) {
        m_out.clear();
        m_outAt = 0;
        if (!produce()) {
            m_eof = true;
            return EOF;
        }
    }
    return m_out[m_outAt++];
}

bool MIDIFileByteStream::anotherChunk() const {
    return !m_eof && m_outAt == m_out.size() && (m_stage == Stage::Part || m_stage == Stage::NextTrack);
}

bool MIDIFileByteStream::produce() {
    switch (m_stage) {
    case Stage::Header: header(); break;
    case Stage::Track: track(); break;
    case Stage::Part:
        oneTrackHeader();
        for (char c : {'M', 'T', 'r', 'k'}) put(c);
        part(true);
        break;
    case Stage::NextTrack:
        oneTrackHeader();
        track();
        break;
    case Stage::Raw: {
        const int c = readRaw();
        if (c != EOF) put(c);
        break;
    }
    case Stage::End: break;
    }
    return !m_out.empty();
}

bool MIDIFileByteStream::chunkStart(unsigned char* bytes, int size, const char* id) {
    for (int i = 0; i < size; ++i) {
        const int c = readRaw();
        if (c == EOF) {
            m_out.insert(m_out.end(), bytes, bytes + i);
            m_stage = Stage::End;
            return false;
        }
        bytes[i] = static_cast<unsigned char>(c);
        if (i == 3 && std::memcmp(bytes, id, 4) != 0) {
            m_out.insert(m_out.end(), bytes, bytes + 4);
            m_stage = Stage::Raw;
            return false;
        }
    }
    return true;
}

void MIDIFileByteStream::header() {
    unsigned char bytes[14];
    if (!chunkStart(bytes, 14, "MThd")) return;
    m_stage = Stage::End;
    uint32_t length = 0;
    for (int i = 4; i < 8; ++i) length = (length << 8) | bytes[i];
    m_trackCount = (bytes[10] << 8) | bytes[11];
    m_tracksLeft = m_trackCount;
    m_division = static_cast<uint16_t>((bytes[12] << 8) | bytes[13]);
    // The parser skips what a header has past its six bytes: it gets one of them.
    if (length > 6) {
        std::memset(bytes + 4, 0, 3);
        bytes[7] = 7;
    }
    bytes[10] = 0;
    bytes[11] = m_trackCount > 0 ? 1 : 0;
    m_out.insert(m_out.end(), bytes, bytes + 14);
    if (length > 6) {
        if (!skipRaw(static_cast<int64_t>(length) - 7)) return;
        const int c = readRaw();
        if (c == EOF) return;
        put(c);
    }
    if (m_trackCount > 0) m_stage = Stage::Track;
}

void MIDIFileByteStream::oneTrackHeader() {
    const unsigned char bytes[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1,
                                     static_cast<unsigned char>(m_division >> 8),
                                     static_cast<unsigned char>(m_division & 0xFF)};
    m_out.insert(m_out.end(), bytes, bytes + 14);
}

void MIDIFileByteStream::track() {
    unsigned char bytes[8];
    if (!chunkStart(bytes, 8, "MTrk")) return;
    m_toBeRead = 0;
    for (int i = 4; i < 8; ++i) m_toBeRead = (m_toBeRead << 8) | bytes[i];
    m_status = 0;
    --m_tracksLeft;
    m_out.insert(m_out.end(), bytes, bytes + 4);
    part(false);
}

void MIDIFileByteStream::part(bool continuation) {
    m_continues = continuation;
    m_partStatus = 0;
    const size_t at = m_out.size();
    m_out.resize(at + 4);
    const size_t base = m_out.size();
    PartEnd end = PartEnd::Chunk;
    while (m_toBeRead > 0) {
        if (m_out.size() - base >= kPart) {
            end = PartEnd::Full;
            break;
        }
        if (!event()) {
            end = PartEnd::Broken;
            break;
        }
    }
    // Where the file breaks, the parser reads on into the break; after a
    // byte it stops at, it reads one more while the chunk goes on.
    const bool readsOn = end == PartEnd::Broken && (!m_raw || m_toBeRead > 0);
    const uint32_t length = static_cast<uint32_t>(m_out.size() - base + (readsOn ? 1 : 0));
    for (int i = 0; i < 4; ++i) m_out[at + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
    m_goesOn = end == PartEnd::Full;
    switch (end) {
    case PartEnd::Chunk: m_stage = m_tracksLeft > 0 ? Stage::NextTrack : Stage::End; break;
    case PartEnd::Full: m_stage = Stage::Part; break;
    case PartEnd::Broken: m_stage = m_raw ? Stage::Raw : Stage::End; break;
    }
}

bool MIDIFileByteStream::event() {
    const size_t start = m_out.size();
    int c;
    do {
        c = take();
        if (c == EOF) return false;
        put(c);
        if (m_out.size() - start > kDeltaBytes) m_out.erase(m_out.begin() + static_cast<std::ptrdiff_t>(start));
    } while (c & 0x80);
    c = take();
    if (c == EOF) return false;
    const bool running = (c & 0x80) == 0;
    if (!running) m_status = c;
    const int needed = m_status ? kChannelBytes[(m_status >> 4) & 0xF] : 0;
    if (needed) {
        // A part starts with its status spelled out.
        if (!running || m_partStatus != m_status) put(m_status);
        m_partStatus = m_status;
        if (running) put(c);
        for (int i = running ? 1 : 0; i < needed; ++i) {
            const int data = take();
            if (data == EOF) return false;
            put(data);
        }
        return true;
    }
    put(c);
    if (running) {
        m_raw = true; // the parser stops at a data byte without a channel status
        return false;
    }
    m_partStatus = c;
    if (c == 0xFF) {
        const int type = take();
        if (type == EOF) return false;
        put(type);
        return message();
    }
    if (c == 0xF0 || c == 0xF7) return message();
    m_raw = true; // the parser stops at any other status
    return false;
}

bool MIDIFileByteStream::message() {
    unsigned char raw[kMaxLengthBytes];
    int size = 0;
    bool complete = false;
    while (size < kMaxLengthBytes && !complete) {
        const int c = take();
        if (c == EOF) break;
        raw[size++] = static_cast<unsigned char>(c);
        complete = (c & 0x80) == 0;
    }
    if (!complete) {
        // Cut by the end of the file, or too long to read: the stream ends in it.
        m_out.insert(m_out.end(), raw, raw + size);
        m_unreadableLength = size == kMaxLengthBytes;
        return false;
    }
    uint64_t value = 0;
    for (int i = 0; i < size; ++i) value = (value << 7) | (raw[i] & 0x7Fu);
    const int64_t kept = static_cast<int64_t>(std::min<uint64_t>(value, kKeptBytes));
    unsigned char body[kKeptBytes];
    int64_t got = 0;
    while (got < kept) {
        const int c = take();
        if (c == EOF) break;
        body[got++] = static_cast<unsigned char>(c);
    }
    bool whole = got == kept;
    if (whole && static_cast<int64_t>(value) > kept) {
        ++m_cutMessages;
        const int64_t skipped = static_cast<int64_t>(value) - kept;
        countRead(skipped);
        whole = skipRaw(skipped);
    }
    // A message cut by the end of the file ends the parser's stream inside it.
    putLength(static_cast<uint64_t>(got < kept || whole ? kept : kept + 1));
    m_out.insert(m_out.end(), body, body + got);
    return whole;
}

} // namespace velkor
