// Compiled into the test programs that run GTK: the sanitizers read these
// hooks from the executable.
#include "GtkLeakSuppressions.h"

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return testsupport::kGtkLeakSuppressions;
}
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
