// Process calls against the stand-in engine: what one render request
// carries (translated parameters and events, sorted by offset), 0-frame and
// bypassed calls, unusable outputs, the transport record and the surplus of
// an overfull block.
#include "ProcessorTestSupport.h"

#include "TransportInfo.h"
#include "ZUNOWrapper.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using vst3host::ProcessBlock;

constexpr int32 kFrames = 512;

// MIDI proxy ids: 128 controllers per channel from 10000, so channel 2 controller 7 is 10256;
// channel pressure follows at 12048 (10000 + 16 × 128) and pitch bend at 12064, one id per
// channel.
ParamID ccId(int ch, int cc) { return ParamID(10000 + ch * 128 + cc); }
ParamID pressureId(int ch) { return ParamID(12048 + ch); }
ParamID bendId(int ch) { return ParamID(12064 + ch); }

// Runs body(s), or body(s, machine), as inSession does, with the session
// processing in real time and the engine's records cleared.
template <class Body>
void inStartedSession(Body&& body, const SessionOptions& options = {}) {
    // The reset follows startProcessing, so a body sees only the calls its own blocks cause.
    inSession([&](Session& s, Machine& machine) {
        s.plugin->startProcessing({44100.0, 4096, kRealtime});
        s.engine.standin.reset();
        withSession(body, s, machine);
    }, options);
}

std::vector<SostraTraceEntry> renders(const Session& s) { return s.engine.calls(ENGINE_RENDER); }

