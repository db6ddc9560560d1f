// The standalone's application model: start-up from the preferences, the
// preferences written back at quit, the state-file commands and the start-up
// message boxes, one after the other. GTK main thread only.
#include "SamplerApplication.h"

#include "Application.h"
#include "AudioBoxes.h"
#include "AudioWatch.h"
#include "ListingGuard.h"

#include "DeviceManager.h"
#include "DialogManager.h"
#include "EngineManager.h"
#include "FileDialog.h"
#include "LinuxPaths.h"
#include "Log.h"
#include "MessageBox.h"
#include "PlatformTools.h"
#include "ProductInfo.h"
#include "SostraInterface.h"
#include "StateFile.h"
#include "StringTools.h"
#include "VKRSConv.h"
#include "config.h"


#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace velkor::samplerapp {

namespace {

constexpr const char* kEngineName = "Sostra";

constexpr int kDefaultSampleRate = 48000;
constexpr int kDefaultBlockSize = 512;
// Stored MIDI inputs read beyond the number listed: room for the ones
// remembered while missing, and a bound on a damaged count.
constexpr int kMaxRememberedInputs = 128;
// How often a message box on screen is checked for its end.
constexpr unsigned kBoxPollMs = 100;

int op(int code, void* ptr = nullptr, unsigned* out = nullptr, int i1 = 0, int i2 = 0, int i3 = 0) {
    return engineManagerOpcode(code, ptr, out, i1, i2, i3, 0.0f);
}

std::string midiKey(int n) {
    return (n < 10 ? "mididevice0" : "mididevice") + std::to_string(n);
}

std::string utf8(const std::string& path) { return VKRSConvToUTF8(path, UTF8); }

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool quitRequested() { return Application::instance().quitRequested(); }

std::string defaultStatePath() {
    const std::string folder = productUserFolder();
    if (folder.empty()) return {};
    return folder + "/" + defaultStateFileName();
}

} // namespace

namespace {

// Stands between a dialog and the file-dialog manager, to learn whether the
// manager took the dialog: only then may the previous request go.
class DialogGate final : public VFileDialogManager {
public:
    explicit DialogGate(VFileDialogManager* target) : m_target(target) {}
    bool canOpenDialog(const char* title, const char* detail, const char* startPath, bool forOpen,
                       void* extra) override {
        return m_target && m_target->canOpenDialog(title, detail, startPath, forOpen, extra);
    }
    void dialogOpened(void* record, DialogCallback* callback) override {
        m_opened = true;
        m_target->dialogOpened(record, callback);
    }
    void dialogClosed() override {
        if (m_target) m_target->dialogClosed();
    }
    bool opened() const { return m_opened; }

private:
    VFileDialogManager* m_target;
    bool m_opened = false;
};

} // namespace

SamplerApplication::SamplerApplication() : m_storeName(productStoreName(kVendorName, std::string(kProductName) + "SA")) {}

// The folder of the preferences store, where the listing guards live.
std::string SamplerApplication::storeFolder() const {
    const std::string path = getJSONPath(m_storeName, CONFIG_USER);
    return path.empty() ? std::string() : getParentFolder(path);
}

// A guard key left in the store by an earlier version's listing that did not
// finish counts as the guard's marker; it is removed once listed.
bool SamplerApplication::listingUnfinished(const ListingGuard& guard, const char* key) {
    std::string stored;
    return guard.previousUnfinished() || getConfigString(m_storeName, key, stored, CONFIG_USER);
}

SamplerApplication::~SamplerApplication() {
    letGoOfDeviceThread();
    if (m_deviceWaitTimer) g_source_remove(m_deviceWaitTimer);
    delete m_audioWatch;
    if (m_boxTimer) g_source_remove(m_boxTimer);
    // A box still on screen stays there, like a detached box.
    delete m_box;
    delete[] m_audioDevices;
    delete[] m_midiDevices;
    delete m_dialogRequest;
}

// --- start-up -----------------------------------------------------------------

