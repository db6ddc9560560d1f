#include "ZUNOWrapper.h"

#include "EngineLibrary.h"
#include "LinuxPaths.h"
#include "Log.h"
#include "MessageBox.h"
#include "PlatformTools.h"
#include "PluginLog.h"
#include "ProductInfo.h"
#include "StringTools.h"
#include "config.h"

#include <dlfcn.h>

#include <cstring>
#include <new>

namespace velkor {

ZUNOWrapper::ZUNOWrapper(int32_t hostFormatWord, int32_t parameterCount) : m_hostFormatWord(hostFormatWord) {
    std::memset(static_cast<void*>(&m_createParams), 0, sizeof m_createParams);
    std::memset(static_cast<void*>(&m_productBlock), 0, sizeof m_productBlock);
    std::memset(static_cast<void*>(&m_infoBlock), 0, sizeof m_infoBlock);
    std::memset(static_cast<void*>(&m_callbackBlock), 0, sizeof m_callbackBlock);
    m_productBlock.version = ENGINE_BLOCK_VERSION;
    m_infoBlock.version = ENGINE_BLOCK_VERSION;
    m_callbackBlock.version = ENGINE_BLOCK_VERSION;
    m_callbackBlock.flags = HOST_CALLBACK_FLAGS_UNSET;
    m_createParams.interfaceWord = static_cast<int64_t>(ENGINE_INTERFACE_WORD);

    if (parameterCount > 0) {
        m_valueCache.reset(new (std::nothrow) std::atomic<float>[static_cast<size_t>(parameterCount)]);
        if (m_valueCache) {
            m_parameterCount = static_cast<size_t>(parameterCount);
            for (size_t i = 0; i < m_parameterCount; ++i) m_valueCache[i].store(0.0f, std::memory_order_relaxed);
        }
    }
}

ZUNOWrapper::~ZUNOWrapper() {
    m_destroying = true;
    m_collections.clear();
    m_collectionItems.clear();
    m_groups.clear();
    m_groupItems.clear();
    destroyEngine();
    m_stateCopy.clear();
    m_stateCopy.shrink_to_fit();
    m_valueCache.reset();
    m_parameterCount = 0;
}

bool ZUNOWrapper::init_internal(uint32_t sampleRate, uint32_t maxBlockSize, const ProductInfo* productInfo,
                                bool multi) {
    if (!productInfo) return false;
    try {
        const std::string vendor = fixedFieldText(productInfo->vendorName);
        const std::string product = fixedFieldText(productInfo->productName);
        const std::string boxTitle = vendor + " " + product;
        const std::string storeName = productStoreName(vendor, product);

        std::string baseDir;
        if (!getConfigString(storeName, "base_dir", baseDir, CONFIG_SYSTEM)) {
            showInfoBox(nullptr, boxTitle, "Can't find install directory, please reinstall");
            return false;
        }
        std::string dataFolder;
        backslashesToSlashes(baseDir, dataFolder);
        const std::string secondFolder = getUnknownPath();

        openPluginLogOnce(*productInfo, m_hostFormatWord);

        const int32_t createValue1 = multi ? productInfo->multiCreateValue1 : productInfo->createValue1;
        const int32_t createValue2 = multi ? productInfo->multiCreateValue2 : productInfo->createValue2;
        std::string error;
        if (!loadEngine(sampleRate, maxBlockSize, createValue1, createValue2, error, std::string(), dataFolder,
                        secondFolder)) {
            logError("init_internal*", error, "*");
            showInfoBox(nullptr, boxTitle, error);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

bool ZUNOWrapper::loadEngine(uint32_t sampleRate, uint32_t maxBlockSize, int32_t createValue1, int32_t createValue2,
                             std::string& error, const std::string& enginePath, const std::string& dataFolder,
                             const std::string& secondFolder) {
    std::string path = enginePath;
    if (path.empty() && !readEnginePath(path)) {
        showInfoBox(nullptr, "Sostra Engine", "Can't find Sostra Engine install directory, please reinstall product");
        path.clear();
    }
    if (path.empty()) {
        error = "Velkor Engine configuration engine path is empty!";
        return false;
    }
    if (!fileExists(path)) {
        error = "The engine was not found: " + path;
        logError(error);
        return false;
    }

    const EngineLibrary library = openEngineLibrary(path);
    if (!library.handle) {
        error = "dlopen(" + path + ") failed!";
        if (library.hasReason) error += " dlerror :" + library.reason;
        return false;
    }
    m_hEngineSO = library.handle;

    m_dispatcher = library.entry;
    if (!m_dispatcher) {
        error = std::string("dlsym failed for ") + ENGINE_ENTRY_SYMBOL;
        return false;
    }

    std::memset(m_details, 0, sizeof m_details);
    int32_t code = call(nullptr, ENGINE_GET_VERSION, m_details, nullptr, nullptr, ENGINE_VERSION_DETAILS);
    m_details[sizeof m_details - 1] = '\0';
    if (code != ENGINE_OK) {
        logCode(code);
        return false;
    }
    logInfo("queried details: ", m_details);

    m_dataFolder = dataFolder;
    if (!secondFolder.empty()) m_secondFolder = secondFolder;
    m_createParams.createValue1 = static_cast<int64_t>(static_cast<uint32_t>(createValue1));
    m_createParams.createValue2 = static_cast<int64_t>(createValue2);
    m_createParams.hostFormatWord = static_cast<int64_t>(m_hostFormatWord);
    m_createParams.dataFolder = m_dataFolder.c_str();
    m_createParams.secondFolder = m_secondFolder.c_str();
    code = call(nullptr, ENGINE_CREATE, &m_createParams, &m_instance);
    if (code != ENGINE_OK || !m_instance) {
        logCode(code);
        return false;
    }

    code = request(ENGINE_GET_INFO, &m_infoBlock);
    if (code != ENGINE_OK) logCode(code);
    else logInfo(m_infoBlock.number, ",", fixedFieldText(m_infoBlock.firstText), ",", fixedFieldText(m_infoBlock.secondText));

    if (m_callbackBlock.callback) {
        code = request(ENGINE_ADD_HOST_CALLBACK, &m_callbackBlock);
    } else {
        code = call(m_instance, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&ZUNOWrapper::staticHostCallback),
                    this, nullptr, HOST_CALLBACK_FLAGS_GENERIC);
    }
    if (code != ENGINE_OK) {
        logCode(code);
        return false;
    }

    code = request(ENGINE_GET_CURRENT_PRODUCT, &m_productBlock);
    if (code != ENGINE_OK) {
        logError("ENGINE_GET_CURRENT_PRODUCT engine error:", code);
        return false;
    }
    logInfo("ProductId:", m_productBlock.productId, "(", fixedFieldText(m_productBlock.secondName), " - ",
            fixedFieldText(m_productBlock.firstName), ") slots:", m_productBlock.slotCount,
            ", url:", fixedFieldText(m_productBlock.url));

    code = call(m_instance, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr, static_cast<int32_t>(sampleRate),
                0.0f, static_cast<intptr_t>(maxBlockSize), 0);
    if (code != ENGINE_OK) {
        logCode(code);
        return false;
    }
    return true;
}

void ZUNOWrapper::destroyEngine() {
    if (m_dispatcher && m_instance) {
        void* instance = m_instance;
        m_instance = nullptr;
        logCode(m_dispatcher(instance, ENGINE_DESTROY, nullptr, nullptr, nullptr, 0, 0.0f, 0, 0));
    }
    if (m_hEngineSO) {
        logInfo("ZUNOWrapper::destroyEngine() calling dlclose(m_hEngineSO)");
        // Nothing of the library may be called once it is unmapped.
        m_dispatcher = nullptr;
        m_editor = nullptr;
        m_editorOwner = nullptr;
        dlclose(m_hEngineSO);
        m_hEngineSO = nullptr;
    }
}

} // namespace velkor
