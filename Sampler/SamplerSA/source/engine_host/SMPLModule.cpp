// The engine host module's life cycle on the GTK main thread: settings,
// start and stop, the state block, the host callback's registration and the
// destruction order.
#include "SMPLModule.h"

#include "DSPInfo.h"
#include "ProductInfo.h"
#include "StringTools.h"
#include "config.h"

#include <cstring>
#include <limits>

namespace velkor {

SMPLModule::SMPLModule() : Module(0, 0) {
    const ProductInfo product = makeProductInfo();
    m_storeName = productStoreName(fixedFieldText(product.vendorName), fixedFieldText(product.productName));
}

SMPLModule::~SMPLModule() {
    if (m_dispatcher) {
        if (m_editor) {
            call(m_instance, ENGINE_EDITOR_DETACH, m_editor);
            call(m_editor, ENGINE_EDITOR_DESTROY);
            m_editor = nullptr;
        }
        if (m_instance) {
            // The engine must not call back into a module that is going away.
            if (m_hostCallback)
                call(m_instance, ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(m_hostCallback),
                     m_hostCallbackUser);
            m_hostCallback = nullptr;
            m_hostCallbackUser = nullptr;
            call(m_instance, ENGINE_DESTROY);
            m_instance = nullptr;
            m_dispatcher = nullptr;
        }
    }
    releaseEditorSide();
}

std::string SMPLModule::titleText() {
    const ProductInfo product = makeProductInfo();
    return fixedFieldText(product.vendorName) + " " +
           fixedFieldText(product.productName);
}

int32_t SMPLModule::call(void* handle, int32_t opcode, void* ptrA, void* ptrB, void* ptrC, int32_t index, float value,
                         intptr_t extraA, intptr_t extraB) {
    return m_dispatcher(handle, opcode, ptrA, ptrB, ptrC, index, value, extraA, extraB);
}

void SMPLModule::sendSampleRate() {
    if (!m_dispatcher || !m_instance || !m_dspInfo) return;
    call(m_instance, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr,
         static_cast<int32_t>(m_dspInfo->sampleRateInt()), 0.0f, static_cast<intptr_t>(m_dspInfo->blockSize()), 0);
}

void SMPLModule::setDSPInfo(DSPInfo* dspInfo) {
    m_dspInfo = dspInfo;
    sendSampleRate();
    if (m_dspInfo) m_offline = m_dspInfo->isOffline() ? 1 : 0;
}

void SMPLModule::start() {
    if (!m_dispatcher) return;
    const bool offline = m_dspInfo && m_dspInfo->isOffline();
    call(m_instance, ENGINE_START, nullptr, nullptr, nullptr, offline ? ENGINE_START_OFFLINE : ENGINE_START_REALTIME);
}

void SMPLModule::stop() {
    if (!m_dispatcher) return;
    call(m_instance, ENGINE_STOP);
}

bool SMPLModule::saveChunk(void** data, int32_t* size) {
    if (!m_dispatcher || !data || !size) return false;
    return call(m_instance, ENGINE_GET_STATE, data, size) == ENGINE_OK;
}

bool SMPLModule::saveChunkEnd() { return false; }

bool SMPLModule::loadChunk(const void* data, uint32_t size) {
    if (!m_dispatcher || size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
    return call(m_instance, ENGINE_SET_STATE, const_cast<void*>(data), nullptr, nullptr, static_cast<int32_t>(size)) ==
           ENGINE_OK;
}

bool SMPLModule::setHostCallback(HostCallback callback, void* user, int32_t flags) {
    if (!m_dispatcher || !m_instance || !callback) return false;
    if (call(m_instance, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(callback), user, nullptr, flags) !=
        ENGINE_OK)
        return false;
    m_hostCallback = callback;
    m_hostCallbackUser = user;
    return true;
}

} // namespace velkor
