// The player's rendering side on the audio thread: no allocation and no
// waiting lock call in any block, including the densest and the panic ones.
// A program of its own: it interposes the allocator.
#include "PlayerTestSupport.h"
#include "RealtimeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace playertest;

namespace {

// Every note of every channel starts at beat 0 together with 3000
// controller changes (more than a block keeps); then a note-off and a
// note-on every eighth for 8 bars.
std::string denseFile() {
    smf::Track held;
    held.timeSignature(0, 4, 2);
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key) held.on(0, channel, key, 100);
    for (int i = 0; i < 3000; ++i) controller(held, 0, i % 16, 7, i % 128);
    held.endOfTrack(480 * 32);

    smf::Track moving;
    for (int step = 0; step < 8 * 8; ++step) moving.off(240, 9, 36 + step % 12, 0).on(0, 9, 36 + step % 12, 90);
    moving.endOfTrack(0);
    return smf::file(1, 480, {held, moving});
}

struct Totals {
    size_t allocations = 0;
    size_t blockingLocks = 0;
    size_t events = 0;
    size_t largestBlock = 0;
};

} // namespace

TEST(MIDIFilePlayerRealtime, BlocksNeverAllocateNorWait) {
    if (!rtprobe::available()) GTEST_SKIP() << "the allocator probe is off under the address sanitizer";
    TempDir dir;
    BoundPlayer bound(48000, 512);
    velkor::MIDIFilePlayer& player = bound.player;
    ASSERT_TRUE(player.load(dir.file("dense.mid", denseFile())));

    Events taken;
    taken.reserve(1 << 16);
    Totals run;
    // The rendering thread's part: processBlock and takeEvents, counted.
    auto render = [&](size_t blocks) {
        for (size_t i = 0; i < blocks; ++i) {
            taken.clear();
            rtprobe::arm();
            player.processBlock();
            player.takeEvents(&taken);
            const rtprobe::Counts counts = rtprobe::disarm();
            run.allocations += counts.allocations;
            run.blockingLocks += counts.blockingLocks;
            run.events += taken.size();
            run.largestBlock = std::max(run.largestBlock, taken.size());
        }
    };

    player.play();
    render(1); // every note on, and controllers beyond the pending room
    EXPECT_EQ(run.largestBlock, velkor::MIDIFilePlayer::kPendingCapacity);
    EXPECT_EQ(player.droppedEvents(), 16u * 128u + 3000u - velkor::MIDIFilePlayer::kPendingCapacity);
    render(200);
    player.stopPlaying();
    render(2); // panic list and 2048 note-offs
    EXPECT_GE(run.largestBlock, 48u + 2000u);
    player.play();
    render(50);
    player.seek(0.5);
    render(50);
    player.seek(0.999);
    render(60); // past the end: panic, then stopped
    EXPECT_FALSE(player.isPlaying());

    EXPECT_GT(run.events, 4096u + 2096u);
    EXPECT_EQ(run.allocations, 0u);
    EXPECT_EQ(run.blockingLocks, 0u);
}