TEST(ProcessorProcess, TranslatesOneBlockAndSortsItStablyByOffset) {
    // Only the exact name Reason turns notes into MIDI bytes; Reasonable is expected to keep note
    // ids like the test host.
    for (const std::string hostName : {"vst3 test host", "Reason", "Reasonable"}) {
        SCOPED_TRACE(hostName);
        const bool noteIds = hostName != "Reason";
        inStartedSession([&](Session& s) {
            ProcessBlock block(kFrames);
            block.setFrames(kFrames);

            // Parameters: only the last point of a queue counts.
            auto& engineParam = block.parameters().add(5, 0, 0.1);
            // Points at 0, 10 and 20 of engine parameter 5 yield a single set-parameter call.
            engineParam.append(10, 0.2);
            engineParam.append(20, 0.75);
            // Controller 7 on channel 2 at full value becomes 0xB2 7 0x7F at offset 30.
            block.parameters().add(ccId(2, 7), 30, 1.0);
            block.parameters().add(pressureId(3), 5, 0.5);
            // Bend 0.5 is the 14-bit centre 8192, sent as low byte 0x00 and high byte 0x40.
            block.parameters().add(bendId(1), 0, 0.5);
            block.parameters().add(velkor::PlugProcessor::kBypassId, 0, 0.5);  // exactly 0.5 stays off

            auto& events = block.events();
            // Velocity 0.8 becomes 102 (0.8 × 127 = 101.6, rounded) and the note-off's 0.5 becomes
            // 64; with note ids the event keeps id 7, channel 2 and its tuning.
            events.add(vst3host::noteOn(40, 60, 0.8f, 7, 2, 12.0f));
            // A note-on of velocity 0 is expected as a note-off, status 0x91 with velocity 0 in
            // MIDI form.
            events.add(vst3host::noteOn(5, 61, 0.0f, 8, 1));
            // Without a note id this note is sent as MIDI bytes for every host name.
            events.add(vst3host::noteOn(6, 62, 1.0f, -1, 17));  // channel masked to 1
            events.add(vst3host::noteOff(50, 60, 0.5f, 7, 2, 3.0f));
            events.add(vst3host::polyPressure(30, 60, 1.0f, 7, 1));
            events.add(vst3host::noteExpression(60, 2, 7, 0.7));       // tuning, in cents
            events.add(vst3host::noteExpression(60, 6, 7, 0.5));       // text: dropped
            events.add(vst3host::noteExpression(60, 7, 7, 0.5));       // phoneme: dropped
            // The custom types 100001 and 100000 reach the engine as expressions 7 and 6.
            events.add(vst3host::noteExpression(61, 100001, 7, 0.25)); // extra
            events.add(vst3host::noteExpression(62, 100000, 7, 0.5));  // pressure
            events.add(vst3host::noteExpression(0, 0, 7, 0.3));        // volume
            // Six further event types are added at offset 1, and none of them appears in the
            // expected list.
            for (uint16_t type : {2, 5, 6, 7, 65535, 99}) events.add(vst3host::eventOfType(type, 1));

            EXPECT_EQ(kResultOk, s.plugin->process(block));

            const auto r = renders(s);
            ASSERT_EQ(1u, r.size());
            // One render for the whole block: 512 frames, two channels and a transport record.
            EXPECT_EQ(kFrames, r[0].frames);
            EXPECT_EQ(2, r[0].outputChannelCount);
            EXPECT_EQ(1, r[0].hasTransport);
            const auto sets = s.engine.calls(ENGINE_SET_PARAMETER);
            ASSERT_EQ(1u, sets.size());
            // Proxies and the bypass make no set-parameter call; only engine parameter 5 does.
            EXPECT_EQ(5, sets[0].index);

            std::vector<EngineEvent> expected;
            // Builds each note in the form this host gets: a note event with id and tuning, or
            // three MIDI bytes.
            const auto note = [&](uint32_t kind, int key, float v, int16_t ch, int id, float tuning, int at,
                                  uint8_t status, uint8_t vel) {
                expected.push_back(noteIds ? noteEvent(kind, key, v, ch, id, tuning, at)
                                           : midiBytes(status, uint8_t(key), vel, at));
            };
            // Stable offset order, with parameter events ahead of input events on ties: at 0 the
            // bend precedes the volume expression, at 5 pressure precedes the note, at 30 the
            // controller precedes poly pressure.
            expected.push_back(midiBytes(0xE1, 0x00, 0x40, 0));                    // bend 0.5
            expected.push_back(expression(0, 0.3f, 7, 0));                     // volume
            expected.push_back(midiBytes(0xD3, 0x40, 0x00, 5));                     // pressure 0.5
            note(EVENT_NOTE_OFF, 61, 0.0f, 1, 8, 0.0f, 5, 0x91, 0x00);              // velocity 0
            expected.push_back(midiBytes(0x91, 62, 0x7F, 6));                       // no note id
            expected.push_back(midiBytes(0xB2, 7, 0x7F, 30));                       // controller
            expected.push_back(midiBytes(0xA1, 60, 0x7F, 30));                      // poly pressure
            note(EVENT_NOTE_ON, 60, 0.8f, 2, 7, 12.0f, 40, 0x92, 102);
            note(EVENT_NOTE_OFF, 60, 0.5f, 2, 7, 3.0f, 50, 0x82, 64);
            // Tuning 0.7 is (0.7 − 0.5) × 240 = 48 semitones, sent as 4800 cents.
            expected.push_back(expression(2, 4800.0f, 7, 60));
            expected.push_back(expression(7, 0.25f, 7, 61));
            expected.push_back(expression(6, 0.5f, 7, 62));
            // Tuning in cents is not exactly representable: compare it apart.
            std::vector<EngineEvent> got = s.engine.lastEvents();
            ASSERT_EQ(expected.size(), got.size());
            // Only an expression within 0.01 of 4800 is snapped, so any other difference still
            // fails the comparison.
            for (EngineEvent& e : got)
                if (e.kind == EVENT_NOTE_EXPRESSION && e.id == 2 && std::abs(e.value - 4800.0f) < 0.01f) e.value = 4800.0f;
            EXPECT_EQ(describeAll(expected), describeAll(got));
        }, {.host = hostName});
    }
}

TEST(ProcessorProcess, ProxyValuesBecomeMidiBytes) {
    struct Case {
        ParamID id;
        double value;
        std::vector<uint8_t> bytes;
    };
    // Bend 1.0 is 16383, bytes 0x7F 0x7F; pressure carries its value in the first data byte with 0
    // after; controller 0.5 becomes 0x40 (63.5 rounded up). Channel 15 gives the low status nibble
    // F.
    const std::vector<Case> cases = {
        {bendId(0), 0.5, {0xE0, 0x00, 0x40}},  {bendId(15), 1.0, {0xEF, 0x7F, 0x7F}},
        {bendId(3), 0.0, {0xE3, 0x00, 0x00}},  {pressureId(15), 1.0, {0xDF, 0x7F, 0x00}},
        {ccId(0, 0), 0.0, {0xB0, 0x00, 0x00}}, {ccId(15, 127), 0.5, {0xBF, 0x7F, 0x40}},
    };
    inStartedSession([&](Session& s) {
        ProcessBlock block(64);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.id);
            // Queues are cleared per case, so exactly one event, at offset 9, reaches the engine.
            block.clearQueues();
            block.setFrames(64);
            block.parameters().add(c.id, 9, c.value);
            s.plugin->process(block);
            const auto got = s.engine.lastEvents();
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(describe(midiBytes(c.bytes[0], c.bytes[1], c.bytes[2], 9)), describe(got[0]));
        }
    });
}

