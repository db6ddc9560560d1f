// The streamer thread and its queues. Producers (the rendering thread among
// them) only push onto a lock-free queue and post a semaphore.
#include "Streamer.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "AudioFile.h"
#include "FixedQueue.h"
#include "IORequest.h"
#include "Log.h"

namespace velkor {

namespace {

// The add queue and its wake-up ("StreamerWake"), for the life of the
// process, so a producer never depends on the streamer object being alive.
struct AddChannel {
    FixedQueue<IORequest*, Streamer::kAddQueueCapacity> queue;
    sem_t wake;
    AddChannel() { sem_init(&wake, 0, 0); }
};
AddChannel g_added;

} // namespace

Streamer::Streamer() : ThreadDetached(false, nullptr) {
    logInfo("Streamer::Streamer()");
    m_started = start();
    if (!m_started) logError("Streamer::Streamer() the thread could not be started");
}

Streamer::~Streamer() {
    logInfo("Streamer::~Streamer()");
}

bool Streamer::addToRequestQueue(IORequest* request) {
    if (!request) return false;
    if (!g_added.queue.push(request)) {
        logError("Streamer::addToRequestQueue the queue is full");
        return false;
    }
    sem_post(&g_added.wake);
    return true;
}

bool Streamer::waitForWake(long ms) {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_timedwait(&g_added.wake, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void Streamer::moveAdded() {
    for (IORequest* request = nullptr; g_added.queue.pop(request);) m_requests.push_back(request);
}

void Streamer::execute(IORequest* request) {
    AudioFile* file = request->getAudioFile();
    if (request->getIOOperation() == IO_CLOSE) {
        if (file) doCloseFile(file);
    } else if (file) {
        file->applyIORequest(request);
    }
    if (!IORequest::release(request)) delete request;
}

void Streamer::doCloseFile(AudioFile* file) {
    logInfo("Streamer::doCloseFile:", file->path());
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if ((*it)->getAudioFile() == file) {
            IORequest* request = *it;
            it = m_requests.erase(it);
            if (!IORequest::release(request)) delete request;
        } else {
            ++it;
        }
    }
    {
        const MutexGuard guard(file->getMutex(), "Streamer::doCloseFile af->getMutex().lock() FAILED!");
        file->onClose();
    }
    delete file;
}

bool Streamer::closeFile(AudioFile* file, bool now, int* error) {
    if (!file) return false;
    file->flush(now);
    if (!now) {
        IORequest* request = IORequest::createCloseRequest(file);
        // The queue holds 1024 requests: a full one drains within moments
        // while the thread runs; without it the file is closed here.
        for (int tries = 0; !addToRequestQueue(request); ++tries) {
            if (tries == 5000) {
                logError("Streamer::closeFile the queue stays full, closing now: ", file->path());
                if (!IORequest::release(request)) delete request;
                now = true;
                break;
            }
            usleep(1000);
        }
        if (!now) return false;
    }
    // Offline: what the file has queued is written first, in order, then
    // the file is closed, all on this thread.
    file->markClosing();
    bool others;
    bool failed;
    {
        const MutexGuard guard(m_requestMutex, "Streamer::Entry _requestMutex.Lock FAILED!");
        moveAdded();
        for (auto it = m_requests.begin(); it != m_requests.end();) {
            if ((*it)->getAudioFile() == file) {
                IORequest* request = *it;
                it = m_requests.erase(it);
                execute(request);
            } else {
                ++it;
            }
        }
        failed = file->writeFailed();
        if (failed && error) *error = file->writeError();
        doCloseFile(file);
        others = !m_requests.empty();
        m_hasQueued.store(others, std::memory_order_release);
    }
    if (others) sem_post(&g_added.wake);
    return failed;
}

void Streamer::die(int32_t* done) {
    logInfo("Streamer::die() in");
    int32_t ignored = 0;
    if (!done) done = &ignored;
    std::atomic_ref<int32_t> doneFlag(*done);
    doneFlag.store(0, std::memory_order_seq_cst);
    if (!m_started) {
        // No thread: the requests are executed here and the object ends here.
        finishRequests();
        onExit();
        delete this;
        doneFlag.store(1, std::memory_order_seq_cst);
        logInfo("Streamer::die() out");
        return;
    }
    m_done = done;
    m_die.store(1, std::memory_order_seq_cst);
    sem_post(&g_added.wake);
    // The last access to the object: from here on its thread may delete it.
    m_dieCallerDone.store(true, std::memory_order_seq_cst);
    while (doneFlag.load(std::memory_order_seq_cst) == 0) usleep(10000);
    logInfo("Streamer::die() out");
}

// Runs every queued request, the ones still in the add queue too, in order.
// Finishing (the thread ends), each request is announced in the log.
void Streamer::runQueued(bool finishing) {
    const MutexGuard guard(m_requestMutex, "Streamer::Entry _requestMutex.Lock FAILED!");
    moveAdded();
    while (!m_requests.empty()) {
        if (finishing) logInfo("Streamer::Entry die set, finishing all requests NOW");
        IORequest* request = m_requests.front();
        m_requests.pop_front();
        execute(request);
        moveAdded();
    }
    m_hasQueued.store(false, std::memory_order_release);
}

// Requests still in the add queue are executed too, so a last flush or close
// is never lost.
void Streamer::finishRequests() {
    runQueued(true);
    IORequest::clearPools();
    logInfo("Streamer::Entry() out");
}

void* Streamer::entry() {
    logInfo("Streamer::entry() in");
    // A batch thread: woken by a request, it never preempts the rendering
    // thread that queued it, but waits for a free processor or the end of
    // that thread's time slice.
    sched_param batch{};
    if (pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch) != 0)
        logError("Streamer::entry() the thread could not be made a batch thread");
    for (;;) {
        if (m_die.load(std::memory_order_seq_cst)) break;
        if (!m_hasQueued.load(std::memory_order_acquire) && !g_added.queue.ready()) {
            const bool woken = waitForWake(2000);
            if (m_die.load(std::memory_order_seq_cst)) {
                logInfo("Streamer::Entry() intercepted die signal");
                break;
            }
            if (!woken) continue;
        }
        runQueued(false);
    }
    finishRequests();
    while (!m_dieCallerDone.load(std::memory_order_seq_cst)) usleep(1000);
    std::atomic_ref<int32_t>(*m_done).store(1, std::memory_order_seq_cst);
    return nullptr;
}

void Streamer::onExit() {
    logInfo("Streamer::onExit() in");
    logInfo("Streamer::onExit() out");
}

} // namespace velkor
