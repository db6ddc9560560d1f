// Whole runs of the back end through the driver, offline: a MIDI file played
// into the engine and recorded to a WAV file until the recorder ends by
// itself, and the silence sent when the file player is stopped on a held
// note. The engine is the stand-in behind a tap that records its events.
#include "DriverTestSupport.h"
#include "LogReader.h"

#include "SmfWriter.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace drivertest {
namespace {


// One bar-long note 60 from beat 1 to beat 3 at 120 beats a minute, the
// track ending after two bars.
std::string songFile() {
    smf::Track conductor;
    conductor.tempo(0, 500000).timeSignature(0, 4, 2).endOfTrack(3840);
    smf::Track notes;
    notes.on(480, 0, 60, 100).off(960, 0, 60, 64).endOfTrack(2400);
    return smf::file(1, 480, {conductor, notes});
}

std::vector<TapEvent> noteEvents(const Tap& tap) {
    std::vector<TapEvent> notes;
    for (const TapEvent& e : tap.events)
        if ((e.status & 0xE0) == 0x80) notes.push_back(e);
    return notes;
}

TEST(DriverRender, OfflineFileIntoAWaveUntilTheRecorderEnds) {
    testsupport::TempDir dir;
    const std::string song = dir.file("song.mid", songFile());
    const std::string wav = dir / "take.wav";
    const DriverRun run = runDriver("VE_ENGINE_APP_ARGUMENTS_SET : engine_driver\n" +
                                    offlineRecordingScript(song, wav) +
                                    "wait VE_ENGINE_RECORDING_ISRECORDING 0 60000\n"
                                    "VE_ENGINE_AUDIO_STOP\n"
                                    "VE_ENGINE_SHUTDOWN\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               "VE_ENGINE_APP_ARGUMENTS_SET 0",
                               "VE_ENGINE_INITIALIZE 0",
                               "VE_ENGINE_AUDIODEVICE_SETTINGS 0",
                               "VE_ENGINE_OFFLINE_SET 0",
                               "VE_ENGINE_INSTRUMENT_ADD 3",
                               "VE_ENGINE_MIDI_LOAD 0",
                               "VE_ENGINE_RECORDING_FILE_SET 0",
                               "VE_ENGINE_RECORDING_START 0",
                               "VE_ENGINE_MIDI_PLAY 0",
                               "VE_ENGINE_AUDIO_START 0",
                               "VE_ENGINE_RECORDING_ISRECORDING 0 value=0",
                               "VE_ENGINE_AUDIO_STOP 0",
                               "VE_ENGINE_SHUTDOWN 0",
                           }));

    // The engine: note-on at frame 23999, note-off at frame 71999.
    ASSERT_TRUE(run.tap.written);
    EXPECT_EQ(run.tap.frames, static_cast<int>(kBlock));
    const std::vector<TapEvent> notes = noteEvents(run.tap);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], (TapEvent{46, 0x90, 60, 100, 447}));
    EXPECT_EQ(notes[0].block * kBlock + notes[0].offset, 23999u);
    EXPECT_EQ(notes[1].block * kBlock + notes[1].offset, 71999u);
    EXPECT_EQ(notes[1].status & 0xF0, 0x80);
    EXPECT_EQ(notes[1].data1, 60);

    // The file: 467 blocks, silent up to the note, sounding right after it.
    constexpr uint32_t kDataBytes = 467 * kBlock * 8;
    static_assert(kDataBytes == 1912832);
    const std::string file = testsupport::readFile(wav);
    ASSERT_EQ(file.size(), 44u + kDataBytes);
    EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, kDataBytes));
    const std::vector<float> samples = samplesOf(file);
    const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
    EXPECT_EQ((first - samples.begin()) / 2, 23999) << "the first sounding frame";
    float peak = 0.0f;
    for (size_t i = 2 * 23999; i < 2 * (23999 + kBlock); ++i) peak = std::max(peak, std::fabs(samples[i]));
    EXPECT_GT(peak, 0.01f);
}

