// The standalone program's one owner of device knowledge: the PortAudio and
// MIDI device tables, the per-instance play state, play/stop and offline
// switching, and the per-block services of the rendering thread.
// Everything runs on the GTK main thread except pollMIDIDevices,
// advanceSamplePosition and setCPULoad, which the rendering thread calls
// once per block: they take no blocking lock and never allocate.
#pragma once

#include "Mutex.h"
#include "Singleton.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

class AudioDevice;
class Instance;
class MIDIDeviceModule;
class OfflineThread;

// One PortAudio device.
struct AudioDeviceInfo {
    AudioDevice* device = nullptr; // not owned; stays set after release
    int32_t kind = 0;              // 0 input only, 1 output only, 2 duplex
    std::string displayName;
    std::string hostApiName;
    int32_t hostApiId = 0;
    double defaultLowInputLatency = 0;
    double defaultLowOutputLatency = 0;
    double defaultHighInputLatency = 0;
    double defaultHighOutputLatency = 0;
    double defaultSampleRate = 0;
    std::string paName;
    int32_t paInputDevice = -1;
    int32_t paOutputDevice = -1;
    int32_t maxInputChannels = 0;
    int32_t maxOutputChannels = 0;
    bool free = false;
    bool usable = false;
    bool outputCapable = false;
};

// One MIDI device.
struct MIDIDeviceInfo {
    // Not owned. Written on the GTK thread, read by the rendering thread's
    // poll.
    std::atomic<MIDIDeviceModule*> module{nullptr};
    int32_t direction = 0; // 0 input, 1 output
    std::string displayName;
    std::string uniqueName;
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t deviceId = -1;
    bool available = false;
    bool present = false;
    std::string typeText;
};

// The internal host API ids of the two host APIs the device layer tells
// apart (the others only reach the list record's API code).
inline constexpr int32_t kHostApiIdALSA = 5;
inline constexpr int32_t kHostApiIdJACK = 7;

// The API code of an audio list record: the host API of the device. The
// preferences keep it ("audiodeviceapi"), so the values never change.
inline constexpr int32_t kApiCodeOther = 0;  // MME, and any other host API
inline constexpr int32_t kApiCodeDirectSound = 1;
inline constexpr int32_t kApiCodeASIO = 2;
inline constexpr int32_t kApiCodeWASAPI = 3;
inline constexpr int32_t kApiCodeCoreAudio = 10;
inline constexpr int32_t kApiCodeALSA = 20;
inline constexpr int32_t kApiCodePulseAudio = 21;
inline constexpr int32_t kApiCodeJACK = 22;

// List records handed to the GTK side (little-endian, zero-filled by the
// requester).
#pragma pack(push, 1)
struct AudioDeviceListEntry {
    int32_t deviceId;
    int32_t apiCode;
    char name[128];
    uint8_t asioFlag;
    uint8_t padding[3];
    int32_t defaultSampleRate;
    int32_t maxOutputChannels;
};
struct MIDIDeviceListEntry {
    int32_t deviceId;
    char name[256];
};
#pragma pack(pop)
static_assert(sizeof(AudioDeviceListEntry) == 148);
static_assert(sizeof(MIDIDeviceListEntry) == 260);

class DeviceManager : public Singleton<DeviceManager> {
public:
    struct InstanceState {
        explicit InstanceState(Instance* owner) : instance(owner) {}
        Instance* instance = nullptr;
        OfflineThread* offlineThread = nullptr;
        bool hasAudioDevice = false;
        std::atomic<int64_t> samplePosition{0};
        std::atomic<bool> playing{false};
        Mutex playLock{"psr"};
        std::atomic<float> cpuLoad{0.0f};
        int32_t audioDeviceId = 0;
    };

    DeviceManager();
    virtual ~DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;

    // PortAudio initialisation and both scans; once per device manager.
    void initDevices();
    // Terminates PortAudio and frees every record and instance state.
    void close();
    int32_t enumerateAudioDevices();
    void enumerateMIDIDevices();

    // Audio records; ids are table indexes from the table.
    int32_t getAudioDeviceCount() const { return m_audioDeviceCount; }
    AudioDeviceInfo* getAudioDeviceInfo(int32_t id);
    void setAudioDeviceModule(int32_t id, AudioDevice* device);
    bool reserveAudioDevice(Instance* instance, int32_t id);
    void markAudioDeviceTaken(int32_t id);
    void releaseAudioDevice(Instance* instance, int32_t id);