// Automation of a MIDI proxy keeps every point: a press and release in one
// block, a bend sweep. Engine parameters and the bypass take the last point.
TEST(ProcessorProcess, EveryPointOfAProxyQueueBecomesAMidiEventAtItsOffset) {
    struct Point {
        int32 offset;
        double value;
    };
    struct Case {
        const char* name;
        ParamID id;
        std::vector<Point> points;
        std::vector<EngineEvent> events;  // the note at 100 included
    };
    const EngineEvent note = midiBytes(0x90, 60, 0x7F, 100);
    // Since 0.5 and 0.501 both give 0x40 (63.5 and 63.6 round to 64), the five points of the
    // repeated case send only two messages.
    const std::vector<Case> cases = {
        {"sustain pressed and released", ccId(0, 64), {{10, 1.0}, {300, 0.0}},
         {midiBytes(0xB0, 64, 0x7F, 10), note, midiBytes(0xB0, 64, 0x00, 300)}},
        {"pitch bend sweep", bendId(2), {{0, 0.5}, {100, 1.0}, {200, 0.0}},
         {midiBytes(0xE2, 0x00, 0x40, 0), midiBytes(0xE2, 0x7F, 0x7F, 100), note, midiBytes(0xE2, 0x00, 0x00, 200)}},
        {"channel pressure", pressureId(15), {{50, 0.5}, {150, 1.0}},
         {midiBytes(0xDF, 0x40, 0x00, 50), note, midiBytes(0xDF, 0x7F, 0x00, 150)}},
        // Points whose MIDI message repeats the one before add nothing: a
        // densely automated proxy does not crowd notes out of the block.
        {"repeated messages once", ccId(1, 1), {{0, 0.5}, {1, 0.501}, {2, 0.5}, {200, 0.5}, {300, 1.0}},
         {midiBytes(0xB1, 1, 0x40, 0), note, midiBytes(0xB1, 1, 0x7F, 300)}},
        {"engine parameter: last point only", 5, {{10, 0.2}, {300, 0.75}}, {note}},
        {"bypass: last point only", velkor::PlugProcessor::kBypassId, {{10, 1.0}, {300, 0.0}}, {note}},
    };
    inStartedSession([&](Session& s) {
        ProcessBlock block(kFrames);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Reset per case so renders and set-parameter calls cover only this block.
            s.engine.standin.reset();
            block.clearQueues();
            block.setFrames(kFrames);
            auto& queue = block.parameters().addQueue(c.id);
            for (const Point& p : c.points) ASSERT_TRUE(queue.append(p.offset, p.value));
            block.events().add(vst3host::noteOn(100, 60, 1.0f));
            EXPECT_EQ(kResultOk, s.plugin->process(block));
            ASSERT_EQ(1u, renders(s).size());
            EXPECT_EQ(kFrames, renders(s)[0].frames);  // not bypassed at the end of the block
            EXPECT_EQ(describeAll(c.events), describeAll(s.engine.lastEvents()));
            const auto sets = s.engine.calls(ENGINE_SET_PARAMETER);
            // Only the engine parameter case calls set-parameter, once, for its last point.
            EXPECT_EQ(c.id == 5 ? 1u : 0u, sets.size());
        }
    }, {.host = "Reason"});  // notes as MIDI bytes
}

