// The standalone program's application model: brings the back end up from
// the user's preferences, writes them back at quit, and serves the File
// menu's state-file commands. GTK main thread only; everything reaches the
// back end through engineManagerOpcode.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velkor {
struct AudioDeviceListEntry;
struct MIDIDeviceListEntry;
class VFileDialogManager;
struct DialogClient;
struct MessageBoxProcess;
} // namespace velkor

namespace velkor::samplerapp {

class AudioWatch;
class ListingGuard;

class SamplerApplication {
public:
    SamplerApplication();
    virtual ~SamplerApplication();
    SamplerApplication(const SamplerApplication&) = delete;
    SamplerApplication& operator=(const SamplerApplication&) = delete;

    // Brings the back end up. The device set-up runs on a thread of its own
    // while the main loop goes on; a quit asked for meanwhile ends the
    // start-up there.
    void start();
    // Saves the preferences (after a whole start-up) and shuts the back end
    // down. When the device set-up has still not returned, nothing that would
    // wait on it runs: the log is closed and the process ends here. Once.
    void stop();
    // Writes the audio device, its settings and the MIDI inputs in use to
    // the preferences (at quit, and when the preferences dialog closes).
    void savePreferences();
    void initEngine();

    // File menu: Save as, Open (both return at once; the dialog's completion
    // does the work) and Save as default.
    void onSaveChunk();
    void onLoadChunk();
    void onSaveChunkAsDefault();
    void innerLoadChunk(const std::string& path);
    void loadDefaultChunk();

    void setFileDialogManager(VFileDialogManager* manager) { m_fileDialogManager = manager; }

    // Lookups on the lists of start-up, by exact name.
    bool findAudioDeviceIdWithApi(const std::string& name, int32_t api, int32_t& id) const;
    bool findAudioDeviceId(const std::string& name, int32_t& id) const;
    bool getAudioDeviceName(std::string& name, int32_t id) const;
    int32_t getAudioDeviceApi(int32_t id) const;
    bool findMIDIDeviceId(const std::string& name, int32_t& id) const;
    bool getMIDIDeviceName(std::string& name, int32_t id) const;

    // One message box after the other: a box is shown once the previous one
    // has ended (polled from a GLib timeout).
    void showBox(const std::string& title, const std::string& text);

    // How long the device set-up runs before the user is told.
    static constexpr unsigned kDeviceWaitSeconds = 15;
    // How long a quit waits for a device set-up still running.
    static constexpr unsigned kQuitWaitSeconds = 3;

    // The preferences store's name.
    const std::string& storeName() const { return m_storeName; }
    // Message boxes waiting for the one on screen to end.
    size_t pendingBoxes() const { return m_boxQueue.size() + (m_box ? 1 : 0); }

private:
    // The audio device and settings in use.
    struct AudioChoice {
        int32_t device = -1;
        int32_t rate = 0;
        uint32_t blockSize = 0;
        int32_t pair = 0;
        bool operator==(const AudioChoice&) const = default;
    };
    static AudioChoice audioInUse();

    struct DeviceSetUp;

    std::string storeFolder() const;
    // VE_ENGINE_INITIALIZE (the first device probe) under the audio
    // listing's guard; false when a quit came first.
    bool initializeBackEnd(std::unique_ptr<ListingGuard>& audioGuard);
    static int onDeviceWait(void* self);
    [[noreturn]] void leaveStuckDevices();
    void joinDeviceThread();
    void letGoOfDeviceThread();
    bool listingUnfinished(const ListingGuard& guard, const char* key);
    void chooseAudioDevice();
    // The back end lost the audio device: tells the user.
    void onAudioLost();
    void writeAudioPreferences(const AudioChoice& inUse);
    // Lists the MIDI inputs again; false when the filling call failed.
    bool listMIDIInputs();
    void enableStoredMIDIInputs(int stored);
    void enableByProductName();
    void writeMIDIPreferences();

    void openDialog(const char* title, bool forOpen,
                    void (SamplerApplication::*completion)(const std::vector<std::string>&));
    void onSaveChosen(const std::vector<std::string>& paths);
    void onLoadChosen(const std::vector<std::string>& paths);
    void rememberFolderOf(const std::string& path);
    // Writes the instrument's state to path; a failure is logged and told.
    bool saveState(const std::string& path);

    void showNextBox();
    // Shows the boxes still waiting at once, without waiting for their end.
    void showWaitingBoxes();
    static int onBoxTimer(void* self);

    AudioDeviceListEntry* m_audioDevices = nullptr;
    uint32_t m_audioDeviceCount = 0;
    MIDIDeviceListEntry* m_midiDevices = nullptr;
    uint32_t m_midiDeviceCount = 0;
    std::string m_storeName;
    bool m_engineStarted = false;
    VFileDialogManager* m_fileDialogManager = nullptr;
    DialogClient* m_dialogRequest = nullptr;
    std::function<void(const std::vector<std::string>& paths)> m_completion;

    // Names of stored MIDI inputs missing at start-up, kept in the store at quit.
    std::vector<std::string> m_missingMIDIInputs;
    // A stored audio device this start could not use, and what it used
    // instead: the stored choice stays unless the user chose something else.
    bool m_storedAudioUnused = false;
    AudioChoice m_startAudio;

    std::deque<std::pair<std::string, std::string>> m_boxQueue;
    MessageBoxProcess* m_box = nullptr;
    unsigned m_boxTimer = 0;
    AudioWatch* m_audioWatch = nullptr;

    // The device set-up while it runs (shared with its thread).
    std::shared_ptr<DeviceSetUp> m_deviceSetUp;
    // Joined once its set-up is done, so no thread is still ending at exit.
    std::thread m_deviceThread;
    unsigned m_deviceWaitTimer = 0;
    bool m_backEndUp = false;
    bool m_started = false;  // the whole start-up ran
    bool m_stopped = false;
};

} // namespace velkor::samplerapp
