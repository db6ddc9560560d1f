// Bring-up of the engine library: its path from the system store, mapping it
// (reusing a copy already in memory) and finding its entry point. Callers add
// their own failure handling and log lines.
#pragma once

#include "SostraInterface.h"

#include <string>

namespace velkor {

// The key of the engine's path in the system store.
inline constexpr const char* kEnginePathKey = "path";

// The engine's path from the system store; false when it holds none.
bool readEnginePath(std::string& path);

struct EngineLibrary {
    void* handle = nullptr;             // null when the library could not be mapped
    SostraOpcodeProc entry = nullptr;   // null when mapping or the symbol look-up failed
    bool hasReason = false;             // the loader reported why the failing step failed
    std::string reason;                 // its text
};

// Maps the library at path and looks up the entry point, logging whether the
// library was in memory already. A handle is returned even when the entry
// point is missing; the caller closes or keeps it.
EngineLibrary openEngineLibrary(const std::string& path);

} // namespace velkor
