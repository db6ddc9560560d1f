// Engine callbacks that arrive off the main thread, kept until the main
// thread runs them. Bounded and lock-free: pushing neither allocates nor
// waits, so the engine may call back from its audio thread.
#pragma once

#include <cstdint>

#include "FixedQueue.h"

namespace velkor {

struct QueuedEngineCallback {
    uint32_t id = 0;
    int32_t a = 0;
    int32_t b = 0;
    int32_t c = 0;
    float value = 0.0f;
};

using EngineCallbackQueue = FixedQueue<QueuedEngineCallback, 1024>;

} // namespace velkor