// A queue that cannot be read and ids beyond the engine's parameters, however
// they would narrow, reach nothing.
TEST(ProcessorProcess, OnlyReadableEngineParameterIdsReachTheEngine) {
    inStartedSession([&](Session& s) {
        ProcessBlock block(64);
        block.setFrames(64);
        // 299 reaches the engine; 300 is past its parameters. 65541 would be 5 if cut to 16 bits,
        // 9001 lies between engine ids and proxies, and 12080 is one past the last bend id, 12064
        // + 15.
        block.parameters().add(299, 0, 0.5);
        block.parameters().add(300, 0, 0.5);
        block.parameters().add(65536 + 5, 0, 0.5);
        block.parameters().add(9001, 0, 0.5);
        block.parameters().add(12080, 0, 0.5);
        // Id 7 is in range, but its queue cannot be read, so it is skipped.
        block.parameters().add(7, 0, 0.5).setUnreadable(true);
        EXPECT_EQ(kResultOk, s.plugin->process(block));
        const auto sets = s.engine.calls(ENGINE_SET_PARAMETER);
        ASSERT_EQ(1u, sets.size());
        EXPECT_EQ(299, sets[0].index);
        // Out-of-range ids do not become MIDI events either.
        EXPECT_TRUE(s.engine.lastEvents().empty());
    });
}

TEST(ProcessorProcess, ZeroFrameCallsKeepNotesForTheNextRender) {
    inStartedSession([&](Session& s) {
        ProcessBlock block(kFrames);

        // With 0 frames the notes and the controller are held and nothing is rendered.
        block.setFrames(0);
        block.events().add(vst3host::noteOn(10, 60, 1.0f));
        block.events().add(vst3host::noteOn(20, 64, 1.0f));
        block.parameters().add(ccId(0, 1), 15, 1.0);
        EXPECT_EQ(kResultOk, s.plugin->process(block));
        EXPECT_TRUE(renders(s).empty());

        block.clearQueues();
        block.setFrames(kFrames);
        block.events().add(vst3host::noteOn(5, 67, 1.0f));
        block.parameters().add(ccId(0, 2), 3, 1.0);
        EXPECT_EQ(kResultOk, s.plugin->process(block));
        ASSERT_EQ(1u, renders(s).size());
        // Held events come first, moved to offset 0 in their own offset order (10, 15, 20), ahead
        // of the new events at 3 and 5.
        EXPECT_EQ(describeAll({midiBytes(0x90, 60, 0x7F, 0), midiBytes(0xB0, 1, 0x7F, 0), midiBytes(0x90, 64, 0x7F, 0),
                            midiBytes(0xB0, 2, 0x7F, 3), midiBytes(0x90, 67, 0x7F, 5)}),
                  describeAll(s.engine.lastEvents()));

        // Parameters alone: rendered at once with 0 frames, then forgotten.
        s.engine.standin.reset();
        block.clearQueues();
        block.setFrames(0);
        block.parameters().add(ccId(0, 3), 7, 1.0);
        s.plugin->process(block);
        auto r = renders(s);
        ASSERT_EQ(1u, r.size());
        // A 0-frame call bringing only parameter changes renders at once, with 0 frames and no
        // transport.
        EXPECT_EQ(0, r[0].frames);
        EXPECT_EQ(0, r[0].hasTransport);
        EXPECT_EQ(describeAll({midiBytes(0xB0, 3, 0x7F, 0)}), describeAll(s.engine.lastEvents()));
        block.clearQueues();
        block.setFrames(kFrames);
        s.plugin->process(block);
        // The controller was delivered, not held, so the next call carries no events.
        EXPECT_TRUE(s.engine.lastEvents().empty());
    }, {.host = "Reason"});
}

