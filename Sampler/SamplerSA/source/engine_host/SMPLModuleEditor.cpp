// The engine host module's user-facing side: the editor window, the host
// callback with its timers and descriptor watches, the pending file dialog
// and the state loaded when the editor opens.
//
// Threads: everything runs on the GTK main thread except hostCallback, which
// the engine may call from any thread, its rendering thread included; a
// request made off the main thread goes through the lock-free request queue
// (no allocation, no wait) and is served when the main loop drains it. The
// engine timer map, the descriptor watches and the module registry are
// touched only on the main thread; the active listeners are atomics.
#include "SMPLModule.h"

#include "../engine_manager/EngineOpcodes.h"
#include "FileDialog.h"
#include "GTKApplication.h"
#include "HostRequestQueue.h"
#include "LinuxPaths.h"
#include "Log.h"
#include "PlatformTools.h"
#include "ProductInfo.h"
#include "StateFile.h"
#include "StringTools.h"
#include "VKRSConv.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

// The engine manager's entry. The engine manager links this library, so the
// reference is weak: it resolves in the program (and in tests that link the
// manager) and stays null elsewhere, where there are no program arguments.
int engineManagerOpcode(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f) __attribute__((weak));

namespace velkor {

namespace {

constexpr int kWindowX = 50;
constexpr int kWindowY = 50;
constexpr int kFallbackWidth = 700;
constexpr int kFallbackHeight = 350;
constexpr int kEditorTimerMs = 1000;
constexpr const char* kProductFile = "Product.xml";

struct EngineTimer {
    int32_t engineId;
    TimerListener* owner;  // the listener the GTK timer was started for
};

struct FDWatch {
    FDListener* listener;
    int fd;
};

std::atomic<TimerListener*> g_activeTimerListener{nullptr};
std::atomic<FDListener*> g_activeFDListener{nullptr};
std::atomic<std::thread::id> g_mainThread{};

// Main thread only.
std::map<int32_t, EngineTimer> g_engineTimers;
std::vector<FDWatch> g_fdWatches;
VFileDialogManager* g_dialogManager = nullptr;
// Modules whose editor window exists: a resize handed over from another
// thread finds out here whether its module is still there.
std::set<const SMPLModule*> g_liveModules;

// The thread that opened the editor. Asked on every thread: no GLib call
// here, as GLib's answer would take its context lock.
bool onMainThread() { return std::this_thread::get_id() == g_mainThread.load(); }

// Main thread: one request of the engine.
void serveRequest(const HostRequest& request) {
    switch (request.id) {
    case HOST_RESIZE_EDITOR: {
        SMPLModule* module = request.module;
        if (g_liveModules.count(module) && module->window())
            GTKApplication::setWindowSize(module->window(), request.a, request.b);
        break;
    }
    case HOST_REGISTER_FD: {
        FDListener* listener = g_activeFDListener.load();
        if (!listener) break;
        GTKApplication::addFDListener(listener, request.a);
        g_fdWatches.push_back({listener, request.a});
        break;
    }
    case HOST_UNREGISTER_FD: {
        FDListener* listener = g_activeFDListener.load();
        if (!listener) break;
        GTKApplication::removeFDListener(listener, request.a);
        for (auto it = g_fdWatches.begin(); it != g_fdWatches.end(); ++it) {
            if (it->listener == listener && it->fd == request.a) {
                g_fdWatches.erase(it);
                break;
            }
        }
        break;
    }
    case HOST_CREATE_TIMER: {
        TimerListener* listener = g_activeTimerListener.load();
        if (!listener) break;
        const int gtkId = GTKApplication::startTimer(listener, request.b);
        if (gtkId > 0) g_engineTimers.emplace(gtkId, EngineTimer{request.a, listener});
        break;
    }
    case HOST_DESTROY_TIMER:
        for (auto it = g_engineTimers.begin(); it != g_engineTimers.end(); ++it) {
            if (it->second.engineId == request.a) {
                GTKApplication::stopTimer(it->second.owner, it->first);
                g_engineTimers.erase(it);
                break;
            }
        }
        break;
    default:
        break;
    }
}

// Requests made off the main thread, served by the main loop.
HostRequestQueue g_requests(&serveRequest);

// A state file's bytes; false, with a log line saying why, for a file the
// reader refuses.
bool readStateFileLogged(const std::string& path, std::vector<uint8_t>& bytes, StateFileRead& result) {
    result = readStateFile(path, bytes);
    switch (result) {
    case StateFileRead::Read: return true;
    case StateFileRead::CannotOpen: logError("can't open state file ", path, ": ", std::strerror(errno)); break;
    case StateFileRead::NotRegular: logError("state file ", path, " is not a regular file"); break;
    case StateFileRead::TooLarge:
        logError("state file ", path, " is too large: at most ", static_cast<long long>(ENGINE_MAX_STATE_SIZE),
                 " bytes");
        break;
    case StateFileRead::Empty: logError("state file ", path, " is empty"); break;
    case StateFileRead::Changed: logError("state file ", path, " changed while it was read"); break;
    }
    return false;
}

} // namespace

bool SMPLModule::showUI(void*) {
    const std::string descriptionPath = std::string(m_dataFolderBuffer) + "/" + kProductFile;
    if (!m_dispatcher) return false;
    if (m_editor) {
        logWarning("SMPLModule::showUI: the editor is already open");
        return false;
    }
    g_mainThread.store(std::this_thread::get_id());
    g_requests.attach();

    call(nullptr, ENGINE_EDITOR_CREATE, const_cast<char*>(descriptionPath.c_str()), &m_editor, m_instance);
    g_activeTimerListener.store(static_cast<TimerListener*>(this));
    g_activeFDListener.store(static_cast<FDListener*>(this));
    const std::string title = titleText();

    int height = 0;
    int width = 0;
    call(m_editor, ENGINE_EDITOR_GET_SIZE, &height, &width);
    if (width == 0) width = kFallbackWidth;
    if (height == 0) height = kFallbackHeight;

    m_window = GTKApplication::createWindow(kWindowX, kWindowY, width, height, title);
    if (!m_window) {
        logError("SMPLModule::showUI: no window for the editor (no GTK application)");
        return false;
    }
    GTKApplication::showWindow(m_window);

    g_liveModules.insert(this);
    setHostCallback(&SMPLModule::hostCallback, this, HOST_CALLBACK_FLAGS_STANDALONE);

    uint64_t xid = GTKApplication::getWindowXID(m_window);
    call(m_editor, ENGINE_EDITOR_OPEN, &xid, nullptr, nullptr, 0, 0.0f, 0, 0);
    GTKApplication::placeEmbeddedEditor(m_window);
    call(m_instance, ENGINE_EDITOR_ATTACH, m_editor);

    int newHeight = 0;
    int newWidth = 0;
    call(m_editor, ENGINE_EDITOR_GET_SIZE, &newHeight, &newWidth);
    if (newWidth != width || newHeight != height) GTKApplication::setWindowSize(m_window, newWidth, newHeight);
    GTKApplication::showWindow(m_window);

    m_editorTimerId = GTKApplication::startTimer(static_cast<TimerListener*>(this), kEditorTimerMs);
    GTKApplication::setFileDialogManager(static_cast<VFileDialogManager*>(this));
    g_dialogManager = this;

    loadDefaultState();
    return false;
}

bool SMPLModule::closeUI() { return false; }

bool SMPLModule::isUIShown() { return false; }

int32_t SMPLModule::hostCallback(uint32_t id, void*, void*, int32_t a, int32_t b, int32_t, float, void* user) {
    switch (id) {
    case HOST_RESIZE_EDITOR:
        if (!user) break;
        [[fallthrough]];
    case HOST_REGISTER_FD:
    case HOST_UNREGISTER_FD:
    case HOST_CREATE_TIMER:
    case HOST_DESTROY_TIMER: {
        const HostRequest request{static_cast<SMPLModule*>(user), id, a, b};
        if (!onMainThread()) {
            g_requests.post(request);
            break;
        }
        // Requests queued earlier come first.
        g_requests.drain();
        serveRequest(request);
        break;
    }
    default:
        break;
    }
    return HOST_HANDLED;
}

std::map<int32_t, int32_t> SMPLModule::engineTimers() {
    std::map<int32_t, int32_t> timers;
    for (const auto& [gtkId, timer] : g_engineTimers) timers.emplace(gtkId, timer.engineId);
    return timers;
}

TimerListener* SMPLModule::activeTimerListener() { return g_activeTimerListener.load(); }

FDListener* SMPLModule::activeFDListener() { return g_activeFDListener.load(); }

void SMPLModule::onFDEvent(int fd) {
    if (m_dispatcher && m_editor) call(m_editor, ENGINE_EDITOR_FD_EVENT, nullptr, nullptr, nullptr, fd);
}

void SMPLModule::onTimer(int timerId) {
    if (timerId == m_editorTimerId) {
        if (!m_pendingDialog) return;
        std::vector<std::string> paths;
        if (m_pendingDialog->poll(paths) != 0) return;
        // poll has deleted the record. The completion may open the next dialog.
        m_pendingDialog = nullptr;
        DialogCallback completion = std::move(m_pendingCompletion);
        m_pendingCompletion = nullptr;
        if (completion) completion(paths);
        return;
    }
    auto it = g_engineTimers.find(timerId);
    if (it == g_engineTimers.end() || it->second.owner != static_cast<TimerListener*>(this)) return;
    if (m_dispatcher && m_editor)
        call(m_editor, ENGINE_EDITOR_TIMER_EVENT, nullptr, nullptr, nullptr, it->second.engineId);
}

bool SMPLModule::canOpenDialog(const char*, const char*, const char*, bool, void*) { return !m_pendingDialog; }

void SMPLModule::dialogOpened(void* record, DialogCallback* callback) {
    m_pendingDialog = static_cast<FileDialogProcess*>(record);
    m_pendingCompletion = callback ? *callback : DialogCallback();
}

void SMPLModule::dialogClosed() {
    m_pendingDialog = nullptr;
    m_pendingCompletion = nullptr;
}

bool SMPLModule::loadDefaultState() {
    const std::string stateName = defaultStateFileName();
    const std::string userFolder = productUserFolder();
    std::string candidate;
    if (userFolder.empty()) logError("no user folder for ", stateName);
    else candidate = userFolder + "/" + stateName;

    // A file named on the command line; one that is not loaded is told, and
    // the default is loaded instead.
    std::vector<std::string> arguments;
    if (engineManagerOpcode &&
        engineManagerOpcode(VE_ENGINE_APP_ARGUMENTS_GET, &arguments, nullptr, 0, 0, 0, 0.0f) == 0 &&
        arguments.size() >= 2) {
        const std::string path = VKRSConvToUTF8(arguments[1], UTF8);
        if (!path.empty()) {
            const char* reason = loadCommandLineFile(path);
            if (!reason) return true;
            GTKApplication::showMessage(kProductName, notLoadedText(path, reason));
        }
    }

    if (candidate.empty() || !fileExists(candidate)) {
        logInfo("no user ", stateName, " found, check in app dataPath");
        candidate.clear();
        if (m_dataFolderBuffer[0]) candidate = std::string(m_dataFolderBuffer) + "/" + stateName;
        else logError("no data folder for ", stateName);
    }
    if (candidate.empty() || !fileExists(candidate)) return false;

    std::vector<uint8_t> bytes;
    StateFileRead read;
    if (!readStateFileLogged(candidate, bytes, read)) return false;
    loadChunk(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

const char* SMPLModule::loadCommandLineFile(const std::string& path) {
    if (!fileExists(path)) {
        logError("the file ", path, " named on the command line does not exist");
        return kStateFileMissing;
    }
    if (getFileExtension(path) != kStateExtension) {
        // The engine would wait inside its open on a special file.
        if (!isRegularFile(path)) {
            logError("file ", path, " is not a regular file");
            return stateReadRefusal(StateFileRead::NotRegular);
        }
        if (call(m_instance, ENGINE_OPEN_FILE, const_cast<char*>(path.c_str())) == ENGINE_OK) return nullptr;
        logError("the engine refused to open ", path);
        return kStateRefusedByEngine;
    }
    std::vector<uint8_t> bytes;
    StateFileRead read;
    if (!readStateFileLogged(path, bytes, read)) return stateReadRefusal(read);
    if (loadChunk(bytes.data(), static_cast<uint32_t>(bytes.size()))) return nullptr;
    logError("the engine refused the state file ", path);
    return kStateRefusedByEngine;
}

void SMPLModule::releaseEditorSide() {
    auto* timerListener = static_cast<TimerListener*>(this);
    auto* fdListener = static_cast<FDListener*>(this);
    if (m_editorTimerId >= 0) {
        GTKApplication::stopTimer(timerListener, m_editorTimerId);
        m_editorTimerId = -1;
    }
    for (auto it = g_engineTimers.begin(); it != g_engineTimers.end();) {
        if (it->second.owner == timerListener) {
            GTKApplication::stopTimer(timerListener, it->first);
            it = g_engineTimers.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = g_fdWatches.begin(); it != g_fdWatches.end();) {
        if (it->listener == fdListener) {
            GTKApplication::removeFDListener(fdListener, it->fd);
            it = g_fdWatches.erase(it);
        } else {
            ++it;
        }
    }
    TimerListener* expectedTimer = timerListener;
    g_activeTimerListener.compare_exchange_strong(expectedTimer, nullptr);
    FDListener* expectedFD = fdListener;
    g_activeFDListener.compare_exchange_strong(expectedFD, nullptr);
    if (g_dialogManager == static_cast<VFileDialogManager*>(this)) {
        GTKApplication::setFileDialogManager(nullptr);
        g_dialogManager = nullptr;
    }
    // The record is the manager's: a dialog nobody will hear from is ended.
    if (m_pendingDialog) {
        m_pendingDialog->stop();
        delete m_pendingDialog;
        m_pendingDialog = nullptr;
    }
    g_liveModules.erase(this);
}

} // namespace velkor
