// The standalone program's audio graph, with fixed roles: the audio sink,
// the MIDI device modules, the instrument slots with their gain stages, the
// master gain, the recorder, the level meters and the MIDI file player.
// Changes run on the GTK main thread under the "Graph" lock; process runs
// once per block on the rendering thread, only tries that lock (a held lock
// skips the block) and, after the first block, never allocates, never waits
// and never touches a file.
#pragma once

#include "Mutex.h"
#include "Singleton.h"
#include "SostraInterface.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

class AudioDevice;
class AudioStatKeeper;
class DSPInfo;
class Instance;
class MIDIDeviceModule;
class MIDIFilePlayer;
class Module;
class StereoFileOutputModule;
class StereoGainModule;

// The program's graph is the singleton; tests may make their own.
class GraphManager : public Singleton<GraphManager> {
public:
    // Room every slot's event list keeps: the player's largest block and
    // the device batches.
    static constexpr size_t kEventListCapacity = 8192;

    GraphManager();
    // Audio has stopped: deletes every module the graph owns.
    ~GraphManager();
    GraphManager(const GraphManager&) = delete;
    GraphManager& operator=(const GraphManager&) = delete;

    // Binds the graph to the instance and its settings and creates the
    // master gain, recorder, player and meters; a later call replaces them.
    void setup(Instance* instance, DSPInfo* settings);
    // Only while audio is stopped.
    void setDSPInfo(DSPInfo* settings);
    // While audio is stopped: a render still runs through the graph (the
    // callback of a stream that outlived its close), so nothing it uses
    // (settings, buffers) may change.
    bool renderInside();
    DSPInfo* getDSPInfo() const { return m_settings; }

    // The graph owns what it is handed from here on.
    void setAudioDevice(AudioDevice* device);
    AudioDevice* getAudioDevice() const { return m_sink; }
    // A module already under the key (in either map) is deleted.
    void addMIDIDevice(int32_t key, MIDIDeviceModule* module, int32_t value);
    void removeMIDIDevice(int32_t key);
    MIDIDeviceModule* getMIDIDevice(int32_t key) const;
    // filter 0: inputs, 1: outputs, 2: both; appends (device id, value).
    void listMIDIDevices(std::vector<std::pair<int32_t, int32_t>>& devices, uint32_t filter) const;
    // The graph owns the module in any case: a refused one is deleted.
    bool addInstrument(int32_t slot, Module* instrument);
    bool removeInstrument(int32_t slot);
    void startModules();
    void stopModules();

    bool showInstrumentUI(int32_t slot, void* parent);
    bool closeInstrumentUI(int32_t slot);
    bool isInstrumentUIShown(int32_t slot, bool* shown);
    bool saveInstrumentChunk(int32_t slot, void** data, int32_t* size);
    bool saveInstrumentChunkEnd(int32_t slot);
    bool loadInstrumentChunk(int32_t slot, const void* data, uint32_t size);
    bool setInstrumentDryGain(int32_t slot, float gain);
    bool getInstrumentDryGain(int32_t slot, float* gain);

    // Creates the file, as the recorder does; false when the recorder
    // refuses it (recording, a file already set, a format other than 32-bit
    // float, a path that cannot be written) or before setup. The header's
    // rate follows the settings until the first samples.
    bool setRecordingFile(const std::string& path, int sampleFormat, int unused, uint32_t bits);
    bool startRecording();
    bool stopRecording();
    bool isRecording();
    // Seconds recorded so far.
    double getRecordingPosition() const;

    bool loadMIDIFile(const std::string& path);
    // False without a loaded file: nothing to play.
    bool playMIDIFile();
    bool stopMIDIFile();
    bool seekMIDIFile(float fraction);
    double getMIDIFilePosition() const;
    bool isMIDIFilePlaying() const;

    void setMasterGain(float gain);
    float getMasterGain() const;
    bool getAudioStatForChannel(int32_t channel, bool* clip, float* level, float* hold, float* peak);

    // GTK main thread tick: closes a recording the rendering thread ended.
    void idle();

    // Rendering thread: one block into outputs (a stereo pair of frames).
    // False, with nothing rendered or recorded, while offline a loaded file
    // waits to start: the offline render idles instead of running ahead.
    bool process(float** outputs, int32_t frames);

    // For the owner and the tests.
    StereoFileOutputModule* recorder() const { return m_recorder; }
    MIDIFilePlayer* player() const { return m_player; }

private:
    struct DeviceEntry {
        MIDIDeviceModule* module = nullptr;
        int32_t value = 0;
    };
    using DeviceMap = std::map<int32_t, DeviceEntry>;

    Module* instrumentIn(int32_t slot, const char* operation) const;
    StereoGainModule* slotGainIn(int32_t slot, const char* operation) const;
    void allocateBuffers();
    void freeBuffers();
    void sortEvents(std::vector<MIDIEvent16>& events);
    // Rendering thread: an instrument plays a loaded file, or has one
    // loaded that has not started yet.
    bool fileToPlay() const;
    // Rendering thread: an instrument has a loaded file that was neither
    // played nor stopped since its load.
    bool fileWaitsToStart() const;

    AudioDevice* m_sink = nullptr;
    DeviceMap m_midiInputs;
    DeviceMap m_midiOutputs;
    float** m_instrumentBuffer = nullptr;
    float** m_mixBuffer = nullptr;
    uint32_t m_bufferFrames = 0;
    std::map<int32_t, Module*> m_instruments;
    std::map<int32_t, std::vector<MIDIEvent16>> m_eventLists;
    std::map<int32_t, StereoGainModule*> m_slotGains;
    StereoGainModule* m_masterGain = nullptr;
    StereoFileOutputModule* m_recorder = nullptr;
    MIDIFilePlayer* m_player = nullptr;
    AudioStatKeeper* m_leftMeter = nullptr;
    AudioStatKeeper* m_rightMeter = nullptr;
    Instance* m_instance = nullptr;
    DSPInfo* m_settings = nullptr;
    Mutex m_graphMutex{"Graph"};

    // The merge sort's second buffer, kept between blocks.
    std::vector<MIDIEvent16> m_sortScratch;
};

} // namespace velkor
