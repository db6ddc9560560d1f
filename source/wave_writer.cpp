/*
 * Writes a RIFF WAV file in one pass. A placeholder header is reserved first, then optional chunks
 * (writeChunk, setSampleLoop, set_string, setMarkers) may follow; setFormat opens the data chunk,
 * writeData appends samples, and updateHeader or finalize patch the sizes in place.
 * m_dataSizeOffset stays zero until setFormat and so separates the chunk stage from the data
 * stage. m_runningEnd is where the next data byte lands, and the file is four bytes longer.
 * m_failed is sticky, and close or the destructor finalize once.
 */
#include "wave_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Log.h"
#include "PlatformTools.h"
#include "VKRSConv.h"

namespace velkor {

namespace {

// Little-endian, like every number in a RIFF file: store16(at, 0x1234) gives the bytes 34 12.
void store16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void store32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint16_t load16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// An all-ones size follows "data" until updateHeader or finalize writes the real byte count.
constexpr uint32_t kProvisionalDataSize = 0xFFFFFFFFu;

} // namespace

WaveFileWriter::WaveFileWriter(const char* path) {
    // PCM, 1 channel, 44100 Hz, 16 bits until setFormat.
    store16(m_format + 0, 1);
    // The byte rate 88200 is 44100 frames times a block align of 2 (one channel of two bytes);
    // setFormat overwrites all six fields.
    store16(m_format + 2, 1);
    store32(m_format + 4, 44100);
    store32(m_format + 8, 88200);
    store16(m_format + 12, 2);
    store16(m_format + 14, 16);
    if (path) openPath(VKRSConvToUTF8(path, UTF8));
}

WaveFileWriter::WaveFileWriter(FILE* file) : WaveFileWriter(static_cast<const char*>(nullptr)) {
    // Borrows the caller's stream: only openPath sets m_ownsFile, and close calls fclose only when
    // it is set.
    m_file = file;
    m_path = "(open file)";
    if (m_file) reserveHeader();
}

WaveFileWriter::WaveFileWriter(const vkrstring& path) : WaveFileWriter(static_cast<const char*>(nullptr)) {
    if (!path.empty()) openPath(path);
}

WaveFileWriter::~WaveFileWriter() {
    // finalize sets m_finalized, so the close below only reports and, for an owned file, closes
    // it.
    if (m_file && !m_finalized && !finalize()) logError("WaveFileWriter: the file is incomplete: ", m_path);
    close();
}

bool WaveFileWriter::close() {
    if (!m_file) return false;
    // A finished file reports whether any step failed; an unfinished one is finalized now.
    bool ok = m_finalized ? !m_failed : finalize();
    if (m_ownsFile && std::fclose(m_file) != 0) {
        const int err = errno;
        logError("WaveFileWriter: closing failed (", std::strerror(err), "): ", m_path);
        if (!m_failed) m_error = err;
        m_failed = true;
        ok = false;
    }
    m_file = nullptr;
    return ok;
}

void WaveFileWriter::openPath(const std::string& path) {
    m_path = path;
    bool created = false;
    std::string createdPath;
    const int fd = openRegularFileForWriting(path, &created, &createdPath);
    if (fd < 0) return;
    struct stat st {};
    // The fstat identity lets discard later remove only the file made here. On failure the
    // descriptor is closed and a file this call created is unlinked.
    m_file = fstat(fd, &st) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!m_file) {
        ::close(fd);
        if (created) ::unlink(createdPath.c_str());
        return;
    }
    m_ownsFile = 1;
    m_createdFile = created;
    m_createdPath = createdPath;
    m_made = fileIdentity(st);
    // Unbuffered: every write reaches the kernel at once, so a short write
    // is seen, and counted, where it happens. Callers write large blocks.
    std::setvbuf(m_file, nullptr, _IONBF, 0);
    reserveHeader();
}

