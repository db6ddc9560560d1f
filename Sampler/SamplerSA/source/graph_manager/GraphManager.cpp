// The graph manager. process is rendering-thread code: it only tries the
// "Graph" lock, works in buffers and lists allocated beforehand and hands
// the recorder's samples to the disk streamer (no allocation, no wait, no
// file). Everything else runs on the GTK main thread.
#include "GraphManager.h"

#include "AudioDevice.h"
#include "AudioStatKeeper.h"
#include "DSPInfo.h"
#include "Instance.h"
#include "Log.h"
#include "MIDIDeviceModule.h"
#include "MIDIFilePlayer.h"
#include "PlatformTools.h"
#include "StableSortByOffset.h"
#include "StereoFileOutputModule.h"
#include "StereoGainModule.h"
#include "VKRSConv.h"

#include <algorithm>
#include <cstring>

namespace velkor {

namespace {

// Zeroes both channels for frames samples; process calls it only after checking frames against
// m_bufferFrames.
void clearPair(float** pair, uint32_t frames) {
    std::memset(pair[0], 0, frames * sizeof(float));
    std::memset(pair[1], 0, frames * sizeof(float));
}

} // namespace

GraphManager::GraphManager() {
    // Sized once here so sorting in process needs no allocation for up to kEventListCapacity
    // events.
    m_sortScratch.resize(kEventListCapacity);
}

GraphManager::~GraphManager() {
    logInfo("GraphManager::~GraphManager() in");
    // No lock is taken: the destructor assumes audio has stopped, so no render reads these parts
    // any more.
    delete m_sink;
    m_sink = nullptr;
    for (auto& [slot, instrument] : m_instruments) delete instrument;
    m_instruments.clear();
    for (auto& [slot, gain] : m_slotGains) delete gain;
    m_slotGains.clear();
    m_eventLists.clear();
    for (auto& [key, entry] : m_midiInputs) delete entry.module;
    m_midiInputs.clear();
    for (auto& [key, entry] : m_midiOutputs) delete entry.module;
    m_midiOutputs.clear();
    freeBuffers();
    delete m_rightMeter;
    delete m_leftMeter;
    delete m_player;
    delete m_recorder;
    delete m_masterGain;
    logInfo("GraphManager::~GraphManager() out");
}

void GraphManager::allocateBuffers() {
    // A missing settings record or a zero block size falls back to DSPInfo::kDefaultBlockSize.
    const uint32_t frames = m_settings && m_settings->blockSize() ? m_settings->blockSize() : DSPInfo::kDefaultBlockSize;
    m_instrumentBuffer = alloc_2d<float>(2, frames);
    m_mixBuffer = alloc_2d<float>(2, frames);
    // Zero when either allocation failed; process then skips every block, since any positive frame
    // count exceeds it.
    m_bufferFrames = m_instrumentBuffer && m_mixBuffer ? frames : 0;
    if (!m_bufferFrames) logError("GraphManager, cannot allocate the audio buffers for frames: ", frames);
}

void GraphManager::freeBuffers() {
    free_2d(m_instrumentBuffer);
    free_2d(m_mixBuffer);
    m_instrumentBuffer = nullptr;
    m_mixBuffer = nullptr;
    m_bufferFrames = 0;
}

void GraphManager::setup(Instance* instance, DSPInfo* settings) {
    logInfo("GraphManager::setup() in");
    // Without settings the graph keeps whatever an earlier call built.
    if (!settings) {
        logError("GraphManager::setup, no audio settings");
        return;
    }
    // The new parts are built first; the graph takes them in one step under
    // the lock, so a rendering thread never sees half of them.
    auto* master = new StereoGainModule;
    master->init(instance, settings);
    // The master stage starts at unity gain.
    master->setGain(1.0f);
    auto* recorder = new StereoFileOutputModule;
    recorder->init(instance, settings);
    auto* player = new MIDIFilePlayer;
    player->init(instance, settings);
    auto* left = new AudioStatKeeper;
    auto* right = new AudioStatKeeper;
    // The buffers are sized the same way allocateBuffers does, but outside the lock.
    const uint32_t frames = settings->blockSize() ? settings->blockSize() : DSPInfo::kDefaultBlockSize;
    float** instrumentBuffer = alloc_2d<float>(2, frames);
    float** mixBuffer = alloc_2d<float>(2, frames);

    bool rebind;
    {
        const MutexGuard guard(m_graphMutex, "GraphManager::setup, cannot lock the graph mutex");
        // Only a change from earlier settings needs the other modules rebound; on the first call
        // m_settings is null, so nothing is rebound.
        rebind = m_settings && m_settings != settings;
        // After each swap the local holds the previous part (null on the first call), deleted only
        // once the lock is released: the rendering thread skips blocks while the lock is held, so
        // the hold stays short.
        std::swap(master, m_masterGain);
        std::swap(recorder, m_recorder);
        std::swap(player, m_player);
        std::swap(left, m_leftMeter);
        std::swap(right, m_rightMeter);
        std::swap(instrumentBuffer, m_instrumentBuffer);
        std::swap(mixBuffer, m_mixBuffer);
        // Zero if either new buffer failed, which makes process skip every block.
        m_bufferFrames = m_instrumentBuffer && m_mixBuffer ? frames : 0;
        m_instance = instance;
        m_settings = settings;
    }
    if (!m_bufferFrames) logError("GraphManager, cannot allocate the audio buffers for frames: ", frames);

    // What an earlier call made.
    free_2d(instrumentBuffer);
    free_2d(mixBuffer);
    delete right;
    delete left;
    delete player;
    delete recorder;
    delete master;
    // The sink, devices, instruments and slot gains were bound to the old record; the master gain,
    // recorder and player were just made with the new one.
    if (rebind) {
        if (m_sink) m_sink->setDSPInfo(settings);
        for (auto& [key, entry] : m_midiInputs) entry.module->setDSPInfo(settings);
        for (auto& [key, entry] : m_midiOutputs) entry.module->setDSPInfo(settings);
        for (auto& [slot, instrument] : m_instruments) instrument->setDSPInfo(settings);
        for (auto& [slot, gain] : m_slotGains) gain->setDSPInfo(settings);
    }
    logInfo("GraphManager::setup() out");
}

bool GraphManager::renderInside() {
    // Only tries the lock: a failed try means another holder, such as a render in progress, has
    // it, and the answer is true; a successful try is released when the guard leaves scope.
    const MutexGuard guard(m_graphMutex, MutexGuard::tryOnly);
    return !guard.locked();
}

// Unlike setup this takes no lock, also rebinds the master gain, recorder and player, and then
// remakes the buffers for the new block size.
void GraphManager::setDSPInfo(DSPInfo* settings) {
    m_settings = settings;
    if (m_sink) m_sink->setDSPInfo(settings);
    if (m_player) m_player->setDSPInfo(settings);
    for (auto& [key, entry] : m_midiInputs) entry.module->setDSPInfo(settings);
    for (auto& [key, entry] : m_midiOutputs) entry.module->setDSPInfo(settings);
    for (auto& [slot, instrument] : m_instruments) instrument->setDSPInfo(settings);
    for (auto& [slot, gain] : m_slotGains) gain->setDSPInfo(settings);
    if (m_masterGain) m_masterGain->setDSPInfo(settings);
    if (m_recorder) m_recorder->setDSPInfo(settings);
    freeBuffers();
    allocateBuffers();
}

// --- graph changes ---------------------------------------------------------------------

void GraphManager::setAudioDevice(AudioDevice* device) {
    AudioDevice* old;
    {
        // The old sink is swapped out under the lock and deleted after it; passing the current
        // sink again deletes nothing.
        const MutexGuard guard(m_graphMutex, "GraphManager::setAudioDevice, cannot lock the graph mutex");
        old = m_sink;
        m_sink = device;
    }
    if (old != device) delete old;
}

void GraphManager::addMIDIDevice(int32_t key, MIDIDeviceModule* module, int32_t value) {
    // A null module is logged and leaves both maps unchanged.
    if (!module) {
        logError("GraphManager::addMIDIDevice, no module for key: ", key);
        return;
    }
    MIDIDeviceModule* replaced = nullptr;
    MIDIDeviceModule* moved = nullptr;

    {
        const MutexGuard guard(m_graphMutex, "GraphManager::addMIDIDevice, cannot lock the graph mutex");
        // A nonzero direction files the module as an output, zero as an input.
        DeviceMap& target = module->getDirection() != 0 ? m_midiOutputs : m_midiInputs;
        // The other map is chosen by address, so each key ends up in at most one map.
        DeviceMap& other = &target == &m_midiInputs ? m_midiOutputs : m_midiInputs;
        auto it = target.find(key);
        if (it != target.end()) {
            replaced = it->second.module;
            // The replaced module is only remembered here and deleted after the lock is released.
            it->second = DeviceEntry{module, value};
        } else {
            target[key] = DeviceEntry{module, value};
        }
        // The key names one device: an entry of the other direction goes too.
        auto stale = other.find(key);
        if (stale != other.end()) {
            moved = stale->second.module;
            other.erase(stale);
        }
    }

    // Example: handing module m again under its own key leaves replaced == m, so m is kept, not
    // deleted.
    if (replaced != module) delete replaced;
    if (moved != module) delete moved;
}

void GraphManager::removeMIDIDevice(int32_t key) {
    MIDIDeviceModule* removed = nullptr;
    {
        const MutexGuard guard(m_graphMutex, "GraphManager::removeMIDIDevice, cannot lock the graph mutex");
        // Inputs are searched first; since addMIDIDevice keeps a key in one map only, the break
        // stops after the single match.
        for (DeviceMap* map : {&m_midiInputs, &m_midiOutputs}) {
            auto it = map->find(key);
            if (it != map->end()) {
                removed = it->second.module;
                map->erase(it);
                break;
            }
        }
    }
    // Deleting null, for an absent key, does nothing.
    delete removed;
}

MIDIDeviceModule* GraphManager::getMIDIDevice(int32_t key) const {
    // Reads without the lock: the maps change only on the GTK main thread.
    auto in = m_midiInputs.find(key);
    if (in != m_midiInputs.end()) return in->second.module;
    auto out = m_midiOutputs.find(key);
    return out != m_midiOutputs.end() ? out->second.module : nullptr;
}

void GraphManager::listMIDIDevices(std::vector<std::pair<int32_t, int32_t>>& devices, uint32_t filter) const {
    // Appends without clearing devices; any filter other than 0, 1 or 2 appends nothing.
    if (filter == 0 || filter == 2)
        for (const auto& [key, entry] : m_midiInputs) devices.emplace_back(entry.module->getId(), entry.value);
    if (filter == 1 || filter == 2)
        for (const auto& [key, entry] : m_midiOutputs) devices.emplace_back(entry.module->getId(), entry.value);
}

bool GraphManager::addInstrument(int32_t slot, Module* instrument) {
    // The lookup needs no lock: only the GTK main thread changes this map.
    auto existing = m_instruments.find(slot);
    if (existing != m_instruments.end()) {
        logError("GraphManager::addInstrument, already an instrument in slot: ", slot);
        // The graph owns what it is handed: a refused module is not left
        // to leak.
        if (instrument != existing->second) delete instrument;
        return false;
    }
    // The gain stage and the event list are made before the lock, so the lock covers only three
    // map insertions; the list's reserved room lets process append up to kEventListCapacity events
    // without allocating.
    auto* gain = new StereoGainModule;
    gain->init(m_instance, m_settings);
    std::vector<MIDIEvent16> events;
    events.reserve(kEventListCapacity);

    // The guard holds until return.
    const MutexGuard guard(m_graphMutex, "GraphManager::addInstrument, cannot lock the graph mutex");
    m_instruments[slot] = instrument;
    m_slotGains[slot] = gain;
    m_eventLists[slot] = std::move(events);
    return true;
}

bool GraphManager::removeInstrument(int32_t slot) {
    auto it = m_instruments.find(slot);
    if (it == m_instruments.end()) {
        logError("GraphManager::removeInstrument, no instrument in slot: ", slot);
        return false;
    }
    // The parts are taken out of the maps under the lock and deleted after it; the moved-out event
    // list frees its memory when events leaves scope, also after the lock.
    Module* instrument = it->second;
    StereoGainModule* gain = nullptr;
    std::vector<MIDIEvent16> events;

    {
        const MutexGuard guard(m_graphMutex, "GraphManager::removeInstrument, cannot lock the graph mutex");
        m_instruments.erase(it);
        auto g = m_slotGains.find(slot);
        if (g != m_slotGains.end()) {
            gain = g->second;
            m_slotGains.erase(g);
        }
        auto e = m_eventLists.find(slot);
        if (e != m_eventLists.end()) {
            events = std::move(e->second);
            m_eventLists.erase(e);
        }
    }

    delete instrument;
    delete gain;
    return true;
}

// Starts instruments, then input devices, then output devices; the sink, master gain, recorder and
// player are not started here, and stopModules keeps the same order.
void GraphManager::startModules() {
    for (auto& [slot, instrument] : m_instruments) instrument->start();
    for (auto& [key, entry] : m_midiInputs) entry.module->start();
    for (auto& [key, entry] : m_midiOutputs) entry.module->start();
}

void GraphManager::stopModules() {
    for (auto& [slot, instrument] : m_instruments) instrument->stop();
    for (auto& [key, entry] : m_midiInputs) entry.module->stop();
    for (auto& [key, entry] : m_midiOutputs) entry.module->stop();
}

// --- instrument operations --------------------------------------------------------------

Module* GraphManager::instrumentIn(int32_t slot, const char* operation) const {
    // Logs with the operation's name, e.g. "GraphManager::closeInstrumentUI, no instrument in
    // slot: 3".
    auto it = m_instruments.find(slot);
    if (it != m_instruments.end()) return it->second;
    logError("GraphManager::", operation, ", no instrument in slot: ", slot);
    return nullptr;
}

StereoGainModule* GraphManager::slotGainIn(int32_t slot, const char* operation) const {
    // addInstrument and removeInstrument add and remove a slot's gain stage together with its
    // instrument, so this fails exactly when instrumentIn would.
    auto it = m_slotGains.find(slot);
    if (it != m_slotGains.end()) return it->second;
    logError("GraphManager::", operation, ", no instrument in slot: ", slot);
    return nullptr;
}

bool GraphManager::showInstrumentUI(int32_t slot, void* parent) {
    Module* instrument = instrumentIn(slot, "showInstrumentUI");
    return instrument && instrument->showUI(parent);
}

bool GraphManager::closeInstrumentUI(int32_t slot) {
    Module* instrument = instrumentIn(slot, "closeInstrumentUI");
    return instrument && instrument->closeUI();
}

bool GraphManager::isInstrumentUIShown(int32_t slot, bool* shown) {
    Module* instrument = instrumentIn(slot, "isInstrumentUIShown");
    // The result tells whether the slot exists; the UI state itself goes through shown, which is
    // set to false for an empty slot.
    if (!instrument) {
        if (shown) *shown = false;
        return false;
    }
    const bool value = instrument->isUIShown();
    if (shown) *shown = value;
    return true;
}

bool GraphManager::saveInstrumentChunk(int32_t slot, void** data, int32_t* size) {
    Module* instrument = instrumentIn(slot, "saveInstrumentChunk");
    return instrument && instrument->saveChunk(data, size);
}

bool GraphManager::saveInstrumentChunkEnd(int32_t slot) {
    Module* instrument = instrumentIn(slot, "saveInstrumentChunkEnd");
    return instrument && instrument->saveChunkEnd();
}

bool GraphManager::loadInstrumentChunk(int32_t slot, const void* data, uint32_t size) {
    Module* instrument = instrumentIn(slot, "loadInstrumentChunk");
    return instrument && instrument->loadChunk(data, size);
}

bool GraphManager::setInstrumentDryGain(int32_t slot, float gain) {
    StereoGainModule* stage = slotGainIn(slot, "setInstrumentDryGain");
    if (!stage) return false;
    // Sets the slot's own stage, which scales the instrument before it is added to the mix.
    stage->setGain(gain);
    return true;
}

bool GraphManager::getInstrumentDryGain(int32_t slot, float* gain) {
    StereoGainModule* stage = slotGainIn(slot, "getInstrumentDryGain");
    if (!stage) return false;
    if (gain) *gain = stage->getGain();
    return true;
}

// --- recorder, player and meters ------------------------------------------------------------

bool GraphManager::setRecordingFile(const std::string& path, int sampleFormat, int unused, uint32_t bits) {
    // False before setup, when there is no recorder.
    return m_recorder && m_recorder->setFile(path, sampleFormat, unused, bits);
}

bool GraphManager::startRecording() { return m_recorder && m_recorder->startRecording(); }

bool GraphManager::stopRecording() { return m_recorder && m_recorder->stopRecording(); }

bool GraphManager::isRecording() {
    if (!m_recorder) return false;
    // Closing first lets a recording that ended during rendering read as not recording in this
    // same call.
    m_recorder->closeEndedRecording();
    const bool recording = m_recorder->isRecording();
    // A failure that ended the recording is told by the answer that first
    // finds it ended.
    if (!recording) m_recorder->reportFailure();
    return recording;
}

double GraphManager::getRecordingPosition() const {
    if (!m_recorder || !m_settings || m_settings->sampleRate() <= 0.0) return 0.0;
    // Example: 88200 frames at 44100 Hz gives 2.0 seconds; zero before setup or without a positive
    // rate.
    return static_cast<double>(m_recorder->framesRecorded()) / m_settings->sampleRate();
}

bool GraphManager::loadMIDIFile(const std::string& path) {
    // The path is converted with VKRSConvToUTF8 before the player loads it.
    return m_player && m_player->load(VKRSConvToUTF8(path, 0));
}

bool GraphManager::playMIDIFile() { return m_player && m_player->hasFile() && m_player->play(); }

bool GraphManager::stopMIDIFile() { return m_player && m_player->stopPlaying(); }

bool GraphManager::seekMIDIFile(float fraction) {
    if (m_player) m_player->seek(fraction);
    // Always true, even before setup when there is no player to seek.
    return true;
}

double GraphManager::getMIDIFilePosition() const { return m_player ? m_player->getPosition() : 0.0; }

bool GraphManager::isMIDIFilePlaying() const { return m_player && m_player->isPlaying(); }

void GraphManager::setMasterGain(float gain) {
    if (m_masterGain) m_masterGain->setGain(gain);
}

// 0.0 before setup.
float GraphManager::getMasterGain() const { return m_masterGain ? m_masterGain->getGain() : 0.0f; }

bool GraphManager::getAudioStatForChannel(int32_t channel, bool* clip, float* level, float* hold, float* peak) {
    // Channel 0 reads the left meter and 1 the right; any other number is logged and refused.
    AudioStatKeeper* meter = channel == 0 ? m_leftMeter : channel == 1 ? m_rightMeter : nullptr;
    if (channel != 0 && channel != 1) {
        logError("GraphManager::getAudioStatForChannel bad channel number : ", channel);
        return false;
    }
    // False before setup, when the meter is null.
    return meter && meter->readAndReset(clip, level, hold, peak);
}

void GraphManager::idle() {
    // Closing a recording that ended during rendering is left to this main-thread tick.
    if (m_recorder) m_recorder->closeEndedRecording();
}

// --- block processing --------------------------------------------------------------------

void GraphManager::sortEvents(std::vector<MIDIEvent16>& events) {
    // Past the kept room it sorts in place, slower.
    stableSortByOffset(events.data(), events.size(), m_sortScratch.data(), m_sortScratch.size(),
                       [](const MIDIEvent16& e) { return e.sampleOffset; });
}

bool GraphManager::fileToPlay() const {
    // The player stops by itself past the file's last bar; a loaded file
    // not started yet is still to come.
    return !m_instruments.empty() && m_player && m_player->hasFile() &&
           (m_player->isPlaying() || !m_player->hasStarted());
}

bool GraphManager::fileWaitsToStart() const {
    // Both need an instrument: with no slot filled, no file counts as waiting or playing.
    return !m_instruments.empty() && m_player && m_player->waitsToStart();
}

bool GraphManager::process(float** outputs, int32_t frames) {
    // Whatever logs below this point (the modules, the recorder, the
    // streamer's hand-over) never waits for the log or touches its file.
    RealtimeThreadScope realtime;
    // Without setup there is nothing to run the block through.
    if (!m_settings || !m_masterGain || !outputs || !outputs[0] || !outputs[1] || frames <= 0) return true;
    // Only tries the lock: while the main thread changes the graph this block is skipped,
    // returning true with outputs as the caller gave them.
    const MutexGuard guard(m_graphMutex, MutexGuard::tryOnly);
    if (!guard.locked()) return true;
    const uint32_t n = static_cast<uint32_t>(frames);
    // Example: buffers of 512 frames and a 1024-frame block log and skip; after a failed
    // allocation m_bufferFrames is 0 and every block skips.
    if (n > m_bufferFrames) {
        logError("GraphManager::process, block larger than the buffers: ", frames);
        return true;
    }
    // Offline, time passes only by rendering: a take waits with the song.
    if (m_settings->isOffline() && fileWaitsToStart()) return false;

    // The mix is cleared once per block; each slot's gain stage then adds into it.
    clearPair(m_mixBuffer, n);
    for (auto& [slot, instrument] : m_instruments) {
        auto listIt = m_eventLists.find(slot);
        // A slot without a list gets one here; addInstrument normally made it already.
        if (listIt == m_eventLists.end()) listIt = m_eventLists.emplace(slot, std::vector<MIDIEvent16>()).first;
        std::vector<MIDIEvent16>& events = listIt->second;

        // Device events are appended before the player's, so at equal sample offsets the stable
        // sort keeps device events first.
        for (auto& [key, entry] : m_midiInputs) entry.module->pullEvents(&events, n);
        if (m_player) {
            m_player->processBlock();
            m_player->takeEvents(&events);
        }
        // The instrument receives its events ordered by sample offset.
        sortEvents(events);

        clearPair(m_instrumentBuffer, n);
        // No transport information is passed to the instrument.
        instrument->setTimeInfo(nullptr, 0.0);
        instrument->processEvents(&events, nullptr, m_instrumentBuffer, n, 0);
        // clear keeps the reserved capacity, so the next block appends into the same memory.
        events.clear();

        auto gain = m_slotGains.find(slot);
        // accumulate true: the slot's gain stage adds its scaled output to the mix; a slot without
        // a stage contributes nothing.
        if (gain != m_slotGains.end()) gain->second->processAudio(m_instrumentBuffer, m_mixBuffer, n, true);
    }

    // Offline, a recording ends one quiet second after nothing plays any
    // more: the file reached its end, was stopped, or there is none.
    if (m_recorder && m_settings->isOffline()) {
        const bool ended = !fileToPlay();
        // setFileEnded is called only when the state flips, not on every block.
        if (ended != m_recorder->isFileEnded()) m_recorder->setFileEnded(ended);
    }
    // accumulate false: the master stage writes the outputs, replacing what the caller left in
    // them.
    m_masterGain->processAudio(m_mixBuffer, outputs, n, false);
    // The recorder takes the final signal, after the master gain.
    if (m_recorder) m_recorder->processAudio(outputs, nullptr, n, false);
    // The meters measure the same post-master outputs, one meter per channel.
    if (m_leftMeter) m_leftMeter->process(outputs[0], frames, m_settings->sampleRate(), m_settings->blockDuration());
    if (m_rightMeter) m_rightMeter->process(outputs[1], frames, m_settings->sampleRate(), m_settings->blockDuration());
    return true;
}

} // namespace velkor
