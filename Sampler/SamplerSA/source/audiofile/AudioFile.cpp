// Streamed audio files. write() runs on the rendering thread: it copies
// into a prepared request and queues full ones; it never allocates, never
// waits for a lock and never touches the file (except in direct mode).
#include "AudioFile.h"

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
    : AudioFile(path, sampleFormat, sampleRate, bits, channels) {}

StreamedAudioFileWrite* StreamedAudioFileWrite::create(const std::string& path, int sampleFormat, int /*unused*/,
                                                       uint32_t sampleRate, uint32_t bits, uint32_t channels) {
    std::unique_ptr<StreamedAudioFileWrite> file(
        new StreamedAudioFileWrite(path, sampleFormat, sampleRate, bits, channels));
    file->m_current = IORequest::getWriteRequest(file.get(), file->m_bufferCapacity);
    file->m_used = 0;
    file->m_closeRequest.store(IORequest::createCloseRequest(file.get(), false), std::memory_order_release);
    // Buffers for the rendering thread to change to without allocating.
    IORequest::prepareWriteRequests(file->m_bufferCapacity * file->m_bytesPerSample, kPreparedRequests);
    return file.release();
}

StreamedAudioFileWrite::~StreamedAudioFileWrite() {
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

bool StreamedAudioFileWrite::write(const float* samples, uint64_t n, bool direct) {
    if (direct) {
        if (m_writer->writeData(samples, n * m_bytesPerSample)) return true;
        m_dropped.fetch_add(n, std::memory_order_relaxed);
        return false;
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
    if (!m_writer->writeData(request->buffer(), request->sampleCount() * m_bytesPerSample))
        m_writeFailed.store(true, std::memory_order_release);
}

} // namespace velkor
