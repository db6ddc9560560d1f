#include "PlayerTestSupport.h"

#include "Log.h"
#include "LogReader.h"

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cmath>
#include <thread>

using namespace playertest;
using velkor::MIDIEvent16;
using velkor::MIDIFilePlayer;

namespace {

// Holds the next opening of a file through fdopen until released: a load
// caught in the middle, holding the player's lock.
class OpenGate {
public:
    void arm() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = true;
        m_entered = false;
        m_released = false;
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_armed) return;
        m_armed = false;
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_entered = false;
    bool m_released = false;
};

OpenGate g_openGate;

} // namespace

extern "C" FILE* fdopen(int fd, const char* mode) noexcept {
    using Fdopen = FILE* (*)(int, const char*);
    static const Fdopen next = reinterpret_cast<Fdopen>(dlsym(RTLD_NEXT, "fdopen"));
    g_openGate.pass();
    return next ? next(fd, mode) : nullptr;
}

namespace {

// Format 1, division 480: tempo 120 and 4/4 at 0, note 60 from beat 1 to
// beat 3, both tracks ending at beat 8 (two bars).
std::string twoBarFile() {
    smf::Track conductor;
    conductor.tempo(0, 500000).timeSignature(0, 4, 2).endOfTrack(3840);
    smf::Track notes;
    notes.on(480, 0, 60, 100).off(960, 0, 60, 64).endOfTrack(2400);
    return smf::file(1, 480, {conductor, notes});
}

// Index and content of every block that produced events.
std::vector<std::pair<size_t, Events>> nonEmpty(const std::vector<Events>& blocks) {
    std::vector<std::pair<size_t, Events>> found;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!blocks[i].empty()) found.emplace_back(i, blocks[i]);
    return found;
}

} // namespace

TEST(MIDIFilePlayer, PlaysAFileToItsEndAndSilencesOnce) {
    TempDir dir;
    BoundPlayer bound(48000, 512);
    MIDIFilePlayer& player = bound.player;
    ASSERT_TRUE(player.load(dir.file("two-bars.mid", twoBarFile())));
    EXPECT_TRUE(player.hasFile());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.getPosition(), 0.0);
    EXPECT_TRUE(bound.block().empty()) << "nothing before play";

    player.play();
    // b = 2 beats/s * 512/48000 s; block k covers [k b, (k + 1) b). Beat 1
    // lies in block 46 at 0.875 of it, beat 3 in block 140 at 0.625, and
    // block 375 starts at the end of the second bar.
    const std::vector<Events> blocks = bound.blocks(400);
    const auto found = nonEmpty(blocks);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].first, 46u);
    EXPECT_EQ(found[0].second, (Events{event(0x90, 60, 100, 447)}));
    EXPECT_EQ(found[1].first, 140u);
    EXPECT_EQ(found[1].second, (Events{event(0x80, 60, 64, 319)}));
    EXPECT_EQ(found[2].first, 375u);
    EXPECT_EQ(found[2].second, expectedPanic()) << "no note held, so the panic list alone";

    // Playback ended by itself and stays at the end.
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.getPosition(), 1.0);

    // takeEvents appends to what the caller's list holds.
    Events list{event(0xF8, 0, 0, 3)};
    player.processBlock();
    player.takeEvents(&list);
    EXPECT_EQ(list, (Events{event(0xF8, 0, 0, 3)}));
}

