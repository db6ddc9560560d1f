// Closes a PortAudio stream on a thread of its own and waits for it only
// up to a bound: a stream whose server died may keep Pa_CloseStream waiting
// for minutes, and the caller (the GTK main thread) must not wait with it.
// A close that outlives the bound goes on alone; its stream is the closer's.
#pragma once

#include <portaudio.h>

#include <atomic>
#include <cstdint>

namespace velkor {

enum class StreamCloseResult { Closed, Failed, TimedOut };

// Pa_CloseStream of stream within boundMs; error receives its result when
// it returned in time. running, when given, counts the close until
// Pa_CloseStream returns, in time or not.
StreamCloseResult closeStreamWithin(PaStream* stream, uint32_t boundMs, PaError* error,
                                    std::atomic<uint32_t>* running = nullptr);

} // namespace velkor
