// Processing: the host's events as the engine receives them, audio at the
// events' sample offsets, the notes the plug-in reports as ended, the
// transport record, flushed events, and a process call that allocates nothing.
#include "ClapTestSupport.h"
#include "RealtimeProbe.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <tuple>

#include <sys/mman.h>
#include <unistd.h>

namespace claptest {
namespace {

using clap_test::makeMidi;
using clap_test::makeMidi2;
using clap_test::makeNote;
using clap_test::makeNoteExpression;
using clap_test::makeParamMod;
using clap_test::makeParamValue;
using clap_test::makeTransport;

// Zero-initialises the whole record so padding and unset fields are zero, which expectSameEvents
// needs since it compares raw bytes.
EngineEvent engineEvent(uint32_t kind, int32_t id, float value, int16_t channel, int16_t port, int32_t noteId,
                        int32_t offset) {
    EngineEvent e{};
    e.kind = kind;
    e.id = id;
    e.value = value;
    e.channel = channel;
    e.port = port;
    e.noteId = noteId;
    e.sampleOffset = offset;
    return e;
}

// Prints every field so a byte mismatch in expectSameEvents shows which field differs.
std::string describe(const EngineEvent& e) {
    std::ostringstream os;
    os << "kind " << e.kind << " id " << e.id << " value " << e.value << " midi " << int(e.midi[0]) << "/"
       << int(e.midi[1]) << "/" << int(e.midi[2]) << " valid " << int(e.midiValid) << " ch " << e.channel << " port "
       << e.port << " note " << e.noteId << " tuning " << e.tuning << " at " << e.sampleOffset;
    return os.str();
}

void expectSameEvents(const std::vector<EngineEvent>& actual, const std::vector<EngineEvent>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // memcmp compares the whole record, padding and unused fields included, so the plug-in
        // must leave no stale or uninitialised bytes in the engine records it fills.
        EXPECT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(EngineEvent)), 0)
            << "got      " << describe(actual[i]) << "\nexpected " << describe(expected[i]);
    }
}

// One reported note end reduced to the four fields that identify the note, so scenarios can list
// ends compactly and compare them with ==.
struct NoteEnd {
    int32_t noteId;
    int16_t port;
    int16_t channel;
    int16_t key;
    bool operator==(const NoteEnd& o) const {
        return noteId == o.noteId && port == o.port && channel == o.channel && key == o.key;
    }
};
std::ostream& operator<<(std::ostream& os, const NoteEnd& n) {
    return os << "{" << n.noteId << ", " << n.port << ", " << n.channel << ", " << n.key << "}";
}

// Collects the note-end events of an output list in order, checking that each is a full note
// record at time 0 in the core space with no flags and velocity 0.
std::vector<NoteEnd> noteEnds(const OutputEvents& out) {
    std::vector<NoteEnd> ends;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.at(i)->type != CLAP_EVENT_NOTE_END) continue;
        const auto& e = out.as<clap_event_note_t>(i);
        EXPECT_EQ(e.header.size, sizeof(clap_event_note_t));
        EXPECT_EQ(e.header.time, 0u);
        EXPECT_EQ(e.header.space_id, CLAP_CORE_EVENT_SPACE_ID);
        EXPECT_EQ(e.header.flags, 0u);
        EXPECT_EQ(e.velocity, 0.0);
        ends.push_back({e.note_id, e.port_index, e.channel, e.key});
    }
    return ends;
}

TEST(ClapProcess, NotesSoundFromTheirSampleOffsets) {
    inStartedSession([&](Session& s) {
        for (uint32_t offset : {0u, 37u, 128u, 200u}) {
            SCOPED_TRACE(offset);
            // Clears the plug-in between cases so the previous note's tail does not count as sound
            // before the offset.
            s.host->reset();  // silence from the last case
            InputEvents in;
            in.add(makeNote(CLAP_EVENT_NOTE_ON, offset, -1, 0, 0, 69, 1.0));
            ASSERT_EQ(s.host->process(256, &in, nullptr), CLAP_PROCESS_CONTINUE);
            for (uint32_t channel : {0u, 1u}) {
                const float* out = s.host->outputs().channel(0, channel);
                // Both channels must be silent up to the note's offset and sound after it; for
                // offset 37 samples 0 to 36 stay at zero.
                EXPECT_EQ(peak(out, 0, offset), 0.0f);
                EXPECT_GT(peak(out, offset, 256), 0.01f);
            }
            // With no host note id (-1) the engine receives the key, 69, as its note id, and the
            // offset as the sample offset.
            expectSameEvents(s.lastEvents(),
                             {engineEvent(EVENT_NOTE_ON, 69, 1.0f, 0, 0, 69, static_cast<int32_t>(offset))});
            InputEvents off;
            // Releases the note so it stops sounding before the next case.
            off.add(makeNote(CLAP_EVENT_NOTE_OFF, 0, -1, 0, 0, 69, 0.0));
            s.host->process(256, &off, nullptr);
        }
    });
}