// The caller's list is filled up to its capacity and never grown; the
// events that find no room are dropped with a counted warning.
TEST(MIDIFilePlayer, TakeEventsFillsTheCallersListOnlyUpToItsRoom) {
    TempDir dir;
    velkor::ConsoleLogger logger;
    ASSERT_TRUE(logger.open(dir / "player.log"));
    smf::Track track;
    for (int key = 60; key < 70; ++key) track.on(0, 0, key, 100);
    track.endOfTrack(1920);
    BoundPlayer bound(48000, 512);
    ASSERT_TRUE(bound.player.load(dir.file("chord.mid", smf::file(0, 480, {track}))));
    bound.player.play();
    bound.player.processBlock();
    Events list;
    list.reserve(4);
    const MIDIEvent16* storage = list.data();
    bound.player.takeEvents(&list);
    EXPECT_EQ(list.capacity(), 4u);
    EXPECT_EQ(list.data(), storage);
    EXPECT_EQ(list, (Events{event(0x90, 60, 100, 0), event(0x90, 61, 100, 0), event(0x90, 62, 100, 0),
                            event(0x90, 63, 100, 0)}));
    EXPECT_EQ(bound.player.droppedEvents(), 6u);
    EXPECT_TRUE(bound.block().empty()) << "the dropped events are gone";
    const auto lines = testsupport::readLog(logger.path());
    EXPECT_EQ(testsupport::count(lines, testsupport::warning("MIDIFilePlayer: dropped 6 events: no room left in the block")),
              1u);
}

TEST(MIDIFilePlayer, EndOfFileReleasesHeldNotesOnceAndStops) {
    TempDir dir;
    smf::Track track;
    track.timeSignature(0, 4, 2).on(480 * 7, 3, 64, 127).endOfTrack(480);
    BoundPlayer bound(48000, 512);
    ASSERT_TRUE(bound.player.load(dir.file("held.mid", smf::file(0, 480, {track}))));
    bound.player.play();

    const auto found = nonEmpty(bound.blocks(500));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first, 328u);
    EXPECT_EQ(found[0].second, (Events{event(0x93, 64, 127, 64)})) << "beat 7 lies at 0.125 of block 328";
    EXPECT_EQ(found[1].first, 375u);
    EXPECT_EQ(found[1].second, concat(expectedPanic(), {event(0x93, 64, 0, 0)}));
    EXPECT_FALSE(bound.player.isPlaying());
    EXPECT_EQ(bound.player.getPosition(), 1.0);

    // Playing on from the end silences once more and stops again.
    bound.player.play();
    EXPECT_EQ(bound.block(), expectedPanic());
    EXPECT_FALSE(bound.player.isPlaying());
    EXPECT_TRUE(bound.block().empty());
}

// 120 BPM, 48000 Hz, 480 frames: b = 0.02 beats. With division 1000 a tick
// is 0.001 beats.
TEST(MIDIFilePlayer, SampleOffsetsRoundToNearestEven) {
    TempDir dir;
    smf::Track track;
    track.tempo(0, 500000).on(0, 0, 60, 100).on(5, 0, 61, 100).on(5, 0, 62, 100).on(10, 0, 63, 100).endOfTrack(3980);
    BoundPlayer bound(48000, 480);
    ASSERT_TRUE(bound.player.load(dir.file("offsets.mid", smf::file(0, 1000, {track}))));
    bound.player.play();
    // 0 -> 0; 0.25 b -> 119.75 -> 120; 0.5 b -> 239.5 -> 240; next block start -> 0.
    EXPECT_EQ(bound.block(), (Events{event(0x90, 60, 100, 0), event(0x90, 61, 100, 120), event(0x90, 62, 100, 240)}));
    EXPECT_EQ(bound.block(), (Events{event(0x90, 63, 100, 0)}));
}

