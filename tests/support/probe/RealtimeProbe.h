// Counts what a thread does that a real-time thread must not: heap
// allocations, calls that may wait for a lock and file calls. The test
// executable that links this interposes the C allocator, the blocking
// pthread and semaphore calls, the C library's random generator, which
// locks, and the file calls of the C library and its streams (a module
// loaded with dlopen binds to them too), so set ENABLE_EXPORTS on it. Not
// available under the address sanitizer, which owns the allocator.
#pragma once

#include <cstddef>

namespace rtprobe {

struct Counts {
    size_t allocations = 0;
    size_t blockingLocks = 0;
    // Opening, reading, writing, seeking, flushing, sizing, closing,
    // removing or looking up a file, through a descriptor or a stream.
    size_t fileCalls = 0;
};

bool available();

// Starts counting on the calling thread, from zero.
void arm();
// Stops counting on the calling thread and answers what it counted.
Counts disarm();

// Pauses counting on the calling thread while it lives: for code that is
// the test's or the host's, not the code under test.
class Suspend {
public:
    Suspend();
    ~Suspend();
    Suspend(const Suspend&) = delete;
    Suspend& operator=(const Suspend&) = delete;
};

} // namespace rtprobe
