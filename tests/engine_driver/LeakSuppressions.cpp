// What the leak checker of a sanitizer build forgives the driver: memory the
// system's PortMidi keeps for the process, what constructors of the
// libraries that ALSA and PortAudio load and unload allocate, and what the
// JACK client library keeps. Full stacks are needed to see those
// constructors. Read once by the sanitizer runtime, when it first needs
// them; unused in other builds.
#include "JackLeakSuppressions.h"

#include <string>

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    static const std::string suppressions =
        std::string("leak:libportmidi.so\nleak:_dl_init\n") + testsupport::kJackLeakSuppressions;
    return suppressions.c_str();
}

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