void WaveFileWriter::discard() {
    if (!m_file) return;
    if (m_ownsFile) std::fclose(m_file);
    m_file = nullptr;
    // Marked finished so that close and the destructor write no header into a file that was given
    // up.
    m_finalized = 1;
    if (!m_createdFile) return;
    m_createdFile = false;
    // Where it was made (a dangling link's target), and only while that
    // still names the file made here.
    const std::string& made = m_createdPath;
    if (entryIdentityOf(made).sameFileAs(m_made) && unlink(made.c_str()) != 0)
        logError("WaveFileWriter: removing the file failed (", std::strerror(errno), "): ", made);
}

void WaveFileWriter::reserveHeader() {
    uint8_t reserved[kReservedHeaderBytes] = {};
    // The placeholder begins with 0xFF, so until a header is written the file does not begin with
    // "RIFF".
    reserved[0] = 0xFF;
    put(reserved, sizeof reserved);
}

void WaveFileWriter::setMaxFileLength(uint64_t bytes) {
    m_maxFileLength = std::min(bytes, kMaxFileLength);
}

bool WaveFileWriter::put(const void* bytes, size_t size, uint64_t* written) {
    const size_t n = size ? std::fwrite(bytes, 1, size, m_file) : 0;
    if (written) *written = n;
    if (n == size) return true;
    const int err = errno;
    // Only the first failure is logged and kept in m_error; m_failed then stays set.
    if (!m_failed) {
        logError("WaveFileWriter: write failed after ", n, " of ", size, " bytes (", std::strerror(err), "): ", m_path);
        m_error = err;
    }
    m_failed = true;
    return false;
}

bool WaveFileWriter::put32(uint32_t value) {
    uint8_t bytes[4];
    store32(bytes, value);
    return put(bytes, 4);
}

bool WaveFileWriter::setFormat(int32_t sampleRate, uint32_t channels, uint32_t bits, bool isFloat) {
    // Allowed once: this call sets m_dataSizeOffset, and every later call is refused.
    if (!m_file || m_dataSizeOffset != 0) return false;
    // Example: 2 channels of 16 bits at 48000 Hz give a block align of 4 and a byte rate of
    // 192000. The tag is 17 for 4-bit samples, 3 for 32-bit float and 1 otherwise.
    const auto blockAlign = static_cast<uint16_t>(channels * (bits / 8));
    const uint16_t tag = bits == 4 ? 17 : (bits == 32 && isFloat ? 3 : 1);
    store16(m_format + 0, tag);
    store16(m_format + 2, static_cast<uint16_t>(channels));
    store32(m_format + 4, static_cast<uint32_t>(sampleRate));
    store32(m_format + 8, static_cast<uint32_t>(sampleRate) * blockAlign);
    store16(m_format + 12, blockAlign);
    store16(m_format + 14, static_cast<uint16_t>(bits));

    // The format stays in memory until a header is written; only the data tag and its size field
    // go into the file here, after any chunks.
    if (!put("data", 4)) return false;
    const off_t position = ftello(m_file);
    if (position <= 0) {
        logError("WaveFileWriter: the file has no position (", std::strerror(errno), "): ", m_path);
        m_failed = true;
        return false;
    }
    m_dataSizeOffset = static_cast<uint64_t>(position);
    m_runningEnd = m_dataSizeOffset;
    return put32(kProvisionalDataSize);
}

bool WaveFileWriter::setSampleRate(int32_t sampleRate) {
    // Only between setFormat and the first data byte. The byte rate is recomputed from the stored
    // block align: 48000 Hz at 4 bytes gives 192000.
    if (!m_file || m_dataSizeOffset == 0 || m_finalized || dataBytes() != 0 || sampleRate <= 0) return false;
    store32(m_format + 4, static_cast<uint32_t>(sampleRate));
    store32(m_format + 8, static_cast<uint32_t>(sampleRate) * load16(m_format + 12));
    return true;
}

