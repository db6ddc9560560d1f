// Pa_OpenStream and Pa_CloseStream of the test executable: PortAudio's
// unless a test asks otherwise (exported, so the libraries bind to them
// too). A refused close returns an error without closing: the stream goes
// on calling back. The callbacks of a watched stream are counted, and held
// from a refused close until the test lets them run.
#pragma once

#include <portaudio.h>

#include <cstdint>

namespace closefailure {

// The next stream opened is watched.
void watchNextStream();
// While on, each Pa_CloseStream returns paInternalError and leaves its
// stream open; the watched stream's callbacks are held from then on. The
// refusal waits until no more than leftInside callbacks of the watched
// stream are still running: a test that holds one inside the device leaves
// it there while the close fails.
void refuseCloses(bool on, int leftInside = 0);
// The stream whose close was last refused, or null.
PaStream* refusedStream();
// Lets the held callbacks run; they are counted as late from then on.
void releaseCallbacks();

// What the watched stream's late callbacks did.
struct LateCallbacks {
    uint64_t calls = 0;
    // Returned paAbort with every output sample zero.
    uint64_t silentAborts = 0;
};
LateCallbacks lateCallbacks();

} // namespace closefailure