TEST(ClapProcess, TranslatesCoreEventsAndSkipsTheRest) {
    inStartedSession([&](Session& s) {
        EngineEvent midi = engineEvent(EVENT_MIDI_BYTES, 0, 0.0f, 0, 0, 0, 9);
        midi.midi[0] = 0x91;
        midi.midi[1] = 60;
        midi.midi[2] = 100;
        midi.midiValid = 1;
        const uint32_t words[4] = {0x40913C00u, 0x80000000u, 0x11223344u, 0x55667788u};

        auto other = makeNote(CLAP_EVENT_NOTE_ON, 3, -1, 0, 0, 60, 1.0);
        // Same note, but in event space 1 instead of the core one, so it must be skipped.
        other.header.space_id = 1;
        auto shortNote = makeNote(CLAP_EVENT_NOTE_ON, 3, -1, 0, 0, 60, 1.0);
        // A note whose header claims only the header's size is too short to hold a note, so it
        // must not be read as one.
        shortNote.header.size = sizeof(clap_event_header_t);
        auto shortParam = makeParamValue(3, 5, 1.0);
        // A parameter record declaring 40 bytes is shorter than its type and is skipped likewise.
        shortParam.header.size = 40;

        struct Case {
            const char* name;
            std::function<void(InputEvents&)> add;
            std::vector<EngineEvent> expected;
        };
        const std::vector<Case> cases = {
            {"note on without id", [](InputEvents& in) { in.add(makeNote(CLAP_EVENT_NOTE_ON, 5, -1, 0, 3, 64, 0.5)); },
             {engineEvent(EVENT_NOTE_ON, 64, 0.5f, 3, 0, 64, 5)}},
            {"note on with id", [](InputEvents& in) { in.add(makeNote(CLAP_EVENT_NOTE_ON, 6, 9, 1, 3, 64, 0.75)); },
             {engineEvent(EVENT_NOTE_ON, 64, 0.75f, 3, 1, 9, 6)}},
            {"note off with id", [](InputEvents& in) { in.add(makeNote(CLAP_EVENT_NOTE_OFF, 7, 9, 1, 3, 64, 0.25)); },
             {engineEvent(EVENT_NOTE_OFF, 64, 0.25f, 3, 1, 9, 7)}},
            {"note off without id", [](InputEvents& in) { in.add(makeNote(CLAP_EVENT_NOTE_OFF, 8, -1, 0, 2, 65, 0.5)); },
             {engineEvent(EVENT_NOTE_OFF, 65, 0.5f, 2, 0, 65, 8)}},
            {"choke ends like a release at velocity 0",
             [](InputEvents& in) { in.add(makeNote(CLAP_EVENT_NOTE_CHOKE, 10, 9, 1, 3, 64, 0.8)); },
             {engineEvent(EVENT_NOTE_OFF, 64, 0.0f, 3, 1, 9, 10)}},
            {"tuning in cents",
             [](InputEvents& in) {
                 // A tuning of 0.5 semitone reaches the engine as 50 cents.
                 in.add(makeNoteExpression(11, CLAP_NOTE_EXPRESSION_TUNING, 12, 0, 4, 60, 0.5));
             },
             {engineEvent(EVENT_NOTE_EXPRESSION, ENGINE_EXPRESSION_TUNING, 50.0f, 4, 0, 12, 11)}},
            {"pressure as given",
             [](InputEvents& in) {
                 // Pressure is passed on unchanged, 0.3 stays 0.3.
                 in.add(makeNoteExpression(12, CLAP_NOTE_EXPRESSION_PRESSURE, 12, 1, 4, 60, 0.3));
             },
             {engineEvent(EVENT_NOTE_EXPRESSION, ENGINE_EXPRESSION_PRESSURE, 0.3f, 4, 1, 12, 12)}},
            {"expression by key with nothing sounding",
             [](InputEvents& in) { in.add(makeNoteExpression(12, CLAP_NOTE_EXPRESSION_PAN, -1, 0, 0, 99, 0.3)); },
             {}},
            {"parameter value",
             [](InputEvents& in) { in.add(makeParamValue(13, sostra::kMainTune, 12.5, nullptr, 4, 1, 2)); },
             {engineEvent(EVENT_PARAM_VALUE, sostra::kMainTune, 12.5f, 2, 1, 4, 13)}},
            {"parameter modulation",
             [](InputEvents& in) { in.add(makeParamMod(14, sostra::kMainPan, 0.25, nullptr, -1, 0, 1, 60)); },
             {engineEvent(EVENT_PARAM_MOD, sostra::kMainPan, 0.25f, 1, 0, -1, 14)}},
            {"MIDI bytes", [](InputEvents& in) { in.add(makeMidi(9, 1, 0x91, 60, 100)); }, {midi}},
            {"MIDI 2.0 packet",
             [&](InputEvents& in) { in.add(makeMidi2(15, 3, words[0], words[1], words[2], words[3])); },
             {EngineEvent::midi2Packet(words, 3, 15)}},
            {"ignored kinds",
             [](InputEvents& in) {
                 // Every event in this case is of a kind the engine is not given, so the block
                 // produces no engine events.
                 in.add(makeNote(CLAP_EVENT_NOTE_END, 1, 5, 0, 0, 60, 0.0));
                 in.add(clap_test::makeParamGesture(CLAP_EVENT_PARAM_GESTURE_BEGIN, 1, 3));
                 in.add(clap_test::makeParamGesture(CLAP_EVENT_PARAM_GESTURE_END, 1, 3));
                 in.addSysex(1, 0, {0xF0, 0x7E, 0xF7});
                 in.add(makeTransport(1, 0));
                 in.addUnknown(1, CLAP_CORE_EVENT_SPACE_ID, 99, 64);
             },
             {}},
            {"another event space", [&](InputEvents& in) { in.add(other); in.addUnknown(2, 7, 0, 40); }, {}},
            {"records shorter than their type",
             [&](InputEvents& in) {
                 in.addRaw(&shortNote.header, sizeof(clap_event_header_t));
                 in.addRaw(&shortParam.header, 40);
             },
             {}},
        };
        // Each case is its own block, and lastEvents holds only the engine events of the most
        // recent block.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            InputEvents in;
            c.add(in);
            ASSERT_EQ(s.host->process(256, &in, nullptr), CLAP_PROCESS_CONTINUE);
            expectSameEvents(s.lastEvents(), c.expected);
        }

        // An expression by key reaches every note of that key, by the id the engine knows it under.
        InputEvents notes;
        // Two notes on key 60, one without id that the engine knows as 60 and one with id 7, and a
        // note on key 61 that the expression below must not reach.
        notes.add(makeNote(CLAP_EVENT_NOTE_ON, 0, -1, 0, 0, 60, 1.0));
        notes.add(makeNote(CLAP_EVENT_NOTE_ON, 0, 7, 0, 0, 60, 1.0));
        notes.add(makeNote(CLAP_EVENT_NOTE_ON, 0, 8, 0, 0, 61, 1.0));
        s.host->process(256, &notes, nullptr);
        InputEvents byKey;
        byKey.add(makeNoteExpression(4, CLAP_NOTE_EXPRESSION_VOLUME, -1, 1, 2, 60, 0.6));
        s.host->process(256, &byKey, nullptr);
        // The expression reaches both key-60 notes in the order they started, and each engine
        // event carries the expression's own port 1 and channel 2.
        expectSameEvents(s.lastEvents(), {engineEvent(EVENT_NOTE_EXPRESSION, ENGINE_EXPRESSION_VOLUME, 0.6f, 2, 1, 60, 4),
                                          engineEvent(EVENT_NOTE_EXPRESSION, ENGINE_EXPRESSION_VOLUME, 0.6f, 2, 1, 7, 4)});
    });
}

