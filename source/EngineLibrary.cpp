#include "EngineLibrary.h"

#include "Log.h"
#include "ProductInfo.h"
#include "config.h"

#include <dlfcn.h>

namespace velkor {

namespace {

void takeReason(EngineLibrary& library) {
    if (const char* text = dlerror()) {
        library.hasReason = true;
        library.reason = text;
    }
}

} // namespace

bool readEnginePath(std::string& path) {
    return getConfigString(kEngineStore, kEnginePathKey, path, CONFIG_SYSTEM);
}

EngineLibrary openEngineLibrary(const std::string& path) {
    EngineLibrary library;
    logInfo("Trying to dlopen: *", path, "*");
    library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library.handle) {
        logWarning(path, " WAS STILL IN MEMORY?");
    } else {
        logInfo(path, " Was not yet in memory");
        dlerror();
        library.handle = dlopen(path.c_str(), RTLD_NOW);
    }
    if (!library.handle) {
        takeReason(library);
        return library;
    }
    dlerror();
    library.entry = reinterpret_cast<SostraOpcodeProc>(dlsym(library.handle, ENGINE_ENTRY_SYMBOL));
    if (!library.entry) takeReason(library);
    return library;
}

} // namespace velkor
