// The disk streamer: one detached (batch-scheduled) thread that executes
// the recorder's write and close requests in the order they were queued.
// Requests are queued through a process-wide lock-free queue and a
// semaphore, so a producer on the rendering thread never allocates or
// waits, and never touches the streamer object (which its own thread
// deletes at the end).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "Mutex.h"
#include "Singleton.h"
#include "ThreadDetached.h"

namespace velkor {

class AudioFile;
class IORequest;

class Streamer : public ThreadDetached, public Singleton<Streamer> {
    friend class Singleton<Streamer>;

public:
    // Requests that can wait in the add queue at once.
    static constexpr size_t kAddQueueCapacity = 1024;

    // The process-wide streamer: instance() constructs it (and starts its
    // thread) when there is none, not for real-time threads; existing()
    // never constructs; forget() (after die) lets a later instance() make a
    // new one.

    // Any thread, the rendering thread included: never allocates, never
    // waits. False when the add queue is full (the request stays the caller's).
    static bool addToRequestQueue(IORequest* request);

    // Not for real-time threads. Flushes the file, then queues its close;
    // now: closes it at once on the calling thread (offline mode), after
    // writing what it has queued, and answers whether a write of the file
    // failed (error: its number). A rendering thread queues a file's close
    // with StreamedAudioFileWrite::closeFromRenderer instead.
    bool closeFile(AudioFile* file, bool now, int* error = nullptr);

    // Ends the thread after every queued request (add queue included) has
    // been executed; *done is set to 1 at the end. The streamer is gone
    // once this returns.
    void die(int32_t* done);

    void* entry() override;
    void onExit() override;
    ~Streamer() override;

private:
    Streamer();

    // Under "StreamerReqs": add queue to the back of the request queue.
    void moveAdded();
    // Under "StreamerReqs": runs and releases one request.
    void execute(IORequest* request);
    // Under "StreamerReqs": drops the file's remaining requests, calls its
    // close hook and deletes it (which finalizes the WAV file).
    void doCloseFile(AudioFile* file);
    // Takes "StreamerReqs" and runs every queued request in order.
    void runQueued(bool finishing);
    // Executes everything still queued and empties the pools.
    void finishRequests();
    // Waits for a wake-up; false after ms without one.
    static bool waitForWake(long ms);

    std::deque<IORequest*> m_requests;
    Mutex m_requestMutex{"StreamerReqs", false};
    Mutex m_writeMutex{"StreamerWrite", false};
    std::atomic<bool> m_hasQueued{false};
    std::atomic<int32_t> m_die{0};
    int32_t* m_done = nullptr;
    // Set by die() after its last access to the object: the thread ends
    // (and deletes the object) only after that.
    std::atomic<bool> m_dieCallerDone{false};
    bool m_started = false;
};

} // namespace velkor
