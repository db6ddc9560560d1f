// Request pools. The write pool is a lock-free queue so the rendering
// thread can take a prepared request without waiting; "IOReq.write" only
// orders the other (non-real-time) users of that pool.
#include "IORequest.h"

#include <cstring>
#include <deque>
#include <vector>

#include "AudioFile.h"
#include "FixedQueue.h"
#include "Log.h"
#include "Mutex.h"

namespace velkor {

namespace {

// Requests sit in a lock-free queue so takeWriteRequest can pop without a lock, while count tracks
// how many are held so pushes can be refused past kPoolLimit.
struct WritePool {
    // Room beyond the limit for a request handed back by takeWriteRequest.
    FixedQueue<IORequest*, 64> queue;
    // Signed: a pop may count down before the push that fed it counts up.
    std::atomic<int64_t> count{0};
    // Locked by getWriteRequest, prepareWriteRequests, release and clearPools, never by
    // takeWriteRequest.
    Mutex mutex{"IOReq.write", false};

    bool pop(IORequest*& request) {
        if (!queue.pop(request)) return false;
        count.fetch_sub(1, std::memory_order_relaxed);
        return true;
    }
    // Pushes within the limit are made under "IOReq.write", so the limit
    // holds; the count follows the queue, never ahead of it.
    bool push(IORequest* request, bool beyondLimit) {
        // The count check and the push are two steps, so only the mutex keeps them together: with
        // count at 21 (kPoolLimit), a release is refused and its caller deletes the request.
        if (!beyondLimit && count.load(std::memory_order_relaxed) >= static_cast<int64_t>(IORequest::kPoolLimit)) return false;
        if (!queue.push(request)) return false;
        count.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
};

// Close requests never reach the rendering thread through this pool, so a plain deque under a
// mutex serves.
struct ClosePool {
    std::deque<IORequest*> queue;
    Mutex mutex{"IOReq.close", false};
};

// Created before main, for the life of the process.
WritePool g_writePool;
ClosePool g_closePool;

} // namespace

IORequest::~IORequest() = default;

// The argument is in bytes. A big enough buffer is kept with its old contents; otherwise it is
// replaced by a zero-filled one: capacity 4096 asked for 8192 gives a new, zeroed 8192 bytes. Zero
// bytes still allocates one byte, with capacity 0.
void IORequest::reserveSamples(uint64_t bytes) {
    if (m_buffer && m_bufferCapacity >= bytes) return;
    m_buffer.reset(new uint8_t[bytes ? bytes : 1]());
    m_bufferCapacity = bytes;
}

// Leaves the buffer and the idle flag as they are.
void IORequest::setUp(AudioFile* file, int32_t operation, uint64_t samples) {
    m_operation = operation;
    m_spare = 0;
    m_sampleCount = samples;
    m_file = file;
}

// The closing check comes before the lock, so a closing file never waits for the pool.
IORequest* IORequest::getWriteRequest(AudioFile* file, uint64_t samples) {
    if (file && file->isClosing()) return nullptr;
    const MutexGuard guard(g_writePool.mutex, "IORequest::getWriteRequest VxMutexLocker FAILED!");
    IORequest* request = nullptr;
    if (!g_writePool.pop(request)) request = new IORequest();
    // Bytes are samples times the file's sample size, 4 without a file: 1000 samples need 4000
    // bytes.
    request->reserveSamples(samples * (file ? file->bytesPerSample() : 4));
    request->setUp(file, IO_WRITE, samples);
    return request;
}

IORequest* IORequest::createWriteRequest(AudioFile* file, const void* samples, uint64_t count) {
    IORequest* request = getWriteRequest(file, count);
    if (request && samples) std::memcpy(request->buffer(), samples, count * (file ? file->bytesPerSample() : 4));
    return request;
}

IORequest* IORequest::takeWriteRequest(AudioFile* file, uint64_t samples) {
    if (!file || file->isClosing()) return nullptr;
    IORequest* request = nullptr;
    if (!g_writePool.pop(request)) return nullptr;
    // A buffer of 8000 bytes asked for 3000 samples of 4 bytes (12000) is too small.
    if (request->m_bufferCapacity < samples * file->bytesPerSample()) {
        // Too small for this file: left for prepareWriteRequests to grow.
        g_writePool.push(request, true);
        return nullptr;
    }
    request->setUp(file, IO_WRITE, samples);
    return request;
}

// While the pool is drained here, takeWriteRequest pops nothing and returns null, so the rendering
// side drops samples rather than waiting.
void IORequest::prepareWriteRequests(uint64_t bytes, size_t count) {
    const MutexGuard guard(g_writePool.mutex, "IORequest::prepareWriteRequests VxMutexLocker FAILED!");
    std::vector<IORequest*> ready;
    for (IORequest* request = nullptr; g_writePool.pop(request);) ready.push_back(request);
    for (IORequest* request : ready) request->reserveSamples(bytes);
    while (ready.size() < count) {
        auto* request = new IORequest();
        request->reserveSamples(bytes);
        ready.push_back(request);
    }
    for (IORequest* request : ready) {
        // Clears any file left from earlier use before the request goes back to the pool.
        request->setUp(nullptr, IO_WRITE, 0);
        // Past kPoolLimit the extras are deleted: 25 ready into an empty pool keeps 21 and deletes
        // 4.
        if (!g_writePool.push(request, false)) delete request;
    }
}

IORequest* IORequest::createFileOwned(AudioFile* file, uint64_t bytes) {
    auto* request = new IORequest();
    // Pages are touched only when the file fills them.
    request->m_buffer.reset(new uint8_t[bytes ? bytes : 1]);
    request->m_bufferCapacity = bytes;
    request->m_fileOwned = true;
    request->setUp(file, IO_WRITE, 0);
    return request;
}

IORequest* IORequest::createCloseRequest(AudioFile* file, bool markClosing) {
    // Marked before the lock, so from here getWriteRequest and takeWriteRequest refuse this file.
    if (file && markClosing) file->markClosing();
    const MutexGuard guard(g_closePool.mutex, "IORequest::createCloseRequest MutexLocker FAILED!");
    IORequest* request = nullptr;
    if (!g_closePool.queue.empty()) {
        request = g_closePool.queue.front();
        g_closePool.queue.pop_front();
    } else {
        request = new IORequest();
    }
    request->setUp(file, IO_CLOSE, 0);
    return request;
}

bool IORequest::release(IORequest* request) {
    if (!request) return false;
    if (request->m_fileOwned) {
        // The file-owned request keeps its file; the release store pairs with isIdle's acquire, so
        // the file sees the streamer's reads of the buffer finished before it refills it.
        request->m_idle.store(true, std::memory_order_release);
        return true;
    }
    // A pooled request forgets its file so a later user starts clean.
    request->m_file = nullptr;
    if (request->m_operation == IO_CLOSE) {
        const MutexGuard guard(g_closePool.mutex, "IORequest::release _closeMutex.Lock FAILED!");
        bool kept = false;
        if (g_closePool.queue.size() < kPoolLimit) {
            g_closePool.queue.push_back(request);
            kept = true;
        }
        return kept;
    }
    const MutexGuard guard(g_writePool.mutex, "IORequest::release _writeMutex.Lock FAILED!");
    const bool kept = g_writePool.push(request, false);
    return kept;
}

void IORequest::clearPools() {
    {
        const MutexGuard guard(g_writePool.mutex, "IORequest::clearPools _writeMutex.Lock FAILED!");
        // Each pool is emptied under its own mutex in turn; file-owned requests are never in
        // either pool.
        for (IORequest* request = nullptr; g_writePool.pop(request);) delete request;
    }
    const MutexGuard guard(g_closePool.mutex, "IORequest::clearPools _closeMutex.Lock FAILED!");
    for (IORequest* request : g_closePool.queue) delete request;
    g_closePool.queue.clear();
}

size_t IORequest::pooledWriteRequests() {
    const int64_t n = g_writePool.count.load(std::memory_order_relaxed);
    // Read without the lock, the count can briefly be negative and is then reported as 0.
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t IORequest::pooledCloseRequests() {
    const MutexGuard guard(g_closePool.mutex);
    return g_closePool.queue.size();
}

} // namespace velkor
