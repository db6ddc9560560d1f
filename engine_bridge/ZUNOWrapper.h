// The plug-ins' handle on one engine instance: finds the product folder,
// opens the plug-ins' log, loads the engine library and creates the
// instance, then carries every call the shells make into the engine.
// Operations check their handles first and, when one is missing, return
// their failure value without calling the engine.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ParameterInfo.h"
#include "SostraInterface.h"

namespace velkor {

class ZUNOWrapper {
public:
    // hostFormatWord: shell version << 16 | HostFormat code.
    ZUNOWrapper(int32_t hostFormatWord, int32_t parameterCount);
    virtual ~ZUNOWrapper();
    ZUNOWrapper(const ZUNOWrapper&) = delete;
    ZUNOWrapper& operator=(const ZUNOWrapper&) = delete;

    // --- loading and lifecycle ------------------------------------------------

    // Finds the data folder, opens the plug-ins' log (once per module) and
    // loads the engine. True when the engine is loaded.
    bool init_internal(uint32_t sampleRate, uint32_t maxBlockSize, const ProductInfo* productInfo, bool multi);
    // Loads the library (enginePath, or the configured one when empty),
    // creates and sets up the instance. On failure `error` holds a message for
    // the user, or stays empty when an engine code caused it (that is logged).
    bool loadEngine(uint32_t sampleRate, uint32_t maxBlockSize, int32_t createValue1, int32_t createValue2,
                    std::string& error, const std::string& enginePath, const std::string& dataFolder,
                    const std::string& secondFolder);
    // Ends the engine instance and unloads the library.
    void destroyEngine();

    // --- callbacks and audio --------------------------------------------------

    // Kept for the load, which then registers it instead of the generic one.
    void setHostCallback(HostCallback callback, void* user, int32_t flags);
    // Kept, and registered at once when the engine is loaded.
    void addHostCallback(HostCallback callback, void* user, int32_t flags);
    void removeHostCallback(HostCallback callback, void* user);
    bool setAudioConfig(uint32_t sampleRate, uint32_t maxBlockSize, int32_t inputChannels, int32_t outputChannels);
    bool startProcessing(uint32_t sampleRate, uint32_t maxBlockSize, bool offline, EngineValueRequest* request);
    bool stopProcessing();
    bool getLatency(EngineValueRequest* request);
    void render(RenderRequest* request);

    // --- parameters -----------------------------------------------------------

    // *info is set to null first; it receives an engine-owned descriptor.
    bool getParameterInfo(uint16_t index, const ParameterInfo** info);
    // value is 0..1 when normalized, else plain (booleans as 0 / 1).
    void setParameter(uint16_t index, bool normalized, float value);
    // 0..1 when normalized, else plain (booleans read 0 / 1); changed tells
    // whether the engine's value differs from the one cached. changed may be null.
    float getParameter(uint16_t index, bool normalized, bool* changed);
    void refreshParameterCache();

    // --- state ----------------------------------------------------------------

    // Size of the state block, 0 on failure. *data receives the wrapper's own
    // copy of the engine's bytes, taken right after the engine handed them
    // out; it stays valid until the next getStateChunk or copyStateChunk.
    int64_t getStateChunk(void** data);
    // The engine's code; -1 when no engine is loaded (nothing sent).
    int32_t setStateChunk(const void* data, uint32_t size);

    // --- editor ---------------------------------------------------------------

    bool createEditor();
    // parentWindow points at the native (X11) parent window id.
    bool openEditor(void* owner, void* parentWindow, bool standalone);
    bool closeEditor();
    void onEditorFd(int fd);
    void onEditorTimer(int timerId);
    bool getEditorSize(int32_t* width, int32_t* height);

    // type 1: an "I:" line, 2: an "E:" line, anything else: nothing.
    void log(const char* text, int type);