bool WaveFileWriter::writeData(const void* data, uint64_t size) {
    if (!m_file || m_dataSizeOffset == 0 || m_finalized) return false;
    if (m_failed) return false;
    if (size == 0) return true;
    // The file is running end + 4 bytes long (the data size field).
    if (size > m_maxFileLength || m_runningEnd + 4 > m_maxFileLength - size) {
        logError("WaveFileWriter::writeData refused ", size, " bytes: the file would pass the WAV size limit of ",
                 m_maxFileLength, " bytes: ", m_path);
        m_failed = true;
        m_error = EFBIG;
        return false;
    }
    uint64_t written = 0;
    const bool ok = put(data, static_cast<size_t>(size), &written);
    // Advances only by the bytes really written, so the sizes finalize writes match the file after
    // a short write.
    m_runningEnd += written;
    return ok;
}

bool WaveFileWriter::writeInterleaved(const uint8_t* left, const uint8_t* right, uint64_t frames) {
    const size_t sampleBytes = load16(m_format + 14) / 8;
    if (!left || !right || sampleBytes == 0) return false;
    // Frames are gathered into a local block so each write is a large one.
    uint8_t block[8192];
    // The sample size comes from the format's bits, so 16-bit planes fill 2048 frames per
    // 8192-byte block; the last block may be shorter.
    const size_t framesPerBlock = sizeof block / (2 * sampleBytes);
    uint64_t done = 0;
    while (done < frames) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(framesPerBlock, frames - done));
        uint8_t* out = block;
        for (size_t i = 0; i < n; ++i) {
            std::memcpy(out, left + (done + i) * sampleBytes, sampleBytes);
            std::memcpy(out + sampleBytes, right + (done + i) * sampleBytes, sampleBytes);
            out += 2 * sampleBytes;
        }
        if (!writeData(block, static_cast<uint64_t>(out - block))) return false;
        done += n;
    }
    return true;
}

void WaveFileWriter::buildHeader(uint8_t* header, uint64_t runningEnd) const {
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte tag and size field. The file is runningEnd + 4 bytes
    // long, which gives runningEnd - 4.
    store32(header + 4, static_cast<uint32_t>(runningEnd - 4));
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    store32(header + 16, 16);
    std::memcpy(header + 20, m_format, 16);
}

