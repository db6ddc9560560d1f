// Reference-counted module entry and exit of a Linux module. The module's
// exported ModuleEntry/ModuleExit call these with its own set-up functions.
#pragma once

namespace Steinberg {

// Counts the host's entries; the first keeps the library handle and runs
// init (its answer is returned). Later entries answer true.
bool moduleEntry(void* sharedLibraryHandle, bool (*init)());
// Runs deinit when the last entry is left (its answer is returned); an exit
// without a matching entry answers false.
bool moduleExit(bool (*deinit)());
// The handle given to the first entry, null outside entry and exit.
void* getModuleHandle();

} // namespace Steinberg