TEST(ClapProcess, ReportsEachEndedNoteOnceAsItStarted) {
    // Starts at time 0, releases at time 4 and chokes at time 2 with the given id, port and
    // channel.
    auto on = [](int16_t key, int32_t id, int16_t port = 0, int16_t channel = 0) {
        return makeNote(CLAP_EVENT_NOTE_ON, 0, id, port, channel, key, 1.0);
    };
    auto off = [](int16_t key, int32_t id, int16_t port = 0, int16_t channel = 0) {
        return makeNote(CLAP_EVENT_NOTE_OFF, 4, id, port, channel, key, 0.5);
    };
    auto choke = [](int16_t key, int32_t id, int16_t port = 0, int16_t channel = 0) {
        return makeNote(CLAP_EVENT_NOTE_CHOKE, 2, id, port, channel, key, 0.0);
    };
    // The bytes between the key and the velocity, which a host need not clear.
    auto padded = [](clap_event_note_t note, unsigned char fill) {
        // First byte after the key field; from there to the velocity field is the gap filled
        // below.
        constexpr size_t from = offsetof(clap_event_note_t, key) + sizeof note.key;
        std::memset(reinterpret_cast<unsigned char*>(&note) + from, fill, offsetof(clap_event_note_t, velocity) - from);
        return note;
    };
    struct Scenario {
        const char* name;
        std::vector<std::vector<clap_event_note_t>> blocks;
        std::vector<std::vector<NoteEnd>> ends;  // per process call, one more than blocks
    };
    // Ends show up one process call after the block that ended the note, and within a call they
    // are ordered by note id, port, channel and key, as "released by key, several ids" shows: ids
    // 6 and 5 end as 5 then 6.
    const std::vector<Scenario> scenarios = {
        {"released by key", {{on(60, -1)}, {off(60, -1)}}, {{}, {}, {{-1, 0, 0, 60}}}},
        {"started and released in one block", {{on(60, -1), off(60, -1)}}, {{}, {{-1, 0, 0, 60}}}},
        {"one id of a shared key ends only its note",
         {{on(60, 5), on(60, 6)}, {off(60, 5)}, {off(60, -1)}},
         {{}, {}, {{5, 0, 0, 60}}, {{6, 0, 0, 60}}}},
        {"overlapping ids each end in turn",
         {{on(60, 1), on(60, 2)}, {off(60, 1)}, {off(60, 2)}, {off(60, -1)}},
         {{}, {}, {{1, 0, 0, 60}}, {{2, 0, 0, 60}}, {}}},
        {"ids released newest first",
         {{on(60, 1), on(60, 2)}, {off(60, 2), off(60, 1)}},
         {{}, {}, {{1, 0, 0, 60}, {2, 0, 0, 60}}}},
        {"an id ends its note, not the key's note without one",
         {{on(60, -1), on(60, 2)}, {off(60, 2)}, {off(60, 9)}, {off(60, -1)}},
         {{}, {}, {{2, 0, 0, 60}}, {{9, 0, 0, 60}}, {}}},
        {"a note without id released by id ends once as named",
         {{on(60, -1)}, {off(60, 5)}, {off(60, 5)}, {off(60, -1)}},
         {{}, {}, {{5, 0, 0, 60}}, {}, {}}},
        {"same key on two channels ends by channel",
         {{on(60, -1, 0, 0), on(60, -1, 0, 1)}, {off(60, -1, 0, 0)}, {off(60, -1, 0, 1)}},
         {{}, {}, {{-1, 0, 0, 60}}, {{-1, 0, 1, 60}}}},
        {"same key on two ports ends by port",
         {{on(60, -1, 0, 0), on(60, -1, 1, 0)}, {off(60, -1, 1, 0)}, {off(60, -1, 0, 0)}},
         {{}, {}, {{-1, 1, 0, 60}}, {{-1, 0, 0, 60}}}},
        {"an id on another channel ends nothing",
         {{on(60, 7, 0, 3)}, {off(60, 7, 0, 4)}, {off(60, 7, 0, 3)}},
         {{}, {}, {}, {{7, 0, 3, 60}}}},
        {"channel and port -1 match any",
         {{on(60, -1, 0, 0), on(60, -1, 1, 1), on(61, 4, 1, 5)}, {off(60, -1, -1, -1), off(61, 4, -1, -1)}},
         {{}, {}, {{-1, 0, 0, 60}, {-1, 1, 1, 60}, {4, 1, 5, 61}}}},
        {"a channel -1 release by key ends every channel of its port",
         {{on(60, -1, 0, 0), on(60, 3, 0, 1), on(60, -1, 1, 0)}, {off(60, -1, 0, -1)}, {off(60, -1, 1, 0)}},
         {{}, {}, {{-1, 0, 0, 60}, {3, 0, 1, 60}}, {{-1, 1, 0, 60}}}},
        {"released by key, several ids", {{on(60, 6), on(60, 5)}, {off(60, -1)}}, {{}, {}, {{5, 0, 0, 60}, {6, 0, 0, 60}}}},
        {"choke", {{on(60, 3, 1, 2)}, {makeNote(CLAP_EVENT_NOTE_CHOKE, 0, 3, 1, 2, 60, 0.0)}}, {{}, {}, {{3, 1, 2, 60}}}},
        {"choke, then the release in the next block",
         {{on(60, 3, 1, 2)}, {choke(60, 3, 1, 2)}, {off(60, 3, 1, 2)}, {off(60, -1)}},
         {{}, {}, {{3, 1, 2, 60}}, {}, {}}},
        {"choke and release in one block", {{on(60, 3)}, {choke(60, 3), off(60, 3)}}, {{}, {}, {{3, 0, 0, 60}}}},
        {"choke by key, then a release by id", {{on(61, 8)}, {choke(61, -1)}, {off(61, 8)}}, {{}, {}, {{8, 0, 0, 61}}, {}}},
        {"a second release", {{on(62, -1)}, {off(62, -1)}, {off(62, -1)}}, {{}, {}, {{-1, 0, 0, 62}}, {}}},
        {"each note keeps its own channel",
         {{on(60, -1, 0, 1), on(62, -1, 1, 2), on(64, 11, 0, 9)},
          {off(60, -1, 0, 1), off(62, -1, 1, 2), off(64, 11, 0, 9)}},
         {{}, {}, {{-1, 0, 1, 60}, {-1, 1, 2, 62}, {11, 0, 9, 64}}}},
        {"an id nothing started on a silent key", {{off(70, 21, 0, 4)}}, {{}, {}}},
        {"an id the sounding key does not know ends nothing",
         {{on(71, 5)}, {off(71, 21)}, {off(71, 5)}},
         {{}, {}, {}, {{5, 0, 0, 71}}}},
        {"a key nothing sounds on", {{off(70, -1)}}, {{}, {}}},
        {"one key started and released again and again in one block",
         {{on(60, -1), off(60, -1), on(61, -1), on(60, -1), off(60, -1), off(61, -1), on(60, -1), off(60, -1)}},
         {{}, {{-1, 0, 0, 60}, {-1, 0, 0, 61}}}},
        {"released again in a later block",
         {{on(60, -1), off(60, -1)}, {on(60, -1), off(60, -1)}},
         {{}, {{-1, 0, 0, 60}}, {{-1, 0, 0, 60}}}},
        {"places past the indexed ones, each released by its own",
         {{on(128, -1), on(60, -1, 4, 0), on(60, -1, 0, 16), on(60, -1, -2, 3)},
          {off(128, -1), off(60, -1, 4, 0), off(60, -1, 0, 16), off(60, -1, -2, 3)}},
         {{}, {}, {{-1, -2, 3, 60}, {-1, 0, 0, 128}, {-1, 0, 16, 60}, {-1, 4, 0, 60}}}},
        {"bytes past the key differ from note to note: a note ended twice in a block is reported once",
         {{on(60, -1, 1, 2), off(60, -1, 1, 2), padded(on(60, -1, 1, 2), 0xA5), padded(off(60, -1, 1, 2), 0x5A),
           padded(on(61, 4, 3, 15), 0xFF)},
          {padded(off(61, -1, 3, 15), 0x01)}},
         {{}, {{-1, 1, 2, 60}}, {{4, 3, 15, 61}}}},
        {"ids released out of order, ids below -1 first",
         {{on(60, 9), on(61, -1), on(62, -7), on(63, 3)}, {off(63, 3), off(60, 9), off(61, -1), off(62, -7)}},
         {{}, {}, {{-7, 0, 0, 62}, {-1, 0, 0, 61}, {3, 0, 0, 63}, {9, 0, 0, 60}}}},
    };
    // All scenarios share one session, so each one ends every note it starts; a note left sounding
    // would show up among a later scenario's ends.
    inStartedSession([&](Session& s) {
        for (const Scenario& scenario : scenarios) {
            SCOPED_TRACE(scenario.name);
            // One call more than there are blocks, with empty input, collects the ends of the last
            // block.
            for (size_t call = 0; call <= scenario.blocks.size(); ++call) {
                SCOPED_TRACE(call);
                InputEvents in;
                if (call < scenario.blocks.size())
                    for (const clap_event_note_t& note : scenario.blocks[call]) in.add(note);
                OutputEvents out;
                ASSERT_EQ(s.host->process(256, &in, &out), CLAP_PROCESS_CONTINUE);
                EXPECT_EQ(noteEnds(out), scenario.ends[call]);
            }
        }
    });
}

