// Linked into test programs whose tests start PortAudio: its JACK client
// opens JACK's shared memory and joins a server of the default name, so each
// test process gets a /dev/shm of its own before any test runs, and the
// machine's servers stay out of its reach. Where it cannot be done (a user
// without a user namespace, listing the tests at build time), nothing changes.
#include "TestSupport.h"

namespace {
[[maybe_unused]] const bool g_privateSharedMemory = testsupport::privateSharedMemory();
} // namespace
