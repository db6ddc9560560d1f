// The MIDI file player. processBlock and takeEvents run on the rendering
// thread: they only try the lock, never wait, never allocate (the pending
// list, the caller's list and the note monitor are filled only up to their
// reserved room) and never touch a file; their log lines go through the
// real-time ring.
#include "MIDIFilePlayer.h"

#include "DSPInfo.h"
#include "Log.h"
#include "MIDINoteMonitor.h"

#include <algorithm>
#include <cmath>

namespace velkor {

const std::vector<MIDIEvent16>& MIDIFilePlayer::panicList() {
    static const std::vector<MIDIEvent16> list = [] {
        std::vector<MIDIEvent16> events;
        for (uint8_t channel = 0; channel < 16; ++channel) {
            for (uint8_t controller : {uint8_t(64), uint8_t(123), uint8_t(120)}) {
                MIDIEvent16 event;
                event.status = static_cast<uint8_t>(0xB0 | channel);
                event.data1 = controller;
                event.data2 = 0;
                events.push_back(event);
            }
        }
        return events;
    }();
    return list;
}

MIDIFilePlayer::MIDIFilePlayer() : Module(0, 0), m_noteMonitor(new MIDINoteMonitor(true)) {
    m_pending.reserve(kPendingCapacity);
    // Built here, on the GTK thread, so the rendering thread only reads it.
    panicList();
}

MIDIFilePlayer::~MIDIFilePlayer() {
    delete m_noteMonitor;
    delete m_file;
}

void MIDIFilePlayer::initialize() { panicList(); }

void MIDIFilePlayer::publishPosition() {
    m_sharedPosition.store(m_position);
}

bool MIDIFilePlayer::load(const std::string& path) {
    m_loading.store(true);
    struct LoadEnd {
        std::atomic<bool>& loading;
        ~LoadEnd() { loading.store(false); }
    } loadEnd{m_loading};
    m_playing.store(false, std::memory_order_release);
    m_started.store(false, std::memory_order_release);
    const MutexGuard guard(m_lock, "MIDIFilePlayer::load: cannot take the player lock");
    if (!guard.locked()) return false;
    // Readers see no file while it is replaced.
    m_sharedLength.store(0.0);
    delete m_file;
    m_file = nullptr;
    m_barCursor = 0;
    bool loaded = false;
    try {
        m_file = new MIDIFile(path);
        m_panicPending = false;
        loaded = m_file->load();
        if (loaded) {
            m_file->finalize();
            m_tempo = 120.0f;
            m_position = 0.0;
            if (!m_file->tempoMap().empty()) m_tempo = static_cast<float>(m_file->tempoMap().begin()->second);
            publishPosition();
            m_sharedLength.store(m_file->length());
        }
    } catch (...) {
        logError("MIDIFilePlayer::load: failed for ", path);
        loaded = false;
    }
    if (!loaded) {
        delete m_file;
        m_file = nullptr;
        m_position = 0.0;
        publishPosition();
    }
    return loaded;
}

bool MIDIFilePlayer::play() {
    m_started.store(true, std::memory_order_release);
    m_playing.store(true, std::memory_order_release);
    return true;
}

bool MIDIFilePlayer::stopPlaying() {
    m_playing.store(false, std::memory_order_release);
    m_started.store(true, std::memory_order_release);
    return true;
}

void MIDIFilePlayer::seek(double fraction) {
    if (!(fraction >= 0.0)) fraction = 0.0; // negative or NaN
    if (fraction > 1.0) fraction = 1.0;
    const bool wasPlaying = m_playing.exchange(false, std::memory_order_acq_rel);
    {
        const MutexGuard guard(m_lock, "MIDIFilePlayer::seek: cannot take the player lock");
        if (guard.locked() && m_file) {
            m_position = fraction * m_file->length();
            MIDIFileBar bar;
            m_file->findBar(&m_barCursor, &bar, true, m_position);
            m_panicPending = true;
            publishPosition();
        }
    }
    if (wasPlaying) m_playing.store(true, std::memory_order_release);
}

void MIDIFilePlayer::unload() {
    m_playing.store(false, std::memory_order_release);
    m_started.store(false, std::memory_order_release);
    const MutexGuard guard(m_lock, "MIDIFilePlayer::unload: cannot take the player lock");
    if (!guard.locked()) return;
    m_sharedLength.store(0.0);
    delete m_file;
    m_file = nullptr;
    m_barCursor = 0;
}

double MIDIFilePlayer::getPosition() const {
    // The length changes only when the file is replaced (to 0 first, then
    // to the new length after the position); read it around the position so
    // both belong to the same file. Sequentially consistent throughout.
    for (;;) {
        const double length = m_sharedLength.load();
        if (!(length > 0.0)) return 0.0;
        const double position = m_sharedPosition.load();
        if (m_sharedLength.load() == length) return position / length;
    }
}

void MIDIFilePlayer::queuePanic() {
    const std::vector<MIDIEvent16>& panic = panicList();
    m_pending.assign(panic.begin(), panic.end());
    m_noteMonitor->releaseAll(&m_pending, 0);
}

void MIDIFilePlayer::processBlock() {
    if (!m_playing.load(std::memory_order_acquire)) {
        if (m_wasPlaying) {
            queuePanic();
            m_wasPlaying = false;
        }
        return;
    }
    // Whether a file is loaded is checked under the lock.
    renderBlock();
}

void MIDIFilePlayer::renderBlock() {
    if (!m_dspInfo) return;
    const MutexGuard guard(m_lock, MutexGuard::tryOnly);
    if (!guard.locked()) return;
    if (!m_file) {
        m_wasPlaying = true;
        return;
    }

    if (m_panicPending) {
        queuePanic();
        m_panicPending = false;
    }

    const uint32_t frames = m_dspInfo->blockSize();
    const double seconds = m_dspInfo->blockDuration();
    auto beatsPerBlock = [seconds](float tempo) { return static_cast<double>(tempo / 60.0f) * seconds; };

    // Every tempo change inside the block sets the tempo of the whole block.
    // A faster tempo moves the block end on, and changes in the added span
    // count too.
    double beats = beatsPerBlock(m_tempo);
    double end = m_position + beats;
    const MIDIFile::TempoMap& tempos = m_file->tempoMap();
    auto tempo = tempos.lower_bound(m_position);
    while (tempo != tempos.end() && tempo->first < end) {
        do {
            m_tempo = static_cast<float>(tempo->second);
            ++tempo;
        } while (tempo != tempos.end() && tempo->first < end);
        const double previousEnd = end;
        beats = beatsPerBlock(m_tempo);
        end = m_position + beats;
        if (end <= previousEnd) break;
    }

    if (beats > 0.0 && std::isfinite(beats)) {
        const Vmds_track::Events& events = m_file->mergedEvents();
        size_t dropped = 0;
        for (auto it = events.lower_bound(m_position); it != events.end() && it->first < end; ++it) {
            if (m_pending.size() >= m_pending.capacity()) {
                ++dropped;
                continue;
            }
            MIDIEvent16 event;
            it->second->getBytes(&event.status, &event.data1, &event.data2);
            const long offset = std::lrint((frames - 1) * ((it->first - m_position) / beats));
            event.sampleOffset = static_cast<int32_t>(std::clamp<long>(offset, 0, frames - 1));
            m_pending.push_back(event);
        }
        if (dropped) noteDropped(dropped);
    }
    m_noteMonitor->processEvents(m_pending);

    MIDIFileBar bar;
    if (beats > 0.0 && m_file->findBar(&m_barCursor, &bar, false, m_position)) {
        m_position += beats;
        if (m_playing.load(std::memory_order_acquire)) {
            m_wasPlaying = true;
        } else if (m_wasPlaying) {
            queuePanic();
            m_wasPlaying = false;
        }
    } else {
        // Past the last bar: silence once and stop at the end.
        m_position = m_file->length();
        queuePanic();
        m_wasPlaying = false;
        m_playing.store(false, std::memory_order_release);
    }
    publishPosition();
}

void MIDIFilePlayer::takeEvents(std::vector<MIDIEvent16>* events) {
    if (events) {
        const size_t room = events->capacity() - events->size();
        const size_t taken = std::min(room, m_pending.size());
        events->insert(events->end(), m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken < m_pending.size()) noteDropped(m_pending.size() - taken);
    }
    m_pending.clear();
}

void MIDIFilePlayer::noteDropped(size_t count) {
    m_droppedEvents += count;
    logWarning("MIDIFilePlayer: dropped ", count, " events: no room left in the block");
}

} // namespace velkor