// Hosts send their events in offset order, but not always: whatever comes
// out of order lands where a stable sort by offset puts it, after the events
// held from a 0-frame call; on equal offsets parameter changes come first.
TEST(ProcessorProcess, EventsOutOfOrderAreSortedBehindHeldEventsAndTiesKeepTheirOrder) {
    inStartedSession([&](Session& s) {
        ProcessBlock block(kFrames);

        block.setFrames(0);
        // Held at 300 by the 0-frame call, then delivered at offset 0.
        block.events().add(vst3host::noteOn(300, 50, 1.0f));
        EXPECT_EQ(kResultOk, s.plugin->process(block));
        EXPECT_TRUE(renders(s).empty());

        block.clearQueues();
        block.setFrames(kFrames);
        // The bend queue has points at 100 and 200, and both become MIDI messages.
        auto& bend = block.parameters().add(bendId(0), 100, 0.5);
        bend.append(200, 1.0);
        block.parameters().add(pressureId(0), 50, 0.5);
        block.parameters().add(ccId(0, 1), 100, 1.0);
        // Offsets are not clamped to the block: 400 and −1 pass through unchanged.
        for (const auto& [offset, key] : std::vector<std::pair<int32, int16_t>>{
                 {10, 60}, {100, 61}, {20, 62}, {100, 63}, {5, 64}, {300, 65}, {150, 66}, {-1, 67}, {400, 68}})
            block.events().add(vst3host::noteOn(offset, key, 1.0f));
        EXPECT_EQ(kResultOk, s.plugin->process(block));
        ASSERT_EQ(1u, renders(s).size());
        // At offset 100 the bend and the controller come before notes 61 and 63, in the order
        // their queues were added, and the notes keep arrival order.
        EXPECT_EQ(describeAll({midiBytes(0x90, 50, 0x7F, 0),    // held from the 0-frame call
                               midiBytes(0x90, 64, 0x7F, 5), midiBytes(0x90, 60, 0x7F, 10),
                               midiBytes(0x90, 62, 0x7F, 20), midiBytes(0xD0, 0x40, 0x00, 50),
                               midiBytes(0xE0, 0x00, 0x40, 100), midiBytes(0xB0, 1, 0x7F, 100),
                               midiBytes(0x90, 61, 0x7F, 100), midiBytes(0x90, 63, 0x7F, 100),
                               midiBytes(0x90, 66, 0x7F, 150), midiBytes(0xE0, 0x7F, 0x7F, 200),
                               midiBytes(0x90, 65, 0x7F, 300), midiBytes(0x90, 68, 0x7F, 400),
                               midiBytes(0x90, 67, 0x7F, -1)}),  // read unsigned: last
                  describeAll(s.engine.lastEvents()));
    }, {.host = "Reason"});
}

TEST(ProcessorProcess, BypassWritesSilenceAndHoldsNotesUntilACallBringsNone) {
    inStartedSession([&](Session& s) {
        ProcessBlock block(kFrames);
        // Each call starts with outputs at 0.5 and silence flags at 0, so zeros and flags
        // afterwards come from the plugin.
        const auto call = [&](std::vector<Event> events, std::optional<double> bypass) {
            block.clearQueues();
            block.setFrames(kFrames);
            block.fillOutputs(0.5f);
            block.outputBus(0).silenceFlags = 0;
            for (Event& e : events) block.events().add(e);
            if (bypass) block.parameters().add(velkor::PlugProcessor::kBypassId, 0, *bypass);
            EXPECT_EQ(kResultOk, s.plugin->process(block));
        };

        // 0.51 is above 0.5, so the bypass turns on: no render, silent outputs, and both channel
        // bits (3) in the silence flags.
        call({vst3host::noteOn(100, 60, 1.0f)}, 0.51);
        EXPECT_TRUE(renders(s).empty());
        EXPECT_TRUE(block.outputsAre(0.0f, kFrames));
        EXPECT_EQ(3u, block.outputBus(0).silenceFlags);

        // With no bypass point the bypass stays on, and this note is held too.
        call({vst3host::noteOn(200, 62, 1.0f)}, std::nullopt);
        EXPECT_TRUE(renders(s).empty());
        EXPECT_TRUE(block.outputsAre(0.0f, kFrames));

        // A bypassed call that brings no events delivers the held notes in a 0-frame render at
        // offset 0, while the outputs stay silent.
        call({}, std::nullopt);
        auto r = renders(s);
        ASSERT_EQ(1u, r.size());
        EXPECT_EQ(0, r[0].frames);
        EXPECT_EQ(describeAll({midiBytes(0x90, 60, 0x7F, 0), midiBytes(0x90, 62, 0x7F, 0)}),
                  describeAll(s.engine.lastEvents()));
        EXPECT_TRUE(block.outputsAre(0.0f, kFrames));
        EXPECT_EQ(3u, block.outputBus(0).silenceFlags);

        s.engine.standin.reset();
        // Bypass 0 ends it: a full render with silence flags cleared and no events left.
        call({}, 0.0);
        r = renders(s);
        ASSERT_EQ(1u, r.size());
        EXPECT_EQ(kFrames, r[0].frames);
        EXPECT_EQ(0u, block.outputBus(0).silenceFlags);
        EXPECT_TRUE(s.engine.lastEvents().empty());
    }, {.host = "Reason"});
}

