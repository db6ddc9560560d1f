// The module's one plug-in descriptor and its product record.
#pragma once

#include "SostraInterface.h"
#include "clap_abi/clap.h"

namespace clapshell {

// The product record this module hands the engine bridge.
const velkor::ProductInfo& productInfo();

// Formats the id ("com." vendor "." product) into the descriptor.
void completeDescriptor();
// The descriptor; its id is empty until completeDescriptor.
const clap_plugin_descriptor_t* descriptor();

} // namespace clapshell