// The back end's initialisation, on a thread of its own.
struct SamplerApplication::DeviceSetUp {
    std::string guardFolder;
    std::unique_ptr<ListingGuard> guard;
    std::atomic<bool> done{false};

    void run() {
        // Instances probe their devices one at a time: a JACK client library
        // can deadlock when two probe at once.
        guard = std::make_unique<ListingGuard>(guardFolder, "listingaudiodevices");
        (void)op(VE_ENGINE_INITIALIZE);
        done.store(true, std::memory_order_release);
        g_main_context_wakeup(nullptr);
    }
};

bool SamplerApplication::initializeBackEnd(std::unique_ptr<ListingGuard>& audioGuard) {
    if (quitRequested()) return false;
    auto setUp = std::make_shared<DeviceSetUp>();
    setUp->guardFolder = storeFolder();
    m_deviceSetUp = setUp;
    try {
        m_deviceThread = std::thread([setUp] { setUp->run(); });
    } catch (const std::system_error& e) {
        logError("no thread for the device set-up (", e.what(), "): set up here");
        setUp->run();
    }
    // The main loop goes on meanwhile: quit requests, boxes, the bound.
    m_deviceWaitTimer = g_timeout_add_seconds(kDeviceWaitSeconds, &SamplerApplication::onDeviceWait, this);
    while (!setUp->done.load(std::memory_order_acquire) && !quitRequested()) g_main_context_iteration(nullptr, TRUE);
    if (m_deviceWaitTimer) g_source_remove(m_deviceWaitTimer);
    m_deviceWaitTimer = 0;
    if (!setUp->done.load(std::memory_order_acquire)) {
        logWarning("Quit while the audio and MIDI devices are being set up");
        return false;
    }
    joinDeviceThread();
    m_deviceSetUp.reset();
    m_backEndUp = true;
    audioGuard = std::move(setUp->guard);
    return !quitRequested();
}

// Only once the set-up is done: its thread then has only its return left.
void SamplerApplication::joinDeviceThread() {
    if (m_deviceThread.joinable()) m_deviceThread.join();
}

// A thread stuck in the device layer is left to the process's end.
void SamplerApplication::letGoOfDeviceThread() {
    if (m_deviceSetUp && !m_deviceSetUp->done.load(std::memory_order_acquire) && m_deviceThread.joinable())
        m_deviceThread.detach();
    joinDeviceThread();
}

int SamplerApplication::onDeviceWait(void* self) {
    auto* app = static_cast<SamplerApplication*>(self);
    app->m_deviceWaitTimer = 0;
    logWarning("The audio and MIDI devices have not answered for ", kDeviceWaitSeconds, " seconds");
    app->showBox(kProductName, "The audio and MIDI devices have not answered for " +
                                   std::to_string(kDeviceWaitSeconds) +
                                   " seconds: another instance of the program may be setting them up, or a device "
                                   "driver or audio server (such as JACK) is stuck.\nThe program goes on once they "
                                   "answer; quit it if nothing changes.");
    return G_SOURCE_REMOVE;
}

