#include "SostraInterface.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace velkor {
namespace {

EngineEvent noteOn(int32_t key, int32_t offset) {
    EngineEvent event;
    event.kind = EVENT_NOTE_ON;
    event.id = key;
    event.value = 0.5f;
    event.sampleOffset = offset;
    return event;
}

TEST(EngineEventList, StartsEmptyWithSecondWordSet) {
    auto list = std::make_unique<EngineEventList>();
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->word4, 1u);
    EXPECT_EQ(list->events[ENGINE_MAX_EVENTS - 1].kind, 0u);
}

TEST(EngineEventList, DropsEventsBeyondTheCapacity) {
    auto list = std::make_unique<EngineEventList>();
    for (uint32_t i = 0; i < ENGINE_MAX_EVENTS; ++i) ASSERT_TRUE(list->addEvent(noteOn(int32_t(i % 128), int32_t(i))));
    EXPECT_EQ(list->count, ENGINE_MAX_EVENTS);

    EXPECT_FALSE(list->addEvent(noteOn(99, 12345)));
    EXPECT_FALSE(list->addEvent(noteOn(98, 12346)));
    EXPECT_EQ(list->count, ENGINE_MAX_EVENTS);
    EXPECT_EQ(list->events[ENGINE_MAX_EVENTS - 1].sampleOffset, int32_t(ENGINE_MAX_EVENTS - 1));
    EXPECT_EQ(list->word4, 1u);

    list->clear();
    EXPECT_EQ(list->count, 0u);
    EXPECT_TRUE(list->addEvent(noteOn(60, 7)));
    EXPECT_EQ(list->events[0].id, 60);
}

TEST(EngineEvent, Midi2PacketRoundTrip) {
    const uint32_t words[4] = {0x40903C00u, 0x80000000u, 0xDEADBEEFu, 0x01020304u};
    const EngineEvent event = EngineEvent::midi2Packet(words, -3, 17);
    EXPECT_TRUE(event.isMidi2Packet());
    EXPECT_EQ(event.midi2Port(), -3);
    EXPECT_EQ(event.noteId, 0);
    EXPECT_EQ(event.sampleOffset, 17);
    uint32_t back[4] = {};
    event.midi2Words(back);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(back[i], words[i]) << i;
    EXPECT_EQ(event.kind, words[0]);   // the packet's first word sits where the kind would

    EXPECT_FALSE(noteOn(60, 0).isMidi2Packet());
}

TEST(MIDIEventBlock, AssignKeepsAtMostTheFirst1024) {
    std::vector<MIDIEvent16> source(1500);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i].status = 0x90;
        source[i].data1 = uint8_t(i % 128);
        source[i].sampleOffset = int32_t(i);
    }
    const size_t sizes[] = {0, 1, 1023, 1024, 1025, 1500};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        auto block = std::make_unique<MIDIEventBlock>();
        block->count = 77;
        const size_t expected = n < ENGINE_MAX_MIDI_EVENTS ? n : ENGINE_MAX_MIDI_EVENTS;
        EXPECT_EQ(block->assign(source.data(), n), expected);
        EXPECT_EQ(block->count, int64_t(expected));
        if (expected > 0) {
            EXPECT_EQ(block->events[0].sampleOffset, 0);
            EXPECT_EQ(block->events[expected - 1].sampleOffset, int32_t(expected - 1));
        }
    }
}

TEST(MIDIEventBlock, AddStopsAtTheCapacity) {
    auto block = std::make_unique<MIDIEventBlock>();
    MIDIEvent16 event;
    event.status = 0x80;
    for (size_t i = 0; i < ENGINE_MAX_MIDI_EVENTS; ++i) {
        event.sampleOffset = int32_t(i);
        ASSERT_TRUE(block->add(event));
    }
    event.sampleOffset = -1;
    EXPECT_FALSE(block->add(event));
    EXPECT_EQ(block->count, int64_t(ENGINE_MAX_MIDI_EVENTS));
    EXPECT_EQ(block->events[ENGINE_MAX_MIDI_EVENTS - 1].sampleOffset, int32_t(ENGINE_MAX_MIDI_EVENTS - 1));

    block->count = -5;   // a corrupt count never indexes the array
    EXPECT_FALSE(block->add(event));
}

TEST(HostFormat, SuffixOfEachCode) {
    const struct { uint32_t code; const char* suffix; } cases[] = {
        {HOST_FORMAT_SA, "_SA"},           {HOST_FORMAT_VST2X, "_VST2X"},     {HOST_FORMAT_VST3, "_VST3"},
        {HOST_FORMAT_AU, "_AU"},           {HOST_FORMAT_AAX, "_AAX"},         {HOST_FORMAT_MSVCTEST, "_MSVCTEST"},
        {HOST_FORMAT_CLAP, "_CLAP"},       {HOST_FORMAT_PTEST, "_PTEST"},     {0xFA98, ""},
        {0, ""},                           {uint32_t(HOST_FORMAT_WORD_VST3), "_VST3"},
        {uint32_t(HOST_FORMAT_WORD_CLAP), "_CLAP"},                           {uint32_t(HOST_FORMAT_WORD_STANDALONE), "_SA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(hostFormatSuffix(c.code), c.suffix);
    }
}

TEST(ProductInfoRecord, FourCharCodeIsBigEndianCharacterConstant) {
    const uint32_t code = fourCharCode("KQT1");
    EXPECT_EQ(code, 0x4B515431u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&code);
    EXPECT_EQ(bytes[0], '1');   // stored backwards on a little-endian machine
    EXPECT_EQ(bytes[3], 'K');

    const ProductInfo info{};
    EXPECT_EQ(info.beginMarker, PRODUCT_INFO_BEGIN_MARKER);
    EXPECT_EQ(info.endMarker, PRODUCT_INFO_END_MARKER);
}

} // namespace
} // namespace velkor
