// The sound: sample-exact events, determinism, note ends, and every kind of
// event taking effect at its own sample offset.
#include <functional>

#include "EngineHarness.h"

namespace standin {
namespace {

// Block length for most tests here, so an offset of kFrames - 1 = 511 is the last frame a block
// can hold.
constexpr int kFrames = 512;

using RenderTest = EngineTest;

// A note started at offset k, by each way a note can reach the engine: zeros
// before k, sound at k, in both channels' sum.
TEST_F(RenderTest, NoteOnsAreSampleExactOnEveryRoad) {
    // Each road renders one block with a note on for key 60 at offset k, sent in its own format,
    // and returns the engine's result for that call.
    struct Road {
        const char* name;
        std::function<int32_t(void*, Stereo&, int)> play;
    };
    const std::vector<Road> roads = {
        {"note event", [](void* h, Stereo& s, int k) { Events ev; ev.add(noteOn(60, 0.8f, k)); return render(h, s, ev.get()); }},
        {"MIDI bytes", [](void* h, Stereo& s, int k) { Events ev; ev.add(midiBytes(0x90, 60, 100, k)); return render(h, s, ev.get()); }},
        {"MIDI 2.0 note on", [](void* h, Stereo& s, int k) { Events ev; ev.add(packet(0x40903C00, 0xC0000000, k)); return render(h, s, ev.get()); }},
        {"MIDI 1.0 in UMP", [](void* h, Stereo& s, int k) { Events ev; ev.add(packet(0x20913C64, 0, k)); return render(h, s, ev.get()); }},
        {"standalone MIDIEvent16", [](void* h, Stereo& s, int k) { return process(h, s, {midi16(0x90, 60, 100, k)}); }},
    };
    for (const Road& road : roads) {
        // The offsets cover the first two frames, one inside the block, and the last frame, 511.
        for (int k : {0, 1, 37, 255, kFrames - 1}) {
            SCOPED_TRACE(testing::Message() << road.name << ", offset " << k);
            // A fresh instance for each road and offset, so no voice from an earlier round can
            // sound before k.
            void* h = make();
            Stereo out(kFrames);
            ASSERT_EQ(road.play(h, out, k), 0);
            EXPECT_EQ(firstSound(out), k);
            // Beyond where the first sound falls, each channel on its own must be non-zero at k
            // itself.
            EXPECT_NE(out.left[k], 0.0f);
            EXPECT_NE(out.right[k], 0.0f);
        }
    }
}

// One instance renders blocks of 1, 7, 64 and 4096 frames in turn. The mono test below relies on
// untouched buffers still holding 9.0f, so a zero here means the engine wrote that sample.
TEST_F(RenderTest, EveryBlockIsWrittenWholeAndEventsBeyondItLandOnItsLastFrame) {
    void* h = make();
    for (int frames : {1, 7, 64, 4096}) {
        SCOPED_TRACE(frames);
        Stereo quiet(frames);
        ASSERT_EQ(render(h, quiet), 0);
        EXPECT_TRUE(silentFrom(quiet, 0)) << "no note, so every sample is written and zero";
    }
    Stereo out(64);
    Events ev;
    ev.add(noteOn(60, 0.8f, 1000));   // past the block: takes effect at its last frame
    ASSERT_EQ(render(h, out, ev.get()), 0);
    // Offset 1000 lies past the 64-frame block, so the note starts at frame 63 and frames 0 to 62
    // stay silent.
    EXPECT_EQ(firstSound(out), 63);
}

// A fixed little performance: notes, controllers, parameter changes, a noise
// layer and the delay.
void perform(void* h, std::vector<float>& left, std::vector<float>& right) {
    // Set before the first block on every call, so a second run starts from the same settings.
    setParameter(h, kLayer6On, 1.0f);   // the noise layer
    setParameter(h, kDelayOn, 1.0f);
    setParameter(h, kMainPan, 0.5f);    // moved by the performance itself
    // Twelve blocks of 512 frames give 6144 samples per channel. Events come only in blocks 0, 2,
    // 3, 4 and 6, so the later blocks carry only releases, noise and delay.
    for (int block = 0; block < 12; ++block) {
        Events ev;
        // The fourth argument 7 is the id that the tuning expression in block 3 and the note off
        // in block 6 refer to.
        if (block == 0) ev.add(noteOn(60, 0.9f, 10)).add(noteOn(64, 0.5f, 200, 7));
        if (block == 2) ev.add(midiBytes(0xE0, 0, 0x50, 30)).add(midiBytes(0xB0, 1, 90, 40));
        if (block == 3) ev.add(expression(ENGINE_EXPRESSION_TUNING, 35.0f, 7, 5)).add(paramValue(kMainPan, 0.2f, 300));
        if (block == 4) ev.add(noteOff(60, 100)).add(noteOn(67, 0.7f, 101));
        if (block == 6) ev.add(noteOff(64, 0, 7)).add(noteOff(67, 256));
        Stereo out(kFrames);
        ASSERT_EQ(render(h, out, ev.get()), 0);
        left.insert(left.end(), out.left.begin(), out.left.end());
        right.insert(right.end(), out.right.begin(), out.right.end());
    }
}

// The noise layer is on in the performance, so bitwise equality also requires its output to repeat
// across instances.
TEST_F(RenderTest, TheSameEventsGiveTheSameSamples) {
    std::vector<float> l1, r1, l2, r2, l3, r3;
    void* a = make();
    void* b = make();
    perform(a, l1, r1);
    perform(b, l2, r2);
    ASSERT_EQ(l1.size(), l2.size());
    EXPECT_TRUE(l1 == l2 && r1 == r2) << "two instances differ";
    // Guards against a trivial pass: if every sample were 0.0f, both instances would match without
    // proving anything.
    EXPECT_NE(std::count(l1.begin(), l1.end(), 0.0f), static_cast<long>(l1.size())) << "the performance is silent";

    // A stop and a new start begin again from silence: the same samples again.
    ASSERT_EQ(call(a, ENGINE_STOP), 0);
    // perform sets pan back to 0.5 itself, so after the restart only the sound state (voices,
    // noise, delay) has to begin again from nothing.
    ASSERT_EQ(call(a, ENGINE_START), 0);
    perform(a, l3, r3);
    EXPECT_TRUE(l1 == l3 && r1 == r3) << "a restarted instance differs";
}

// Each row ends a note (on at 0, id 42) at sample 100 by a different route, and the sound must
// fade out within the release.
TEST_F(RenderTest, NoteOffEndsTheSoundAfterTheRelease) {
    struct Case {
        const char* name;
        EngineEvent off;
    };
    const std::vector<Case> cases = {
        {"note off by id", noteOff(60, 100, 42)},
        {"note off by key when the id is unknown", noteOff(60, 100, 9999)},
        {"MIDI note off", midiBytes(0x80, 60, 0, 100)},
        {"MIDI note on with velocity 0", midiBytes(0x90, 60, 0, 100)},
        {"MIDI 2.0 note off", packet(0x40803C00, 0, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* h = make();
        Events ev;
        ev.add(noteOn(60, 0.8f, 0, 42)).add(c.off);
        Stereo first(kFrames);
        ASSERT_EQ(render(h, first, ev.get()), 0);
        EXPECT_EQ(firstSound(first), 0);
        // Sample 100 is where the off lands, and it must still be non-zero: the note fades rather
        // than cuts.
        EXPECT_EQ(firstSound(first, 100), 100) << "the release is still heard";
        // Release 0.1 s at 48 kHz from sample 100: gone 4800 samples later.
        Stereo tail(6000);
        ASSERT_EQ(render(h, tail), 0);
        // The release must reach into the second render, or the silence check below would prove
        // nothing.
        EXPECT_NE(firstSound(tail), -1);
        // The release ends at absolute sample 100 + 4800 = 4900, which is 4900 - 512 = 4388 in the
        // tail; with 16 samples of slack, the tail must be silent from 4404.
        EXPECT_TRUE(silentFrom(tail, 100 + 4800 + 16 - kFrames));
        // Once the release is over, no voice may still count as active.
        EXPECT_EQ(api().activeVoices(h), 0);
    }
}

// With both layers' release at 0, any sound after the note off can only come from the pedal (CC 64
// at 127, sent before the note).
TEST_F(RenderTest, SustainPedalHoldsReleasedNotesUntilLifted) {
    void* h = make();
    setParameter(h, kLayer1Release, 0.0f);
    setParameter(h, kLayer2Release, 0.0f);
    Events ev;
    ev.add(midiBytes(0xB0, 64, 127, 0)).add(noteOn(60, 0.8f, 0)).add(noteOff(60, 10));
    Stereo held(kFrames);
    ASSERT_EQ(render(h, held, ev.get()), 0);
    EXPECT_EQ(firstSound(held, kFrames - 1), kFrames - 1) << "the pedal keeps the note";
    Events lift;
    lift.add(midiBytes(0xB0, 64, 0, 20));
    Stereo out(kFrames);
    ASSERT_EQ(render(h, out, lift.get()), 0);
    EXPECT_EQ(firstSound(out), 0);
    // The pedal drops at 20 and the release is 0, so sound must stop at that very frame.
    EXPECT_TRUE(silentFrom(out, 20)) << "lifting the pedal releases the note (release 0)";
}

// An event at offset k while two notes (ids 1 and 2) sound: the samples before
// k equal those of the same blocks without the event; from k on they are
// silent, or differ from the reference, as the row says.
TEST_F(RenderTest, EventsTakeEffectAtTheirOwnOffset) {
    // kSilent means every sample from k on is zero. kChanged means some sample from k on differs
    // from the reference while sound remains. kNone means the whole block equals the reference.
    enum Effect { kSilent, kChanged, kNone };
    struct Row {
        const char* name;
        std::vector<EngineEvent> events;   // sample offsets are replaced by k
        Effect effect;
        std::function<void(void*)> prepare = nullptr;
    };
    // Sets the release of eight layers through kLayerStride, so the release-0 rows go silent at k
    // instead of fading.
    const auto zeroRelease = [](void* h) {
        for (int l = 0; l < 8; ++l) setParameter(h, kLayer1Release + l * kLayerStride, 0.0f);
    };
    const std::vector<Row> rows = {
        {"parameter value: main volume 0", {paramValue(kMainVolume, 0.0f, 0)}, kSilent},
        {"parameter modulation of the main volume for all notes", {paramValue(kMainVolume, -1.0f, 0, EVENT_PARAM_MOD)}, kSilent},
        {"parameter modulation of the main volume for note 2 only", {paramValue(kMainVolume, -1.0f, 0, EVENT_PARAM_MOD, 2)}, kChanged},
        {"parameter value: layer 1 wave", {paramValue(kLayer1Wave, 4.0f, 0)}, kChanged},
        {"MIDI CC 7 volume 0", {midiBytes(0xB0, 7, 0, 0)}, kSilent},
        {"MIDI CC 10 pan", {midiBytes(0xB0, 10, 0, 0)}, kChanged},
        {"MIDI CC 1 modulation wheel", {midiBytes(0xB0, 1, 127, 0)}, kChanged},
        {"MIDI CC 120 all sound off", {midiBytes(0xB0, 120, 0, 0)}, kSilent},
        {"MIDI CC 123 all notes off (release 0)", {midiBytes(0xB0, 123, 0, 0)}, kSilent, zeroRelease},
        {"MIDI pitch bend", {midiBytes(0xE0, 0x7F, 0x7F, 0)}, kChanged},
        {"MIDI channel pressure", {midiBytes(0xD0, 127, 0, 0)}, kChanged},
        {"MIDI poly pressure", {midiBytes(0xA0, 60, 127, 0)}, kChanged},
        {"MIDI on another channel", {midiBytes(0xB1, 7, 0, 0)}, kNone},
        {"MIDI bytes not marked valid",
         {[] { EngineEvent e = midiBytes(0xB0, 7, 0, 0); e.midiValid = 0; return e; }()}, kNone},
        {"MIDI 2.0 CC 7 volume 0", {packet(0x40B00700, 0, 0)}, kSilent},
        {"MIDI 2.0 pitch bend", {packet(0x40E00000, 0xFFFFFFFF, 0)}, kChanged},
        {"MIDI 2.0 channel pressure", {packet(0x40D00000, 0xFFFFFFFF, 0)}, kChanged},
        {"MIDI 1.0 CC 7 in UMP", {packet(0x20B00700, 0, 0)}, kSilent},
        {"MIDI 2.0 packet whose first word reads as a note off kind", {packet(EVENT_NOTE_OFF, 60, 0)}, kNone},
        {"expression volume 0 for both notes",
         {expression(ENGINE_EXPRESSION_VOLUME, 0.0f, 1, 0), expression(ENGINE_EXPRESSION_VOLUME, 0.0f, 2, 0)}, kSilent},
        {"expression volume for note 2", {expression(ENGINE_EXPRESSION_VOLUME, 0.5f, 2, 0)}, kChanged},
        {"expression pan", {expression(ENGINE_EXPRESSION_PAN, 0.0f, 1, 0)}, kChanged},
        {"expression tuning", {expression(ENGINE_EXPRESSION_TUNING, 50.0f, 1, 0)}, kChanged},
        {"expression vibrato", {expression(ENGINE_EXPRESSION_VIBRATO, 1.0f, 1, 0)}, kChanged},
        {"expression expression", {expression(ENGINE_EXPRESSION_EXPRESSION, 1.0f, 1, 0)}, kChanged},
        {"expression brightness", {expression(ENGINE_EXPRESSION_BRIGHTNESS, 0.2f, 1, 0)}, kChanged},
        {"expression pressure", {expression(ENGINE_EXPRESSION_PRESSURE, 1.0f, 1, 0)}, kChanged},
        {"expression for an unknown note id", {expression(ENGINE_EXPRESSION_VOLUME, 0.0f, 77, 0)}, kNone},
        {"note off of both notes (release 0)", {noteOff(60, 0, 1), noteOff(67, 0, 2)}, kSilent, zeroRelease},
    };
    for (const Row& row : rows) {
        for (int k : {0, 5, 300}) {
            SCOPED_TRACE(testing::Message() << row.name << ", offset " << k);
            void* withEvent = make();
            void* reference = make();
            // Both instances get the same preparation and the same 64-frame warm-up with notes 1
            // and 2, so they enter the measured block in the same state.
            for (void* h : {withEvent, reference}) {
                if (row.prepare) row.prepare(h);
                Events start;
                start.add(noteOn(60, 0.8f, 0, 1)).add(noteOn(67, 0.6f, 0, 2));
                Stereo warm(64);
                ASSERT_EQ(render(h, warm, start.get()), 0);
            }
            Events ev;
            // Each event is copied and its offset replaced, so one row serves offsets 0, 5 and
            // 300.
            for (EngineEvent e : row.events) {
                e.sampleOffset = k;
                ev.add(e);
            }
            Stereo a(kFrames), b(kFrames);
            ASSERT_EQ(render(withEvent, a, ev.get()), 0);
            ASSERT_EQ(render(reference, b), 0);
            // Bitwise equality before k: an event may not act early, or bleed into earlier frames
            // through smoothing.
            for (int i = 0; i < k; ++i)
                ASSERT_TRUE(a.left[i] == b.left[i] && a.right[i] == b.right[i]) << "differs before the event at " << i;
            // If the reference were silent at k, a kSilent row would pass without the event doing
            // anything.
            ASSERT_EQ(firstSound(b, k), k) << "the reference must sound";
            switch (row.effect) {
            case kSilent: EXPECT_TRUE(silentFrom(a, k)); break;
            case kNone: EXPECT_TRUE(a.left == b.left && a.right == b.right); break;
            case kChanged: {
                bool differs = false;
                // Any one differing sample in either channel, from k to the end of the block, is
                // enough.
                for (int i = k; i < kFrames; ++i) differs |= a.left[i] != b.left[i] || a.right[i] != b.right[i];
                EXPECT_TRUE(differs);
                EXPECT_NE(firstSound(a, k), -1) << "still sounding";
                break;
            }
            }
            // Both instances are destroyed inside the loop, so a new pair is made for every row
            // and offset.
            destroyInstance(withEvent);
            destroyInstance(reference);
            forget(withEvent);
            forget(reference);
        }
    }
}

// 1200 cents is one octave, so key 60 tuned by an octave on note id 5 at offset 3 must give
// exactly the samples of key 72 started at offset 3.
TEST_F(RenderTest, TuningExpressionOfAnOctaveSoundsAsTheNoteAnOctaveUp) {
    void* bent = make();
    void* plain = make();
    Events a, b;
    a.add(noteOn(60, 0.8f, 3, 5)).add(expression(ENGINE_EXPRESSION_TUNING, 1200.0f, 5, 3));
    b.add(noteOn(72, 0.8f, 3, 5));
    Stereo x(kFrames), y(kFrames);
    ASSERT_EQ(render(bent, x, a.get()), 0);
    ASSERT_EQ(render(plain, y, b.get()), 0);
    EXPECT_TRUE(x.left == y.left && x.right == y.right);
}

// Polyphony 2 with three notes: 60 and 64 at 0, 67 at 10. With stealing, the oldest voice (60)
// gives way at 10, leaving 64 and 67. Without stealing, 67 is dropped, leaving 60 and 64. The
// second instance plays just the expected pair.
TEST_F(RenderTest, PolyphonyStealsTheOldestVoiceOrDropsTheNewNote) {
    for (bool steal : {true, false}) {
        SCOPED_TRACE(steal ? "stealing" : "no stealing");
        void* h = make();
        void* twoNotes = make();
        for (void* i : {h, twoNotes}) {
            ASSERT_EQ(setParameter(i, kMainPolyphony, 2.0f), 0);
            ASSERT_EQ(setParameter(i, kMainVoiceSteal, steal ? 1.0f : 0.0f), 0);
        }
        Events three, two;
        three.add(noteOn(60, 0.8f, 0)).add(noteOn(64, 0.8f, 0)).add(noteOn(67, 0.8f, 10));
        // For stealing, the reference plays 64 at 0 and 67 at 10; for no stealing, it plays 60 and
        // 64, both at 0.
        two.add(noteOn(steal ? 64 : 60, 0.8f, 0)).add(noteOn(steal ? 67 : 64, 0.8f, steal ? 10 : 0));
        Stereo a(kFrames), b(kFrames);
        ASSERT_EQ(render(h, a, three.get()), 0);
        ASSERT_EQ(render(twoNotes, b, two.get()), 0);
        EXPECT_EQ(api().activeVoices(h), 2);
        // From sample 10 on the instance plays exactly the two notes that remain.
        for (int i = 10; i < kFrames; ++i) ASSERT_EQ(a.left[i] == b.left[i], true) << i;
    }
}

// A request of zero frames must still apply its events: the pan change is read back and the note
// holds one voice.
TEST_F(RenderTest, ZeroFrameRenderAppliesEventsAndWritesNothing) {
    void* h = make();
    RenderRequest r;
    Events ev;
    ev.add(noteOn(60, 0.8f, 0)).add(paramValue(kMainPan, 0.25f, 0));
    r.events = ev.get();
    r.frames = 0;
    ASSERT_EQ(call(h, ENGINE_RENDER, &r), 0);
    EXPECT_EQ(getParameter(h, kMainPan), 0.25f);
    EXPECT_EQ(api().activeVoices(h), 1);
}

TEST_F(RenderTest, MonoOutputWritesOneBufferOnly) {
    void* h = make();
    AudioConfigBlock config;
    config.outputChannels = 1;
    config.sampleRate = 48000;
    config.maxBlockSize = 512;
    ASSERT_EQ(call(h, ENGINE_SET_AUDIO_CONFIG, &config), 0);
    Events ev;
    ev.add(noteOn(60, 0.8f, 0));
    Stereo out(64);
    ASSERT_EQ(render(h, out, ev.get()), 0);
    EXPECT_NE(out.left[0], 0.0f);
    // Only the left buffer is written in mono; the right keeps the 9.0f it was filled with.
    EXPECT_EQ(std::count(out.right.begin(), out.right.end(), 9.0f), 64) << "the second buffer is not touched";

    Stereo single(64);
    config.outputChannels = 2;
    ASSERT_EQ(call(h, ENGINE_SET_AUDIO_CONFIG, &config), 0);
    // Back in stereo, the request itself asks for one channel (the last argument), and again only
    // the first buffer may change.
    ASSERT_EQ(render(h, single, nullptr, nullptr, 1), 0);
    EXPECT_EQ(std::count(single.right.begin(), single.right.end(), 9.0f), 64) << "a one-channel request";
}

} // namespace
} // namespace standin