// The engine's records are reused block after block: an event of any kind
// carries nothing of the event an earlier block had in its place.
TEST(ClapProcess, AnEventCarriesNothingOfAnEarlierBlocksEvent) {
    inStartedSession([&](Session& s) {
        // All-ones packets on port 0x7FFF fill every byte of their engine records, so any byte a
        // later kind of event leaves unwritten would still show ones.
        const uint32_t full[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        auto addPackets = [&](InputEvents& in) {
            for (uint32_t t = 0; t < 3; ++t) in.add(makeMidi2(t, 0x7FFF, full[0], full[1], full[2], full[3]));
        };
        // The expected packets, at the same times 0 to 2 as addPackets uses.
        const std::vector<EngineEvent> packets = {EngineEvent::midi2Packet(full, 0x7FFF, 0),
                                                  EngineEvent::midi2Packet(full, 0x7FFF, 1),
                                                  EngineEvent::midi2Packet(full, 0x7FFF, 2)};
        EngineEvent midi = engineEvent(EVENT_MIDI_BYTES, 0, 0.0f, 0, 0, 0, 2);
        midi.midi[0] = 0x92;
        midi.midi[1] = 61;
        midi.midi[2] = 90;
        midi.midiValid = 1;
        struct Block {
            const char* name;
            std::function<void(InputEvents&)> add;
            std::vector<EngineEvent> expected;
        };
        const std::vector<Block> blocks = {
            {"packets fill every byte", addPackets, packets},
            {"notes",
             [](InputEvents& in) {
                 in.add(makeNote(CLAP_EVENT_NOTE_ON, 1, -1, 0, 2, 60, 0.5));
                 in.add(makeNote(CLAP_EVENT_NOTE_OFF, 2, 4, 1, 3, 62, 0.25));
             },
             {engineEvent(EVENT_NOTE_ON, 60, 0.5f, 2, 0, 60, 1), engineEvent(EVENT_NOTE_OFF, 62, 0.25f, 3, 1, 4, 2)}},
            {"MIDI bytes", [](InputEvents& in) { in.add(makeMidi(2, 1, 0x92, 61, 90)); }, {midi}},
            {"packets again", addPackets, packets},
            {"parameters and an expression",
             [](InputEvents& in) {
                 in.add(makeParamValue(3, sostra::kMainTune, 1.5, nullptr, -1, -1, -1));
                 in.add(makeParamMod(4, sostra::kMainPan, 0.25, nullptr, -1, 0, 1, 60));
                 in.add(makeNoteExpression(5, CLAP_NOTE_EXPRESSION_PAN, 9, 0, 1, 60, 0.75));
             },
             {engineEvent(EVENT_PARAM_VALUE, sostra::kMainTune, 1.5f, -1, -1, -1, 3),
              engineEvent(EVENT_PARAM_MOD, sostra::kMainPan, 0.25f, 1, 0, -1, 4),
              engineEvent(EVENT_NOTE_EXPRESSION, ENGINE_EXPRESSION_PAN, 0.75f, 1, 0, 9, 5)}},
        };
        // Blocks run in order in one session; each later kind must match byte for byte after the
        // packets filled the same records.
        for (const Block& block : blocks) {
            SCOPED_TRACE(block.name);
            InputEvents in;
            block.add(in);
            ASSERT_EQ(s.host->process(256, &in, nullptr), CLAP_PROCESS_CONTINUE);
            expectSameEvents(s.lastEvents(), block.expected);
        }
    });
}

// Many notes of one key at once, on every channel of two ports, with and
// without ids, and on a port and channel past the usual ones: each release
// ends what it names, an expression by key reaches the rest in the order
// they started, and the ends are reported once each.
TEST(ClapProcess, ManyNotesOfOneKeyEndByPortAndChannel) {
    inStartedSession([&](Session& s) {
        InputEvents start;
        // Started newest channel first, port 1 with ids 100 + channel.
        for (int16_t channel = 15; channel >= 0; --channel) {
            // Port 0 notes without id and port 1 notes with id 100 plus the channel, added from
            // channel 15 down to 0, so start order is the reverse of channel order.
            start.add(makeNote(CLAP_EVENT_NOTE_ON, 0, -1, 0, channel, 60, 1.0));
            start.add(makeNote(CLAP_EVENT_NOTE_ON, 0, 100 + channel, 1, channel, 60, 1.0));
        }
        // A note on port 6, channel 20, beyond the usual ranges, and a note on key 61 that no
        // key-60 release or expression may touch.
        start.add(makeNote(CLAP_EVENT_NOTE_ON, 0, 7, 6, 20, 60, 1.0));
        start.add(makeNote(CLAP_EVENT_NOTE_ON, 0, -1, 0, 4, 61, 1.0));
        OutputEvents out;
        ASSERT_EQ(s.host->process(256, &start, &out), CLAP_PROCESS_CONTINUE);

        InputEvents release;
        release.add(makeNote(CLAP_EVENT_NOTE_OFF, 1, -1, 0, -1, 60, 0.0));   // port 0, every channel
        release.add(makeNote(CLAP_EVENT_NOTE_OFF, 2, 103, 1, 3, 60, 0.0));   // one id
        // Releasing by place without an id still ends the note started there with id 109, which is
        // reported under that id.
        release.add(makeNote(CLAP_EVENT_NOTE_OFF, 3, -1, 1, 9, 60, 0.0));    // one place, its note has an id
        release.add(makeNote(CLAP_EVENT_NOTE_OFF, 4, -1, 1, 9, 60, 0.0));    // nothing left there
        release.add(makeNoteExpression(5, CLAP_NOTE_EXPRESSION_VOLUME, -1, 0, 0, 60, 0.5));
        out.clear();
        ASSERT_EQ(s.host->process(256, &release, &out), CLAP_PROCESS_CONTINUE);
        std::vector<int32_t> reached;
        // Only the expression's records are kept; their note ids show which notes it reached and
        // in what order.
        for (const EngineEvent& e : s.lastEvents())
            if (e.kind == EVENT_NOTE_EXPRESSION) reached.push_back(e.noteId);
        std::vector<int32_t> expected;
        // The port 1 notes left sounding, newest channel first as they started, without channels 3
        // and 9 released above, followed by id 7.
        for (int32_t channel = 15; channel >= 0; --channel)
            if (channel != 3 && channel != 9) expected.push_back(100 + channel);
        expected.push_back(7);
        EXPECT_EQ(reached, expected);

        InputEvents rest;
        // Port -1 and channel -1 release every remaining note of key 60; key 61 on channel 4
        // stays.
        rest.add(makeNote(CLAP_EVENT_NOTE_OFF, 0, -1, -1, -1, 60, 0.0));
        out.clear();
        ASSERT_EQ(s.host->process(256, &rest, &out), CLAP_PROCESS_CONTINUE);
        // The ends reported now are those of the previous block's releases: the 16 port-0 notes,
        // then 103 and 109, in sorted order.
        std::vector<NoteEnd> ends = noteEnds(out);
        std::vector<NoteEnd> wanted;
        for (int16_t channel = 0; channel < 16; ++channel) wanted.push_back({-1, 0, channel, 60});
        wanted.push_back({103, 1, 3, 60});
        wanted.push_back({109, 1, 9, 60});
        EXPECT_EQ(ends, wanted);

        out.clear();
        // An empty block reports the ends of the catch-all release, sorted the same way as the
        // plug-in orders them.
        ASSERT_EQ(s.host->process(256, nullptr, &out), CLAP_PROCESS_CONTINUE);
        wanted.clear();
        wanted.push_back({7, 6, 20, 60});
        for (int16_t channel = 0; channel < 16; ++channel)
            if (channel != 3 && channel != 9) wanted.push_back({100 + channel, 1, channel, 60});
        std::sort(wanted.begin(), wanted.end(), [](const NoteEnd& a, const NoteEnd& b) {
            return std::tie(a.noteId, a.port, a.channel, a.key) < std::tie(b.noteId, b.port, b.channel, b.key);
        });
        EXPECT_EQ(noteEnds(out), wanted);
    });
}

// Notes ended in a block processed without an output list are not reported
// later: the next block reports only its own.
TEST(ClapProcess, NoteEndsWithNowhereToGoAreForgotten) {
    inStartedSession([&](Session& s) {
        InputEvents first;
        first.add(makeNote(CLAP_EVENT_NOTE_ON, 0, 4, 0, 0, 60, 1.0));
        first.add(makeNote(CLAP_EVENT_NOTE_OFF, 9, 4, 0, 0, 60, 0.0));
        // No output list here, so the ends of the first block have nowhere to go.
        ASSERT_EQ(s.host->process(256, &first, nullptr), CLAP_PROCESS_CONTINUE);
        InputEvents second;
        second.add(makeNote(CLAP_EVENT_NOTE_ON, 0, 2, 0, 0, 62, 1.0));
        second.add(makeNote(CLAP_EVENT_NOTE_OFF, 9, 2, 0, 0, 62, 0.0));
        // This call would have carried the first block's ends, but it has no output list either,
        // so those ends are dropped.
        ASSERT_EQ(s.host->process(256, &second, nullptr), CLAP_PROCESS_CONTINUE);  // the first block's ends go
        OutputEvents out;
        ASSERT_EQ(s.host->process(256, nullptr, &out), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(noteEnds(out), (std::vector<NoteEnd>{{2, 0, 0, 62}}));
        out.clear();
        ASSERT_EQ(s.host->process(256, nullptr, &out), CLAP_PROCESS_CONTINUE);
        // Once reported, the second block's end is not reported again.
        EXPECT_TRUE(noteEnds(out).empty());
    });
}

TEST(ClapProcess, AFullEventListDropsEventsButKeepsEveryNote) {
    inStartedSession([&](Session& s) {
        InputEvents in;
        // 2100 note-ons in one block, more than the engine's event list holds.
        for (int32_t id = 0; id < 2100; ++id) in.add(makeNote(CLAP_EVENT_NOTE_ON, 0, id, 0, 0, 60, 0.5));
        ASSERT_EQ(s.host->process(256, &in, nullptr), CLAP_PROCESS_CONTINUE);
        // The list holds 2048 records; the notes after the 2048th are dropped from it, so the last
        // written has id 2047.
        EXPECT_EQ(s.lastEventCount(), 2048u);
        const std::vector<EngineEvent> events = s.lastEvents();
        EXPECT_EQ(events.back().noteId, 2047);

        InputEvents release;
        release.add(makeNote(CLAP_EVENT_NOTE_OFF, 0, -1, 0, 0, 60, 0.0));
        s.host->process(256, &release, nullptr);
        EXPECT_EQ(s.lastEventCount(), 1u);
        OutputEvents out;
        s.host->process(256, nullptr, &out);
        const std::vector<NoteEnd> ends = noteEnds(out);
        // All 2100 notes are still tracked and end, each under its own id, in id order.
        ASSERT_EQ(ends.size(), 2100u);
        for (int32_t id = 0; id < 2100; ++id) EXPECT_EQ(ends[static_cast<size_t>(id)], (NoteEnd{id, 0, 0, 60}));
        // The block that reported the ends had no input, so the engine got no events.
        EXPECT_EQ(s.lastEventCount(), 0u);

        // The sounding-notes table holds 4096 notes; later ones play but are not tracked.
        for (int32_t first = 0; first < 4100; first += 2050) {
            InputEvents more;
            for (int32_t id = first; id < first + 2050; ++id) more.add(makeNote(CLAP_EVENT_NOTE_ON, 0, id, 0, 0, 61, 0.5));
            s.host->process(256, &more, nullptr);
        }
        InputEvents releaseAll;
        releaseAll.add(makeNote(CLAP_EVENT_NOTE_OFF, 0, -1, 0, 0, 61, 0.0));
        s.host->process(256, &releaseAll, nullptr);
        OutputEvents capped;
        s.host->process(256, nullptr, &capped);
        const std::vector<NoteEnd> cappedEnds = noteEnds(capped);
        ASSERT_EQ(cappedEnds.size(), 4096u);
        // The 4096 tracked notes end, the last with id 4095; ids 4096 to 4099 are not reported.
        EXPECT_EQ(cappedEnds.back(), (NoteEnd{4095, 0, 0, 61}));
    });
}

// The host's events side by side up to the end of their mapping, an
// unmapped page after them: the shell reads nothing past the last event.
TEST(ClapProcess, EventsThatEndTheirMappingAreReadNoFurther) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Two pages, the second made inaccessible below, so any read past the first page faults.
    void* mapping = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(mapping) + page, page, PROT_NONE), 0);
    // As many notes as fill the page's end: starts and releases in turn.
    const size_t count = 64;
    // The 64 note records are placed so the last one ends exactly at the start of the inaccessible
    // page.
    auto* notes = reinterpret_cast<clap_event_note_t*>(static_cast<char*>(mapping) + page) - count;
    std::vector<EngineEvent> expected;
    std::vector<NoteEnd> ends;
    for (size_t i = 0; i < count; ++i) {
        const bool on = i % 2 == 0;
        const auto id = static_cast<int32_t>(i / 2);
        const auto key = static_cast<int16_t>(40 + i / 2);
        const auto time = static_cast<uint32_t>(i);
        // Even indices start a note, odd ones release it: record 0 starts key 40 with id 0, record
        // 1 releases it at time 1.
        notes[i] = makeNote(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, time, id, 0, 1, key, on ? 1.0 : 0.0);
        expected.push_back(engineEvent(on ? EVENT_NOTE_ON : EVENT_NOTE_OFF, key, on ? 1.0f : 0.0f, 1, 0, id,
                                       static_cast<int32_t>(time)));
        if (!on) ends.push_back({id, 0, 1, key});
    }
    // A custom input list over the packed array, so the events sit side by side with nothing after
    // the last.
    struct Packed {
        const clap_event_note_t* notes;
        uint32_t count;
    } packed{notes, static_cast<uint32_t>(count)};
    clap_input_events_t list{};
    list.ctx = &packed;
    list.size = [](const clap_input_events_t* in) { return static_cast<const Packed*>(in->ctx)->count; };
    list.get = [](const clap_input_events_t* in, uint32_t index) -> const clap_event_header_t* {
        const auto* p = static_cast<const Packed*>(in->ctx);
        // An index past the count gives null rather than a pointer into the guard page.
        return index < p->count ? &p->notes[index].header : nullptr;
    };
    inStartedSession([&](Session& s) {
        // processLists passes this list as is, with no output list.
        ASSERT_EQ(s.host->processLists(256, &list, nullptr), CLAP_PROCESS_CONTINUE);
        expectSameEvents(s.lastEvents(), expected);
        OutputEvents out;
        ASSERT_EQ(s.host->process(256, nullptr, &out), CLAP_PROCESS_CONTINUE);
        // The ends go out with the next call, one per released note, in the order they ended.
        EXPECT_EQ(noteEnds(out), ends);
    });
    // Unmapped only after the session, once the plug-in can no longer read the list.
    munmap(mapping, 2 * page);
}

