// What the player tests share: a temp folder for MIDI files written byte by
// byte, a bound player, block rendering and the expected panic list.
#pragma once

#include "DSPInfo.h"
#include "MIDIFilePlayer.h"
#include "SmfWriter.h"

#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace playertest {

using testsupport::TempDir;

inline velkor::MIDIEvent16 event(int status, int data1, int data2, int offset) {
    velkor::MIDIEvent16 e;
    e.status = static_cast<uint8_t>(status);
    e.data1 = static_cast<uint8_t>(data1);
    e.data2 = static_cast<uint8_t>(data2);
    e.sampleOffset = offset;
    return e;
}

using Events = std::vector<velkor::MIDIEvent16>;

// Sustain off, all notes off, all sound off, channel by channel.
inline Events expectedPanic() {
    Events events;
    for (int channel = 0; channel < 16; ++channel)
        for (int controller : {64, 123, 120}) events.push_back(event(0xB0 | channel, controller, 0, 0));
    return events;
}

inline Events concat(Events a, const Events& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A player bound to its own audio settings, as the graph manager binds it.
struct BoundPlayer {
    BoundPlayer(uint32_t rate, uint32_t blockSize) : settings(rate, blockSize) {
        player.init(nullptr, &settings);
    }
    // One block: its events (taken into a list with the player's room).
    Events block() {
        Events events;
        events.reserve(velkor::MIDIFilePlayer::kPendingCapacity);
        player.processBlock();
        player.takeEvents(&events);
        return events;
    }
    std::vector<Events> blocks(size_t count) {
        std::vector<Events> all;
        for (size_t i = 0; i < count; ++i) all.push_back(block());
        return all;
    }
    velkor::DSPInfo settings;
    velkor::MIDIFilePlayer player;
};

// Track helpers the writer lacks.
inline smf::Track& controller(smf::Track& track, uint32_t delta, int channel, int number, int value) {
    return track.raw(delta, smf::bytes({0xB0 | channel, number, value}));
}

} // namespace playertest

namespace velkor {
// For gtest's comparisons and messages.
inline bool operator==(const MIDIEvent16& a, const MIDIEvent16& b) {
    return a.status == b.status && a.data1 == b.data1 && a.data2 == b.data2 && a.reserved3 == b.reserved3 &&
           a.sampleOffset == b.sampleOffset && a.aux == b.aux && a.tag == b.tag;
}
inline void PrintTo(const MIDIEvent16& e, std::ostream* os) {
    *os << "{" << std::hex << int(e.status) << std::dec << " " << int(e.data1) << " " << int(e.data2) << " @"
        << e.sampleOffset << "}";
}
} // namespace velkor
