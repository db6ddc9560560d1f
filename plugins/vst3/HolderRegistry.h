// The module's set of live processor holders. The controller learns a
// holder's address from a message and uses it only while the address names
// a processor of this module that has not been destroyed.
#pragma once

#include <cstdint>

namespace velkor {

class ZUNOWrapperHolder;

class HolderRegistry {
public:
    // The processor registers its holder when constructed and unregisters it
    // first thing in its destructor, before the engine goes away.
    static void registerHolder(ZUNOWrapperHolder* holder);
    static void unregisterHolder(ZUNOWrapperHolder* holder);

    static bool isLive(const void* holder);
    // The live holder with this address (as the handshake carries it), or null.
    static ZUNOWrapperHolder* find(int64_t address);
};

} // namespace velkor
