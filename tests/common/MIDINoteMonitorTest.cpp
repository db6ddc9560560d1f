/*
 * Tests a monitor that follows a stream of MIDI events to learn which notes are held, then on
 * releaseAll appends one note-off per held note and forgets them. The ev helper fills every field,
 * including reserved3, aux and the sample offset, with nonzero values, so the checks show that
 * each note-off is rebuilt with zeros and the release offset. The table test covers per-channel
 * versus single-set mode, velocity-0 note-ons, tags and NaN tags, 7-bit masking and ignored
 * messages. The other two tests follow state across several processEvents calls and fill all 16 ×
 * 128 note slots.
 */
#include "MIDINoteMonitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using velkor::MIDIEvent16;
using velkor::MIDINoteMonitor;

namespace {

constexpr float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

// Offset defaults to 17 and aux is 99, so a note-off carrying 0 and the release offset proves
// those fields were not copied from the note-on.
MIDIEvent16 ev(uint8_t status, uint8_t data1, uint8_t data2, float tag = 0.0f, int32_t offset = 17) {
    MIDIEvent16 e;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    e.reserved3 = 0x55; // producers' extra bytes must not leak into note-offs
    e.sampleOffset = offset;
    e.aux = 99;
    e.tag = tag;
    return e;
}

// Expected note-off: its status carries the channel of the set it came from, plus the note and tag
// it was held with.
struct Released {
    uint8_t status;
    uint8_t note;
    float tag;
};

// NaN never compares equal to itself, so two NaNs count as the same tag here; any other pair must
// be ==.
bool sameTag(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Checks that the events from index first onward are exactly the expected note-offs, each with
// velocity 0, zeroed reserved3 and aux, and the given offset.
void expectReleased(const std::vector<Released>& expected, const std::vector<MIDIEvent16>& events,
                    size_t first, int32_t offset) {
    // ASSERT, not EXPECT, so a count mismatch stops the helper before the loop reads past the end
    // of events.
    ASSERT_EQ(first + expected.size(), events.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("note-off " + std::to_string(i));
        const MIDIEvent16& e = events[first + i];
        EXPECT_EQ(expected[i].status, e.status);
        EXPECT_EQ(expected[i].note, e.data1);
        EXPECT_EQ(0, e.data2);
        EXPECT_EQ(0, e.reserved3);
        EXPECT_EQ(offset, e.sampleOffset);
        EXPECT_EQ(0, e.aux);
        EXPECT_TRUE(sameTag(expected[i].tag, e.tag)) << expected[i].tag << " vs " << e.tag;
    }
}

} // namespace

TEST(MIDINoteMonitorTest, ReleasesHeldNotesInSetThenNoteOrder) {
    // Masking case traced: 0xBC & 0x7F is 60 and velocity 0x80 & 0x7F is 0, so that note-on ends
    // nothing; 0xBD gives note 61 with velocity 0x40 and stays held. In single-set mode every
    // note-off comes out on channel 0 (0x90).
    const struct {
        const char* name;
        bool perChannel;
        std::vector<MIDIEvent16> events;
        std::vector<Released> released;
    } cases[] = {
        {"channel order, then notes", true,
         {ev(0x92, 60, 100), ev(0x90, 64, 90)},
         {{0x90, 64, 0}, {0x92, 60, 0}}},
        {"sets from 0 upward", true,
         {ev(0x9F, 1, 1), ev(0x99, 2, 1), ev(0x90, 3, 1), ev(0x90, 2, 1)},
         {{0x90, 2, 0}, {0x90, 3, 0}, {0x99, 2, 0}, {0x9F, 1, 0}}},
        {"note-on of velocity 0 ends a note", true,
         {ev(0x90, 60, 100), ev(0x90, 62, 100), ev(0x90, 60, 0)},
         {{0x90, 62, 0}}},
        {"note-off ends a note whatever its velocity", true,
         {ev(0x91, 60, 100), ev(0x91, 62, 100), ev(0x81, 62, 64)},
         {{0x91, 60, 0}}},
        {"a repeated note-on is held once", true,
         {ev(0x90, 60, 100), ev(0x90, 60, 80), ev(0x80, 60, 0)},
         {}},
        {"a note-off of an unheld note changes nothing", true,
         {ev(0x80, 60, 0), ev(0x90, 61, 1), ev(0x90, 60, 0)},
         {{0x90, 61, 0}}},
        {"per channel: a note-off on another channel does not match", true,
         {ev(0x93, 60, 100), ev(0x87, 60, 0)},
         {{0x93, 60, 0}}},
        {"one set: every channel goes to channel 0", false,
         {ev(0x95, 62, 100), ev(0x93, 60, 100), ev(0x9F, 61, 1)},
         {{0x90, 60, 0}, {0x90, 61, 0}, {0x90, 62, 0}}},
        {"one set: a note-off on another channel matches", false,
         {ev(0x93, 60, 100), ev(0x87, 60, 0), ev(0x9A, 60, 0)},
         {}},
        {"one set: same note on two channels is held once", false,
         {ev(0x93, 60, 100), ev(0x94, 60, 100)},
         {{0x90, 60, 0}}},
        {"tags hold the same note separately, in tag order", true,
         {ev(0x90, 60, 100, 2.0f), ev(0x90, 60, 100, -1.0f), ev(0x90, 60, 100, 0.5f), ev(0x80, 60, 0, 0.5f)},
         {{0x90, 60, -1.0f}, {0x90, 60, 2.0f}}},
        {"a note-off with another tag does not match", true,
         {ev(0x90, 60, 100, 1.0f), ev(0x80, 60, 0, 2.0f)},
         {{0x90, 60, 1.0f}}},
        {"NaN tags sort last and match each other", true,
         {ev(0x90, 60, 1, kFloatNaN), ev(0x90, 60, 1, kFloatNaN), ev(0x90, 60, 1, 3.0f), ev(0x90, 59, 1, kFloatNaN)},
         {{0x90, 59, kFloatNaN}, {0x90, 60, 3.0f}, {0x90, 60, kFloatNaN}}},
        {"a NaN-tagged note-off ends the NaN-tagged note", true,
         {ev(0x90, 60, 1, kFloatNaN), ev(0x90, 60, 1, 0.0f), ev(0x80, 60, 0, kFloatNaN)},
         {{0x90, 60, 0.0f}}},
        {"data bytes are masked to 7 bits", true,
         {ev(0x90, 0xBC, 0x80), ev(0x90, 0xBD, 0xC0)},
         {{0x90, 61, 0}}},
        {"other messages are ignored", true,
         {ev(0xA0, 60, 100), ev(0xB0, 64, 127), ev(0xC0, 1, 0), ev(0xE0, 0, 64), ev(0xF8, 60, 100),
          ev(0x3C, 60, 100)},
         {}},
    };
    // Each case gets a fresh monitor, so nothing held carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MIDINoteMonitor monitor(c.perChannel);
        monitor.processEvents(c.events);
        // The vector starts with an unrelated controller event, so the note-offs must begin at
        // index 1, after it.
        std::vector<MIDIEvent16> out{ev(0xB0, 1, 2)}; // appended to, not replaced
        monitor.releaseAll(&out, 5);
        expectReleased(c.released, out, 1, 5);

        // The sets are empty afterwards.
        std::vector<MIDIEvent16> again;
        // A second release with nothing held must append nothing.
        monitor.releaseAll(&again, 9);
        EXPECT_TRUE(again.empty());
    }
}

