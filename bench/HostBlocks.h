// The blocks a host sends while a part plays, for the shell benchmarks: notes
// on all 16 channels, half of them with a note id and half without, each
// held from its block into the next, and among them one pitch bend and one
// parameter change per block; every block's events in offset order. The
// blocks form a cycle: the first block's releases end the last block's notes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsupport {

struct HostEvent {
    enum Kind { NoteOn, NoteOff, PitchBend, Parameter };
    Kind kind;
    int32_t offset;
    int16_t channel;
    int16_t key;
    int32_t noteId;  // -1: none
    double value;    // velocity 0..1, bend 0..1 (0.5 centre) or the parameter's normalized value
};

// The parameter the blocks change.
inline constexpr uint32_t kHostParameter = 3;
// Blocks in a cycle; even, so a block's notes and the next block's never share a channel and key.
inline constexpr int kHostCycle = 8;

// kHostCycle blocks of `events` events each (at least 4, at most 2048) over
// frames frames.
inline std::vector<std::vector<HostEvent>> hostBlocks(int events, int32_t frames) {
    const int notes = (events - 2) / 2;  // started, and released, per block
    const int extras = events - 2 * notes;
    // Note m of block b: channel and key from a slot of its own among the
    // 2 x notes slots of two neighbouring blocks; an id on every other note.
    const auto channelOf = [](int slot) { return static_cast<int16_t>(slot % 16); };
    const auto keyOf = [](int slot) { return static_cast<int16_t>((slot / 16 + 36) % 128); };
    const auto slotOf = [notes](int block, int m) { return (block % 2) * notes + m; };
    const auto idOf = [notes](int block, int m) { return m % 2 == 0 ? block * notes + m : -1; };
    std::vector<std::vector<HostEvent>> blocks(kHostCycle);
    for (int b = 0; b < kHostCycle; ++b) {
        const int previous = (b + kHostCycle - 1) % kHostCycle;
        std::vector<HostEvent>& out = blocks[static_cast<size_t>(b)];
        const int total = 2 * notes + extras;
        int placed = 0;
        const auto offsetOf = [&](int i) { return static_cast<int32_t>(int64_t{i} * frames / total); };
        // The bend a quarter into the block, the parameter change halfway.
        const int bendAt = total / 4;
        const int parameterAt = total / 2;
        for (int m = 0; m < notes; ++m) {
            for (int half = 0; half < 2; ++half) {
                if (placed == bendAt && extras > 0)
                    out.push_back({HostEvent::PitchBend, offsetOf(placed++), int16_t(b % 16), 0, -1, 0.25 + 0.0625 * b});
                if (placed == parameterAt && extras > 1)
                    out.push_back({HostEvent::Parameter, offsetOf(placed++), 0, 0, -1, 0.125 * b});
                const int block = half == 0 ? previous : b;
                const int slot = slotOf(block, m);
                out.push_back({half == 0 ? HostEvent::NoteOff : HostEvent::NoteOn, offsetOf(placed++), channelOf(slot),
                               keyOf(slot), idOf(block, m), half == 0 ? 0.0 : 0.8});
            }
        }
        while (placed < total) out.push_back({HostEvent::Parameter, offsetOf(placed++), 0, 0, -1, 0.5});
    }
    return blocks;
}

} // namespace benchsupport
