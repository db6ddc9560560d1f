// libFuzzer target: each input is a sequence of calls through
// engineManagerOpcode from initialisation to shut-down, in a private HOME and
// TMPDIR with ALSA null PCMs; after the shut-down no thread may be left and
// HOME and TMPDIR must hold what a plain run leaves. Main thread only.
#include "EntrySequence.h"

#include "PortMidiStandin.h"

#include <cstdio>

namespace {

struct Baseline {
    entryfuzz::Folders folders;
    int threads = 0;
    std::set<std::string> files;
    // libFuzzer ends its run with exit(): the folders go then.
    ~Baseline() {
        std::error_code ec;
        if (!folders.root.empty()) std::filesystem::remove_all(folders.root, ec);
    }
};

Baseline& baseline() {
    static Baseline b = [] {
        Baseline made;
        made.folders = entryfuzz::prepare();
        pmStandinReset();
        pmStandinAddDevice("Keys", 1);
        pmStandinAddDevice("Synth", 0);
        made.threads = entryfuzz::threadCount();
        const uint8_t plain[] = {1};
        entryfuzz::runSequence(made.folders, plain, sizeof plain);
        made.files = entryfuzz::leftovers(made.folders);
        return made;
    }();
    return b;
}

void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "engine manager check failed: %s %s\n", what, detail.c_str());
    __builtin_trap();
}

} // namespace

// What the leak checker forgives: memory that the libraries ALSA loads keep
// (its plug-in modules stay loaded to be named here: AlsaFixture.cpp).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libasound.so\n"
           "leak:libasound_module_\n"
           "leak:_dl_init\n"
           "leak:libjack\n"
           "leak:libpulse\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Baseline& b = baseline();
    entryfuzz::runSequence(b.folders, data, size);
    // Threads that end on their own get a moment to go.
    int threads = entryfuzz::threadCount();
    for (int i = 0; i < 200 && threads > b.threads; ++i) {
        usleep(5000);
        threads = entryfuzz::threadCount();
    }
    if (threads > b.threads) fail("threads left:", std::to_string(threads) + " > " + std::to_string(b.threads));
    const std::set<std::string> files = entryfuzz::leftovers(b.folders);
    for (const std::string& p : files)
        if (!b.files.count(p)) fail("file left:", p);
    return 0;
}
