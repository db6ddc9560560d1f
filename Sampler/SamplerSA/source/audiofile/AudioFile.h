// Audio files the recorder writes. A streamed file is filled on the
// rendering thread, which only copies samples into a prepared request
// buffer and queues full buffers (no allocation, no waiting lock, no file
// access there); the streamer thread writes them through the WAV writer.
// In offline mode (direct writes) the rendering thread gathers the samples
// into large buffers of the file's own and queues them the same way, so
// one thread writes the file and its bytes keep the samples' order across
// changes of mode. The file is made as a WAV file with no samples, and
// after each write that reaches it the header is brought up to date, so a
// recording cut short reads back up to its last write. A failed write, or
// a file found removed at a header update, ends what the file takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "Mutex.h"
#include "wave_writer.h"

namespace velkor {

class IORequest;

class AudioFileException : public std::exception {
public:
    explicit AudioFileException(std::string message) : m_message(std::move(message)) {}
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// What the close of a file found, for whoever queued the close: written by
// the thread that closes the file, once it is finalized.
struct FileCloseOutcome {
    std::atomic<bool> closed{false};
    std::atomic<bool> failed{false};
    std::atomic<int> error{0};

    // The closing thread, once the outcome is written: a failure of a close
    // left by whoever queued it is told here, with what leave() gave.
    void markClosed() {
        closed.store(true);
        if (m_handOver.exchange(kClosed) == kLeft && failed.load() && m_tellLate) m_tellLate(error.load());
    }
    // Whoever queued the close stops waiting for it: tell (a failure's
    // error) is called by the closing thread. False when the close was done
    // meanwhile (the outcome is read as before, tell is not called).
    bool leave(std::function<void(int)> tell) {
        m_tellLate = std::move(tell);
        return m_handOver.exchange(kLeft) != kClosed;
    }

private:
    static constexpr int kLeft = 1;
    static constexpr int kClosed = 2;
    // Whichever of leave and markClosed comes second acts on both.
    std::atomic<int> m_handOver{0};
    std::function<void(int)> m_tellLate;
};

class AudioFile {
public:
    // Throws AudioFileException when the format is not 32-bit float
    // (sampleFormat 0) or the file cannot be created.
    AudioFile(const std::string& path, int sampleFormat, uint32_t sampleRate, uint32_t bits, uint32_t channels);
    virtual ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Streamer thread: executes a write request.
    virtual void applyIORequest(IORequest* request) = 0;
    // Called under the file's mutex just before the file is deleted.
    virtual void onClose() = 0;
    // Queues the samples gathered so far.
    virtual void flush(bool now) = 0;

    Mutex& getMutex() { return m_mutex; }
    const std::string& path() const { return m_path; }
    uint32_t bytesPerSample() const { return m_bytesPerSample; }
    uint32_t sampleRate() const { return m_sampleRate; }
    uint32_t channels() const { return m_channels; }
    uint64_t bufferCapacity() const { return m_bufferCapacity; }
    bool isClosing() const { return m_closing.load(std::memory_order_acquire); }
    void markClosing() { m_closing.store(true, std::memory_order_release); }
    // Before any sample was handed to the file: the rate its header gives.
    bool setSampleRate(uint32_t sampleRate);
    // Set by the streamer thread once the writer refused samples (the disk
    // is full, a write failed): the file takes no more data.
    bool writeFailed() const { return m_writeFailed.load(std::memory_order_acquire); }
    // After writeFailed: the writer's error number (WaveFileWriter::error).
    int writeError() const { return m_writeError.load(std::memory_order_acquire); }
    WaveFileWriter* writer() { return m_writer.get(); }
    // Before the close is queued: where its outcome goes.
    void reportCloseTo(std::shared_ptr<FileCloseOutcome> outcome) { m_closeOutcome = std::move(outcome); }

protected:
    std::shared_ptr<FileCloseOutcome> m_closeOutcome;
    std::unique_ptr<WaveFileWriter> m_writer;
    Mutex m_mutex;
    uint32_t m_bytesPerSample = 4;
    uint32_t m_sampleRate = 0;
    uint32_t m_channels = 0;
    std::string m_path;
    uint64_t m_bufferCapacity = 0;
    std::atomic<bool> m_closing{false};
    std::atomic<bool> m_writeFailed{false};
    std::atomic<int> m_writeError{0};
};

class StreamedAudioFileWrite : public AudioFile {
public:
    // Requests prepared in the write pool for each new file: the rendering
    // thread can run this many buffers ahead of the streamer thread.
    static constexpr size_t kPreparedRequests = 4;
    // Direct writes reach the file in writes of this size, or of one second
    // of audio when that is less.
    static constexpr uint64_t kDirectWriteBytes = 256 * 1024;
    // Buffers of direct writes, made with the file: the rendering thread
    // fills them in turn and runs this many ahead of the streamer thread.
    static constexpr size_t kDirectBuffers = 4;
    // How long a direct write waits for the streamer thread to give a
    // buffer back before its samples are dropped (the disk has stalled).
    static constexpr int kDirectWaitMs = 10000;