TEST(MIDINoteMonitorTest, FollowsAStreamAcrossCalls) {
    MIDINoteMonitor monitor(true);
    monitor.processEvents({ev(0x90, 60, 100), ev(0x91, 62, 100)});
    monitor.processEvents({});
    monitor.processEvents({ev(0x80, 60, 0), ev(0x90, 67, 100)});

    // With no vector to append to, the notes stay held, as the next release shows.
    monitor.releaseAll(nullptr, 3); // nothing to append to: the notes stay held
    std::vector<MIDIEvent16> out;
    monitor.releaseAll(&out, 0);
    // Note 60 was ended by 0x80; 67 on channel 0 comes before 62 on channel 1.
    expectReleased({{0x90, 67, 0}, {0x91, 62, 0}}, out, 0, 0);

    // After a release the monitor follows new notes as before.
    monitor.processEvents({ev(0x9F, 127, 1)});
    out.clear();
    // A negative offset is passed through unchanged.
    monitor.releaseAll(&out, -1);
    expectReleased({{0x9F, 127, 0}}, out, 0, -1);
}

TEST(MIDINoteMonitorTest, HoldsEveryNoteOfEveryChannel) {
    MIDINoteMonitor monitor(true);
    std::vector<MIDIEvent16> on;
    // Events are fed from the highest channel and note downward, so the ascending output shows the
    // ordering comes from the monitor.
    for (int ch = 15; ch >= 0; --ch)
        for (int note = 127; note >= 0; --note)
            on.push_back(ev(static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(note), 1));
    monitor.processEvents(on);
    std::vector<MIDIEvent16> out;
    monitor.releaseAll(&out, 7);
    ASSERT_EQ(16u * 128u, out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        // Index i maps to channel i / 128 and note i % 128; for example i = 130 gives status 0x91
        // and note 2.
        ASSERT_EQ(0x90 | (i / 128), out[i].status);
        ASSERT_EQ(i % 128, out[i].data1);
        ASSERT_EQ(7, out[i].sampleOffset);
    }
}