void SamplerApplication::start() {
    std::unique_ptr<ListingGuard> audioGuard;
    if (!initializeBackEnd(audioGuard)) return;
    if (listingUnfinished(*audioGuard, "listingaudiodevices")) {
        logWarning("Last audio devices listing failed or is not finished yet!");
        showBox(kProductName, std::string("Last audio devices listing failed or is not finished yet.\n") +
                                  "Please update your drivers or try removing some audio devices.");
    }

    // A stored choice names a device and its API; until it is installed it
    // counts as unused.
    std::string storedDevice;
    int storedApi = -1;
    m_storedAudioUnused = getConfigString(m_storeName, "audiodevice", storedDevice, CONFIG_USER) &&
                          !storedDevice.empty() &&
                          getConfigInt(m_storeName, "audiodeviceapi", storedApi, CONFIG_USER);
    unsigned count = 0;
    (void)op(VE_ENGINE_AUDIODEVICE_LIST, nullptr, &count);
    if (count != 0) {
        count = std::min<unsigned>(count, INT_MAX);
        delete[] m_audioDevices;
        m_audioDevices = new AudioDeviceListEntry[count]();
        m_audioDeviceCount = count;
        unsigned filled = count;
        if (op(VE_ENGINE_AUDIODEVICE_LIST, m_audioDevices, &filled, static_cast<int>(count)) != 0) {
            logError("cannot list audio devices!");
            m_audioDeviceCount = 0; // zeroed entries name nothing
        } else {
            m_audioDeviceCount = std::min(filled, count);
            if (m_audioDeviceCount > 0) chooseAudioDevice();
        }
    }
    (void)removeConfigKey(m_storeName, "listingaudiodevices", CONFIG_USER);
    audioGuard.reset();
    m_startAudio = audioInUse();

    auto midiGuard = std::make_unique<ListingGuard>(storeFolder(), "listingmididevices");
    if (listingUnfinished(*midiGuard, "listingmididevices")) {
        logWarning("Last MIDI devices listing failed or is not finished yet!");
        showBox(kProductName, std::string("Last MIDI devices listing failed or is not finished yet.\n") +
                                  "Please update your drivers or try removing some MIDI devices.");
    }

    if (!listMIDIInputs()) {
        logError("cannot list MIDI devices!");
    } else {
        int stored = 0;
        if (!getConfigInt(m_storeName, "nbmididevice", stored, CONFIG_USER)) {
            if (m_midiDeviceCount > 0) enableByProductName();
        } else if (stored > 0) {
            enableStoredMIDIInputs(stored);
        }
    }
    (void)removeConfigKey(m_storeName, "listingmididevices", CONFIG_USER);
    midiGuard.reset();

    initEngine();
    m_audioWatch = new AudioWatch([this] { onAudioLost(); });

    int firstUse = 1;
    (void)getConfigInt(m_storeName, "firstUse", firstUse, CONFIG_USER);
    if (firstUse == 1) {
        showBox(kProductName, "This is the first time you are running this application. Please go to Preferences "
                              "to set your Audio and MIDI devices.");
        (void)setConfigInt(m_storeName, "firstUse", 0, CONFIG_USER);
    }
    m_started = true;
}

void SamplerApplication::onAudioLost() {
    int32_t id = -1;
    (void)op(VE_ENGINE_AUDIODEVICE_GET, &id);
    std::string name;
    (void)getAudioDeviceName(name, id);
    showBox(kProductName, lostDeviceText(name, getAudioDeviceApi(id)));
}

void SamplerApplication::chooseAudioDevice() {
    int32_t id = m_audioDevices[0].deviceId;
    int api = -1;
    (void)getConfigInt(m_storeName, "audiodeviceapi", api, CONFIG_USER);
    std::string name;
    (void)getConfigString(m_storeName, "audiodevice", name, CONFIG_USER);
    bool stored = false;
    if (!name.empty()) {
        int32_t found = -1;
        if (!findAudioDeviceIdWithApi(name, api, found)) {
            logError("Device :" + name + " is gone from this system, using default");
        } else {
            id = found;
            stored = true;
        }
    }
    if (op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, id) != 0) return;
    if (stored) m_storedAudioUnused = false;

    int rate = kDefaultSampleRate;
    int size = kDefaultBlockSize;
    (void)getConfigInt(m_storeName, "samplerate", rate, CONFIG_USER);
    (void)getConfigInt(m_storeName, "buffersize", size, CONFIG_USER);
    if (op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, size) != 0) {
        logError("cannot set this device to those settings");
        return;
    }
    int pair = 0;
    (void)getConfigInt(m_storeName, "audiodevicestereopair", pair, CONFIG_USER);
    (void)op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, pair);
}

bool SamplerApplication::listMIDIInputs() {
    delete[] m_midiDevices;
    m_midiDevices = nullptr;
    m_midiDeviceCount = 0;
    unsigned count = 0;
    (void)op(VE_ENGINE_MIDIDEVICE_LIST, nullptr, &count, 0, 0);
    if (count == 0) return true;
    count = std::min<unsigned>(count, INT_MAX);
    m_midiDevices = new MIDIDeviceListEntry[count]();
    unsigned filled = count;
    // A failed filling leaves the list empty: zeroed entries name nothing.
    if (op(VE_ENGINE_MIDIDEVICE_LIST, m_midiDevices, &filled, static_cast<int>(count), 0) != 0) return false;
    m_midiDeviceCount = std::min(filled, count);
    return true;
}

