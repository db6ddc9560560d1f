/*
 * Keeps a mutex-guarded entry count and the library handle, so that only the first moduleEntry
 * runs init and only the matching last moduleExit runs deinit.
 */
#include "vst3base/ModuleMain.h"

#include <mutex>

namespace Steinberg {

namespace {
std::mutex g_moduleMutex;
int g_moduleCounter = 0;
void* g_moduleHandle = nullptr;
} // namespace

bool moduleEntry(void* sharedLibraryHandle, bool (*init)())
{
    std::lock_guard lock(g_moduleMutex);
    if (++g_moduleCounter != 1)
        return true;
    g_moduleHandle = sharedLibraryHandle;
    if (!init || init())
        return true;
    // A failed start leaves the module as if never entered.
    g_moduleCounter = 0;
    g_moduleHandle = nullptr;
    return false;
}

bool moduleExit(bool (*deinit)())
{
    std::lock_guard lock(g_moduleMutex);
    // An exit with no entry left answers false and leaves the count at zero.
    if (g_moduleCounter <= 0)
        return false;
    if (--g_moduleCounter != 0)
        return true;
    // The handle is cleared before deinit runs, so getModuleHandle returns null during deinit.
    g_moduleHandle = nullptr;
    return deinit ? deinit() : true;
}

void* getModuleHandle()
{
    std::lock_guard lock(g_moduleMutex);
    return g_moduleHandle;
}

} // namespace Steinberg