// An expression by key takes one record per sounding note of the key, so
// a block that fitted the list before it may no longer: the notes after it
// fill the list to its end and the rest are dropped, still tracked.
TEST(ClapProcess, AnExpressionThatFillsTheListLeavesRoomOnlyForWhatFits) {
    const struct {
        const char* name;
        int32_t notesBefore;  // of the 1990 notes, before the expression
    } cases[] = {{"expression first", 0}, {"expression among the notes", 700}, {"expression last", 1990}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inStartedSession([&](Session& s) {
            InputEvents sounding;
            // 100 sounding notes on key 60, ids 0 to 99, so one expression by key needs 100
            // records.
            for (int32_t id = 0; id < 100; ++id) sounding.add(makeNote(CLAP_EVENT_NOTE_ON, 0, id, 0, 0, 60, 0.5));
            ASSERT_EQ(s.host->process(256, &sounding, nullptr), CLAP_PROCESS_CONTINUE);

            // 1990 notes on key 61 plus the expression's 100 records make 2090, 42 more than the
            // list's 2048.
            const int32_t firstId = 1000, notes = 1990;
            InputEvents in;
            for (int32_t n = 0; n < notes; ++n) {
                if (n == c.notesBefore) in.add(makeNoteExpression(1, CLAP_NOTE_EXPRESSION_PAN, -1, 0, 0, 60, 0.5));
                in.add(makeNote(CLAP_EVENT_NOTE_ON, 1, firstId + n, 0, 0, 61, 0.5));
            }
            // The "expression last" case adds it after every note.
            if (c.notesBefore == notes) in.add(makeNoteExpression(1, CLAP_NOTE_EXPRESSION_PAN, -1, 0, 0, 60, 0.5));
            ASSERT_EQ(s.host->process(256, &in, nullptr), CLAP_PROCESS_CONTINUE);
            ASSERT_EQ(s.lastEventCount(), 2048u);
            const std::vector<EngineEvent> events = s.lastEvents();
            // The notes before the expression, its 100 records (or what is
            // left of the list), then notes to the end of the list.
            const auto expressions = std::min<size_t>(100, 2048 - static_cast<size_t>(c.notesBefore));
            const size_t notesWritten = 2048 - expressions;
            size_t expressionsSeen = 0, notesSeen = 0;
            for (size_t i = 0; i < events.size(); ++i) {
                // A record is an expression while it lies at or past the notes before it and the
                // expression's records are not yet used up.
                const bool expression = i >= static_cast<size_t>(c.notesBefore) && expressionsSeen < expressions;
                if (expression) {
                    ASSERT_EQ(events[i].kind, EVENT_NOTE_EXPRESSION) << i;
                    // The expression reaches the key-60 notes in the order they started, so its
                    // note ids run 0, 1, 2 and so on.
                    EXPECT_EQ(events[i].noteId, static_cast<int32_t>(expressionsSeen)) << i;
                    ++expressionsSeen;
                } else {
                    ASSERT_EQ(events[i].kind, EVENT_NOTE_ON) << i;
                    EXPECT_EQ(events[i].noteId, firstId + static_cast<int32_t>(notesSeen)) << i;
                    ++notesSeen;
                }
            }
            EXPECT_EQ(notesSeen, notesWritten);

            // Every note is tracked, written or not.
            InputEvents release;
            release.add(makeNote(CLAP_EVENT_NOTE_OFF, 0, -1, 0, 0, 61, 0.0));
            s.host->process(256, &release, nullptr);
            OutputEvents out;
            s.host->process(256, nullptr, &out);
            // All 1990 notes end, including those dropped from the event list.
            EXPECT_EQ(noteEnds(out).size(), static_cast<size_t>(notes));
        });
    }
}