// The quit (SIGTERM) while the streamer closes a take the render ended:
// the take still reads as a recording, the driver shuts the back end down,
// which waits for that close, and ends by the signal with the file whole.
// A close that fails (the file's close refused, as a full disk may) is told
// once, in the box shown at the quit, though no display is there to show it.
TEST(DriverRender, QuitWhileTheStreamerClosesTheTakeKeepsItWhole) {
    testsupport::TempDir dir;
    const std::string song = dir.file("song.mid", songFile());
    const std::string log = dir / "home/.config/Velkor/orbitone DXQ/orbitone DXQ Standalone.log";
    for (const bool closeFails : {false, true}) {
        SCOPED_TRACE(closeFails ? "the close fails" : "the close succeeds");
        const std::string wav = dir / (closeFails ? "failing.wav" : "take.wav");
        const std::string closing = wav + ".closing";
        RunOptions options;
        options.enter = [&] {
            setenv("HOME", (dir / "home").c_str(), 1);
            setenv("SLOW_FINALIZE", wav.c_str(), 1);
            setenv("SLOW_FINALIZE_MARK", closing.c_str(), 1);
            if (closeFails) setenv("SLOW_FINALIZE_FAILS", "1", 1);
            preload(SLOW_FINALIZE_PATH);
        };
        options.signal = SIGTERM;
        options.signalWhen = [&] { return std::filesystem::exists(closing); };
        const DriverRun run = runDriver(offlineRecordingScript(song, wav) +
                                            "wait VE_ENGINE_RECORDING_ISRECORDING 0 60000\n"
                                            "VE_ENGINE_AUDIO_STOP\n",
                                        options);
        EXPECT_TRUE(std::filesystem::exists(closing)) << "the close never began";
        EXPECT_EQ(run.status, 128 + SIGTERM) << run.out << run.err;
        EXPECT_EQ(run.line("VE_ENGINE_RECORDING_ISRECORDING"), "") << "the wait ended before the close";
        EXPECT_EQ(run.line("VE_ENGINE_SHUTDOWN"), "VE_ENGINE_SHUTDOWN 0") << run.out;
        constexpr uint32_t kDataBytes = 467 * kBlock * 8;
        const std::string file = testsupport::readFile(wav);
        ASSERT_EQ(file.size(), 44u + kDataBytes);
        EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, kDataBytes));
        const std::string text = "The recording stopped: the file could not be written (No space left on device): " + wav;
        EXPECT_EQ(occurrences(run.err, "--title=File Recording"), closeFails ? 1u : 0u) << run.err;
        EXPECT_EQ(occurrences(run.err, "--text=" + text), closeFails ? 1u : 0u) << run.err;
        EXPECT_EQ(testsupport::count(testsupport::readLog(log), testsupport::error(text)), closeFails ? 1u : 0u);
    }
}

