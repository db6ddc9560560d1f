// Loading the engine library and creating the engine instance (init). Every
// failure here ends the program with kLoadFailureStatus after its log line;
// a missing store entry or a library that cannot be used is also told in an
// information box that outlives the program (and the library's failure on
// standard error).
#include "SMPLModule.h"

#include "DSPInfo.h"
#include "EngineLibrary.h"
#include "Log.h"
#include "MessageBox.h"
#include "ProductInfo.h"
#include "VKRSConv.h"
#include "config.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velkor {

namespace {

constexpr const char* kDataFolderKey = "base_dir";

// The box for a system store that lacks what the program needs.
std::string missingEntryText(const char* what, const std::string& store, const char* key) {
    return std::string("The ") + what + " is not configured: " + getJSONPath(store, CONFIG_SYSTEM) + " holds no \"" +
           key + "\". Please re-install.";
}

} // namespace

void SMPLModule::endProgramWithBox(const std::string& text) {
    showInfoBox(nullptr, VKRSConvToUTF8(titleText(), UTF8), text);
    endProgram();
}

void SMPLModule::endProgram() {
    std::fflush(stderr);
    std::exit(kLoadFailureStatus);
}

bool SMPLModule::init(Context* context, DSPInfo* dspInfo) {
    setContext(context);
    m_dspInfo = dspInfo;
    m_dataFolder.clear();
    logInfo("SMPLModule::init()");
    const std::string title = titleText();

    if (!getConfigString(m_storeName, kDataFolderKey, m_dataFolder, CONFIG_SYSTEM)) {
        logError("Can't get base_dir from registry");
        endProgramWithBox(missingEntryText("data folder", m_storeName, kDataFolderKey));
    }
    if (m_dataFolder.size() >= kDataFolderCapacity) {
        logError("base_dir from registry is too long: ", m_dataFolder.size(), " bytes, at most ",
                 kDataFolderCapacity - 1, " fit");
        endProgramWithBox("The data folder in " + getJSONPath(m_storeName, CONFIG_SYSTEM) + " is too long: at most " +
                          std::to_string(kDataFolderCapacity - 1) + " bytes fit. Please re-install.");
    }
    if (!readEnginePath(m_enginePath)) {
        logError("Can't get engine path from registry");
        endProgramWithBox(missingEntryText("Sostra engine", kEngineStore, kEnginePathKey));
    }

    loadLibrary();

    char version[kVersionCapacity] = {};
    call(nullptr, ENGINE_GET_VERSION, version, nullptr, nullptr, ENGINE_VERSION_TEXT);
    version[sizeof version - 1] = '\0';
    logInfo("fetched Version:", version);

    const std::string folder = VKRSConvToUTF8(m_dataFolder, UTF8);
    std::memset(m_dataFolderBuffer, 0, sizeof m_dataFolderBuffer);
    std::memcpy(m_dataFolderBuffer, folder.data(), std::min(folder.size(), sizeof m_dataFolderBuffer - 1));

    if (m_instance) {
        sendSampleRate();
        return true;
    }
    createEngine();
    sendSampleRate();
    return true;
}

void SMPLModule::loadLibrary() {
    // A library without the entry point is no engine either.
    const EngineLibrary library = openEngineLibrary(m_enginePath);
    if (!library.entry) {
        const std::string& reason = library.reason;
        std::fprintf(stderr, "Can't load engine from : %s\ndlerror():%s\n", m_enginePath.c_str(), reason.c_str());
        logError("Can't load engine from : ", m_enginePath, " dlerror():", reason);
        endProgramWithBox("Cannot find Sostra engine component, please re-install");
    }
    m_library = library.handle;
    m_dispatcher = library.entry;
}

void SMPLModule::createEngine() {
    std::memset(static_cast<void*>(&m_createBlock), 0, sizeof m_createBlock);
    m_createBlock.createValue1 = ENGINE_CREATE_VALUE_1;
    m_createBlock.createValue2 = ENGINE_CREATE_VALUE_2;
    m_createBlock.hostFormatWord = HOST_FORMAT_WORD_STANDALONE;
    m_createBlock.dataFolder = m_dataFolderBuffer;

    call(nullptr, ENGINE_CREATE, &m_createBlock, &m_instance);
    if (m_instance) return;
    logError("Engine creation failed!");
    call(nullptr, ENGINE_CREATE, &m_createBlock, &m_instance);
    if (!m_instance) {
        logError("Engine creation failed again, giving up");
        endProgram();
    }
    logInfo("found the file in the current directory : ", m_createBlock.dataFolder);
}

} // namespace velkor