TEST(MIDIFilePlayer, TempoChangesApplyToTheWholeBlockIncludingSpeedUps) {
    TempDir dir;
    // 120 BPM at 0, 240 at 0.01, 480 at 0.03 beats; notes at 0.005, 0.06, 0.13.
    smf::Track conductor;
    conductor.tempo(0, 500000).tempo(10, 250000).tempo(20, 125000).endOfTrack(3970);
    smf::Track notes;
    notes.on(5, 1, 40, 100).on(55, 1, 41, 100).on(70, 1, 42, 100).endOfTrack(3870);
    BoundPlayer bound(48000, 480);
    ASSERT_TRUE(bound.player.load(dir.file("tempo.mid", smf::file(1, 1000, {conductor, notes}))));
    bound.player.play();

    // Block 0 starts at 120 BPM (end 0.02), meets 240 (end 0.04), then 480
    // (end 0.08): b = 0.08 for the whole block, including the note before
    // the changes.
    EXPECT_EQ(bound.block(), (Events{event(0x91, 40, 100, 30), event(0x91, 41, 100, 359)}));
    EXPECT_NEAR(bound.player.getPosition() * 4.0, 0.08, 1e-12);
    // Block 1 covers [0.08, 0.16) at 480 BPM.
    EXPECT_EQ(bound.block(), (Events{event(0x91, 42, 100, 299)}));
    EXPECT_NEAR(bound.player.getPosition() * 4.0, 0.16, 1e-12);
}

// 16 beats: note 60 on at beat 6, note 62 on at beat 8, both off at 12.
std::string sixteenBeatFile() {
    smf::Track track;
    track.timeSignature(0, 4, 2)
        .on(480 * 6, 0, 60, 90)
        .on(480 * 2, 0, 62, 91)
        .off(480 * 4, 0, 60, 0)
        .off(0, 0, 62, 0)
        .endOfTrack(480 * 4);
    return smf::file(0, 480, {track});
}

TEST(MIDIFilePlayer, SeekStartsTheNextBlockWithThePanicList) {
    TempDir dir;
    BoundPlayer bound(48000, 512);
    ASSERT_TRUE(bound.player.load(dir.file("sixteen.mid", sixteenBeatFile())));
    bound.player.play();
    // Past beat 6 (block 281) and before beat 8.
    bound.blocks(300);

    bound.player.seek(0.5);
    EXPECT_TRUE(bound.player.isPlaying()) << "seek keeps playing";
    EXPECT_EQ(bound.player.getPosition(), 0.5);
    // Beat 8 starts the block: the note there follows the panic.
    EXPECT_EQ(bound.block(), concat(concat(expectedPanic(), {event(0x90, 60, 0, 0)}), {event(0x90, 62, 91, 0)}));
    EXPECT_TRUE(bound.block().empty());

    // Out-of-range fractions are clamped; a stopped player stays stopped.
    bound.player.stopPlaying();
    bound.blocks(2);
    bound.player.seek(-3.0);
    EXPECT_EQ(bound.player.getPosition(), 0.0);
    bound.player.seek(std::nan(""));
    EXPECT_EQ(bound.player.getPosition(), 0.0);
    bound.player.seek(7.0);
    EXPECT_EQ(bound.player.getPosition(), 1.0);
    EXPECT_FALSE(bound.player.isPlaying());
    EXPECT_TRUE(bound.block().empty());
}

TEST(MIDIFilePlayer, StopSilencesOnceAndPlayResumesWhereItStopped) {
    TempDir dir;
    BoundPlayer bound(48000, 512);
    ASSERT_TRUE(bound.player.load(dir.file("sixteen.mid", sixteenBeatFile())));
    bound.player.play();
    bound.blocks(300);
    const double position = bound.player.getPosition();

    bound.player.stopPlaying();
    EXPECT_EQ(bound.block(), concat(expectedPanic(), {event(0x90, 60, 0, 0)}));
    for (const Events& events : bound.blocks(50)) EXPECT_TRUE(events.empty());
    EXPECT_EQ(bound.player.getPosition(), position);

    bound.player.play();
    // On from block 300: beat 8 falls at the very end of block 374, as the
    // summed block lengths leave it.
    const auto found = nonEmpty(bound.blocks(100));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 74u);
    EXPECT_EQ(found[0].second, (Events{event(0x90, 62, 91, 511)}));
}

