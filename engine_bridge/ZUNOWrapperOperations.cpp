#include "ZUNOWrapper.h"

#include "Log.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace velkor {

int32_t ZUNOWrapper::call(void* handle, int32_t opcode, void* ptrA, void* ptrB, void* ptrC, int32_t index,
                          float value, intptr_t extraA, intptr_t extraB) {
    return m_dispatcher(handle, opcode, ptrA, ptrB, ptrC, index, value, extraA, extraB);
}

int32_t ZUNOWrapper::request(int32_t selector, void* block) {
    return call(m_instance, ENGINE_REQUEST, block, nullptr, nullptr, selector);
}

void ZUNOWrapper::logCode(int32_t code) {
    if (code != ENGINE_OK) logError("engine error:", code);
}

// --- callbacks and audio -------------------------------------------------------

void ZUNOWrapper::setHostCallback(HostCallback callback, void* user, int32_t flags) {
    m_callbackBlock.callback = callback;
    m_callbackBlock.user = user;
    m_callbackBlock.flags = flags;
}

void ZUNOWrapper::addHostCallback(HostCallback callback, void* user, int32_t flags) {
    setHostCallback(callback, user, flags);
    if (hasInstance()) request(ENGINE_ADD_HOST_CALLBACK, &m_callbackBlock);
}

void ZUNOWrapper::removeHostCallback(HostCallback callback, void* user) {
    if (!hasInstance()) return;
    call(m_instance, ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(callback), user);
}

bool ZUNOWrapper::setAudioConfig(uint32_t sampleRate, uint32_t maxBlockSize, int32_t inputChannels,
                                 int32_t outputChannels) {
    if (!hasInstance()) return false;
    AudioConfigBlock config;
    config.inputChannels = inputChannels;
    config.outputChannels = outputChannels;
    config.sampleRate = sampleRate;
    config.maxBlockSize = maxBlockSize;
    return call(m_instance, ENGINE_SET_AUDIO_CONFIG, &config) == ENGINE_OK;
}

bool ZUNOWrapper::startProcessing(uint32_t sampleRate, uint32_t maxBlockSize, bool offline,
                                  EngineValueRequest* startRequest) {
    if (!hasInstance()) return false;
    const int32_t rateCode = call(m_instance, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr,
                                  static_cast<int32_t>(sampleRate), 0.0f, static_cast<intptr_t>(maxBlockSize), 0);
    logCode(rateCode);
    // A refused rate leaves the engine at its previous one: do not start it.
    if (rateCode != ENGINE_OK) return false;
    return call(m_instance, ENGINE_START, startRequest, nullptr, nullptr,
                offline ? ENGINE_START_OFFLINE : ENGINE_START_REALTIME) == ENGINE_OK;
}

bool ZUNOWrapper::stopProcessing() {
    if (!hasInstance()) return false;
    return call(m_instance, ENGINE_STOP) == ENGINE_OK;
}

bool ZUNOWrapper::getLatency(EngineValueRequest* latencyRequest) {
    if (!hasInstance()) return false;
    return call(m_instance, ENGINE_GET_LATENCY, latencyRequest) == ENGINE_OK;
}

void ZUNOWrapper::render(RenderRequest* renderRequest) {
    if (!hasInstance()) return;
    logCode(call(m_instance, ENGINE_RENDER, renderRequest));
}

// --- parameters ------------------------------------------------------------------

float ZUNOWrapper::cachedValue(uint16_t index) const {
    if (index >= m_parameterCount) return 0.0f;
    return m_valueCache[index].load(std::memory_order_relaxed);
}

void ZUNOWrapper::cacheValue(uint16_t index, float value) {
    m_valueCache[index].store(value, std::memory_order_relaxed);
}

int32_t ZUNOWrapper::queryParameterInfo(uint16_t index, const ParameterInfo** info) {
    *info = nullptr;
    return call(m_instance, ENGINE_GET_PARAMETER_INFO, static_cast<void*>(info), nullptr, nullptr, index);
}

bool ZUNOWrapper::getParameterInfo(uint16_t index, const ParameterInfo** info) {
    if (!info) return false;
    *info = nullptr;
    if (!hasInstance()) return false;
    return queryParameterInfo(index, info) == ENGINE_OK;
}

void ZUNOWrapper::setParameter(uint16_t index, bool normalized, float value) {
    if (!hasInstance() || index >= m_parameterCount) return;
    const ParameterInfo* info = nullptr;
    logCode(queryParameterInfo(index, &info));
    if (info) {
        if (normalized) info->unpack01(value);
        else info->unpackBool(value);
    }
    cacheValue(index, value);
    logCode(call(m_instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, value));
}

float ZUNOWrapper::getParameter(uint16_t index, bool normalized, bool* changed) {
    if (changed) *changed = false;
    if (!hasInstance() || index >= m_parameterCount) return 0.0f;
    float value = 0.0f;
    logCode(call(m_instance, ENGINE_GET_PARAMETER, &value, nullptr, nullptr, index));
    if (changed) *changed = value != cachedValue(index);
    cacheValue(index, value);
    const ParameterInfo* info = nullptr;
    logCode(queryParameterInfo(index, &info));
    if (info) {
        if (normalized) info->pack01(value);
        else info->packBool(value);
    }
    return value;
}

