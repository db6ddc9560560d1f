// What the leak checker of a sanitizer build forgives the driver: memory the
// system's PortMidi keeps for the process, and what constructors of the
// libraries that ALSA and PortAudio load and unload allocate. Full stacks
// are needed to see those constructors. Read once by the sanitizer runtime;
// unused in other builds.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libportmidi.so\n"
           "leak:_dl_init\n";
}

extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
