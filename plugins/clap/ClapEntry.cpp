// The module's only exported symbol.
#include <cstring>

#include "ClapDescriptor.h"
#include "clap_abi/clap.h"

namespace clapshell {
extern const clap_plugin_factory_t kPluginFactory;
}

namespace {

bool entryInit(const char* /*pluginPath*/) {
    clapshell::completeDescriptor();
    return true;
}

void entryDeinit() {}

const void* entryGetFactory(const char* factoryId) {
    if (factoryId && std::strcmp(factoryId, CLAP_PLUGIN_FACTORY_ID) == 0) return &clapshell::kPluginFactory;
    return nullptr;
}

} // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    entryInit,
    entryDeinit,
    entryGetFactory,
};