void ZUNOWrapper::refreshParameterCache() {
    if (!hasInstance()) return;
    for (size_t i = 0; i < m_parameterCount; ++i) {
        float value = 0.0f;
        logCode(call(m_instance, ENGINE_GET_PARAMETER, &value, nullptr, nullptr, static_cast<int32_t>(i)));
        cacheValue(static_cast<uint16_t>(i), value);
    }
}

// --- state -------------------------------------------------------------------------

// The engine's bytes are only valid until its next call, and the audio thread
// may call it at any moment: copy them at once.
bool ZUNOWrapper::fetchStateCopy() {
    void* engineBytes = nullptr;
    int32_t size = 0;
    const int32_t code = call(m_instance, ENGINE_GET_STATE, &engineBytes, &size);
    if (code != ENGINE_OK || !engineBytes || size <= 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(engineBytes);
    m_stateCopy.assign(bytes, bytes + size);
    return true;
}

int64_t ZUNOWrapper::getStateChunk(void** data) {
    if (data) *data = nullptr;
    if (!data || !hasInstance()) return 0;
    if (!fetchStateCopy()) return 0;
    *data = m_stateCopy.data();
    return static_cast<int64_t>(m_stateCopy.size());
}

int32_t ZUNOWrapper::setStateChunk(const void* data, uint32_t size) {
    if (!hasInstance()) return -1;
    const int32_t code = call(m_instance, ENGINE_SET_STATE, const_cast<void*>(data), nullptr, nullptr,
                              static_cast<int32_t>(size));
    refreshParameterCache();
    return code;
}

// --- editor ------------------------------------------------------------------------

bool ZUNOWrapper::createEditor() {
    if (m_editor) return true;
    if (!hasInstance()) return false;
    std::string productFile = m_dataFolder + ENGINE_PRODUCT_FILE_SUFFIX;
    logCode(call(nullptr, ENGINE_EDITOR_CREATE, productFile.data(), &m_editor, m_instance));
    return m_editor != nullptr;
}

bool ZUNOWrapper::openEditor(void* owner, void* parentWindow, bool standalone) {
    if (!hasInstance() || !createEditor()) return false;
    if (m_editorOwner) std::fputs("host wants to create second window?\n", stderr);
    m_editorOwner = owner;
    logCode(call(m_editor, ENGINE_EDITOR_OPEN, parentWindow, nullptr, nullptr, 0, 0.0f, 0,
                 standalone ? 0 : ENGINE_EDITOR_EMBEDDED));
    return call(m_instance, ENGINE_EDITOR_ATTACH, m_editor) == ENGINE_OK;
}

bool ZUNOWrapper::closeEditor() {
    if (!m_editor || !hasInstance()) return false;
    logCode(call(m_instance, ENGINE_EDITOR_DETACH, m_editor));
    logCode(call(m_editor, ENGINE_EDITOR_DESTROY));
    m_editor = nullptr;
    m_editorOwner = nullptr;
    return true;
}

void ZUNOWrapper::onEditorFd(int fd) {
    if (!m_editor || !m_dispatcher) return;
    logCode(call(m_editor, ENGINE_EDITOR_FD_EVENT, nullptr, nullptr, nullptr, fd));
}

void ZUNOWrapper::onEditorTimer(int timerId) {
    if (!m_editor || !m_dispatcher) return;
    logCode(call(m_editor, ENGINE_EDITOR_TIMER_EVENT, nullptr, nullptr, nullptr, timerId));
}

bool ZUNOWrapper::getEditorSize(int32_t* width, int32_t* height) {
    if (!hasInstance() || !createEditor()) return false;
    int32_t h = 0;
    int32_t w = 0;
    if (call(m_editor, ENGINE_EDITOR_GET_SIZE, &h, &w) != ENGINE_OK) return false;
    if (width) *width = w;
    if (height) *height = h;
    return true;
}

// --- log and the generic host callback -----------------------------------------------

void ZUNOWrapper::log(const char* text, int type) {
    const char* line = text ? text : "";
    if (type == 1) logInfo(line);
    else if (type == 2) logError(line);
}

int32_t ZUNOWrapper::staticHostCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c,
                                        float value, void* user) {
    (void)b;
    (void)c;
    (void)value;
    (void)user;
    switch (id) {
    case HOST_ENGINE_MESSAGE: {
        const char* title = ptrA ? static_cast<const char*>(ptrA) : "";
        const char* content = ptrB ? static_cast<const char*>(ptrB) : "";
        if (a == HOST_MESSAGE_INFO) logInfo("ENGINE INFO: Title:");
        else if (a == HOST_MESSAGE_WARNING) logInfo("ENGINE WARNING: Title:");
        else if (a == HOST_MESSAGE_ERROR) logInfo("ENGINE ERROR: Title:");
        logInfo(title, " Content:", content);
        return HOST_HANDLED;
    }
    case HOST_NOTIFY_1001:
    case HOST_NOTIFY_1002:
    case HOST_NOTIFY_1003:
    case HOST_PARAMETERS_CHANGED:
    case HOST_LATENCY_CHANGED:
    case HOST_NOTIFY_2005:
    case HOST_RESIZE_EDITOR:
    case HOST_VOICE_COUNT_CHANGED: return HOST_HANDLED;
    default:
        logError("VSE_HostOpcode unknown id:", id);
        return HOST_NOT_HANDLED;
    }
}

int32_t ZUNOWrapper::hostCallback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c,
                                  float value) {
    return staticHostCallback(id, ptrA, ptrB, a, b, c, value, this);
}

} // namespace velkor
