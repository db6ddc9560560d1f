// The conversion of an engine event list into a MIDI event block.
#include "EngineEventConversion.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace velkor;

// Channel and note id are set to non-zero values here. The checks below still require aux and tag
// to come out zero.
EngineEvent midiBytes(uint8_t status, uint8_t data1, uint8_t data2, int32_t offset) {
    EngineEvent e{};
    e.kind = EVENT_MIDI_BYTES;
    e.midi[0] = status;
    e.midi[1] = data1;
    e.midi[2] = data2;
    e.midiValid = 1;
    e.channel = 3;
    e.noteId = 9;
    e.sampleOffset = offset;
    return e;
}

TEST(EngineEventConversion, CopiesTheValidMidiBytesInOrder) {
    auto list = std::make_unique<EngineEventList>();
    auto block = std::make_unique<MIDIEventBlock>();
    list->addEvent(midiBytes(0x90, 60, 100, 3));
    EngineEvent note{};
    note.kind = EVENT_NOTE_ON;
    note.id = 61;
    list->addEvent(note);
    const uint32_t words[4] = {0x40913C00u, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};  // byte 15 is set
    list->addEvent(EngineEvent::midi2Packet(words, 0, 4));
    list->addEvent(midiBytes(0x80, 60, 0, 7));
    // Count is preset to 99, so the test shows the conversion replaces the count rather than
    // adding to it.
    block->count = 99;

    // Of the four events, only the two of kind EVENT_MIDI_BYTES are copied, in their order. The
    // note-on and the packet are skipped, and the return value equals the block's count.
    ASSERT_EQ(clapshell::engineEventsToMidiBlock(*list, *block), 2u);
    ASSERT_EQ(block->count, 2);
    const MIDIEvent16 expected[2] = {{0x90, 60, 100, 0, 3, 0, 0.0f}, {0x80, 60, 0, 0, 7, 0, 0.0f}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(block->events[i].status, expected[i].status);
        EXPECT_EQ(block->events[i].data1, expected[i].data1);
        EXPECT_EQ(block->events[i].data2, expected[i].data2);
        EXPECT_EQ(block->events[i].sampleOffset, expected[i].sampleOffset);
        EXPECT_EQ(block->events[i].aux, 0);
        EXPECT_EQ(block->events[i].tag, 0.0f);
    }

    list->clear();
    // Of 1500 events, the first 1024 are kept: the last kept offset, 1023, belongs to the 1024th
    // event.
    for (int i = 0; i < 1500; ++i) list->addEvent(midiBytes(0xB0, 1, static_cast<uint8_t>(i % 128), i));
    EXPECT_EQ(clapshell::engineEventsToMidiBlock(*list, *block), 1024u);
    EXPECT_EQ(block->count, 1024);
    EXPECT_EQ(block->events[1023].sampleOffset, 1023);
}

} // namespace