void SamplerApplication::enableByProductName() {
    bool matched = false;
    for (uint32_t j = 0; j < m_midiDeviceCount; ++j) {
        const std::string name = fixedFieldText(m_midiDevices[j].name, sizeof m_midiDevices[j].name);
        std::string blank = name;
        std::replace(blank.begin(), blank.end(), '-', ' ');
        std::replace(blank.begin(), blank.end(), '_', ' ');
        if (blank.find(kProductName) == std::string::npos) continue;
        matched = true;
        const int32_t id = m_midiDevices[j].deviceId;
        if (op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, 1, 1) != 0)
            logError("cannot set midi device:" + std::to_string(id));
        logInfo(std::string("found a driver whose name matches the ") + kEngineName + " product: " + name);
    }
    if (matched) return;
    const int32_t first = m_midiDevices[0].deviceId;
    const int result = op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, first, 1, 0);
    logInfo(std::string("did not find a driver whose name matches the ") + kEngineName + " product: " + kProductName +
            " reverting to first available");
    if (result != 0) logError("cannot set MIDI device: " + std::to_string(first));
}

void SamplerApplication::enableStoredMIDIInputs(int stored) {
    const int limit = static_cast<int>(std::min<int64_t>(stored, int64_t{m_midiDeviceCount} + kMaxRememberedInputs));
    int32_t device = m_midiDeviceCount > 0 ? m_midiDevices[0].deviceId : -1;
    // Each input once, in the order first wanted, with the highest value
    // wanted for it: an input that stands in for a missing one and is also
    // chosen is enabled as chosen.
    std::vector<std::pair<int32_t, int>> wanted;
    std::string name;
    for (int k = 0; k < limit; ++k) {
        (void)getConfigString(m_storeName, midiKey(k), name, CONFIG_USER);
        int value = 1;
        if (!name.empty()) {
            int32_t found = -1;
            if (findMIDIDeviceId(name, found)) {
                device = found;
            } else {
                logError("Device :" + name + " is gone from this system, using default");
                value = 0;
                if (!contains(m_missingMIDIInputs, name)) m_missingMIDIInputs.push_back(name);
            }
        }
        if (m_midiDeviceCount == 0) continue;
        auto it = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.first == device; });
        if (it == wanted.end()) wanted.emplace_back(device, value);
        else it->second = std::max(it->second, value);
    }
    for (const auto& [id, value] : wanted)
        if (op(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, 1, value) != 0)
            logError("cannot set midi device:" + std::to_string(id) + "  it is probably already in use.");
}

void SamplerApplication::initEngine() {
    if (m_engineStarted) {
        logInfo("already init");
        return;
    }
    if (op(VE_ENGINE_AUDIO_START) != 0) {
        // Which device, and the likely cause, as Preferences tells it.
        const std::string device = currentDeviceNotStartedText();
        showBox("init: Audio Engine Start Error", "Please check sample rate" + (device.empty() ? "" : "\n" + device));
    }
    (void)op(VE_ENGINE_INSTRUMENT_ADD);
    (void)op(VE_ENGINE_INSTRUMENT_GUI_SHOW, nullptr, nullptr, 0);
    m_engineStarted = true;
}

// --- quit -----------------------------------------------------------------------

SamplerApplication::AudioChoice SamplerApplication::audioInUse() {
    AudioChoice choice;
    (void)op(VE_ENGINE_AUDIODEVICE_GET, &choice.device);
    unsigned size = 0;
    if (op(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &choice.rate, &size) == 0)
        choice.blockSize = std::min<unsigned>(size, INT_MAX);
    (void)op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &choice.pair);
    return choice;
}