// Without two output buffers of 32-bit samples the call is a 0-frame call:
// nothing is rendered into them, notes wait, and what buffers exist are zeroed.
TEST(ProcessorProcess, UnusableOutputsAreTreatedAsZeroFrames) {
    inStartedSession([&](Session& s) {
        ProcessBlock block(kFrames);
        const std::vector<std::pair<const char*, std::function<void(ProcessBlock&)>>> cases = {
            {"one channel", [](ProcessBlock& b) { b.outputBus(0).numChannels = 1; }},
            {"second channel missing", [](ProcessBlock& b) { b.outputBus(0).channelBuffers32[1] = nullptr; }},
            {"no channel array", [](ProcessBlock& b) { b.outputBus(0).channelBuffers32 = nullptr; }},
            {"no output bus", [](ProcessBlock& b) { b.setOutputBusCount(0); }},
            // Half the frames: 64-bit samples take twice the room.
            {"64-bit samples",
             [](ProcessBlock& b) {
                 b.data().symbolicSampleSize = kSample64;
                 b.setFrames(b.maxFrames() / 2);
             }},
        };
        // Empty queues and one bus of two 32-bit channels.
        const auto makeUsable = [&] {
            block.clearQueues();
            block.restoreBuses();
            block.data().symbolicSampleSize = kSample32;
            block.setOutputBusCount(1);
        };
        // Each spoil follows the note, so the unusable call holds it.
        for (const auto& [name, spoil] : cases) {
            SCOPED_TRACE(name);
            s.engine.standin.reset();
            makeUsable();
            block.fillOutputs(0.5f);
            block.setFrames(kFrames);
            block.events().add(vst3host::noteOn(10, 60, 1.0f));
            spoil(block);
            EXPECT_EQ(kResultOk, s.plugin->process(block));
            EXPECT_TRUE(renders(s).empty());
            // The next good call delivers the note first, at offset 0.
            makeUsable();
            block.setFrames(kFrames);
            s.plugin->process(block);
            const auto r = renders(s);
            ASSERT_EQ(1u, r.size());
            EXPECT_EQ(kFrames, r[0].frames);
            EXPECT_EQ(describeAll({midiBytes(0x90, 60, 0x7F, 0)}), describeAll(s.engine.lastEvents()));
        }
        // Whatever buffers are there are written silent.
        block.clearQueues();
        block.restoreBuses();
        block.fillOutputs(0.5f);
        // With one channel only the left buffer is zeroed; the right keeps 0.5 and the silence
        // flags have bit 0 alone.
        block.outputBus(0).numChannels = 1;
        block.setFrames(kFrames);
        s.plugin->process(block);
        const float* left = block.output(0, 0);
        const float* right = block.output(0, 1);
        EXPECT_EQ(0.0f, left[0]);
        EXPECT_EQ(0.0f, left[kFrames - 1]);
        EXPECT_EQ(0.5f, right[0]);
        EXPECT_EQ(1u, block.outputBus(0).silenceFlags);
    }, {.host = "Reason"});
}

