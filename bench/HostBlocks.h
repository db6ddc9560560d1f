// The blocks of events the shell benchmarks send, each kind a cycle of blocks
// taken in turn, every block's events in offset order: note on / off pairs
// of one channel, without or with note ids; the blocks a host sends while a
// part plays; and a full table of held notes, part of them restarted per
// block.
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

// The blocks a host sends while a part plays: notes on all 16 channels, half
// of them with a note id and half without, each held from its block into the
// next, and among them one pitch bend and one parameter change per block.
// The first block's releases end the last block's notes.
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

// Note on / note off pairs on channel 0 spread over the block, each note
// released by the event after its start: kHostCycle blocks of `events`
// events each. With ids every note has its own, rising over the cycle;
// without, every id is -1.
inline std::vector<std::vector<HostEvent>> pairBlocks(int events, int32_t frames, bool withIds) {
    std::vector<std::vector<HostEvent>> blocks(kHostCycle);
    const int pairs = (events + 1) / 2;
    for (int b = 0; b < kHostCycle; ++b) {
        for (int i = 0; i < events; ++i) {
            const bool on = i % 2 == 0;
            const auto offset = static_cast<int32_t>(int64_t{i} * frames / events);
            const auto key = static_cast<int16_t>(36 + (i / 2) % 48);
            const int32_t id = withIds ? b * pairs + i / 2 : -1;
            blocks[static_cast<size_t>(b)].push_back(
                {on ? HostEvent::NoteOn : HostEvent::NoteOff, offset, 0, key, id, on ? 0.8 : 0.0});
        }
    }
    return blocks;
}

// Notes held on all 16 channels and 128 keys, two on each, each with its own
// id: kHeldNotes in all.
inline constexpr int kHeldNotes = 4096;

// Blocks of `events` events (events / 2 dividing kHeldNotes) over a table of
// kHeldNotes held notes: each block releases events / 2 of them, taken in
// turn, and starts each again at once with a new id. The cycle restarts
// every note twice, its id alternating between two values; once the cycle
// has run, every note is held.
inline std::vector<std::vector<HostEvent>> heldBlocks(int events, int32_t frames) {
    const int restarts = events / 2;
    const int rounds = 2;
    const int count = rounds * kHeldNotes / restarts;
    std::vector<std::vector<HostEvent>> blocks(static_cast<size_t>(count));
    for (int b = 0; b < count; ++b) {
        std::vector<HostEvent>& out = blocks[static_cast<size_t>(b)];
        for (int m = 0; m < restarts; ++m) {
            const int r = b * restarts + m;
            const int slot = r % kHeldNotes;
            const int round = r / kHeldNotes;
            const auto channel = static_cast<int16_t>(slot % 16);
            const auto key = static_cast<int16_t>(slot / 16 % 128);
            const int32_t oldId = (round + rounds - 1) % rounds * kHeldNotes + slot;
            const int32_t newId = round * kHeldNotes + slot;
            const auto offsetOf = [&](int i) { return static_cast<int32_t>(int64_t{i} * frames / (2 * restarts)); };
            out.push_back({HostEvent::NoteOff, offsetOf(2 * m), channel, key, oldId, 0.0});
            out.push_back({HostEvent::NoteOn, offsetOf(2 * m + 1), channel, key, newId, 0.8});
        }
    }
    return blocks;
}

// The kinds of block both shell benchmarks run.
enum class Pattern { Pairs, PairsWithIds, Host, Held };

inline std::vector<std::vector<HostEvent>> patternBlocks(Pattern pattern, int events, int32_t frames) {
    switch (pattern) {
    case Pattern::Pairs: return pairBlocks(events, frames, false);
    case Pattern::PairsWithIds: return pairBlocks(events, frames, true);
    case Pattern::Host: return hostBlocks(events, frames);
    case Pattern::Held: return heldBlocks(events, frames);
    }
    return {};
}

} // namespace benchsupport