void SamplerApplication::stop() {
    // Once: a display lost during the shut-down asks for it again.
    if (m_stopped) return;
    m_stopped = true;
    delete m_audioWatch;
    m_audioWatch = nullptr;
    if (m_deviceSetUp) {
        // A set-up about to end is let end; a stuck one is left.
        const auto setUpDone = [this] { return m_deviceSetUp->done.load(std::memory_order_acquire); };
        if (!waitUntil(setUpDone, static_cast<int>(kQuitWaitSeconds * 1000))) leaveStuckDevices();
        joinDeviceThread();
        m_deviceSetUp.reset(); // it ended after the quit
        m_backEndUp = true;
    }
    // A start-up cut short knows nothing worth keeping.
    if (m_started) savePreferences();
    if (m_backEndUp) {
        (void)op(VE_ENGINE_AUDIO_STOP);
        (void)op(VE_ENGINE_SHUTDOWN);
    } else {
        engineManagerCloseLog();
    }
    showWaitingBoxes();
}

// Saving the devices in use, stopping audio, the shut-down and the exit
// handlers could all wait on the device layer's thread.
void SamplerApplication::leaveStuckDevices() {
    logWarning("The audio and MIDI devices are still being set up: the program ends without them");
    showWaitingBoxes();
    engineManagerCloseLog();
    std::fflush(nullptr);
    std::_Exit(EXIT_SUCCESS);
}

void SamplerApplication::savePreferences() {
    writeAudioPreferences(audioInUse());
    if (!listMIDIInputs()) logError("error trying to get the MIDI Devices list before saving Preferences");
    writeMIDIPreferences();
}

void SamplerApplication::writeAudioPreferences(const AudioChoice& inUse) {
    std::string name;
    const bool known = getAudioDeviceName(name, inUse.device);
    if (!known) logError("Cannot find audio device name:" + std::to_string(inUse.device));
    // No device now, or the stand-in for a stored device this start could
    // not use, left as it was: the stored choice is kept for a later run.
    if (!known || (m_storedAudioUnused && inUse == m_startAudio)) return;
    (void)setConfigString(m_storeName, "audiodevice", name, CONFIG_USER);
    (void)setConfigInt(m_storeName, "audiodeviceapi", getAudioDeviceApi(inUse.device), CONFIG_USER);
    (void)setConfigInt(m_storeName, "audiodevicestereopair", inUse.pair, CONFIG_USER);
    if (inUse.rate <= 0 || inUse.blockSize == 0) return;
    (void)setConfigInt(m_storeName, "samplerate", inUse.rate, CONFIG_USER);
    (void)setConfigInt(m_storeName, "buffersize", static_cast<int>(inUse.blockSize), CONFIG_USER);
}

void SamplerApplication::writeMIDIPreferences() {
    std::vector<std::pair<int32_t, int32_t>> used;
    (void)op(VE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, 0);

    // Names under the keys of the enabled inputs: written for the chosen
    // ones, kept as stored for the stand-ins.
    std::vector<std::string> keptNames;
    std::string name;
    int slot = 0;
    for (const auto& [id, value] : used) {
        std::string found;
        if (getMIDIDeviceName(found, id))
            name = found;
        else
            logError("Cannot find midi device name:" + std::to_string(id));
        if (value != 0) {
            (void)setConfigString(m_storeName, midiKey(slot), name, CONFIG_USER);
            keptNames.push_back(name);
        } else {
            std::string stored;
            if (getConfigString(m_storeName, midiKey(slot), stored, CONFIG_USER)) keptNames.push_back(stored);
        }
        ++slot;
    }
    // Inputs that were missing at start-up stay chosen for a later run.
    for (const std::string& missing : m_missingMIDIInputs) {
        if (contains(keptNames, missing)) continue;
        (void)setConfigString(m_storeName, midiKey(slot), missing, CONFIG_USER);
        keptNames.push_back(missing);
        ++slot;
    }
    (void)setConfigInt(m_storeName, "nbmididevice", slot, CONFIG_USER);
}

// --- lookups ----------------------------------------------------------------------