// While not processing, nothing may render for a long time: flushed values
// take effect at once, so the host reads them back and a saved state holds
// them. Other flushed events still wait for the next block.
TEST(ClapProcess, AFlushWhileNotProcessingSetsValuesAtOnce) {
    enum class When { Inactive, ActiveStopped, StoppedAfterProcessing };
    const struct {
        const char* name;
        When when;
    } cases[] = {{"inactive", When::Inactive},
                 {"active, not started", When::ActiveStopped},
                 {"active, stopped after processing", When::StoppedAfterProcessing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inSession([&](Session& s) {
            const clap_plugin_t* p = s.plugin();
            const auto* params = s.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
            const auto* state = s.ext<clap_plugin_state_t>(CLAP_EXT_STATE);
            // Every case but the inactive one activates at 48000 Hz with blocks of up to 256
            // frames.
            if (c.when != When::Inactive) {
                ASSERT_TRUE(s.host->activate(48000, 1, 256));
            }
            // Processing once and stopping puts the plug-in into the not-processing state after a
            // block has run.
            if (c.when == When::StoppedAfterProcessing) {
                ASSERT_TRUE(s.host->startProcessing());
                s.host->process(256, nullptr, nullptr);
                s.host->stopProcessing();
            }

            // Flushes a tune and a delay switch value and expects the flush to succeed.
            auto flushValues = [&](double tune, double delayOn) {
                InputEvents in;
                in.add(makeParamValue(0, sostra::kMainTune, tune));
                in.add(makeParamValue(0, sostra::kDelayOn, delayOn));
                ASSERT_TRUE(s.host->flush(&in, nullptr));
            };
            auto value = [&](clap_id id) {
                double v = -1000.0;
                EXPECT_TRUE(params->get_value(p, id, &v));
                return v;
            };

            flushValues(20.0, 1.0);
            // Read back at once, without any block having run.
            EXPECT_EQ(value(sostra::kMainTune), 20.0);
            EXPECT_EQ(value(sostra::kDelayOn), 1.0);
            char text[32] = {};
            ASSERT_TRUE(params->value_to_text(p, sostra::kDelayOn, value(sostra::kDelayOn), text, sizeof text));
            EXPECT_STREQ(text, "On");

            // A state saved now holds the values and brings them back.
            clap_test::MemoryOStream saved;
            // The state is saved while tune is 20 and the delay is on, then both are changed
            // before loading it back.
            ASSERT_TRUE(state->save(p, saved.stream()));
            flushValues(-30.0, 0.0);
            EXPECT_EQ(value(sostra::kMainTune), -30.0);
            EXPECT_EQ(value(sostra::kDelayOn), 0.0);
            clap_test::MemoryIStream in(saved.data());
            ASSERT_TRUE(state->load(p, in.stream()));
            EXPECT_EQ(value(sostra::kMainTune), 20.0);
            EXPECT_EQ(value(sostra::kDelayOn), 1.0);

            // Ids past the count and values no float holds change nothing; a
            // note waits for the next block as before.
            InputEvents odd;
            // Id 400 is past the count, and 65536 plus the tune id would reach the tune if cut to
            // 16 bits.
            odd.add(makeParamValue(0, 400, 1.0));
            odd.add(makeParamValue(0, 65536 + sostra::kMainTune, 5.0));
            odd.add(makeParamValue(0, sostra::kMainTune, std::nan("")));
            // NaN and 1e300, which lies beyond the float range, are values no float holds.
            odd.add(makeParamValue(0, sostra::kMainTune, 1e300));
            odd.add(makeNote(CLAP_EVENT_NOTE_ON, 0, -1, 0, 0, 60, 1.0));
            // Clears the recorded opcodes so only the odd flush's calls are counted.
            s.engine.reset();
            ASSERT_TRUE(s.host->flush(&odd, nullptr));
            const std::vector<int32_t> ops = s.opcodes();
            EXPECT_EQ(std::count(ops.begin(), ops.end(), ENGINE_SET_PARAMETER), 0);
            // The tune keeps the 20 loaded from the state: none of the odd values reached it.
            EXPECT_EQ(value(sostra::kMainTune), 20.0);

            // The inactive case must activate before processing can start.
            if (c.when == When::Inactive) {
                ASSERT_TRUE(s.host->activate(48000, 1, 256));
            }
            ASSERT_TRUE(s.host->startProcessing());
            s.host->process(256, nullptr, nullptr);
            // Only the flushed note arrives, at offset 0 of the next block; the dropped values and
            // the values set earlier are not sent again.
            expectSameEvents(s.lastEvents(), {engineEvent(EVENT_NOTE_ON, 60, 1.0f, 0, 0, 60, 0)});
        });
    }
}

// While processing the flush comes between blocks on the audio thread: it
// neither allocates nor waits, and its events render with the next block,
// values included.
TEST(ClapProcess, AFlushWhileProcessingRendersWithTheNextBlock) {
    inStartedSession([&](Session& s) {
        // One block first, so the flush below comes between blocks.
        s.host->process(256, nullptr, nullptr);
        InputEvents again;
        again.add(makeParamValue(0, sostra::kMainTune, -30.0));
        again.add(makeParamValue(0, 400, 1.0));
        // An edit from the engine's editor is queued for the host and must go out with the flush.
        s.fire(HOST_PARAMETER_EDITED, 0, sostra::kMainVolume, 0, 0.5f);
        s.engine.reset();
        OutputEvents out;
        // The probe is used only where it exists; elsewhere the flush is checked without counting.
        if (rtprobe::available()) rtprobe::arm();
        ASSERT_TRUE(s.host->flush(&again, &out));
        if (rtprobe::available()) {
            const rtprobe::Counts counts = rtprobe::disarm();
            EXPECT_EQ(counts.allocations, 0u);
            EXPECT_EQ(counts.blockingLocks, 0u);
        }
        // The flush pushes the queued edit as three events into its output list.
        EXPECT_EQ(out.size(), 3u) << "the queued edit";
        const std::vector<int32_t> ops = s.opcodes();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), ENGINE_SET_PARAMETER), 0) << "the value waits for the block";
        InputEvents block;
        block.add(makeNote(CLAP_EVENT_NOTE_ON, 3, -1, 0, 0, 60, 1.0));
        s.host->process(256, &block, nullptr);
        // The flushed values come first at offset 0 with channel, port and note id -1, id 400
        // included, then the block's own note at offset 3.
        expectSameEvents(s.lastEvents(), {engineEvent(EVENT_PARAM_VALUE, sostra::kMainTune, -30.0f, -1, -1, -1, 0),
                                          engineEvent(EVENT_PARAM_VALUE, 400, 1.0f, -1, -1, -1, 0),
                                          engineEvent(EVENT_NOTE_ON, 60, 1.0f, 0, 0, 60, 3)});
        // The tune has reached the engine once the block ran.
        EXPECT_EQ(s.engineValue(sostra::kMainTune), -30.0f);
        s.host->process(256, nullptr, nullptr);
        // Flushed events are delivered with one block only.
        EXPECT_TRUE(s.lastEvents().empty());
    });
}

