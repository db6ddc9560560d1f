/*
 * Builds the module's single static CLAP descriptor, whose vendor comes from the product record
 * and whose id buffer stays empty until completeDescriptor formats it. The feature list ends in
 * null as CLAP requires.
 */
#include "ClapDescriptor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ProductInfo.h"

namespace clapshell {

namespace {

char g_pluginId[128] = {};
const char* const g_features[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, nullptr};

clap_plugin_descriptor_t g_descriptor = {
    CLAP_VERSION_INIT,
    g_pluginId,
    velkor::kProductName,
    productInfo().vendorName,
    velkor::kHelpUrl,
    velkor::kManualUrl,
    velkor::kHelpUrl,
    "2.1.2.4",
    "16-bit era timbre layering synthesizer",
    g_features,
};

} // namespace

const velkor::ProductInfo& productInfo() {
    // Built once, on first use; g_descriptor's initializer already calls this.
    static const velkor::ProductInfo info = velkor::makeProductInfo();
    return info;
}

void completeDescriptor() {
    // "com.%s.%s" of vendor and product, cut to the buffer.
    const std::string id = std::string("com.") + productInfo().vendorName + "." + productInfo().productName;
    // The id is cut to 127 bytes so the terminator always fits; vendor "V" and product "P" give
    // "com.V.P".
    const size_t n = std::min(id.size(), sizeof g_pluginId - 1);
    std::memcpy(g_pluginId, id.data(), n);
    g_pluginId[n] = '\0';
}

const clap_plugin_descriptor_t* descriptor() { return &g_descriptor; }

} // namespace clapshell
