// The offline render thread: renders the instance's blocks back to back,
// without a device, while it is playing. play, stop and die run on the GTK
// main thread; the thread confirms entering and leaving its block loop, so
// play returns once it renders and stop once it has left its block. The
// block loop never allocates, never waits for a lock and never touches a
// file; between blocks, while a loaded file waits to start, it sleeps. The object deletes itself when its thread ends (after die).
#pragma once

#include "Contextual.h"
#include "ThreadDetached.h"

#include <atomic>
#include <cstdint>

namespace velkor {

class Condition;
class Instance;

class OfflineThread : public ThreadDetached, public Contextual {
public:
    // How long play waits for the loop to start, and play and stop for it
    // to leave its block.
    static constexpr int kHandOverTimeoutMs = 3000;
    // How long the thread sleeps between looks while the graph waits for a
    // loaded file to start.
    static constexpr int kWaitToStartMs = 5;

    // Starts the thread, idle.
    OfflineThread();
    ~OfflineThread() override;

    // Binds the instance, allocates the block buffer and starts rendering.
    // False, not playing, when the buffer cannot be made or an earlier
    // block has not ended.
    bool play(Instance* instance);
    // Stops rendering and waits for the loop to leave its block; true. When
    // the block does not end in time: an error line (no further block
    // starts, and play refuses until that one has ended).
    bool stop();
    bool isPlaying() const { return m_playing.load(); }
    // Ends the thread (waking it when idle); the object must not be used
    // afterwards.
    void die();

    void* entry() override;
    void onExit() override;

    // One block: MIDI poll, the graph into buffer, the sample position.
    // False when the graph rendered nothing, waiting for a file to start.
    static bool renderBlock(Instance* instance, float** buffer, uint32_t frames);

private:
    // Waits until the loop has left its block; false on time-out.
    bool waitForBlockEnd();

    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_exit{false};
    std::atomic<Condition*> m_wake{nullptr};
    float** m_buffer = nullptr;
    uint32_t m_bufferFrames = 0;
    // Set by the thread before it looks at the playing flag, cleared once
    // it no longer uses the buffer.
    std::atomic<bool> m_inBlockLoop{false};
    // Counts the block loops the thread entered.
    std::atomic<uint64_t> m_loopEntries{0};
    // Set by die once it no longer touches the object.
    std::atomic<bool> m_released{false};
};

} // namespace velkor