bool WaveFileWriter::updateHeader() {
    if (!m_file || m_dataSizeOffset == 0 || m_finalized || m_failed) return false;
    // The data is written before the sizes that describe it: whenever the
    // process ends, the sizes stay within the file.
    if (std::fflush(m_file) != 0) return false;
    const int fd = fileno(m_file);
    if (fd < 0) return false;
    struct stat st {};
    // A link count of zero means the file's last name is gone; the writer stops with ENOENT.
    if (fstat(fd, &st) == 0 && st.st_nlink == 0) {
        logError("WaveFileWriter: the file was removed while it was written: ", m_path);
        m_failed = true;
        m_error = ENOENT;
        return false;
    }
    uint8_t header[kReservedHeaderBytes + 8];
    buildHeader(header, m_runningEnd);
    std::memcpy(header + kReservedHeaderBytes, "data", 4);
    store32(header + kReservedHeaderBytes + 4, static_cast<uint32_t>(m_runningEnd - m_dataSizeOffset));
    bool ok = false;
    if (m_dataSizeOffset == sizeof header - 4) {
        // No chunk between the header and "data": one write.
        ok = pwrite(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    } else {
        // pwrite leaves the stream's position at the end, so writeData goes on appending. When
        // chunks sit before "data", the header and the size field are written apart.
        ok = pwrite(fd, header, kReservedHeaderBytes, 0) == static_cast<ssize_t>(kReservedHeaderBytes) &&
             pwrite(fd, header + kReservedHeaderBytes + 4, 4, static_cast<off_t>(m_dataSizeOffset)) == 4;
    }
    // Logged once per run of failures, since a success clears m_headerUpdateFailed. m_failed is
    // not set here, so data writing goes on.
    if (!ok && !m_headerUpdateFailed)
        logError("WaveFileWriter: updating the header failed (", std::strerror(errno), "): ", m_path);
    m_headerUpdateFailed = !ok;
    return ok;
}

bool WaveFileWriter::finalize() {
    if (!m_file) return false;
    // Set first, so close and the destructor never run finalize twice, even after a failure here.
    m_finalized = 1;
    if (m_dataSizeOffset == 0) {
        logError("WaveFileWriter::finalize without a format: ", m_path);
        return false;
    }
    bool ok = !m_failed;
    if (std::fflush(m_file) != 0) {
        logError("WaveFileWriter: flushing failed (", std::strerror(errno), "): ", m_path);
        m_failed = true;
        ok = false;
    }
    // The header describes only what the file really holds: a buffered
    // file that lost data at the flush is measured.
    const int fd = fileno(m_file);
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t length = static_cast<uint64_t>(st.st_size);
        // The file length minus the 4-byte size field is the real running end. A smaller value
        // means bytes were lost, and the end is pulled back, never before the data chunk.
        const uint64_t realEnd = length >= 4 ? length - 4 : 0;
        if (realEnd < m_runningEnd) {
            logError("WaveFileWriter: the file holds ", realEnd - std::min(realEnd, m_dataSizeOffset),
                     " data bytes of ", m_runningEnd - m_dataSizeOffset, ": ", m_path);
            m_failed = true;
            ok = false;
            m_runningEnd = std::max(realEnd, m_dataSizeOffset);
        }
    }
    // After a lost write the data is cut to whole frames.
    const uint16_t blockAlign = load16(m_format + 12);
    if (m_failed && blockAlign > 0) {
        const uint64_t data = m_runningEnd - m_dataSizeOffset;
        // Example: a block align of 4 with 10 data bytes keeps 8, and the file is cut to
        // m_runningEnd + 4.
        const uint64_t whole = data - data % blockAlign;
        if (whole != data) {
            m_runningEnd = m_dataSizeOffset + whole;
            if (fd >= 0 && ftruncate(fd, static_cast<off_t>(m_runningEnd + 4)) != 0)
                logError("WaveFileWriter: cutting to whole frames failed (", std::strerror(errno), "): ", m_path);
        }
    }

    const uint64_t dataBytes = m_runningEnd - m_dataSizeOffset;
    uint8_t header[kReservedHeaderBytes];
    buildHeader(header, m_runningEnd);

    // Header writes go on after a failed data write: the sizes are true.
    const bool hadFailed = m_failed;
    // Cleared so that put logs its own header failure; a seek or flush failure leaves it clear and
    // is logged below. The earlier state is restored afterwards.
    m_failed = false;
    bool headerOk = fseeko(m_file, static_cast<off_t>(m_dataSizeOffset), SEEK_SET) == 0 &&
                    put32(static_cast<uint32_t>(dataBytes)) && fseeko(m_file, 0, SEEK_SET) == 0 &&
                    put(header, sizeof header) && std::fflush(m_file) == 0;
    if (!headerOk) {
        if (!m_failed) logError("WaveFileWriter: writing the header failed (", std::strerror(errno), "): ", m_path);
        ok = false;
    }
    m_failed = hadFailed || !headerOk;
    return ok;
}

bool WaveFileWriter::canWriteChunk() const {
    // Chunks land between the reserved header and "data" only before setFormat; after it, appended
    // bytes would count as sample data.
    return m_file && m_dataSizeOffset == 0 && !m_failed;
}

bool WaveFileWriter::writeChunk(int32_t id, int32_t size, const void* data) {
    if (!canWriteChunk() || size < 0 || (size > 0 && !data)) return false;
    uint8_t idBytes[4];
    store32(idBytes, static_cast<uint32_t>(id));
    // Odd sizes are padded to even: size 5 declares 6 and writes 5 bytes plus one zero.
    const bool odd = size % 2 != 0;
    const uint8_t pad = 0;
    return put(idBytes, 4) && put32(static_cast<uint32_t>(size) + (odd ? 1 : 0)) &&
           put(data, static_cast<size_t>(size)) && (!odd || put(&pad, 1));
}

