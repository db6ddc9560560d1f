// The plug-in factory: one plug-in, the instrument.
#include <cstring>
#include <new>

#include "ClapDescriptor.h"
#include "ClapPlugin.h"

namespace clapshell {

namespace {

uint32_t getPluginCount(const clap_plugin_factory_t*) { return 1; }

const clap_plugin_descriptor_t* getPluginDescriptor(const clap_plugin_factory_t*, uint32_t) { return descriptor(); }

const clap_plugin_t* createPlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) {
    if (!host || !pluginId || !clap_version_is_compatible(host->clap_version)) return nullptr;
    const char* id = descriptor()->id;
    // Before the entry's init the id is not known yet.
    if (!id[0] || std::strcmp(pluginId, id) != 0) return nullptr;
    auto* plugin = new (std::nothrow) my_plug_t(host);
    return plugin ? plugin->clapPlugin() : nullptr;
}

} // namespace

extern const clap_plugin_factory_t kPluginFactory = {getPluginCount, getPluginDescriptor, createPlugin};

} // namespace clapshell