// Offline, a loaded file played 2 s after audio start: the engine renders
// no block meanwhile, and the take begins with the song (its note at most a
// block later than when played before the start). So too when another file,
// long to load, replaces it during the wait: the take waits through the
// load for the new song, whose notes start at once. Never played, the
// engine renders nothing and the take stays a bare header until it is
// stopped.
TEST(DriverRender, OfflineRenderWaitsForTheSongWithoutRendering) {
    testsupport::TempDir dir;
    const std::string song = dir.file("song.mid", songFile());
    // 256 MiB of text events, sparse, between notes at its very start and a beat later.
    const std::string slow = dir / "slow.mid";
    ASSERT_GT(smf::writeTextEvents(slow, 4096, 65536), int64_t{1} << 28);
    struct Case {
        const char* what;
        std::string then;
        bool played;
        size_t notes; // note events the engine received
        uint64_t firstNote; // the frame of the first note played
    };
    const Case cases[] = {
        {"played after 2 s", "VE_ENGINE_MIDI_PLAY\nwait VE_ENGINE_RECORDING_ISRECORDING 0 60000\n", true, 2, 23999},
        {"another file loaded, then played",
         "VE_ENGINE_MIDI_LOAD : " + slow + "\nVE_ENGINE_RECORDING_ISRECORDING\nVE_ENGINE_MIDI_PLAY\n"
         "wait VE_ENGINE_RECORDING_ISRECORDING 0 60000\n",
         true, 6, 0}, // three notes, and their releases at its end
        {"never played", "VE_ENGINE_RECORDING_STOP\n", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string wav = dir / (std::string(c.what) + ".wav");
        const DriverRun run = runDriver(offlineRecordingScript(song, wav, false) + "sleep 2000\n" + c.then +
                                        "VE_ENGINE_AUDIO_STOP\n");
        EXPECT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(run.tap.written);
        const std::string file = testsupport::readFile(wav);
        ASSERT_GE(file.size(), 44u);
        const uint32_t dataBytes = static_cast<uint32_t>(file.size() - 44);
        EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, dataBytes));
        if (!c.played) {
            EXPECT_EQ(run.tap.blocks, 0u) << "blocks rendered while the song waited";
            EXPECT_EQ(dataBytes, 0u);
            continue;
        }
        if (c.then.find("VE_ENGINE_MIDI_LOAD") != std::string::npos) {
            for (const std::string& line : run.lines()) {
                if (line.rfind("VE_ENGINE_MIDI_LOAD", 0) == 0) {
                    EXPECT_EQ(line, "VE_ENGINE_MIDI_LOAD 0");
                }
            }
            EXPECT_EQ(run.line("VE_ENGINE_RECORDING_ISRECORDING"), "VE_ENGINE_RECORDING_ISRECORDING 0 value=1")
                << "the take ended during the load";
        }
        const std::vector<TapEvent> notes = noteEvents(run.tap);
        ASSERT_EQ(notes.size(), c.notes);
        EXPECT_GE(notes[0].block * kBlock + notes[0].offset, c.firstNote);
        EXPECT_LE(notes[0].block * kBlock + notes[0].offset, c.firstNote + kBlock) << "the wait was rendered";
        const std::vector<float> samples = samplesOf(file);
        const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
        ASSERT_NE(first, samples.end());
        EXPECT_LE(static_cast<uint64_t>((first - samples.begin()) / 2), c.firstNote + kBlock)
            << "the first sounding frame";
    }
}

// The README's offline-render script, run as written from a working folder
// that holds song.mid: take.wav appears beside it, the whole song rendered.
TEST(DriverRender, TheReadmeScriptRendersFromTheWorkingFolder) {
    std::istringstream readme(testsupport::readFile(README_PATH));
    std::string script;
    bool found = false;
    bool inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (!found) {
            found = line.rfind("This script renders `song.mid`", 0) == 0;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            if (inBlock) break;
            inBlock = true;
            continue;
        }
        if (inBlock) script += line + "\n";
    }
    ASSERT_TRUE(found && !script.empty()) << "no offline-render script in the README";

    testsupport::TempDir work;
    work.file("song.mid", songFile());
    RunOptions options;
    options.enter = [&] {
        if (chdir(work.path().c_str()) != 0) _exit(91);
    };
    const DriverRun run = runDriver(script, options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.line("VE_ENGINE_MIDI_LOAD"), "VE_ENGINE_MIDI_LOAD 0");
    EXPECT_EQ(run.line("VE_ENGINE_RECORDING_ISRECORDING"), "VE_ENGINE_RECORDING_ISRECORDING 0 value=0");
    const std::string file = testsupport::readFile(work / "take.wav");
    ASSERT_EQ(file.size(), 44u + 467u * kBlock * 8) << run.out;
    EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, 467 * kBlock * 8));
}

// Loud six-note chords from the first frame on, a quarter note apart, at
// full channel pressure: the gain stages ramp in, the output passes full
// scale and is clipped, and the file takes many buffered writes.
std::string loudChords() {
    smf::Track track;
    track.tempo(0, 500000);
    for (int channel = 0; channel < 3; ++channel) track.raw(0, smf::bytes({0xD0 | channel, 127}));
    for (int chord = 0; chord < 8; ++chord) {
        for (int v = 0; v < 6; ++v) track.on(0, v % 3, 40 + chord * 3 + v * 7, 127);
        track.off(480, 0, 40 + chord * 3, 0);
        for (int v = 1; v < 6; ++v) track.off(0, v % 3, 40 + chord * 3 + v * 7, 0);
    }
    track.endOfTrack(0);
    return smf::file(0, 480, {track});
}