bool WaveFileWriter::setSampleLoop(const uint8_t* samplerHeader36, const uint8_t* loop24) {
    if (!canWriteChunk() || !samplerHeader36 || !loop24) return false;
    // The size 60 covers the 36-byte sampler header and one 24-byte loop.
    return put("smpl", 4) && put32(60) && put(samplerHeader36, 36) && put(loop24, 24);
}

bool WaveFileWriter::setSampleLoop(int32_t unityNote, int32_t loopStart, int32_t loopEnd) {
    uint8_t header[36] = {};
    uint8_t loop[24] = {};
    store32(header + 12, static_cast<uint32_t>(unityNote));
    store32(header + 28, 1);
    store32(loop + 8, static_cast<uint32_t>(loopStart));
    store32(loop + 12, static_cast<uint32_t>(loopEnd));
    return setSampleLoop(header, loop);
}

bool WaveFileWriter::set_string(WAVE_STRING kind, const std::string& text) {
    if (!canWriteChunk() || kind != WAVE_STRING_COPYRIGHT) return false;
    // sub counts the text, its zero terminator and a pad to keep it even: "abc" gives 4 with one
    // zero, and "ab" gives 4 with two.
    const bool even = text.size() % 2 == 0;
    const auto sub = static_cast<uint32_t>(text.size() + 1 + (even ? 1 : 0));
    const uint8_t zeros[2] = {};
    return put("LIST", 4) && put32(sub + 12) && put("INFO", 4) && put("ICOP", 4) && put32(sub) &&
           put(text.data(), text.size()) && put(zeros, even ? 2 : 1);
}

bool WaveFileWriter::setMarkers(const std::vector<WaveMarker>& markers) {
    if (!canWriteChunk()) return false;
    const auto count = static_cast<uint32_t>(markers.size());
    // Each cue point is six 4-byte fields, so 2 markers give a cue size of 52. Positions are cut
    // to 32 bits.
    bool ok = put("cue ", 4) && put32(count * 24 + 4) && put32(count);
    for (uint32_t i = 0; ok && i < count; ++i) {
        const auto position = static_cast<uint32_t>(markers[i].position);
        ok = put32(i + 1) && put32(position) && put("data", 4) && put32(0) && put32(0) && put32(position);
    }
    if (!ok) return false;

    if (!put("LIST", 4)) return false;
    // The LIST size is not known yet: its offset is kept, a zero is written, and the field is
    // patched after the labels.
    const off_t sizeField = ftello(m_file);
    if (sizeField < 0 || !put32(0) || !put("adtl", 4)) return false;
    for (uint32_t i = 0; ok && i < count; ++i) {
        ok = put("ltxt", 4) && put32(20) && put32(i + 1) && put32(static_cast<uint32_t>(markers[i].length)) &&
             put("rgn ", 4) && put32(0) && put32(0);
    }
    for (uint32_t i = 0; ok && i < count; ++i) {
        const std::string& label = markers[i].label;
        const bool odd = label.size() % 2 != 0;
        const uint8_t pad = 0;
        ok = put("labl", 4) && put32(static_cast<uint32_t>(label.size() + 4 + (odd ? 1 : 0))) && put32(i + 1) &&
             put(label.data(), label.size()) && (!odd || put(&pad, 1));
    }
    if (!ok) return false;
    const off_t end = ftello(m_file);
    // The size counts from just after the field to the end. The stream returns to the end so later
    // writes append, and a failed patch sets m_failed.
    if (end < 0 || fseeko(m_file, sizeField, SEEK_SET) != 0 ||
        !put32(static_cast<uint32_t>(end - sizeField - 4)) || fseeko(m_file, end, SEEK_SET) != 0) {
        m_failed = true;
        return false;
    }
    return true;
}

} // namespace velkor