TEST(ProcessorProcess, CopiesTheHostTransportByItsValidityFlags) {
    inStartedSession([&](Session& s) {
        // Larger than the record's 16-bit block size.
        ProcessBlock block(40000);
        ProcessContext& c = block.context();
        // Starts from a cleared context so only the fields set below count.
        c = ProcessContext{};
        c.state = ProcessContext::kPlaying | ProcessContext::kRecording | ProcessContext::kCycleActive |
                  ProcessContext::kSystemTimeValid | ProcessContext::kProjectTimeMusicValid |
                  ProcessContext::kTempoValid | ProcessContext::kBarPositionValid | ProcessContext::kCycleValid |
                  ProcessContext::kTimeSigValid | ProcessContext::kClockValid;
        c.sampleRate = 48000.0;
        c.projectTimeSamples = 96000;
        c.systemTime = 123456789;
        c.projectTimeMusic = 5.5;
        c.tempo = 90.0;
        c.barPositionMusic = 4.0;
        c.cycleStartMusic = 4.0;
        c.cycleEndMusic = 12.0;
        c.timeSigNumerator = 3;
        c.timeSigDenominator = 4;
        c.samplesToNextClock = 17;
        // The 40000-frame block shows as 32767 in the record's block size, with diff 0.
        block.setFrames(40000);
        s.plugin->process(block);
        TransportInfo t{};
        ASSERT_TRUE(s.engine.lastTransport(t));
        EXPECT_EQ(96000.0, t.samplePosition);
        EXPECT_EQ(48000.0, t.sampleRate);
        EXPECT_EQ(123456789.0, t.systemTime);
        EXPECT_EQ(5.5, t.ppqPosition);
        EXPECT_EQ(90.0, t.tempo);
        EXPECT_EQ(4.0, t.barStartPpq);
        EXPECT_EQ(4.0, t.loopStartPpq);
        EXPECT_EQ(12.0, t.loopEndPpq);
        EXPECT_EQ(3, t.numerator);
        EXPECT_EQ(4, t.denominator);
        EXPECT_EQ(17, t.samplesToNextClock);
        EXPECT_EQ(1, t.playing);
        EXPECT_EQ(1, t.recording);
        EXPECT_EQ(1, t.loopActive);
        EXPECT_EQ(0, t.diff);
        EXPECT_EQ(32767, t.blockSize);

        // Nothing valid but the always-valid fields: the defaults.
        c.state = 0;
        // kTempoValid is now off, so the 200 is ignored and tempo falls back to 120;
        // projectTimeSamples and the block size are copied regardless.
        c.tempo = 200.0;
        c.projectTimeSamples = 512;
        block.setFrames(256);
        s.plugin->process(block);
        ASSERT_TRUE(s.engine.lastTransport(t));
        EXPECT_EQ(512.0, t.samplePosition);
        EXPECT_EQ(0.0, t.systemTime);
        EXPECT_EQ(0.0, t.ppqPosition);
        EXPECT_EQ(120.0, t.tempo);
        EXPECT_EQ(0.0, t.barStartPpq);
        EXPECT_EQ(0.0, t.loopEndPpq);
        // Without kTimeSigValid the signature is 4/4; without kClockValid the clock field is
        // TRANSPORT_NO_MIDI_CLOCK.
        EXPECT_EQ(4, t.numerator);
        EXPECT_EQ(4, t.denominator);
        EXPECT_EQ(TRANSPORT_NO_MIDI_CLOCK, t.samplesToNextClock);
        EXPECT_EQ(0, t.playing);
        EXPECT_EQ(256, t.blockSize);

        // No context: the record keeps what it had.
        block.setContextPresent(false);
        block.setFrames(128);
        s.plugin->process(block);
        ASSERT_TRUE(s.engine.lastTransport(t));
        EXPECT_EQ(512.0, t.samplePosition);
        // 256 rather than 128: the block size stays from the last call that had a context.
        EXPECT_EQ(256, t.blockSize);
    });
}

TEST(ProcessorProcess, AnOverfullBlockIsLoggedAndRendersTheFirstEventsInOffsetOrder) {
    // The host context offers its run loop: the controller's tick writes
    // out what the audio thread logged.
    inStartedSession([&](Session& s, const Machine& machine) {
        ProcessBlock block(kFrames);
        block.setFrames(kFrames);
        // Latest offsets first, so the kept events are the last to arrive.
        for (int i = 0; i < 2100; ++i) block.events().add(vst3host::noteOn(2099 - i, int16_t(i % 128), 1.0f));
        tresult result = kResultFalse;
        // Run on its own thread, standing for the audio thread; the message reaches the file
        // later, through the run loop.
        std::thread audio([&] { result = s.plugin->process(block); });
        audio.join();
        EXPECT_EQ(kResultOk, result);
        const auto got = s.engine.lastEvents();
        // Offsets run from 2099 down to 0, so the 2048 kept are offsets 0 to 2047, and the event
        // at offset i arrived as number 2099 − i, with key (2099 − i) mod 128.
        ASSERT_EQ(2048u, got.size());
        for (int i = 0; i < 2048; ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(i, got[size_t(i)].sampleOffset);
            ASSERT_EQ((2099 - i) % 128, got[size_t(i)].midi[1]);
        }
        // Written out on the main thread as the run loop ticks.
        EXPECT_TRUE(s.host->runLoop().runUntil(
            [&] { return countMessages(readLog(vst3LogPath(machine)), "Too many events!") != 0; }, 20000));
        // 52 events are dropped, yet the message is written once.
        EXPECT_EQ(1u, countMessages(readLog(vst3LogPath(machine)), "Too many events!"));
        // It is written as an error line, marked E:.
        EXPECT_TRUE(hasLine(readLog(vst3LogPath(machine)), {"E:", "Too many events!"}));
    }, {.host = "Reason", .runLoop = {true, false, true}});

}

} // namespace
} // namespace vst3test
