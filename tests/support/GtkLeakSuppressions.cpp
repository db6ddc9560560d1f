// Compiled into the test programs that run GTK: the sanitizers read these
// hooks from the executable. Some of them play through JACK.
#include "GtkLeakSuppressions.h"
#include "JackLeakSuppressions.h"

#include <string>

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // Read when the leak checker first needs it, after start-up.
    static const std::string suppressions =
        std::string(testsupport::kGtkLeakSuppressions) + testsupport::kJackLeakSuppressions;
    return suppressions.c_str();
}
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
