// For fixture engines that are the stand-in engine but for one detail: the
// stand-in's entry point, mapped once (STANDIN_ENGINE_PATH), so its test
// control sees every call the fixture passes on.
#pragma once

#include <dlfcn.h>

#include "SostraInterface.h"

namespace testsupport {

inline velkor::SostraOpcodeProc standinEntry() {
    static const velkor::SostraOpcodeProc proc = [] {
        void* lib = dlopen(STANDIN_ENGINE_PATH, RTLD_NOW);
        return lib ? reinterpret_cast<velkor::SostraOpcodeProc>(dlsym(lib, velkor::ENGINE_ENTRY_SYMBOL)) : nullptr;
    }();
    return proc;
}

} // namespace testsupport
