// A dense MIDI file for the render benchmarks: eighth notes in three voices
// at 120 beats a minute, bars of 4/4 long.
#pragma once

#include "SmfWriter.h"

#include <string>

namespace benchsupport {

inline std::string denseFile(int bars) {
    smf::Track track;
    track.tempo(0, 500000).timeSignature(0, 4, 2);
    for (int step = 0; step < bars * 8; ++step) {
        for (int v = 0; v < 3; ++v) track.on(0, 0, 48 + (step * 5 + v * 4) % 36, 90);
        track.off(240, 0, 48 + (step * 5) % 36, 0);
        for (int v = 1; v < 3; ++v) track.off(0, 0, 48 + (step * 5 + v * 4) % 36, 0);
    }
    track.endOfTrack(0);
    return smf::file(0, 480, {track});
}

} // namespace benchsupport
