// Counts heap allocations of the whole process while counting is on: the
// test executable interposes the C allocator (and so every operator new).
// Not available under the address sanitizer, which owns the allocator.
#pragma once

#include <cstddef>

namespace claptest::allocations {

bool available();
void start();
// Stops counting and answers how many allocations were made since start.
size_t stop();

} // namespace claptest::allocations