namespace {

// The first entry of a device list that matches; null when none.
template <class Entry, class Match>
const Entry* firstEntry(const Entry* list, uint32_t count, Match match) {
    for (uint32_t j = 0; j < count; ++j)
        if (match(list[j])) return &list[j];
    return nullptr;
}

template <class Entry>
const Entry* entryNamed(const Entry* list, uint32_t count, const std::string& name) {
    return firstEntry(list, count, [&](const Entry& e) { return fixedFieldText(e.name, sizeof e.name) == name; });
}

template <class Entry>
const Entry* entryWithId(const Entry* list, uint32_t count, int32_t id) {
    return firstEntry(list, count, [&](const Entry& e) { return e.deviceId == id; });
}

} // namespace

bool SamplerApplication::findAudioDeviceIdWithApi(const std::string& name, int32_t api, int32_t& id) const {
    const AudioDeviceListEntry* e = firstEntry(m_audioDevices, m_audioDeviceCount, [&](const AudioDeviceListEntry& d) {
        return d.apiCode == api && fixedFieldText(d.name, sizeof d.name) == name;
    });
    if (e) id = e->deviceId;
    return e != nullptr;
}

bool SamplerApplication::findAudioDeviceId(const std::string& name, int32_t& id) const {
    const AudioDeviceListEntry* e = entryNamed(m_audioDevices, m_audioDeviceCount, name);
    if (e) id = e->deviceId;
    return e != nullptr;
}

bool SamplerApplication::getAudioDeviceName(std::string& name, int32_t id) const {
    const AudioDeviceListEntry* e = entryWithId(m_audioDevices, m_audioDeviceCount, id);
    if (e) name = fixedFieldText(e->name, sizeof e->name);
    return e != nullptr;
}

int32_t SamplerApplication::getAudioDeviceApi(int32_t id) const {
    const AudioDeviceListEntry* e = entryWithId(m_audioDevices, m_audioDeviceCount, id);
    return e ? e->apiCode : -1;
}

bool SamplerApplication::findMIDIDeviceId(const std::string& name, int32_t& id) const {
    const MIDIDeviceListEntry* e = entryNamed(m_midiDevices, m_midiDeviceCount, name);
    if (e) id = e->deviceId;
    return e != nullptr;
}

bool SamplerApplication::getMIDIDeviceName(std::string& name, int32_t id) const {
    const MIDIDeviceListEntry* e = entryWithId(m_midiDevices, m_midiDeviceCount, id);
    if (e) name = fixedFieldText(e->name, sizeof e->name);
    return e != nullptr;
}

// --- state files -------------------------------------------------------------------

void SamplerApplication::onSaveChunk() { openDialog("Save sostra file", false, &SamplerApplication::onSaveChosen); }

void SamplerApplication::onLoadChunk() { openDialog("Load sostra file", true, &SamplerApplication::onLoadChosen); }

void SamplerApplication::openDialog(const char* title, bool forOpen,
                                    void (SamplerApplication::*completion)(const std::vector<std::string>&)) {
    std::string start;
    (void)getConfigString(m_storeName, "lastPath", start, CONFIG_USER);
    m_completion = [this, completion](const std::vector<std::string>& paths) { (this->*completion)(paths); };
    // The manager may still hold the previous request's completion (a dialog
    // it has not finished): that request goes only once the new one is taken.
    DialogGate gate(m_fileDialogManager);
    auto* request = new DialogClient{&gate, m_completion};
    (void)openFileDialog(title, kStateExtension, start, forOpen, request);
    request->manager = m_fileDialogManager;
    if (gate.opened()) {
        delete m_dialogRequest;
        m_dialogRequest = request;
    } else {
        delete request;
    }
}

void SamplerApplication::rememberFolderOf(const std::string& path) {
    (void)setConfigString(m_storeName, "lastPath", getParentFolder(path) + "/", CONFIG_USER);
}

void SamplerApplication::onSaveChosen(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::string path = paths.front();
    // The folder is remembered only once the file is there.
    if (saveState(path)) rememberFolderOf(path);
}

