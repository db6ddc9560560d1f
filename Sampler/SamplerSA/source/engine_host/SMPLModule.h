// The graph module that hosts the Sostra engine in the standalone program. It
// loads the engine library itself through the system stores, creates one
// engine instance and calls the engine's dispatcher directly. init ends the
// program when the engine cannot be loaded or created: the standalone has
// nothing to play without it.
//
// Threads: processEvents runs on the rendering thread (audio callback or
// offline render thread) and never allocates, waits or touches a file;
// everything else runs on the GTK main thread.
#pragma once

#include "DialogManager.h"
#include "FDListener.h"
#include "Module.h"
#include "SostraInterface.h"
#include "TimerListener.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class GTKWindow;

namespace velkor {

struct FileDialogProcess;

class SMPLModule : public Module, public FDListener, public TimerListener, public VFileDialogManager {
public:
    // Status the program ends with when init fails.
    static constexpr int kLoadFailureStatus = 1;
    // The data folder handed to the engine, terminator included.
    static constexpr size_t kDataFolderCapacity = 2048;
    static constexpr size_t kVersionCapacity = ENGINE_VERSION_BUFFER_SIZE;

    SMPLModule();
    // Detaches and destroys the editor, withdraws the host callback, destroys
    // the engine instance. The library stays loaded.
    ~SMPLModule() override;

    // Loads the library and creates the engine (first call) or only re-sends
    // the sample rate (later calls). True, or the program ends.
    bool init(Context* context, DSPInfo* dspInfo) override;
    void setDSPInfo(DSPInfo* dspInfo) override;
    void start() override;
    void stop() override;
    // Opens the engine's editor in a window of its own (once). Always false.
    bool showUI(void* parent) override;
    bool closeUI() override;
    bool isUIShown() override;
    // *data receives engine-owned bytes, valid until the next engine call.
    bool saveChunk(void** data, int32_t* size) override;
    // The engine owns the bytes: nothing to release.
    bool saveChunkEnd() override;
    bool loadChunk(const void* data, uint32_t size) override;
    void setTimeInfo(TransportInfo* transport, double value) override;
    void processAudio(float** in, float** out, uint32_t frames, bool accumulate) override;
    // Rendering thread. Hands the engine the first 1024 events of the list
    // (the earliest ones) and the stereo output pair.
    void processEvents(std::vector<MIDIEvent16>* events, void* unused, float** out, uint32_t frames,
                       int32_t flags) override;

    // FDListener, TimerListener: the editor's descriptors and timers.
    void onFDEvent(int fd) override;
    void onTimer(int timerId) override;

    // VFileDialogManager: one pending dialog at a time.
    bool canOpenDialog(const char* title, const char* detail, const char* startPath, bool forOpen,
                       void* extra) override;
    void dialogOpened(void* record, DialogCallback* callback) override;
    void dialogClosed() override;

    // The engine's requests: resizes, descriptor watches and timers. Any
    // thread, the rendering thread included, where it neither allocates nor
    // waits: a request made off the main thread is queued for the main loop.
    // Always 0.
    static int32_t hostCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c, float value,
                                void* user);

    // Loads the state file named on the command line, the user default or
    // the data folder's default; a command-line file of another kind is
    // opened by the engine instead. A command-line file that is not loaded
    // is told in a box, and the default is loaded. True when a file was used.
    bool loadDefaultState();

    // The engine timer map (GTK timer id -> engine timer id) and the active
    // listeners, as the main thread sees them.
    static std::map<int32_t, int32_t> engineTimers();
    static TimerListener* activeTimerListener();
    static FDListener* activeFDListener();

    GTKWindow* window() const { return m_window; }
    int32_t editorTimerId() const { return m_editorTimerId; }
    bool hasPendingDialog() const { return m_pendingDialog != nullptr; }

    // Registers the engine-to-host callback on the instance; the destructor
    // withdraws it before the instance ends. True when the engine took it.
    bool setHostCallback(HostCallback callback, void* user, int32_t flags);

    void* engineInstance() const { return m_instance; }
    void* editorHandle() const { return m_editor; }
    const EngineCreateParams& createBlock() const { return m_createBlock; }
    const char* dataFolderBuffer() const { return m_dataFolderBuffer; }
    const std::string& enginePath() const { return m_enginePath; }
    const std::string& dataFolder() const { return m_dataFolder; }
    const std::string& storeName() const { return m_storeName; }

private:
    // Vendor + " " + product: the title of the module's boxes and window.
    static std::string titleText();
    // Loads the library and resolves the dispatcher, or ends the program.
    void loadLibrary();
    void createEngine();
    void sendSampleRate();
    [[noreturn]] static void endProgram();
    // Tells text in an information box that outlives the program, then ends it.
    [[noreturn]] static void endProgramWithBox(const std::string& text);
    // Hands a file named on the command line to the engine: a state file as
    // a state, any other to be opened. Null when taken, else why not.
    const char* loadCommandLineFile(const std::string& path);
    // The destructor's part for the GTK side: the module's timers, watches,
    // listener and dialog-manager roles end with it.
    void releaseEditorSide();
    int32_t call(void* handle, int32_t opcode, void* ptrA = nullptr, void* ptrB = nullptr, void* ptrC = nullptr,
                 int32_t index = 0, float value = 0.0f, intptr_t extraA = 0, intptr_t extraB = 0);

    void* m_instance = nullptr;
    void* m_editor = nullptr;
    SostraOpcodeProc m_dispatcher = nullptr;
    // The engine reads the first four fields; the later ones stay zero.
    EngineCreateParams m_createBlock{};
    MIDIEventBlock m_eventBlock{};
    std::string m_enginePath;
    std::string m_dataFolder;
    char m_dataFolderBuffer[kDataFolderCapacity] = {};
    uint8_t m_offline = 0;
    FileDialogProcess* m_pendingDialog = nullptr;
    std::string m_storeName;
    void* m_library = nullptr;
    DialogCallback m_pendingCompletion;
    int32_t m_editorTimerId = -1;
    GTKWindow* m_window = nullptr;
    // The callback registered on the instance, withdrawn before it ends.
    HostCallback m_hostCallback = nullptr;
    void* m_hostCallbackUser = nullptr;
};

} // namespace velkor
