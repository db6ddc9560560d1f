// One disk operation for the streamer thread, and the two process-wide
// pools requests return to (a file-owned request returns to its file
// instead). The write pool is lock-free: the rendering thread takes
// prepared requests from it (takeWriteRequest) without allocating or
// waiting; everything else that touches the pools may lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace velkor {

class AudioFile;

enum IOOperation : int32_t {
    IO_WRITE = 0,
    IO_CLOSE = 1,
};

class IORequest {
public:
    // Requests live in the pools at most this many of each kind.
    static constexpr size_t kPoolLimit = 21;

    IORequest() = default;
    virtual ~IORequest();
    IORequest(const IORequest&) = delete;
    IORequest& operator=(const IORequest&) = delete;

    virtual int32_t getIOOperation() const { return m_operation; }
    virtual AudioFile* getAudioFile() const { return m_file; }

    uint64_t sampleCount() const { return m_sampleCount; }
    void setSampleCount(uint64_t samples) { m_sampleCount = samples; }
    uint64_t bufferCapacity() const { return m_bufferCapacity; }
    uint8_t* buffer() { return m_buffer.get(); }
    const uint8_t* buffer() const { return m_buffer.get(); }

    // A write request whose buffer holds samples (null while the file is
    // closing). Takes from the pool or allocates: not for real-time threads.
    static IORequest* getWriteRequest(AudioFile* file, uint64_t samples);
    // The same with the samples copied in.
    static IORequest* createWriteRequest(AudioFile* file, const void* samples, uint64_t count);
    // Real-time safe: a pooled write request whose buffer already holds
    // samples, or null (none ready, or the file is closing). Never
    // allocates, never waits.
    static IORequest* takeWriteRequest(AudioFile* file, uint64_t samples);
    // Fills the write pool with up to count requests whose buffers hold
    // bytes each, so the rendering thread finds them ready. Allocates.
    static void prepareWriteRequests(uint64_t bytes, size_t count);
    // Hands out a close request and, unless told not to, marks the file
    // closing. Takes from the pool or allocates: not for real-time threads.
    static IORequest* createCloseRequest(AudioFile* file, bool markClosing = true);
    // A write request that stays its file's: its buffer of bytes is left
    // uncleared, release() hands it back to the file (idle again) instead of
    // to a pool, and the file deletes it. Allocates.
    static IORequest* createFileOwned(AudioFile* file, uint64_t bytes);
    // Back to its pool: false when the pool is full (the caller deletes). A
    // file-owned request is marked idle (true).
    static bool release(IORequest* request);
    // Deletes every pooled request.
    static void clearPools();
    // Requests held by the pools now.
    static size_t pooledWriteRequests();
    static size_t pooledCloseRequests();

    // A file-owned request its file may fill: not handed out, or released.
    bool isIdle() const { return m_idle.load(std::memory_order_acquire); }
    // Its file fills it (until it is released).
    void setBusy() { m_idle.store(false, std::memory_order_relaxed); }

private:
    // Makes the buffer hold samples (zero-filled when new or grown).
    void reserveSamples(uint64_t samples);
    void setUp(AudioFile* file, int32_t operation, uint64_t samples);

    uint64_t m_sampleCount = 0;
    uint64_t m_bufferCapacity = 0;
    int32_t m_spare = 0;
    AudioFile* m_file = nullptr;
    std::unique_ptr<uint8_t[]> m_buffer;
    int32_t m_operation = IO_WRITE;
    bool m_fileOwned = false;
    std::atomic<bool> m_idle{true};
};

} // namespace velkor
