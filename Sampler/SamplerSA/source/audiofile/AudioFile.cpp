// Streamed audio files. write() runs on the rendering thread: it copies
// into a prepared request (or, direct, into one of the file's own buffers)
// and queues full ones; it never allocates, never waits for a lock and
// never touches the file (direct, it waits for a buffer only while the
// streamer holds them all). Only the streamer thread (or a close on the
// calling thread under the streamer's lock) writes the file.
#include "AudioFile.h"

#include <algorithm>
#include <cstring>

#include "IORequest.h"
#include "Log.h"
#include "PlatformTools.h"
#include "Streamer.h"

namespace velkor {

AudioFile::AudioFile(const std::string& path, int sampleFormat, uint32_t sampleRate, uint32_t bits,
                     uint32_t channels)
    : m_mutex(path, false), m_path(path) {
    m_bytesPerSample = 4;
    if (bits != 32 || sampleFormat != 0) throw AudioFileException("Only supporting 32bit FLOAT WAVES thanks!");
    m_writer = std::make_unique<WaveFileWriter>(path.c_str());
    // From here on the file is a WAV file with no samples, so a process
    // that ends before the first write leaves a readable one.
    if (!m_writer->hasFile() || !m_writer->setFormat(static_cast<int32_t>(sampleRate), channels, 32, true) ||
        !m_writer->updateHeader()) {
        // Not a regular file, or the header could not be written (the disk
        // is full): what this open made goes again.
        m_writer->discard();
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
    : AudioFile(path, sampleFormat, sampleRate, bits, channels) {
    // At least every second of audio, in whole frames.
    const uint64_t frameBytes = static_cast<uint64_t>(m_bytesPerSample) * (channels ? channels : 1);
    const uint64_t second = std::max<uint64_t>(frameBytes * sampleRate, frameBytes);
    m_gatherLimit = std::min(kDirectWriteBytes - kDirectWriteBytes % frameBytes, second);
    for (IORequest*& buffer : m_direct) buffer = IORequest::createFileOwned(this, m_gatherLimit);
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
    queueDirect();
    if (!m_current) {
        m_current = IORequest::getWriteRequest(this, m_bufferCapacity);
        m_used = 0;
    }
    // Buffers for the rendering thread to change to without allocating.
    IORequest::prepareWriteRequests(m_bufferCapacity * m_bytesPerSample, kPreparedRequests);
}

StreamedAudioFileWrite::~StreamedAudioFileWrite() {
    // What direct writes gathered and nothing queued (a file deleted
    // without a flush): its queued requests are done, so this is the file's
    // only writer.
    if (m_writer && m_directFilling && m_directBytes > 0 &&
        m_writer->writeData(m_direct[m_directIndex]->buffer(), m_directBytes))
        m_writer->updateHeader();
    // Closed before its outcome is given: a failed close is a failure too.
    if (m_writer && !m_writer->close()) logError("StreamedAudioFileWrite: the file is incomplete: ", m_path);
    if (m_closeOutcome) {
        if (m_writer && m_writer->failed()) {
            m_closeOutcome->error.store(m_writer->error());
            m_closeOutcome->failed.store(true);
        }
        m_closeOutcome->markClosed();
    }
    for (IORequest* buffer : m_direct) delete buffer;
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

template <class Ready>
bool StreamedAudioFileWrite::waitForStreamer(Ready&& ready) {
    if (ready()) return true;
    m_directWaits.fetch_add(1, std::memory_order_relaxed);
    // A few turns for a streamer on this core, then short sleeps.
    return waitUntil(ready, kDirectWaitMs, 64);
}

IORequest* StreamedAudioFileWrite::directBuffer() {
    IORequest* buffer = m_direct[m_directIndex];
    if (m_directFilling) return buffer;
    if (!waitForStreamer([buffer] { return buffer->isIdle(); })) {
        if (!m_dropping)
            logError("StreamedAudioFileWrite::write the disk has not taken the samples, dropped: ", m_path);
        m_dropping = true;
        return nullptr;
    }
    m_dropping = false;
    buffer->setBusy();
    m_directFilling = true;
    m_directBytes = 0;
    return buffer;
}

bool StreamedAudioFileWrite::queueDirect() {
    if (!m_directFilling) return true;
    IORequest* buffer = m_direct[m_directIndex];
    const uint64_t samples = m_directBytes / m_bytesPerSample;
    m_directFilling = false;
    m_directBytes = 0;
    bool queued = samples > 0 && !isClosing();
    if (queued) {
        buffer->setSampleCount(samples);
        // The add queue is full only for moments while the streamer runs.
        queued = waitForStreamer([buffer] { return Streamer::addToRequestQueue(buffer); });
    }
    if (!queued) {
        m_dropped.fetch_add(samples, std::memory_order_relaxed);
        IORequest::release(buffer);
        return samples == 0;
    }
    m_directIndex = (m_directIndex + 1) % kDirectBuffers;
    return true;
}

bool StreamedAudioFileWrite::writeDirect(const float* samples, uint64_t n) {
    // What was streamed before goes first.
    queueCurrent();
    const auto* from = reinterpret_cast<const uint8_t*>(samples);
    uint64_t bytes = n * m_bytesPerSample;
    // A failed write ends what the file takes, as a close does.
    bool ok = !writeFailed() && !isClosing();
    while (ok && bytes > 0) {
        // A write that fits stays whole in one buffer.
        if (m_directBytes + std::min(bytes, m_gatherLimit) > m_gatherLimit) ok = queueDirect();
        IORequest* buffer = ok ? directBuffer() : nullptr;
        if (!buffer) break;
        const uint64_t piece = std::min(bytes, m_gatherLimit - m_directBytes);
        std::memcpy(buffer->buffer() + m_directBytes, from, piece);
        m_directBytes += piece;
        from += piece;
        bytes -= piece;
        if (m_directBytes >= m_gatherLimit) ok = queueDirect();
    }
    if (bytes == 0) return ok;
    m_dropped.fetch_add(bytes / m_bytesPerSample, std::memory_order_relaxed);
    return false;
}

bool StreamedAudioFileWrite::write(const float* samples, uint64_t n, bool direct) {
    if (direct) return writeDirect(samples, n);
    if (n == 0) return true;
    // What direct writes gathered before goes first.
    queueDirect();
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
    queueDirect();
    queueCurrent();
}

bool StreamedAudioFileWrite::closeFromRenderer() {
    IORequest* close = m_closeRequest.exchange(nullptr, std::memory_order_acq_rel);
    if (!close) return false;
    flush(false);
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
    if (m_writer->failed() && !writeFailed()) {
        m_writeError.store(m_writer->error(), std::memory_order_release);
        m_writeFailed.store(true, std::memory_order_release);
    }
}

} // namespace velkor
