// Streamed audio files. write() runs on the rendering thread: it copies
// into a prepared request and queues full ones; it never allocates, never
// waits for a lock and never touches the file (except in direct mode, where
// it gathers the samples and writes them in large pieces).
#include "AudioFile.h"

#include <algorithm>
#include <cstring>

#include "IORequest.h"
#include "Log.h"
#include "Streamer.h"

namespace velkor {

AudioFile::AudioFile(const std::string& path, int sampleFormat, uint32_t sampleRate, uint32_t bits,
                     uint32_t channels)
    : m_mutex(path, false), m_path(path) {
    m_bytesPerSample = 4;
    if (bits != 32 || sampleFormat != 0) throw AudioFileException("Only supporting 32bit FLOAT WAVES thanks!");
    m_writer = std::make_unique<WaveFileWriter>(path.c_str());
    if (!m_writer->hasFile()) {
        const std::string text = "Can not open file for writing : " + path;
        logError(text);
        throw AudioFileException(text);
    }
    if (!m_writer->setFormat(static_cast<int32_t>(sampleRate), channels, 32, true)) {
        // The header could not be written (the disk is full).
        const std::string text = "Can not open file for writing : " + path;
        logError(text);
        throw AudioFileException(text);
    }
    m_sampleRate = sampleRate;
    m_channels = channels;
    m_bufferCapacity = 2ull * sampleRate * channels;
}

AudioFile::~AudioFile() = default;

bool AudioFile::setSampleRate(uint32_t sampleRate) {
    if (!m_writer || !m_writer->setSampleRate(static_cast<int32_t>(sampleRate))) return false;
    m_sampleRate = sampleRate;
    return true;
}

StreamedAudioFileWrite::StreamedAudioFileWrite(const std::string& path, int sampleFormat, uint32_t sampleRate,
                                               uint32_t bits, uint32_t channels)
    : AudioFile(path, sampleFormat, sampleRate, bits, channels), m_gathered(new uint8_t[kDirectWriteBytes]) {
    // At least every second of audio, in whole frames.
    const uint64_t frameBytes = static_cast<uint64_t>(m_bytesPerSample) * (channels ? channels : 1);
    const uint64_t second = std::max<uint64_t>(frameBytes * sampleRate, frameBytes);
    m_gatherLimit = std::min(kDirectWriteBytes - kDirectWriteBytes % frameBytes, second);
}

StreamedAudioFileWrite* StreamedAudioFileWrite::create(const std::string& path, int sampleFormat, int /*unused*/,
                                                       uint32_t sampleRate, uint32_t bits, uint32_t channels,
                                                       bool streamed) {
    std::unique_ptr<StreamedAudioFileWrite> file(
        new StreamedAudioFileWrite(path, sampleFormat, sampleRate, bits, channels));
    if (streamed) file->prepareStreaming();
    file->m_closeRequest.store(IORequest::createCloseRequest(file.get(), false), std::memory_order_release);
    return file.release();
}

void StreamedAudioFileWrite::prepareStreaming() {
    writeGathered();
    if (!m_current) {
        m_current = IORequest::getWriteRequest(this, m_bufferCapacity);
        m_used = 0;
    }
    // Buffers for the rendering thread to change to without allocating.
    IORequest::prepareWriteRequests(m_bufferCapacity * m_bytesPerSample, kPreparedRequests);
}

StreamedAudioFileWrite::~StreamedAudioFileWrite() {
    if (m_writer) writeGathered();
    if (m_writer && !m_writer->finalize()) logError("StreamedAudioFileWrite: the file is incomplete: ", m_path);
    if (m_current && !IORequest::release(m_current)) delete m_current;
    m_current = nullptr;
    if (IORequest* close = m_closeRequest.exchange(nullptr)) {
        if (!IORequest::release(close)) delete close;
    }
}

void StreamedAudioFileWrite::queueCurrent() {
    if (!m_current || m_used == 0) return;
    if (isClosing()) {
        m_dropped.fetch_add(m_used, std::memory_order_relaxed);
        m_used = 0;
        return;
    }
    m_current->setSampleCount(m_used);
    if (Streamer::addToRequestQueue(m_current)) {
        m_current = nullptr;
    } else {
        m_dropped.fetch_add(m_used, std::memory_order_relaxed);
    }
    m_used = 0;
}

bool StreamedAudioFileWrite::writeGathered() {
    const uint64_t bytes = m_gatheredBytes;
    if (bytes == 0) return true;
    m_gatheredBytes = 0;
    if (m_writer->writeData(m_gathered.get(), bytes)) {
        m_writer->updateHeader();
        return true;
    }
    m_dropped.fetch_add(bytes / m_bytesPerSample, std::memory_order_relaxed);
    return false;
}

bool StreamedAudioFileWrite::write(const float* samples, uint64_t n, bool direct) {
    if (direct) {
        const uint64_t bytes = n * m_bytesPerSample;
        bool ok = !m_writer->failed();
        if (ok && m_gatheredBytes + bytes > kDirectWriteBytes) ok = writeGathered();
        if (ok && bytes > kDirectWriteBytes) {
            // Larger than a gathered write: straight to the file.
            ok = m_writer->writeData(samples, bytes);
            if (ok) m_writer->updateHeader();
        } else if (ok) {
            std::memcpy(m_gathered.get() + m_gatheredBytes, samples, bytes);
            m_gatheredBytes += bytes;
            if (m_gatheredBytes >= m_gatherLimit) return writeGathered();
            return true;
        }
        if (!ok) m_dropped.fetch_add(n, std::memory_order_relaxed);
        return ok;
    }
    if (n == 0) return true;
    if (isClosing()) {
        m_dropped.fetch_add(n, std::memory_order_relaxed);
        return false;
    }
    if (m_current && m_used + n > m_bufferCapacity) queueCurrent();
    if (!m_current) {
        m_current = IORequest::takeWriteRequest(this, m_bufferCapacity);
        m_used = 0;
    }
    if (!m_current || n > m_bufferCapacity) {
        m_dropped.fetch_add(n, std::memory_order_relaxed);
        if (!m_dropping && !isClosing())
            logError("StreamedAudioFileWrite::write no buffer ready, samples dropped: ", m_path);
        m_dropping = true;
        return false;
    }
    m_dropping = false;
    std::memcpy(m_current->buffer() + m_used * m_bytesPerSample, samples, n * m_bytesPerSample);
    m_used += n;
    return true;
}

void StreamedAudioFileWrite::flush(bool /*now*/) {
    writeGathered();
    queueCurrent();
}

bool StreamedAudioFileWrite::closeFromRenderer() {
    IORequest* close = m_closeRequest.exchange(nullptr, std::memory_order_acq_rel);
    if (!close) return false;
    queueCurrent();
    markClosing();
    if (Streamer::addToRequestQueue(close)) return true;
    m_closeRequest.store(close, std::memory_order_release);
    return false;
}

void StreamedAudioFileWrite::applyIORequest(IORequest* request) {
    if (!request || request->getIOOperation() != IO_WRITE) {
        logError("StreamedAudioFileWrite::applyIORequest not a write request: ", m_path);
        return;
    }
    if (m_writer->writeData(request->buffer(), request->sampleCount() * m_bytesPerSample))
        m_writer->updateHeader();
    else
        m_writeFailed.store(true, std::memory_order_release);
}

} // namespace velkor