    // The generic host callback, registered with the wrapper as user pointer
    // when the shell set none.
    static int32_t staticHostCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c,
                                      float value, void* user);
    int32_t hostCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c, float value);

    // --- operations nothing in the system calls ---------------------------------

    bool probeEngine();
    bool callOpcode20(void* pointer);
    void processEvents(MIDIEventBlock* events, float** outputs, int32_t frames);
    bool callOpcode31(const int32_t (&values)[5]);
    void setParameterEx(uint16_t index, float value, uint16_t extraA, uint16_t extraB);
    float getParameterEx(uint16_t index, uint16_t extraA, uint16_t extraB);
    // The engine's name, cut to size, or "p%03d" of the index when it gives none.
    void getParameterName(uint16_t index, char* buffer, size_t size);
    void getParameterNameEx(uint16_t index, uint16_t extraA, uint16_t extraB, char* buffer, size_t size);
    bool setIndexedValue(uint16_t index, int32_t value);
    bool getIndexedValue(uint16_t index, int32_t& value);
    // The engine's state bytes into the wrapper's own copy.
    bool copyStateChunk();
    bool fetchCollections();
    bool fetchCollectionItems(int32_t collection);
    bool fetchGroups();
    bool fetchGroupItems(const std::string& group);
    bool sendTextPair(int32_t word, const char* first, const char* second, int64_t value);
    void* getSharedPointer();
    bool loadPatch(const char* path, int32_t value, int32_t bank);
    bool loadPatchFile(const char* path, int32_t value);
    bool openFile(const char* path);
    bool selectIndex(int32_t index);
    bool getIndexedText(int32_t index, int32_t& number, std::string& text);
    bool getIndexedName(int32_t index, std::string& name);
    bool fetchEngineRecord(std::vector<uint8_t>& record);
    bool attachEditorHandle(void* editor);
    void detachEditorHandle(void* editor);
    void editorOpcode26();
    bool callOpcode36();

    // --- what the wrapper holds -------------------------------------------------

    void* engineInstance() const { return m_instance; }
    void* editorHandle() const { return m_editor; }
    void* editorOwner() const { return m_editorOwner; }
    int32_t hostFormatWord() const { return m_hostFormatWord; }
    size_t parameterCount() const { return m_parameterCount; }
    // Last plain value known for a parameter; 0 for an index out of range.
    float cachedValue(uint16_t index) const;
    const std::vector<EngineCollectionEntry>& collections() const { return m_collections; }
    const std::vector<EngineGroupEntry>& groups() const { return m_groups; }

private:
    bool hasInstance() const { return m_dispatcher && m_instance; }
    int32_t call(void* handle, int32_t opcode, void* ptrA = nullptr, void* ptrB = nullptr, void* ptrC = nullptr,
                 int32_t index = 0, float value = 0.0f, intptr_t extraA = 0, intptr_t extraB = 0);
    int32_t request(int32_t selector, void* block);
    static void logCode(int32_t code);
    int32_t queryParameterInfo(uint16_t index, const ParameterInfo** info);
    bool fetchStateCopy();
    void cacheValue(uint16_t index, float value);
    template <class Entry>
    bool fetchList(int32_t selector, EngineRequestBlock& block, std::vector<Entry>& entries);
    void parameterName(uint16_t index, intptr_t extraA, intptr_t extraB, char* buffer, size_t size);

    void* m_hEngineSO = nullptr;
    void* m_instance = nullptr;
    void* m_editor = nullptr;
    void* m_editorOwner = nullptr;
    SostraOpcodeProc m_dispatcher = nullptr;
    char m_details[ENGINE_VERSION_BUFFER_SIZE] = {};
    std::string m_dataFolder;
    std::string m_secondFolder;
    EngineCreateParams m_createParams{};
    CurrentProductBlock m_productBlock{};
    EngineInfoBlock m_infoBlock{};
    HostCallbackBlock m_callbackBlock{};
    std::vector<EngineCollectionEntry> m_collections;
    std::map<int32_t, std::vector<EngineCollectionItem>> m_collectionItems;
    std::vector<EngineGroupEntry> m_groups;
    std::map<std::string, std::vector<EngineGroupItem>> m_groupItems;
    size_t m_parameterCount = 0;
    // Written by the audio and the main thread alike; a stale entry only
    // makes one changed flag wrong.
    std::unique_ptr<std::atomic<float>[]> m_valueCache;
    int32_t m_hostFormatWord = 0;
    std::vector<uint8_t> m_stateCopy;
    bool m_destroying = false;
};

} // namespace velkor
