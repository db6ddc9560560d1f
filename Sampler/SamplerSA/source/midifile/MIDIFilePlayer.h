// Plays one loaded MIDI file into the instrument. load, play, stopPlaying
// and seek run on the GTK thread; processBlock and takeEvents run on the
// rendering thread (PortAudio callback or offline render thread), which only
// tries the player's lock and never allocates or waits.
#pragma once

#include "MIDIFile.h"
#include "Module.h"
#include "Mutex.h"
#include "SostraInterface.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor {

class MIDINoteMonitor;

class MIDIFilePlayer : public Module {
public:
    // Room for the panic list, a note-off for every note of every channel
    // and a full engine block of file events. A block never holds more: file
    // events past this are dropped (counted and logged) instead of growing
    // the list on the rendering thread.
    static constexpr size_t kPendingCapacity = 4096;

    MIDIFilePlayer();
    ~MIDIFilePlayer() override;

    void initialize() override;

    // GTK thread. Stops playback and replaces the file; on failure no file
    // stays loaded. Starts from beat 0 at the file's first tempo.
    bool load(const std::string& path);
    bool play();
    // The position stays, so play resumes there. A file stopped before it
    // played no longer waits to start.
    bool stopPlaying();
    // fraction of the file length (clamped to 0..1); the next rendered block
    // starts with the panic list.
    void seek(double fraction);
    // Stops playback and forgets the file.
    void unload();

    // Any thread: position / file length, 0 without a file. Never touches
    // the file.
    double getPosition() const;
    bool isPlaying() const { return m_playing.load(std::memory_order_acquire); }
    bool hasFile() const { return m_sharedLength.load(std::memory_order_acquire) > 0.0; }
    // Any thread: play or stop was asked since the file was loaded (it may
    // have stopped since, or played to its end).
    bool hasStarted() const { return m_started.load(std::memory_order_acquire); }
    // Any thread: a file is loaded, or being loaded, and not started yet.
    bool waitsToStart() const { return !hasStarted() && (m_loading.load() || hasFile()); }

    // Rendering thread: produces the block's events (see takeEvents). After a
    // stop, a seek or a load the panic list and note-offs for the notes left
    // sounding come first; past the last bar they are sent once, playback
    // stops and the position stays at the end (getPosition 1.0). A block in
    // which a GTK operation holds the lock produces nothing and does not
    // advance.
    void processBlock();
    // Rendering thread: appends the pending events to events while the list
    // has room (its capacity is never raised) and empties them; what finds
    // no room is dropped, counted and logged.
    void takeEvents(std::vector<MIDIEvent16>* events);
    // File events dropped for want of room, in the player or the caller's
    // list. Rendering thread.
    uint64_t droppedEvents() const { return m_droppedEvents; }

    // Sustain off, all notes off, all sound off for channels 0..15.
    static const std::vector<MIDIEvent16>& panicList();

private:
    void renderBlock();
    // Pending events = panic list + a note-off for every held note.
    void queuePanic();
    // Under the lock: publishes position and length for getPosition.
    void publishPosition();
    // Counts and logs events of this block that found no room.
    void noteDropped(size_t count);

    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_started{false};
    // load is under way: no file yet, but one is coming.
    std::atomic<bool> m_loading{false};
    bool m_wasPlaying = false;
    float m_tempo = 120.0f;
    double m_position = 0.0;
    Mutex m_lock{"BMFP"};
    MIDIFile* m_file = nullptr;
    uint64_t m_barCursor = 0;
    std::vector<MIDIEvent16> m_pending;
    bool m_panicPending = false;
    MIDINoteMonitor* m_noteMonitor;
    uint64_t m_droppedEvents = 0;
    // Copies of position and length (beats; length 0 without a file) for
    // readers on other threads.
    std::atomic<double> m_sharedPosition{0.0};
    std::atomic<double> m_sharedLength{0.0};
};

} // namespace velkor