    // MIDI records.
    MIDIDeviceInfo* getMIDIDeviceInfo(int32_t id);
    void setMIDIDeviceModule(int32_t id, MIDIDeviceModule* module);
    void markMIDIDeviceTaken(int32_t id);
    // Waits for a running poll to finish with the module, then clears the
    // record's module: after it returns, no poll reaches the module.
    void detachMIDIDeviceModule(int32_t id, MIDIDeviceModule* module);
    void markMIDIDeviceFree(int32_t id);
    void listMIDIDeviceInfos(std::vector<MIDIDeviceInfo*>& infos);
    void releaseMIDIDeviceModules();

    // The list records of the GTK side; names are cut at a character
    // boundary.
    static void fillAudioDeviceListEntry(const AudioDeviceInfo& info, int32_t id, AudioDeviceListEntry* entry);
    static void fillMIDIDeviceListEntry(const MIDIDeviceInfo& info, MIDIDeviceListEntry* entry);
    // The list record's API code of an internal host API id.
    static int32_t apiCodeOf(int32_t hostApiId);

    void deviceCountChanged();
    bool hasDeviceCountChanged() const { return m_deviceCountChanged; }

    // Hot-plug operations; no notification source is wired to them. The
    // enable request reaches the engine manager (id, 1 enable, -1 disable).
    using MIDIEnableRequest = void (*)(int32_t id, int32_t enable);
    void setMIDIEnableRequest(MIDIEnableRequest request);
    void audioDevicesRemoved(const int32_t* indexes, uint32_t n);
    void midiDeviceRemoved(int32_t id);
    void midiDeviceAdded(int32_t id);

    // Instances.
    void addInstance(Instance* instance);
    void removeInstance(Instance* instance);
    bool isPlaying(Instance* instance, bool lock);
    InstanceState* stateOf(Instance* instance);

    // Rendering thread, once per block.
    void pollMIDIDevices();
    void advanceSamplePosition(Instance* instance);
    void setCPULoad(Instance* instance, float load);

    int64_t getSamplePosition(Instance* instance);
    void resetSamplePosition(Instance* instance);
    float getCPULoad(Instance* instance);

    // Play, stop and offline switching (GTK main thread).
    bool playStopRequest(Instance* instance, bool play);
    // GTK main thread: checks the streams of the instance's playing audio
    // devices; when every one is lost the instance no longer plays (true
    // then). See audioLosses.
    bool checkAudioDevices(Instance* instance);
    // Audio devices lost since start-up.
    uint32_t audioLosses() const { return m_audioLosses; }
    // A device lost its stream: PortAudio's JACK client may be dead, so
    // PortAudio is no longer terminated (its JACK host API would abort).
    void noteAudioDeviceLost();
    // A stream was left open: the same holds.
    void notePortAudioStuck() { m_portAudioStuck = true; }
    // Stalls of a JACK server that outlasted AudioDevice::kStallTellMs since
    // start-up, each counted once; the device keeps its stream.
    uint32_t audioStalls() const { return m_audioStalls; }
    void noteAudioStall() { ++m_audioStalls; }
    void setOffline(Instance* instance, bool on);

private:
    bool privPlay(InstanceState* state);
    bool privStop(InstanceState* state);
    // Fills (or refills) the MIDI record of one registry id.
    void scanMIDIDevice(int32_t id);
    std::string uniqueMIDIName(const std::string& name, std::map<std::string, int32_t>& taken);

    std::map<Instance*, InstanceState*> m_instances;
    std::vector<AudioDeviceInfo*> m_audioDevices;
    int32_t m_audioDeviceCount = 0;
    std::map<int32_t, MIDIDeviceInfo*> m_midiDevices;
    std::map<std::string, int32_t> m_inputNames;
    std::map<std::string, int32_t> m_outputNames;
    std::vector<std::pair<int32_t, std::string>> m_removedDevices;
    bool m_deviceCountChanged = false;
    uint32_t m_audioLosses = 0;
    uint32_t m_audioStalls = 0;
    bool m_portAudioStuck = false;
    MIDIEnableRequest m_enableRequest = nullptr;
    // Held by the rendering thread's poll (try-lock) and by the GTK thread
    // while it detaches a module.
    Mutex m_pollLock{"DeviceManager::poll"};
};

} // namespace velkor
