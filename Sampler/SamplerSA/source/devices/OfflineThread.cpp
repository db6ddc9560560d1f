// The offline render thread. play, stop and die run on the GTK main thread;
// entry and onExit on the thread itself. The block loop (renderBlock, over
// and over while playing) never allocates, never waits for a lock (the
// graph and the MIDI poll are only tried) and never touches a file; its log
// lines go through the real-time ring. The hand-over goes through atomics
// only: the thread marks itself in its loop before it reads the playing
// flag and unmarks itself once it no longer uses the buffer, so the main
// thread replaces or frees the buffer only when the thread is out of it.
// Idle, the thread sleeps on its condition until play or die signals it.
// While the graph waits for a loaded file to start, the thread renders
// nothing and sleeps on the same condition between short looks.
#include "OfflineThread.h"

#include "Condition.h"
#include "DSPInfo.h"
#include "DeviceManager.h"
#include "GraphManager.h"
#include "Instance.h"
#include "Log.h"
#include "PlatformTools.h"

#include <exception>

namespace velkor {

OfflineThread::OfflineThread() : ThreadDetached(false, nullptr) {
    if (!start()) logError("OfflineThread, the render thread could not be started");
}

OfflineThread::~OfflineThread() {
    delete m_wake.exchange(nullptr);
}

bool OfflineThread::waitForBlockEnd() {
    return waitUntil([this] { return !m_inBlockLoop.load(); }, kHandOverTimeoutMs);
}

bool OfflineThread::play(Instance* instance) {
    if (!instance) {
        logError("OfflineThread::play, no instance");
        return false;
    }
    if (m_playing.load()) return true;
    // A block that outlived a stop still writes into the buffer.
    if (!waitForBlockEnd()) {
        logError("OfflineThread::play, the render thread is still in a block; not started");
        return false;
    }
    const DSPInfo* settings = instance->getDSPInfo();
    const uint32_t frames = settings ? settings->blockSize() : 0;
    if (frames == 0 || frames > DSPInfo::kMaxBlockSize) {
        logError("OfflineThread::play, refused block size: ", frames);
        return false;
    }
    float** buffer = alloc_2d<float>(2, frames);
    if (!buffer) {
        logError("OfflineThread::play, cannot allocate the block buffer of ", frames, " frames");
        return false;
    }
    free_2d(m_buffer);
    m_buffer = buffer;
    m_bufferFrames = frames;
    setContext(instance);

    const uint64_t entries = m_loopEntries.load();
    m_playing.store(true);
    if (Condition* wake = m_wake.load()) wake->signal();
    if (!waitUntil([&] { return m_loopEntries.load() != entries; }, kHandOverTimeoutMs)) {
        m_playing.store(false);
        logError("OfflineThread::play, the render thread did not start within ", kHandOverTimeoutMs, " ms");
        waitForBlockEnd();
        return false;
    }
    return true;
}

bool OfflineThread::stop() {
    m_playing.store(false);
    if (Condition* wake = m_wake.load()) wake->signal();
    if (!waitForBlockEnd())
        logError("OfflineThread::stop, the render thread has not left its block after ", kHandOverTimeoutMs, " ms");
    return true;
}

void OfflineThread::die() {
    m_playing.store(false);
    m_exit.store(true);
    if (Condition* wake = m_wake.load()) wake->signal();
    // The last touch of this object: from here on the thread may delete it.
    m_released.store(true);
}

bool OfflineThread::renderBlock(Instance* instance, float** buffer, uint32_t frames) {
    DeviceManager* manager = DeviceManager::existing();
    if (manager) manager->pollMIDIDevices();
    GraphManager* graph = GraphManager::existing();
    if (graph && !graph->process(buffer, static_cast<int32_t>(frames))) return false;
    if (manager) manager->advanceSamplePosition(instance);
    return true;
}

void* OfflineThread::entry() {
    Condition* wake = new Condition("Offline");
    delete m_wake.exchange(wake);
    while (!m_exit.load()) {
        m_inBlockLoop.store(true);
        if (m_playing.load()) {
            m_loopEntries.fetch_add(1);
            RealtimeThreadScope realtime;
            auto* instance = static_cast<Instance*>(getContext());
            float** buffer = m_buffer;
            const uint32_t frames = m_bufferFrames;
            while (m_playing.load()) {
                bool rendered = true;
                try {
                    rendered = renderBlock(instance, buffer, frames);
                } catch (const std::exception& e) {
                    logError(e.what());
                }
                // Waiting for the song: no time passes offline until it
                // starts; stop and die cut the wait short.
                if (!rendered && m_playing.load()) wake->timedWait(kWaitToStartMs);
            }
        }
        m_inBlockLoop.store(false);
        if (m_exit.load()) break;
        // Idle until play or die signals; a signal sent before the wait is
        // kept by the condition.
        if (!wake->wait()) sleepMs(1);
    }
    // die may still be signalling the condition this object owns.
    while (!m_released.load()) yieldThread();
    return nullptr;
}

void OfflineThread::onExit() {
    free_2d(m_buffer);
    m_buffer = nullptr;
    m_bufferFrames = 0;
}

} // namespace velkor
