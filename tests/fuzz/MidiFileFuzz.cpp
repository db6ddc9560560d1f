// libFuzzer target: any byte string through the MIDI file reader and
// finalize, checking that what loads stays within the model's bounds and is
// what an independent reading of the file format gives (a file that reading
// refuses does not load; one it loads may still be refused for the model's
// bounds, which it does not know all of).
#include "MIDIFile.h"
#include "SmfReference.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "model check failed: %s\n", what);
    __builtin_trap();
}

void checkModel(const velkor::MIDIFile& file) {
    const auto& bars = file.bars();
    check(std::isfinite(file.length()) && file.length() > 0.0, "finite positive length");
    check(file.length() <= velkor::MIDIFile::kMaxLengthBeats, "length bound");
    check(!bars.empty() && bars.size() <= static_cast<size_t>(velkor::MIDIFile::kMaxBars), "bar count bound");
    check(file.barCount() == static_cast<int32_t>(bars.size()), "bar count");
    check(bars.front().start == 0.0, "bars start at 0");
    for (size_t i = 0; i < bars.size(); ++i) {
        check(bars[i].end > bars[i].start, "bar not empty");
        check(bars[i].index == static_cast<int32_t>(i), "bar index");
        if (i > 0) check(bars[i].start == bars[i - 1].end, "bars contiguous");
    }
    size_t events = 0;
    for (const auto& [number, track] : file.tracks()) events += track.events.size();
    check(events == file.mergedEvents().size(), "merged holds every event");
    for (const auto& [time, event] : file.mergedEvents()) {
        check(time >= 0.0 && time <= file.length(), "event within the length");
        uint8_t status, data1, data2;
        event->getBytes(&status, &data1, &data2);
        check(status >= 0x80 && status < 0xF0, "channel status");
    }
    uint64_t cursor = 0;
    velkor::MIDIFileBar bar;
    for (const auto& [time, event] : file.mergedEvents())
        if (time < bars.back().end) check(file.findBar(&cursor, &bar, false, time), "findBar finds every event's bar");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* stream = size > 0 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : std::fopen("/dev/null", "rb");
    if (!stream) return 0;
    velkor::MIDIFile file("fuzz.mid");
    const bool loaded = file.load(stream);
    if (loaded) {
        file.finalize();
        checkModel(file);
    }
    const smf::RefFile expected = smf::referenceRead(std::string(reinterpret_cast<const char*>(data), size));
    check(expected.loaded || !loaded, "loads only what the reference reads");
    if (loaded && expected.loaded) check(smf::same(expected, smf::modelRead(file, true)), "loads as the reference reads");
    std::fclose(stream);
    return 0;
}
