// The entry engineManagerOpcode, the manager's construction and destruction
// (log file in the product's user folder) and the dispatch table. GTK main
// thread only, but for VE_ENGINE_INITIALIZE (see EngineManager.h).
#include "EngineManager.h"

#include "BaseFactory.h"
#include "GraphManager.h"
#include "Instance.h"
#include "LinuxPaths.h"
#include "Log.h"
#include "ProductInfo.h"
#include "StringTools.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace velkor {

namespace {

// One row of the name table: an operation code and the text dispatch logs for it.
struct OperationName {
    int code;
    const char* name;
};

// Every handled operation with the name it logs.
constexpr OperationName kOperations[] = {
    {VE_ENGINE_VERSION, "VE_ENGINE_VERSION"},
    {VE_ENGINE_INITIALIZE, "VE_ENGINE_INITIALIZE"},
    {VE_ENGINE_SHUTDOWN, "VE_ENGINE_SHUTDOWN"},
    {VE_ENGINE_IDLE, "VE_ENGINE_IDLE"},
    {VE_ENGINE_OFFLINE_SET, "VE_ENGINE_OFFLINE_SET"},
    {VE_ENGINE_AUDIODEVICE_LIST, "VE_ENGINE_AUDIODEVICE_LIST"},
    {VE_ENGINE_AUDIODEVICE_SET, "VE_ENGINE_AUDIODEVICE_SET"},
    {VE_ENGINE_AUDIODEVICE_GET, "VE_ENGINE_AUDIODEVICE_GET"},
    {VE_ENGINE_AUDIODEVICE_SHOWPANEL, "VE_ENGINE_AUDIODEVICE_SHOWPANEL"},
    {VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, "VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST"},
    {VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, "VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST"},
    {VE_ENGINE_AUDIODEVICE_SETTINGS, "VE_ENGINE_AUDIODEVICE_SETTINGS"},
    {VE_ENGINE_AUDIODEVICE_SETTINGS_GET, "VE_ENGINE_AUDIODEVICE_SETTINGS_GET"},
    {VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET"},
    {VE_ENGINE_AUDIODEVICE_LATENCY_GET, "VE_ENGINE_AUDIODEVICE_LATENCY_GET"},
    {VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, "VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET"},
    {VE_ENGINE_AUDIO_START, "VE_ENGINE_AUDIO_START"},
    {VE_ENGINE_AUDIO_STOP, "VE_ENGINE_AUDIO_STOP"},
    {VE_ENGINE_AUDIO_ISPLAYING, "VE_ENGINE_AUDIO_ISPLAYING"},
    {VE_ENGINE_MIDI_PLAY, "VE_ENGINE_MIDI_PLAY"},
    {VE_ENGINE_MIDI_STOP, "VE_ENGINE_MIDI_STOP"},
    {VE_ENGINE_MIDI_SEEK, "VE_ENGINE_MIDI_SEEK"},
    {VE_ENGINE_MIDI_POSITION_GET, "VE_ENGINE_MIDI_POSITION_GET"},
    {VE_ENGINE_MIDI_LOAD, "VE_ENGINE_MIDI_LOAD"},
    {VE_ENGINE_INSTRUMENT_ADD, "VE_ENGINE_INSTRUMENT_ADD"},
    {VE_ENGINE_INSTRUMENT_REMOVE, "VE_ENGINE_INSTRUMENT_REMOVE"},
    {VE_ENGINE_INSTRUMENT_GUI_SHOW, "VE_ENGINE_INSTRUMENT_GUI_SHOW"},
    {VE_ENGINE_INSTRUMENT_GUI_CLOSE, "VE_ENGINE_INSTRUMENT_GUI_CLOSE"},
    {VE_ENGINE_INSTRUMENT_CHUNK_SAVE, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE"},
    {VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, "VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END"},
    {VE_ENGINE_INSTRUMENT_CHUNK_LOAD, "VE_ENGINE_INSTRUMENT_CHUNK_LOAD"},
    {VE_ENGINE_MIDIDEVICE_LIST, "VE_ENGINE_MIDIDEVICE_LIST"},
    {VE_ENGINE_MIDIDEVICE_GET, "VE_ENGINE_MIDIDEVICE_GET"},
    {VE_ENGINE_MIDIDEVICE_ENABLE, "VE_ENGINE_MIDIDEVICE_ENABLE"},
    {VE_ENGINE_MIDIDEVICE_GETUSED, "VE_ENGINE_MIDIDEVICE_GETUSED"},
    {VE_ENGINE_RECORDING_FILE_SET, "VE_ENGINE_RECORDING_FILE_SET"},
    {VE_ENGINE_RECORDING_START, "VE_ENGINE_RECORDING_START"},
    {VE_ENGINE_RECORDING_STOP, "VE_ENGINE_RECORDING_STOP"},
    {VE_ENGINE_RECORDING_ISRECORDING, "VE_ENGINE_RECORDING_ISRECORDING"},
    {VE_ENGINE_APP_ARGUMENTS_SET, "VE_ENGINE_APP_ARGUMENTS_SET"},
    {VE_ENGINE_APP_ARGUMENTS_GET, "VE_ENGINE_APP_ARGUMENTS_GET"},
};
// The table must stay at 41 rows. A code left out of it is turned away by dispatch as UNHANDLED
// before any other check, so a new operation needs both a row and this count changed.
static_assert(sizeof(kOperations) / sizeof(kOperations[0]) == 41);

// Linear search of the table. Null for an unknown code, which dispatch answers with UNHANDLED and
// no log line.
const char* nameOf(int opcode) {
    for (const OperationName& op : kOperations)
        if (op.code == opcode) return op.name;
    return nullptr;
}

// These three operations skip dispatch's info line, so they add nothing to the log per call.
bool writesNoName(int opcode) {
    return opcode == VE_ENGINE_IDLE || opcode == VE_ENGINE_MIDI_POSITION_GET ||
           opcode == VE_ENGINE_RECORDING_ISRECORDING;
}

// Operations that need no back end.
bool needsNoBackEnd(int opcode) {
    // These pass dispatch's back-end check both before VE_ENGINE_INITIALIZE and after
    // VE_ENGINE_SHUTDOWN.
    return opcode == VE_ENGINE_VERSION || opcode == VE_ENGINE_APP_ARGUMENTS_SET ||
           opcode == VE_ENGINE_APP_ARGUMENTS_GET;
}

// VE_ENGINE_VERSION copies this text with its terminator, so the caller's buffer must hold its
// length plus one byte.
constexpr const char* kVersion = "v2.116";
constexpr const char* kLogSuffix = " Standalone.log";

} // namespace

// With a user folder D and product name P, the log goes to D/P Standalone.log. An empty folder
// leaves the relative path P Standalone.log, resolved against the working directory.
EngineManager::EngineManager() {
    const std::string productName = kProductName;
    m_appSupportPath = productUserFolder();

    std::string logPath;
    if (!m_appSupportPath.empty()) {
        logPath = m_appSupportPath + "/" + productName + kLogSuffix;
    } else {
        std::fputs("can't get app support path\n", stdout);
        std::fflush(stdout);
        logPath = productName + kLogSuffix;
    }
    delete m_logger;
    m_logger = new ConsoleLogger;
    // Without a usable file the program runs without a log.
    (void)m_logger->open(logPath);
}

EngineManager::~EngineManager() { closeLog(); }

// Leaves m_logger null, so a second call (from the destructor after engineManagerCloseLog) deletes
// null and does nothing.
void EngineManager::closeLog() {
    delete m_logger;
    m_logger = nullptr;
}

// Steps in order: name lookup, info line, state check, the operation. VE_ENGINE_INITIALIZE is
// refused once an instance exists or after shutdown, so one manager initialises at most once.
// Every other operation except the three in needsNoBackEnd needs an instance and no shutdown.
int EngineManager::dispatch(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f) {
    const char* name = nameOf(opcode);
    if (!name) return VE_ENGINE_RESULT_UNHANDLED;
    if (!writesNoName(opcode)) logInfo(name);

    if (opcode == VE_ENGINE_INITIALIZE) {
        if (m_instance || m_shutDown) {
            logError("VE_ENGINE_INITIALIZE, the back end is already initialised");
            return VE_ENGINE_RESULT_FAILED;
        }
    } else if (!needsNoBackEnd(opcode) && (!m_instance || m_shutDown)) {
        logError(name, ", the back end is not initialised");
        return VE_ENGINE_RESULT_FAILED;
    }

    // Any exception becomes an error line and VE_ENGINE_RESULT_FAILED. An InstantiationException
    // is logged with its message only, without the word "failed".
    try {
        return run(opcode, ptr, out, i1, i2, i3, f);
    } catch (const InstantiationException& e) {
        logError(name, ", ", e.what());
    } catch (const std::exception& e) {
        logError(name, " failed: ", e.what());
    } catch (...) {
        logError(name, " failed");
    }
    return VE_ENGINE_RESULT_FAILED;
}

// Only reached after dispatch's checks, so m_instance is non-null for every case except
// VE_ENGINE_VERSION and the two argument operations.
int EngineManager::run(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f) {
    switch (opcode) {
    case VE_ENGINE_VERSION:
        if (!ptr) return VE_ENGINE_RESULT_FAILED;
        std::memcpy(ptr, kVersion, std::strlen(kVersion) + 1);
        return VE_ENGINE_RESULT_OK;
    case VE_ENGINE_INITIALIZE:
        return initialize();
    case VE_ENGINE_SHUTDOWN:
        return shutdown();
    // GUI idle listeners run first, then non-GUI ones, then the graph's idle (only when a graph
    // exists), then the audio watch. The result is UNHANDLED, as it is for
    // VE_ENGINE_AUDIODEVICE_SHOWPANEL.
    case VE_ENGINE_IDLE:
        m_instance->idleGUI();
        m_instance->idleNonGUI();
        if (GraphManager* graph = GraphManager::existing()) graph->idle();
        watchAudio(out);
        return VE_ENGINE_RESULT_UNHANDLED;
    case VE_ENGINE_OFFLINE_SET:
        return offlineSet(i1);
    case VE_ENGINE_AUDIODEVICE_LIST:
        return audioDeviceList(ptr, out, i1);
    case VE_ENGINE_AUDIODEVICE_SET:
        return audioDeviceSet(i1);
    case VE_ENGINE_AUDIODEVICE_GET:
        return audioDeviceGet(ptr);
    case VE_ENGINE_AUDIODEVICE_SHOWPANEL:
        return VE_ENGINE_RESULT_UNHANDLED;
    case VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST:
    case VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST:
        return valueList(opcode, ptr, out, i1);
    case VE_ENGINE_AUDIODEVICE_SETTINGS:
        return audioSettings(i1, i2);
    case VE_ENGINE_AUDIODEVICE_SETTINGS_GET:
        return audioSettingsGet(ptr, out);
    case VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET:
        return outputStereoPairSet(i1);
    case VE_ENGINE_AUDIODEVICE_LATENCY_GET:
        return latencyGet(ptr);
    case VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET:
        return outputStereoPairGet(ptr);
    case VE_ENGINE_AUDIO_START:
        return audioStart();
    case VE_ENGINE_AUDIO_STOP:
        return audioStop();
    case VE_ENGINE_AUDIO_ISPLAYING:
        // A single byte, 1 or 0.
        if (!ptr) return VE_ENGINE_RESULT_FAILED;
        *static_cast<unsigned char*>(ptr) = isPlaying() ? 1 : 0;
        return VE_ENGINE_RESULT_OK;
    // ptr must point to a std::vector<std::string>; the manager stores its own copy, and GET
    // copies that back into the caller's vector.
    case VE_ENGINE_APP_ARGUMENTS_SET:
        if (!ptr) return VE_ENGINE_RESULT_FAILED;
        m_appArguments = *static_cast<const std::vector<std::string>*>(ptr);
        return VE_ENGINE_RESULT_OK;
    case VE_ENGINE_APP_ARGUMENTS_GET:
        if (!ptr) return VE_ENGINE_RESULT_FAILED;
        *static_cast<std::vector<std::string>*>(ptr) = m_appArguments;
        return VE_ENGINE_RESULT_OK;
    default:
        return runDeviceOperation(opcode, ptr, out, i1, i2, i3, f);
    }
}

} // namespace velkor

// A null manager here is answered with FAILED and reaches no manager code. The manager is
// destroyed after VE_ENGINE_SHUTDOWN whatever dispatch returned, so m_shutDown never outlives that
// call.
int engineManagerOpcode(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f) {
    using velkor::EngineManager;
    EngineManager* manager = EngineManager::instance();
    if (!manager) return VE_ENGINE_RESULT_FAILED; // called from the manager's own construction
    const int result = manager->dispatch(opcode, ptr, out, i1, i2, i3, f);
    if (opcode == VE_ENGINE_SHUTDOWN) EngineManager::destroy();
    return result;
}

// Leaves the manager and its back end in place and only deletes the logger.
void engineManagerCloseLog() {
    if (velkor::EngineManager* manager = velkor::EngineManager::existing()) manager->closeLog();
}