bool SamplerApplication::saveState(const std::string& path) {
    void* block = nullptr;
    unsigned size = 0;
    if (op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, &block, &size, 0) != 0) return false;
    const StateFileWriteResult write = writeStateFile(path, block, size);
    switch (write.result) {
    case StateFileWrite::CannotCreate: logError("failed to create file : " + utf8(path)); break;
    case StateFileWrite::CannotWrite: logError("failed to save chunk to : " + utf8(path)); break;
    case StateFileWrite::Written: break;
    }
    (void)op(VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, nullptr, nullptr, 0);
    if (write.result == StateFileWrite::Written) return true;
    showBox(kProductName, notSavedText(utf8(path), write));
    return false;
}

void SamplerApplication::onLoadChosen(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::string path = paths.front();
    rememberFolderOf(path);
    innerLoadChunk(path);
}

void SamplerApplication::innerLoadChunk(const std::string& path) {
    if (!m_engineStarted) {
        logInfo("innerLoadChunk init Engine");
        initEngine();
    }
    const auto tell = [&](const char* reason) { showBox(kProductName, notLoadedText(utf8(path), reason)); };
    std::vector<uint8_t> data;
    const StateFileRead read = readStateFile(path, data);
    if (read != StateFileRead::Read) {
        if (read == StateFileRead::CannotOpen) logError("load chunk cannot open file : " + utf8(path));
        else logError("load chunk cannot read file : " + utf8(path));
        tell(stateReadRefusal(read));
        return;
    }
    if (op(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, data.data(), nullptr, 0, 0, static_cast<int>(data.size())) != 0) {
        logError("load chunk failed for file : " + utf8(path));
        tell(kStateRefusedByEngine);
    }
}

void SamplerApplication::onSaveChunkAsDefault() {
    const std::string path = defaultStatePath();
    if (path.empty()) {
        logError("failed to create file : " + defaultStateFileName());
        showBox(kProductName, notSavedText(defaultStateFileName(), {StateFileWrite::CannotCreate, ENOENT}));
        return;
    }
    (void)saveState(path);
}

void SamplerApplication::loadDefaultChunk() {
    const std::string path = defaultStatePath();
    if (path.empty() || !fileExists(path)) return;
    std::vector<uint8_t> data;
    if (readStateFile(path, data) != StateFileRead::Read) return;
    (void)op(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, data.data(), nullptr, 0, 0, static_cast<int>(data.size()));
}

// --- message boxes ----------------------------------------------------------------

void SamplerApplication::showBox(const std::string& title, const std::string& text) {
    m_boxQueue.emplace_back(title, text);
    if (!m_box) showNextBox();
}

void SamplerApplication::showNextBox() {
    while (!m_box && !m_boxQueue.empty()) {
        auto [title, text] = std::move(m_boxQueue.front());
        m_boxQueue.pop_front();
        // As the detached info box, but this program waits for its end.
        auto* box = new MessageBoxProcess(chooseDialogTool(), MessageBoxKind::Info, title, text, true);
        if (box->run() && box->pid > 0) {
            m_box = box;
        } else {
            delete box; // on the console, or not started: nothing to wait for
        }
    }
    if (m_box && !m_boxTimer) m_boxTimer = g_timeout_add(kBoxPollMs, &SamplerApplication::onBoxTimer, this);
}

// The program is about to end: the boxes it has not shown yet go up at once
// and stay on screen after it.
void SamplerApplication::showWaitingBoxes() {
    while (!m_boxQueue.empty()) {
        const auto [title, text] = std::move(m_boxQueue.front());
        m_boxQueue.pop_front();
        showBoxAtQuit(title, text);
    }
}

int SamplerApplication::onBoxTimer(void* self) {
    auto* app = static_cast<SamplerApplication*>(self);
    int status = -1;
    if (app->m_box && app->m_box->poll(status) == 1) return G_SOURCE_CONTINUE;
    app->m_box = nullptr; // poll freed it
    app->showNextBox();
    if (app->m_box) return G_SOURCE_CONTINUE;
    app->m_boxTimer = 0;
    return G_SOURCE_REMOVE;
}

} // namespace velkor::samplerapp