    // A file with a 2-second buffer; throws AudioFileException (the partial
    // object is freed). unused is ignored. streamed: the file is made ready
    // for streamed writes now (prepareStreaming).
    static StreamedAudioFileWrite* create(const std::string& path, int sampleFormat, int unused,
                                          uint32_t sampleRate, uint32_t bits, uint32_t channels,
                                          bool streamed = true);
    ~StreamedAudioFileWrite() override;

    // Not on the rendering thread, while no block writes this file: makes
    // it ready for streamed writes (its first request and the pool's
    // prepared ones), after queuing what direct writes gathered.
    // Allocates the first time.
    void prepareStreaming();

    // Rendering thread: n interleaved float samples, queued after all the
    // file's earlier ones. Not direct: copied into the current request, full
    // requests are queued (real-time safe). Direct (offline mode): gathered
    // into the file's direct buffers, full ones queued; when the streamer
    // thread holds them all, this waits until it gives one back (offline
    // keeps every sample). False when samples were dropped (closing file, no
    // prepared request, a failed write, a stalled disk).
    bool write(const float* samples, uint64_t n, bool direct);

    void applyIORequest(IORequest* request) override;
    void onClose() override {}
    // Queues what the file holds (gathered direct writes or the current
    // request).
    void flush(bool now) override;
    // Rendering thread: queues what the file holds and then its close,
    // without allocating or waiting; the streamer thread finalizes and
    // deletes the file. False when the close could not be queued: the file
    // stays the caller's (closing, it takes no more samples).
    bool closeFromRenderer();

    // Samples the rendering side could not keep.
    uint64_t droppedSamples() const { return m_dropped.load(std::memory_order_relaxed); }
    // Direct writes that had to wait for the streamer thread.
    uint64_t directWaits() const { return m_directWaits.load(std::memory_order_relaxed); }

private:
    StreamedAudioFileWrite(const std::string& path, int sampleFormat, uint32_t sampleRate, uint32_t bits,
                           uint32_t channels);
    // Hands the current request to the streamer and forgets it.
    void queueCurrent();
    bool writeDirect(const float* samples, uint64_t n);
    // The direct buffer being filled; once the streamer has given it back
    // when it is the next one. Null when it did not within kDirectWaitMs.
    IORequest* directBuffer();
    // Hands the direct buffer being filled to the streamer; the next one
    // follows. False (its samples dropped) when that failed.
    bool queueDirect();
    // Until ready() holds (true) or kDirectWaitMs have passed (false).
    template <class Ready> bool waitForStreamer(Ready&& ready);

    IORequest* m_current = nullptr;
    // The close request made with the file, for closeFromRenderer.
    std::atomic<IORequest*> m_closeRequest{nullptr};
    uint64_t m_used = 0;
    std::atomic<uint64_t> m_dropped{0};
    bool m_dropping = false;
    // Direct writes: buffers owned by the file, allocated with it (their
    // pages only touched by direct writes); the one at m_directIndex is
    // being filled when m_directFilling, with m_directBytes.
    IORequest* m_direct[kDirectBuffers] = {};
    size_t m_directIndex = 0;
    bool m_directFilling = false;
    uint64_t m_directBytes = 0;
    uint64_t m_gatherLimit = 0;
    std::atomic<uint64_t> m_directWaits{0};
};

} // namespace velkor
