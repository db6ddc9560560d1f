// The plug-ins' log file: one per loaded module and process, named after the
// product, the host format and the host program, in the product's user folder.
#pragma once

#include <cstdint>
#include <string>

#include "SostraInterface.h"

namespace velkor {

// The part of a program path after its last "/", cut before its last "."
// when it has one ("/usr/bin/myhost.bin" gives "myhost").
std::string hostProgramBaseName(const std::string& executablePath);

// folder + "/" + product + host-format suffix + "_" + host program base name
// + "_Multi" (both multi flags set) + ".log".
std::string pluginLogPath(const std::string& folder, const ProductInfo& info, int32_t hostFormatWord,
                          const std::string& executablePath);

// Opens the module's log the first time it is called in this module and
// process; later calls (from any thread) do nothing. No log is opened when
// the product's user folder cannot be had. The log is closed, with its
// closing "@", when the module is unloaded.
void openPluginLogOnce(const ProductInfo& info, int32_t hostFormatWord);

} // namespace velkor