uint64_t fnv1a(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// The bytes of an offline render are fixed: the checksum was taken from a
// file the back end wrote before its write path was reworked (unbuffered
// writes, scalar gain, meters and interleave).
TEST(DriverRender, OfflineRenderWritesTheSameBytesAsBefore) {
    testsupport::TempDir dir;
    const std::string song = dir.file("chords.mid", loudChords());
    const std::string wav = dir / "take.wav";
    const DriverRun run = runDriver(offlineRecordingScript(song, wav) +
                                    "wait VE_ENGINE_RECORDING_ISRECORDING 0 60000\n"
                                    "VE_ENGINE_AUDIO_STOP\n"
                                    "VE_ENGINE_SHUTDOWN\n");
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string file = testsupport::readFile(wav);
    ASSERT_GT(file.size(), 44u + 1024u * 1024u);
    const uint32_t dataBytes = static_cast<uint32_t>(file.size() - 44);
    EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, dataBytes));
    const std::vector<float> samples = samplesOf(file);
    EXPECT_NE(std::find(samples.begin(), samples.end(), 1.0f), samples.end()) << "nothing was clipped";
    EXPECT_EQ(file.size(), 1912876u);
    EXPECT_EQ(fnv1a(file), 4964117267017573545ull);
}

// A note on channel 2 held for an hour of the file; the player stopped while
// it sounds.
TEST(DriverRender, StoppingTheFileSilencesEveryChannelOnce) {
    testsupport::TempDir dir;
    smf::Track track;
    track.tempo(0, 500000).on(0, 1, 60, 100).off(960 * 3600, 1, 60, 0).endOfTrack(0);
    const std::string song = dir.file("held.mid", smf::file(0, 480, {track}));
    const DriverRun run = runDriver("VE_ENGINE_INITIALIZE\n"
                                    "VE_ENGINE_AUDIODEVICE_SETTINGS 48000 512\n"
                                    "VE_ENGINE_OFFLINE_SET 1\n"
                                    "VE_ENGINE_INSTRUMENT_ADD\n"
                                    "VE_ENGINE_MIDI_LOAD : " + song + "\n"
                                    "VE_ENGINE_MIDI_PLAY\n"
                                    "VE_ENGINE_AUDIO_START\n"
                                    "sleep 200\n"
                                    "VE_ENGINE_MIDI_STOP\n"
                                    "sleep 200\n"
                                    "VE_ENGINE_AUDIO_STOP\n"
                                    "VE_ENGINE_SHUTDOWN\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.line("VE_ENGINE_MIDI_STOP"), "VE_ENGINE_MIDI_STOP 0");
    ASSERT_TRUE(run.tap.written);
    ASSERT_FALSE(run.tap.events.empty());
    EXPECT_EQ(run.tap.events[0], (TapEvent{0, 0x91, 60, 100, 0})) << "the note, from the first block";

    std::vector<TapEvent> expected;
    ASSERT_GE(run.tap.events.size(), 2u);
    const uint64_t panicBlock = run.tap.events[1].block;
    EXPECT_GT(panicBlock, 0u);
    for (int channel = 0; channel < 16; ++channel)
        for (int controller : {64, 123, 120}) expected.push_back({panicBlock, 0xB0 | channel, controller, 0, 0});
    std::vector<TapEvent> panic(run.tap.events.begin() + 1, run.tap.events.end());
    ASSERT_EQ(panic.size(), expected.size() + 1) << "nothing after the stop's block";
    const TapEvent noteOff = panic.back();
    panic.pop_back();
    EXPECT_EQ(panic, expected);
    EXPECT_EQ(noteOff.block, panicBlock);
    EXPECT_TRUE(noteOff.status == 0x81 || (noteOff.status == 0x91 && noteOff.data2 == 0)) << noteOff.status;
    EXPECT_EQ(noteOff.data1, 60);
    EXPECT_EQ(noteOff.offset, 0);
    EXPECT_GT(run.tap.blocks, panicBlock + 1) << "blocks ran after the stop";
}

} // namespace
} // namespace drivertest
