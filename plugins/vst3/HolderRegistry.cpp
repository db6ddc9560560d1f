#include "HolderRegistry.h"

#include <mutex>
#include <unordered_set>

namespace velkor {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_set<const void*> holders;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

} // namespace

void HolderRegistry::registerHolder(ZUNOWrapperHolder* holder) {
    if (!holder) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.holders.insert(holder);
}

void HolderRegistry::unregisterHolder(ZUNOWrapperHolder* holder) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.holders.erase(holder);
}

bool HolderRegistry::isLive(const void* holder) {
    if (!holder) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.holders.count(holder) != 0;
}

ZUNOWrapperHolder* HolderRegistry::find(int64_t address) {
    // Compared as a number: an address that is not live is never dereferenced.
    const void* key = reinterpret_cast<const void*>(static_cast<intptr_t>(address));
    return isLive(key) ? const_cast<ZUNOWrapperHolder*>(static_cast<const ZUNOWrapperHolder*>(key)) : nullptr;
}

} // namespace velkor