TEST(MIDIFilePlayer, LoadStopsPlaybackAndAFailedLoadLeavesNoFile) {
    TempDir dir;
    BoundPlayer bound(48000, 512);
    const std::string first = dir.file("sixteen.mid", sixteenBeatFile());
    ASSERT_TRUE(bound.player.load(first));
    bound.player.play();
    bound.blocks(300);

    ASSERT_TRUE(bound.player.load(dir.file("two-bars.mid", twoBarFile())));
    EXPECT_FALSE(bound.player.isPlaying());
    EXPECT_EQ(bound.player.getPosition(), 0.0);
    EXPECT_EQ(bound.block(), concat(expectedPanic(), {event(0x90, 60, 0, 0)}));
    EXPECT_TRUE(bound.block().empty());

    EXPECT_FALSE(bound.player.load(dir.path() + "/missing.mid"));
    EXPECT_FALSE(bound.player.hasFile());
    EXPECT_EQ(bound.player.getPosition(), 0.0);
    bound.player.play();
    EXPECT_TRUE(bound.block().empty());
    bound.player.seek(0.5);
    EXPECT_EQ(bound.player.getPosition(), 0.0);

    // Without a file playing produces nothing but the stop panic.
    bound.player.stopPlaying();
    EXPECT_EQ(bound.block(), expectedPanic());
    EXPECT_TRUE(bound.block().empty());

    // Loaded again after unload: from the start.
    ASSERT_TRUE(bound.player.load(first));
    bound.player.unload();
    EXPECT_FALSE(bound.player.hasFile());
    EXPECT_EQ(bound.player.getPosition(), 0.0);
}

// load takes the lock and holds it while it reads; the test holds the
// loader inside its opening of the file (fdopen, stood in front of below)
// until it lets it go on. Rendering meanwhile skips its blocks instead of
// waiting, and getPosition answers without the file.
TEST(MIDIFilePlayer, RenderingWhileLoadHoldsTheLockSkipsTheBlock) {
    TempDir dir;
    BoundPlayer bound(48000, 512);
    ASSERT_TRUE(bound.player.load(dir.file("sixteen.mid", sixteenBeatFile())));
    bound.player.play();
    bound.blocks(300);
    ASSERT_GT(bound.player.getPosition(), 0.0);

    const std::string slow = dir.file("slow.mid", twoBarFile());
    std::atomic<bool> loaded{false};
    g_openGate.arm();
    std::thread loader([&] { loaded = bound.player.load(slow); });
    g_openGate.waitEntered();

    EXPECT_FALSE(bound.player.hasFile());
    EXPECT_EQ(bound.player.getPosition(), 0.0);
    bound.player.play();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(bound.block().empty()) << "a busy lock costs the block";

    g_openGate.release();
    loader.join();
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(bound.player.hasFile());
    EXPECT_EQ(bound.player.getPosition(), 0.0);
    // Still marked playing from the skipped blocks: the new file plays from 0.
    const auto found = nonEmpty(bound.blocks(47));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, 46u);
    EXPECT_EQ(found[0].second, (Events{event(0x90, 60, 100, 447)}));
}

// getPosition is read by other threads while load replaces the file.
TEST(MIDIFilePlayer, PositionStaysReadableWhileFilesAreReplaced) {
    TempDir dir;
    const std::string files[] = {dir.file("a.mid", sixteenBeatFile()), dir.file("b.mid", twoBarFile())};
    BoundPlayer bound(48000, 512);
    ASSERT_TRUE(bound.player.load(files[0]));

    // Within the last bar the position may pass the length by less than a
    // block before the end block sets it to the length itself.
    const double blockBeats = 2.0 * 512.0 / 48000.0;
    const double highest = 1.0 + blockBeats / 8.0;
    std::atomic<bool> done{false};
    std::atomic<bool> outOfRange{false};
    std::thread reader([&] {
        while (!done) {
            const double position = bound.player.getPosition();
            if (!(position >= 0.0 && position < highest)) outOfRange = true;
        }
    });
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(bound.player.load(files[i % 2]));
        bound.player.play();
        bound.blocks(40);
        bound.player.seek(0.9);
        bound.blocks(60);
    }
    done = true;
    reader.join();
    EXPECT_FALSE(outOfRange);
}