TEST(ClapProcess, FillsTheTransportRecordFromWhatTheHostFlags) {
    inStartedSession([&](Session& s) {
        // CLAP beat and second positions are fixed point with this factor, so one * 7 / 2 is 3.5
        // beats.
        const int64_t one = CLAP_BEATTIME_FACTOR;

        struct Expected {
            double samplePosition, ppq, tempo, loopStart, loopEnd;
            int32_t numerator, denominator;
            uint8_t playing, recording, loop;
        };
        struct Step {
            const char* name;
            bool asEvent;  // in the input list instead of the process call
            std::optional<clap_event_transport_t> transport;
            Expected expected;
        };
        auto transport = [](uint32_t flags, std::function<void(clap_event_transport_t&)> fill) {
            clap_event_transport_t t = makeTransport(0, flags);
            fill(t);
            return std::optional<clap_event_transport_t>(t);
        };
        // Steps run in one session and each keeps what earlier steps set unless a flag says
        // otherwise: the time signature stays 4/4 until flagged, and the tempo stays 90 when a
        // later step leaves tempo unflagged.
        const std::vector<Step> steps = {
            {"tempo only", false,
             transport(CLAP_TRANSPORT_HAS_TEMPO, [](clap_event_transport_t& t) { t.tempo = 90.0; }),
             {0.0, 0.0, 90.0, 0.0, 0.0, 4, 4, 0, 0, 0}},
            {"beats and seconds while playing", false,
             transport(CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING,
                       [&](clap_event_transport_t& t) {
                           t.song_pos_beats = one * 7 / 2;
                           t.song_pos_seconds = one * 2;
                           t.tempo = 200.0;  // not flagged
                       }),
             {96000.0, 3.5, 90.0, 0.0, 0.0, 4, 4, 1, 0, 0}},
            {"time signature, recording", false,
             transport(CLAP_TRANSPORT_HAS_TIME_SIGNATURE | CLAP_TRANSPORT_IS_RECORDING,
                       [](clap_event_transport_t& t) {
                           t.tsig_num = 3;
                           t.tsig_denom = 8;
                       }),
             {96000.0, 3.5, 90.0, 0.0, 0.0, 3, 8, 0, 1, 0}},
            {"no transport keeps the record", false, std::nullopt, {96000.0, 3.5, 90.0, 0.0, 0.0, 3, 8, 0, 1, 0}},
            {"loop as an input event", true,
             transport(CLAP_TRANSPORT_IS_LOOP_ACTIVE | CLAP_TRANSPORT_IS_PLAYING | CLAP_TRANSPORT_HAS_BEATS_TIMELINE,
                       [&](clap_event_transport_t& t) {
                           t.song_pos_beats = one * 5;
                           t.loop_start_beats = one * 4;
                           t.loop_end_beats = one * 8;
                       }),
             {96000.0, 5.0, 90.0, 4.0, 8.0, 3, 8, 1, 0, 1}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            InputEvents in;
            if (step.asEvent && step.transport) in.add(*step.transport);
            // Given to the process call only when the step does not send the transport as an
            // event.
            const clap_event_transport_t* given = (!step.asEvent && step.transport) ? &*step.transport : nullptr;
            ASSERT_EQ(s.host->process(128, &in, nullptr, given), CLAP_PROCESS_CONTINUE);
            const TransportInfo t = s.lastTransport();
            const Expected& e = step.expected;
            EXPECT_EQ(t.samplePosition, e.samplePosition);
            EXPECT_EQ(t.ppqPosition, e.ppq);
            EXPECT_EQ(t.tempo, e.tempo);
            EXPECT_EQ(t.loopStartPpq, e.loopStart);
            EXPECT_EQ(t.loopEndPpq, e.loopEnd);
            EXPECT_EQ(t.numerator, e.numerator);
            EXPECT_EQ(t.denominator, e.denominator);
            EXPECT_EQ(t.playing, e.playing);
            EXPECT_EQ(t.recording, e.recording);
            EXPECT_EQ(t.loopActive, e.loop);
            EXPECT_EQ(t.barStartPpq, 0.0);
            EXPECT_EQ(t.systemTime, 0.0);
            // The sample rate and block size are checked only when a transport was given in the
            // step.
            if (step.transport) {
                EXPECT_EQ(t.sampleRate, 48000.0);
                EXPECT_EQ(t.blockSize, 128);
            }
        }
    });
}

// The record's block size is 16 bits wide: a block larger than that is
// clamped, never wrapped into a negative or zero length.
TEST(ClapProcess, ABlockPastTheRecordsRangeIsClamped) {
    inStartedSession([&](Session& s) {
        for (uint32_t frames : {32767u, 40000u, 65536u}) {
            SCOPED_TRACE(frames);
            const clap_event_transport_t t = makeTransport(0, CLAP_TRANSPORT_HAS_TEMPO);
            ASSERT_EQ(s.host->process(frames, nullptr, nullptr, &t), CLAP_PROCESS_CONTINUE);
            // 32767 is the largest value the 16-bit field holds; 40000 and 65536 are both clamped
            // to it instead of wrapping.
            EXPECT_EQ(s.lastTransport().blockSize, 32767);
        }
    }, 65536);
}

// The audio thread never touches the log file: its lines wait in the
// real-time ring, the host is asked once for a main-thread tick, and the
// tick writes them out.
TEST(ClapProcess, AudioThreadLogLinesWaitForTheMainThreadTick) {
    inStartedSession([&](Session& s, const Machine& machine) {
        // Runs the tick already asked for by the start, so its line is written and the calls
        // recorded so far are cleared.
        ASSERT_TRUE(s.host->runMainThreadCallback());  // the start's own line
        s.host->clearCalls();
        // Rendering now fails with error 5 on every block until turned off, so each block gives
        // one log line.
        s.engine.failOpcode(ENGINE_RENDER, 5, SOSTRA_FAIL_STICKY);
        for (int block = 0; block < 3; ++block) s.host->process(256, nullptr, nullptr);
        // Three failed blocks, yet no line is in the log file yet.
        EXPECT_EQ(countMessages(readLog(clapLogPath(machine)), "engine error:5"), 0u);
        EXPECT_EQ(s.host->countCalls("host.request_callback"), 1u) << "asked once until the tick";
        // Each request for the tick was made on the audio thread.
        for (const clap_test::HostCall& call : s.host->calls("host.request_callback")) EXPECT_TRUE(call.onAudioThread);

        ASSERT_TRUE(s.host->runMainThreadCallback());
        // The tick writes all three waiting lines.
        EXPECT_EQ(countMessages(readLog(clapLogPath(machine)), "engine error:5"), 3u);
        s.host->process(256, nullptr, nullptr);
        // After the tick, a new line waiting makes the plug-in ask again.
        EXPECT_EQ(s.host->countCalls("host.request_callback"), 2u) << "asked again after the tick";
        ASSERT_TRUE(s.host->runMainThreadCallback());
        s.engine.failOpcode(ENGINE_RENDER, 0, SOSTRA_FAIL_OFF);
        s.host->process(256, nullptr, nullptr);
        // With rendering failing no more, the next block has nothing to write and makes no
        // request.
        EXPECT_EQ(s.host->countCalls("host.request_callback"), 2u) << "nothing new to write";
    });
}

// A process call on a fixed, pre-sized output list (the host's own list
// allocates per event, which is the host's cost, not the plug-in's).
struct FixedOutput {
    // The list's context is this object, so push finds its storage through it.
    clap_output_events_t list{this, &FixedOutput::push};
    alignas(8) unsigned char storage[1 << 16];
    size_t used = 0;
    size_t count = 0;
    static bool push(const clap_output_events_t* list, const clap_event_header_t* event) {
        auto* self = static_cast<FixedOutput*>(list->ctx);
        // Each record takes its size rounded up to a multiple of 8, keeping every stored record
        // 8-aligned: a 44-byte event takes 48 bytes.
        const size_t size = (event->size + 7u) & ~size_t(7);
        // When the storage cannot hold the record, the push is refused and nothing is stored.
        if (self->used + size > sizeof self->storage) return false;
        std::memcpy(self->storage + self->used, event, event->size);
        self->used += size;
        ++self->count;
        return true;
    }
};

TEST(ClapProcess, NeitherAllocatesNorWaitsAfterTheFirstBlock) {
    // The test relies on the probe to count allocations and blocking locks; where it is
    // unavailable, the test is skipped.
    if (!rtprobe::available()) GTEST_SKIP() << "the sanitizer owns the allocator";
    inSession([&](Session& s) {
        // The probe sees the module's own allocations.
        rtprobe::arm();
        // Preparing the parameter list allocates inside the module, showing the probe sees the
        // module's allocations so the zero counts below mean something.
        s.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS)->count(s.plugin());
        EXPECT_GT(rtprobe::disarm().allocations, 0u);

        ASSERT_TRUE(s.start(48000, 512));
        std::vector<std::unique_ptr<InputEvents>> blocks;
        for (int b = 0; b < 4; ++b) {
            auto in = std::make_unique<InputEvents>();
            for (int i = 0; i < 40; ++i) {
                // Keys cycle over 40 to 99 across blocks: block 1, note 30 gives 40 + 70 % 60 =
                // 50.
                const int16_t key = static_cast<int16_t>(40 + (b * 40 + i) % 60);
                in->add(makeNote(CLAP_EVENT_NOTE_ON, static_cast<uint32_t>(i * 10), b * 100 + i, 0, i % 16, key, 0.8));
                // A tuning expression by key one sample after each note starts.
                in->add(makeNoteExpression(static_cast<uint32_t>(i * 10 + 1), CLAP_NOTE_EXPRESSION_TUNING, -1, 0,
                                           i % 16, key, 0.25));
                // Odd notes are released and even ones choked; every third note is ended by its
                // id, the rest by key.
                in->add(makeNote(i % 2 ? CLAP_EVENT_NOTE_OFF : CLAP_EVENT_NOTE_CHOKE, static_cast<uint32_t>(i * 10 + 5),
                                 i % 3 ? -1 : b * 100 + i, 0, i % 16, key, 0.5));
            }
            in->add(makeParamValue(7, sostra::kMainTune, 10.0 + b));
            in->add(makeParamMod(9, sostra::kMainPan, 0.1));
            in->add(makeMidi(11, 0, 0xB0, 1, 64));
            blocks.push_back(std::move(in));
        }
        clap_event_transport_t transport =
            makeTransport(0, CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE | CLAP_TRANSPORT_IS_PLAYING);
        transport.tempo = 128.0;
        auto output = std::make_unique<FixedOutput>();

        for (int round = 0; round < 3; ++round) {
            for (size_t b = 0; b < blocks.size(); ++b) {
                SCOPED_TRACE(round * 10 + static_cast<int>(b));
                // An edit made in the engine's editor, queued on the main thread.
                s.fire(HOST_PARAMETER_EDITED, 0, sostra::kMainVolume, 0, 0.5f);
                // The transport moves one beat per block.
                transport.song_pos_beats += CLAP_BEATTIME_FACTOR;
                output->used = output->count = 0;
                // Only the very first block may allocate; every later one is checked.
                const bool first = round == 0 && b == 0;
                rtprobe::arm();
                s.host->process(512, blocks[b].get(), nullptr, &transport);
                const rtprobe::Counts made = rtprobe::disarm();
                if (!first) {
                    EXPECT_EQ(made.allocations, 0u);
                    EXPECT_EQ(made.blockingLocks, 0u);
                }
            }
        }
        // The same calls with a list to push into: queued edits and note ends go out.
        s.fire(HOST_PARAMETER_EDITED, 0, sostra::kMainVolume, 0, 0.25f);
        // The process call is built by hand so it can carry the fixed output list, whose pushes
        // allocate nothing.
        clap_process_t process{};
        process.frames_count = 512;
        process.audio_outputs = s.host->outputs().buffers();
        process.audio_outputs_count = 1;
        process.in_events = blocks[0]->list();
        process.out_events = &output->list;
        output->used = output->count = 0;
        rtprobe::arm();
        const clap_process_status status = s.plugin()->process(s.plugin(), &process);
        const rtprobe::Counts made = rtprobe::disarm();
        EXPECT_EQ(status, CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(made.allocations, 0u);
        EXPECT_EQ(made.blockingLocks, 0u);
        // The queued edit and the ended notes must reach the output list, at least three events.
        EXPECT_GE(output->count, 3u);
    });
}

} // namespace
} // namespace claptest
