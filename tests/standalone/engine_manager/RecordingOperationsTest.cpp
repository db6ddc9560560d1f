// Recordings through the entry as the back end makes them: the header's
// rate after a settings change, renders with nothing to play, and real-time
// recordings ended by the size limit or by a full disk, which the streamer
// finalizes without any further call. The stand-in engine is the
// instrument; real-time renders run on the unpaced null PCM.
#include "EngineManagerTestSupport.h"

#include "AudioFileTestSupport.h"
#include "FailingCloses.h"
#include "GraphManager.h"
#include "SmfWriter.h"
#include "StereoFileOutputModule.h"
#include "Threads.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace emtest {
namespace {

using audiofiletest::le32;
using audiofiletest::readFloatWave;

constexpr int kDefaultRate = 44100;
constexpr unsigned kBlock = 512;

// Note 60 from beat 1 to beat 3 at 120 beats a minute, two bars long.
std::string songFile() {
    smf::Track track;
    track.tempo(0, 500000).timeSignature(0, 4, 2).on(480, 0, 60, 100).off(960, 0, 60, 64).endOfTrack(2400);
    return smf::file(0, 480, {track});
}

// A note held for an hour.
std::string longSongFile() {
    smf::Track track;
    track.tempo(0, 500000).on(0, 0, 60, 100).off(960 * 3600, 0, 60, 0).endOfTrack(0);
    return smf::file(0, 480, {track});
}

int isRecording() {
    int recording = -1;
    EXPECT_EQ(op(VE_ENGINE_RECORDING_ISRECORDING, &recording), 0);
    return recording;
}

velkor::StereoFileOutputModule* recorder() { return velkor::GraphManager::existing()->recorder(); }

// Offline: starts the render and waits until the recorder has ended by
// itself, then stops audio.
void renderUntilTheRecordingEnds() {
    ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
    EXPECT_TRUE(testsupport::eventually([] { return isRecording() == 0; }, 60000)) << "the recording never ended";
    EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
}

// The header's rate is the rate the data was rendered at: the settings
// change after 530 and 531, before any block, reaches the file.
TEST(EngineManagerRecording, HeaderRateIsTheRateOfTheRender) {
    EXPECT_IN_CHILD([] {
        Rig rig;
        testsupport::TempDir dir;
        const std::string song = dir.file("song.mid", songFile());
        std::string wav = dir / "take.wav";
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3);
        ASSERT_EQ(op(VE_ENGINE_MIDI_LOAD, const_cast<char*>(song.c_str())), 0);
        ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
        ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
        ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, kBlock), 0);
        ASSERT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
        ASSERT_EQ(op(VE_ENGINE_MIDI_PLAY), 0);
        renderUntilTheRecordingEnds();
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);

        std::vector<float> samples;
        ASSERT_TRUE(readFloatWave(wav, 48000, 2, &samples));
        const std::string file = testsupport::readFile(wav);
        EXPECT_EQ(le32(file, 28), 48000u * 8) << "bytes a second";
        // The note starts half a second in: frame 24000 at 48000 Hz.
        const auto first = std::find_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; });
        const long frame = static_cast<long>(first - samples.begin()) / 2;
        EXPECT_NEAR(frame, 24000, 2) << "the first sounding frame";
    });
}

// Samples at one rate and a settings change to another: the recording ends
// at the change with its file finalized at the rate its samples have.
TEST(EngineManagerRecording, SettingsChangeAfterSamplesEndsTheRecording) {
    EXPECT_IN_CHILD([] {
        Rig rig;
        testsupport::TempDir dir;
        const std::string song = dir.file("long.mid", longSongFile());
        std::string wav = dir / "take.wav";
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3);
        ASSERT_EQ(op(VE_ENGINE_MIDI_LOAD, const_cast<char*>(song.c_str())), 0);
        ASSERT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
        ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
        ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
        ASSERT_EQ(op(VE_ENGINE_MIDI_PLAY), 0);
        ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
        ASSERT_TRUE(testsupport::eventually([] { return recorder()->framesRecorded() >= 10 * kDefaultRate; }));
        ASSERT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
        EXPECT_EQ(isRecording(), 1) << "stopping audio leaves the recording on";
        const uint64_t frames = recorder()->framesRecorded();

        const auto lines = rig.linesOf(
            [] { EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, kBlock), 0); });
        EXPECT_TRUE(testsupport::inOrder(
            lines, {error("StereoFileOutputModule::setDSPInfo the sample rate changed from 44100 Hz to 48000 Hz, "
                          "the recording ends: " + wav)}));
        EXPECT_EQ(isRecording(), 0);
        std::vector<float> samples;
        EXPECT_TRUE(readFloatWave(wav, kDefaultRate, 2, &samples)) << "finalized at once (offline)";
        EXPECT_EQ(samples.size(), 2 * frames);
        EXPECT_EQ(op(VE_ENGINE_RECORDING_STOP), 1) << "nothing left to stop";
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

// Nothing is played from nothing: without a file (never loaded, or gone
// with a refused load) 303 is refused, and an offline render with no file
// playing (none, or one stopped before the render) ends its recording after
// one quiet second instead of running to the size limit (kept at 64 MiB here).
TEST(EngineManagerRecording, OfflineRenderWithNothingPlayingEnds) {
    enum class Song { None, Refused, Stopped };
    struct Case {
        const char* what;
        Song song;
    };
    const Case cases[] = {{"no file loaded", Song::None},
                          {"a refused load after a good one", Song::Refused},
                          {"a file played, then stopped", Song::Stopped}};
    EXPECT_IN_CHILD([&] {
        Rig rig;
        testsupport::TempDir dir;
        std::string song = dir.file("song.mid", songFile());
        std::string missing = dir / "missing.mid";
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3);
        ASSERT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::string wav = dir / (std::string(c.what) + ".wav");
            if (c.song != Song::None) {
                ASSERT_EQ(op(VE_ENGINE_MIDI_LOAD, song.data()), 0);
            }
            if (c.song == Song::Refused) {
                EXPECT_EQ(op(VE_ENGINE_MIDI_LOAD, missing.data()), 1);
            }
            if (c.song != Song::Stopped) {
                const auto lines = rig.linesOf([] { EXPECT_EQ(op(VE_ENGINE_MIDI_PLAY), 1); });
                EXPECT_TRUE(testsupport::inOrder(
                    lines, {info("VE_ENGINE_MIDI_PLAY"), error("VE_ENGINE_MIDI_PLAY, no MIDI file is loaded")}));
            } else {
                EXPECT_EQ(op(VE_ENGINE_MIDI_PLAY), 0);
                EXPECT_EQ(op(VE_ENGINE_MIDI_STOP), 0);
            }
            recorder()->setMaxFileLength(64ull << 20);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
            renderUntilTheRecordingEnds();
            // The first block is the first quiet one; the block that
            // completes the second is not written.
            std::vector<float> samples;
            ASSERT_TRUE(readFloatWave(wav, kDefaultRate, 2, &samples));
            EXPECT_EQ(samples.size(), 2u * kBlock * (kDefaultRate / kBlock - 1));
            EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float s) { return s == 0.0f; }));
        }
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

// A loaded file that has not started is waited for without rendering:
// audio starts first and nothing is recorded or rendered until play, so
// the take begins with the song (at most one block early); a stop instead
// of play ends the take after one quiet second, as with nothing to play;
// a file never played leaves the file header-only however long it waits,
// across an audio stop and start too.
TEST(EngineManagerRecording, OfflineRecordingWaitsForALoadedFileToStart) {
    enum class Then { Play, StopAudioThenPlay, StopFile, StopRecording };
    struct Case {
        const char* what;
        Then then;
    };
    const Case cases[] = {{"played 2 s after audio start", Then::Play},
                          {"audio stopped and started again, then played", Then::StopAudioThenPlay},
                          {"stopped without play", Then::StopFile},
                          {"never played, the recording stopped", Then::StopRecording}};
    EXPECT_IN_CHILD([&] {
        Rig rig;
        testsupport::TempDir dir;
        std::string song = dir.file("song.mid", songFile());
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3);
        ASSERT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            std::string wav = dir / (std::string(c.what) + ".wav");
            ASSERT_EQ(op(VE_ENGINE_MIDI_LOAD, song.data()), 0);
            recorder()->setMaxFileLength(256ull << 20);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
            ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
            // Unpaced, an offline render runs minutes of audio ahead in 2 s.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            EXPECT_EQ(recorder()->framesRecorded(), 0u) << "the wait was recorded";
            EXPECT_EQ(testsupport::readFile(wav).size(), 44u) << "the file grew while nothing played";
            EXPECT_EQ(isRecording(), 1);
            if (c.then == Then::StopAudioThenPlay) {
                ASSERT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
                ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
            }
            switch (c.then) {
            case Then::Play:
            case Then::StopAudioThenPlay: ASSERT_EQ(op(VE_ENGINE_MIDI_PLAY), 0); break;
            case Then::StopFile: ASSERT_EQ(op(VE_ENGINE_MIDI_STOP), 0); break;
            case Then::StopRecording: ASSERT_EQ(op(VE_ENGINE_RECORDING_STOP), 0); break;
            }
            EXPECT_TRUE(testsupport::eventually([] { return isRecording() == 0; }, 60000))
                << "the recording never ended";
            EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);

            std::vector<float> samples;
            ASSERT_TRUE(readFloatWave(wav, kDefaultRate, 2, &samples));
            const auto sounding = [](float s) { return s != 0.0f; };
            const auto first = std::find_if(samples.begin(), samples.end(), sounding);
            if (c.then == Then::StopRecording) {
                EXPECT_TRUE(samples.empty()) << "a take of a file never played holds nothing";
            } else if (c.then == Then::StopFile) {
                EXPECT_EQ(first, samples.end());
                EXPECT_EQ(samples.size(), 2u * kBlock * (kDefaultRate / kBlock - 1)) << "one quiet second";
            } else {
                ASSERT_NE(first, samples.end()) << "the song was not recorded";
                // The note starts half a second into the song.
                const auto firstFrame = static_cast<uint64_t>(first - samples.begin()) / 2;
                EXPECT_GE(firstFrame, kDefaultRate / 2u - 2);
                EXPECT_LE(firstFrame, kDefaultRate / 2u + kBlock) << "more than one block before the song";
            }
        }
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

// 530 on a FIFO, or on a link to one, is refused at once: the back end
// never waits for a reader to come.
TEST(EngineManagerRecording, RecordingFileThatIsAFifoIsRefusedAtOnce) {
    EXPECT_IN_CHILD([] {
        Rig rig;
        testsupport::TempDir dir;
        const std::string fifo = dir / "take.wav";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const std::string link = dir / "link.wav";
        std::filesystem::create_symlink(fifo, link);
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        size_t boxes = 0;
        for (std::string path : {fifo, link}) {
            SCOPED_TRACE(path);
            int answer = -1;
            EXPECT_TRUE(testsupport::answersWithin(
                [&] { answer = op(VE_ENGINE_RECORDING_FILE_SET, path.data(), nullptr, 0, 32); }, fifo,
                std::chrono::seconds(30)))
                << "530 waited for a reader";
            EXPECT_EQ(answer, 1);
            ASSERT_TRUE(rig.machine().zenity.waitForRuns(++boxes));
            const auto args = rig.machine().zenity.runs().back().args;
            EXPECT_NE(std::find(args.begin(), args.end(), "--text=Can not open file for writing : " + path),
                      args.end());
            EXPECT_EQ(op(VE_ENGINE_RECORDING_START), 1) << "no file is set";
        }
        EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO stays";
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        bridgetest::settleBoxes(rig.machine());
    });
}

// A 530 refused on a full disk leaves no file of its own behind, also
// where a dangling link pointed; a file that was there before stays.
TEST(EngineManagerRecording, FileRefusedOnAFullDiskIsNotLeftBehind) {
    EXPECT_IN_CHILD([] {
        Rig rig;
        testsupport::TempDir dir;
        const std::string small = dir / "small";
        std::filesystem::create_directories(small);
        ASSERT_EQ(mount("none", small.c_str(), "tmpfs", 0, "size=64k"), 0);
        const std::string existing = small + "/existing.wav";
        testsupport::writeFile(existing, "");
        {
            std::ofstream filler(small + "/filler", std::ios::binary);
            const std::string page(4096, 'x');
            for (int i = 0; i < 64 && filler.write(page.data(), page.size()).flush(); ++i) {
            }
        }
        ASSERT_EQ(std::filesystem::space(small).available, 0u) << "the disk is full";
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        struct Case {
            std::string path;
            bool stays;
        };
        const std::string link = dir / "link.wav";
        std::filesystem::create_symlink(small + "/target.wav", link);
        const Case cases[] = {{small + "/new.wav", false}, {existing, true}, {link, false}};
        size_t boxes = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, const_cast<char*>(c.path.c_str()), nullptr, 0, 32), 1);
            ASSERT_TRUE(rig.machine().zenity.waitForRuns(++boxes));
            EXPECT_EQ(std::filesystem::exists(c.path), c.stays);
            EXPECT_EQ(op(VE_ENGINE_RECORDING_START), 1) << "no file is set";
        }
        EXPECT_FALSE(std::filesystem::exists(small + "/target.wav")) << "left where the link pointed";
        EXPECT_TRUE(std::filesystem::is_symlink(link));
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        bridgetest::settleBoxes(rig.machine());
        umount(small.c_str());
    });
}

// In real time a recording stopped by the size limit (small here) is
// finalized by the streamer on its own: no recording operation, no idle
// tick, audio still running.
TEST(EngineManagerRecording, RealTimeRecordingAtTheSizeLimitIsFinalized) {
    EXPECT_IN_CHILD([] {
        Rig rig(nullPcm("em_null"));
        testsupport::TempDir dir;
        std::string wav = dir / "limit.wav";
        constexpr uint64_t kFrames = 20 * kBlock + 12;
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_null")), 0);
        recorder()->setMaxFileLength(44 + kFrames * 8 + 5);
        ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
        ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
        ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
        // The file reads back empty from its creation until the streamer
        // has written it.
        std::vector<float> samples;
        EXPECT_TRUE(testsupport::eventually(
            [&] { return readFloatWave(wav, kDefaultRate, 2, &samples) && samples.size() == 2 * kFrames; }))
            << readFloatWave(wav, kDefaultRate, 2, &samples).message();
        EXPECT_EQ(samples.size(), 2 * kFrames);
        // A recording until the streamer has closed the file.
        EXPECT_TRUE(testsupport::eventually([] { return isRecording() == 0; }));
        EXPECT_EQ(op(VE_ENGINE_IDLE), 3);
        EXPECT_TRUE(rig.machine().zenity.runs().empty()) << "the size limit is no failure to tell";
        EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

// In real time on a disk that fills up: once the streamer's writes fail
// the recording stops by itself, and the file keeps what reached the disk.
TEST(EngineManagerRecording, RealTimeRecordingOnAFullDiskStops) {
    EXPECT_IN_CHILD([] {
        Rig rig(nullPcm("em_null"));
        testsupport::TempDir dir;
        const std::string small = dir / "small";
        std::filesystem::create_directories(small);
        ASSERT_EQ(mount("none", small.c_str(), "tmpfs", 0, "size=256k"), 0);
        std::string wav = small + "/full.wav";
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_null")), 0);
        ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
        ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
        ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
        EXPECT_TRUE(testsupport::eventually([] { return isRecording() == 0; })) << "still recording on a full disk";
        // What reached the disk, in whole frames (the file reads back empty
        // until the streamer has finalized it).
        std::vector<float> samples;
        EXPECT_TRUE(testsupport::eventually(
            [&] { return readFloatWave(wav, kDefaultRate, 2, &samples) && !samples.empty(); }))
            << readFloatWave(wav, kDefaultRate, 2, &samples).message();
        EXPECT_GT(samples.size(), 0u);
        EXPECT_EQ(samples.size() % 2, 0u);
        const auto lines = rig.lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            error("StereoFileOutputModule::processAudio the file could not be written, recording "
                                  "stopped: " + wav)),
                  lines.end());
        EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        bridgetest::settleBoxes(rig.machine());
        umount(small.c_str());
    });
}

} // namespace
} // namespace emtest

namespace emtest {
namespace {

// A tmpfs of the given size ("size=…") made at disk.
bool mountDisk(const std::string& disk, const char* size) {
    std::filesystem::create_directories(disk);
    return mount("none", disk.c_str(), "tmpfs", 0, size) == 0;
}

std::string errorLines(const Rig& rig) {
    std::string text;
    for (const auto& line : rig.lines())
        if (line.level == "E:") text += line.message + "\n";
    return text;
}

// Blocks of a steady signal handed to the recorder as the device would
// (audio is not started).
void handBlocks(unsigned blocks) {
    std::vector<float> left(kBlock, 0.25f), right(kBlock, -0.25f);
    float* block[] = {left.data(), right.data()};
    for (unsigned i = 0; i < blocks; ++i)
        recorder()->processAudio(block, nullptr, kBlock, false);
}

// A write that fails midway, offline and in real time: the disk full (a
// small tmpfs; offline also at the last write, made as the file closes) or
// the file's folder removed while it is written. The
// recording ends with an error line and the "File Recording" box a refused
// 530 shows, once, naming the file and the reason; a full disk keeps a
// readable file up to the cut.
TEST(EngineManagerRecording, AWriteThatFailsMidwayIsTold) {
    struct Case {
        const char* what;
        bool offline;
        bool removeFolder;
        const char* diskSize;
        // The recording ends at this size, its one write made at the close.
        uint64_t maxFileLength;
    };
    const Case cases[] = {{"offline, full disk", true, false, "size=1m", 0},
                          {"offline, folder removed", true, true, "size=64m", 0},
                          {"offline, full disk at the write of the close", true, false, "size=64k", 44 + 100 * 1024},
                          {"real time, full disk", false, false, "size=1m", 0},
                          {"real time, folder removed", false, true, "size=64m", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_CHILD([&] {
            Rig rig(nullPcm("em_null"));
            testsupport::TempDir dir;
            const std::string disk = dir / "disk";
            ASSERT_TRUE(mountDisk(disk, c.diskSize));
            const std::string folder = disk + "/takes";
            std::filesystem::create_directories(folder);
            std::string wav = folder + "/take.wav";
            std::string song = dir.file("long.mid", longSongFile());
            ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
            if (c.offline) {
                EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3);
                ASSERT_EQ(op(VE_ENGINE_MIDI_LOAD, song.data()), 0);
                ASSERT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
                ASSERT_EQ(op(VE_ENGINE_MIDI_PLAY), 0);
            } else {
                ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_null")), 0);
            }
            if (c.maxFileLength) recorder()->setMaxFileLength(c.maxFileLength);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
            ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
            if (c.removeFolder) {
                ASSERT_TRUE(testsupport::eventually([&] {
                    std::error_code ignored;
                    return std::filesystem::file_size(wav, ignored) > 44 + 4096;
                })) << "nothing was written";
                std::filesystem::remove_all(folder);
            }
            EXPECT_TRUE(testsupport::eventually([] { return isRecording() == 0; }, 60000))
                << "still recording after the failure";
            const std::string reason = c.removeFolder ? "the file was removed" : "No space left on device";
            const std::string text = "The recording stopped: the file could not be written (" + reason + "): " + wav;
            ASSERT_TRUE(rig.machine().zenity.waitForRuns(1)) << "no box; the error lines:\n" << errorLines(rig);
            const auto args = rig.machine().zenity.runs().back().args;
            EXPECT_NE(std::find(args.begin(), args.end(), "--title=File Recording"), args.end());
            EXPECT_NE(std::find(args.begin(), args.end(), "--text=" + text), args.end());
            EXPECT_EQ(op(VE_ENGINE_IDLE), 3);
            EXPECT_EQ(isRecording(), 0);
            EXPECT_EQ(rig.machine().zenity.runs().size(), 1u) << "told once";
            const auto lines = rig.lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(), error(text)), lines.end());
            EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
            EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
            if (c.removeFolder) {
                EXPECT_FALSE(std::filesystem::exists(folder));
            } else {
                std::vector<float> samples;
                EXPECT_TRUE(readFloatWave(wav, kDefaultRate, 2, &samples));
                EXPECT_GT(samples.size(), 0u);
            }
            bridgetest::settleBoxes(rig.machine());
            umount(disk.c_str());
        });
    }
}

// In real time a take's last samples reach the disk after it ended (a stop,
// or the size limit on the rendering thread), through the streamer: a disk
// that refuses them (full) is told as a failure midway is, at the next idle
// tick, once; the file keeps what fits. A take whose last write fits ends
// untold.
TEST(EngineManagerRecording, RealTimeTakeWhoseLastWriteFailsAfterItEndedIsTold) {
    struct Case {
        const char* what;
        const char* diskSize;
        bool fails;
        // The size limit ends the take on the rendering thread, which
        // queues the close; otherwise a stop.
        bool rendererEnds;
    };
    const Case cases[] = {{"the disk full", "size=64k", true, false},
                          {"room enough", "size=1m", false, false},
                          {"the disk full, the size limit ends the take", "size=64k", true, true},
                          {"room enough, the size limit ends the take", "size=1m", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_CHILD([&] {
            Rig rig(nullPcm("em_null"));
            testsupport::TempDir dir;
            const std::string disk = dir / "disk";
            ASSERT_TRUE(mountDisk(disk, c.diskSize));
            std::string wav = disk + "/take.wav";
            ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
            ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_null")), 0);
            // Half a second of audio, blocks handed to the recorder as the
            // device would (audio is not started): all of it still waits in
            // the recorder's buffer at the stop.
            constexpr unsigned kBlocks = kDefaultRate / 2 / kBlock + 1;
            const unsigned kept = c.rendererEnds ? kBlocks - 1 : kBlocks;
            if (c.rendererEnds) recorder()->setMaxFileLength(44 + kept * kBlock * 8);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
            handBlocks(kBlocks);
            if (!c.rendererEnds) ASSERT_EQ(op(VE_ENGINE_RECORDING_STOP), 0);
            const std::string text =
                "The recording stopped: the file could not be written (No space left on device): " + wav;
            if (c.fails) {
                EXPECT_TRUE(testsupport::eventually([&] {
                    op(VE_ENGINE_IDLE);
                    return !rig.machine().zenity.runs().empty();
                })) << "no box; the error lines:\n" << errorLines(rig);
            }
            // The file closed either way.
            std::vector<float> samples;
            EXPECT_TRUE(testsupport::eventually([&] {
                op(VE_ENGINE_IDLE);
                return readFloatWave(wav, kDefaultRate, 2, &samples) && !samples.empty();
            }));
            EXPECT_EQ(samples.size() % 2, 0u);
            EXPECT_EQ(op(VE_ENGINE_IDLE), 3);
            EXPECT_EQ(isRecording(), 0);
            const auto lines = rig.lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), error(text)), c.fails ? 1 : 0) << errorLines(rig);
            EXPECT_EQ(rig.machine().zenity.runs().size(), c.fails ? 1u : 0u) << "told once, when it failed";
            if (c.fails && !rig.machine().zenity.runs().empty()) {
                const auto args = rig.machine().zenity.runs().back().args;
                EXPECT_NE(std::find(args.begin(), args.end(), "--title=File Recording"), args.end());
                EXPECT_NE(std::find(args.begin(), args.end(), "--text=" + text), args.end());
            } else {
                EXPECT_EQ(samples.size(), 2u * kept * kBlock);
            }
            EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
            bridgetest::settleBoxes(rig.machine());
            umount(disk.c_str());
        });
    }
}

// The last steps of a take's close fail: the header rewritten at its end,
// or the close itself (where a disk that fills up may refuse them). In real
// time (a stop's close, or the one the size limit queued on the rendering
// thread, both made by the streamer) and offline (the stop closes the file
// at once) the failure is told as one midway is, once.
TEST(EngineManagerRecording, ATakeWhoseCloseFailsIsTold) {
    using failingcloses::Step;
    struct Case {
        const char* what;
        Step step;
        bool offline;
        bool rendererEnds;
    };
    const Case cases[] = {{"real time, a stop, the header", Step::HeaderRewrite, false, false},
                          {"real time, a stop, the close", Step::Close, false, false},
                          {"real time, the size limit, the header", Step::HeaderRewrite, false, true},
                          {"real time, the size limit, the close", Step::Close, false, true},
                          {"offline, a stop, the header", Step::HeaderRewrite, true, false},
                          {"offline, a stop, the close", Step::Close, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_CHILD([&] {
            Rig rig(nullPcm("em_null"));
            testsupport::TempDir dir;
            std::string wav = dir / "take.wav";
            ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
            ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_null")), 0);
            if (c.offline) ASSERT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
            constexpr unsigned kBlocks = 40;
            if (c.rendererEnds) recorder()->setMaxFileLength(44 + (kBlocks - 1) * kBlock * 8);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
            failingcloses::failFor(wav, c.step);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
            handBlocks(kBlocks);
            if (!c.rendererEnds) ASSERT_EQ(op(VE_ENGINE_RECORDING_STOP), 0);
            EXPECT_TRUE(testsupport::eventually([&] {
                op(VE_ENGINE_IDLE);
                return !rig.machine().zenity.runs().empty();
            })) << "no box; the error lines:\n" << errorLines(rig);
            EXPECT_EQ(op(VE_ENGINE_IDLE), 3);
            EXPECT_EQ(isRecording(), 0);
            const std::string text =
                "The recording stopped: the file could not be written (No space left on device): " + wav;
            const auto lines = rig.lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), error(text)), 1) << errorLines(rig);
            EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
            failingcloses::failFor("", Step::None);
            ASSERT_EQ(rig.machine().zenity.runs().size(), 1u) << "told once";
            const auto args = rig.machine().zenity.runs().back().args;
            EXPECT_NE(std::find(args.begin(), args.end(), "--title=File Recording"), args.end());
            EXPECT_NE(std::find(args.begin(), args.end(), "--text=" + text), args.end());
            bridgetest::settleBoxes(rig.machine());
        });
    }
}

// Not a failure: a take renamed in its folder, or given a second name and
// then losing its first, is still linked and goes on to a normal end,
// under its new name, with nothing told.
TEST(EngineManagerRecording, ATakeRenamedWhileWrittenGoesOn) {
    enum class Change { Renamed, LinkedThenUnlinked };
    for (const Change change : {Change::Renamed, Change::LinkedThenUnlinked}) {
        SCOPED_TRACE(change == Change::Renamed ? "renamed" : "linked, then unlinked");
        EXPECT_IN_CHILD([&] {
            Rig rig;
            testsupport::TempDir dir;
            std::string song = dir.file("long.mid", longSongFile());
            std::string wav = dir / "take.wav";
            const std::string moved = dir / "moved.wav";
            ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
            EXPECT_EQ(op(VE_ENGINE_INSTRUMENT_ADD), 3);
            ASSERT_EQ(op(VE_ENGINE_MIDI_LOAD, song.data()), 0);
            ASSERT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
            ASSERT_EQ(op(VE_ENGINE_MIDI_PLAY), 0);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_FILE_SET, wav.data(), nullptr, 0, 32), 0);
            ASSERT_EQ(op(VE_ENGINE_RECORDING_START), 0);
            ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
            ASSERT_TRUE(testsupport::eventually([&] {
                std::error_code ignored;
                return std::filesystem::file_size(wav, ignored) > 44 + 4096;
            }));
            if (change == Change::Renamed) {
                std::filesystem::rename(wav, moved);
            } else {
                std::filesystem::create_hard_link(wav, moved);
                std::filesystem::remove(wav);
            }
            // Written on under the new name, past several header updates.
            const uint64_t at = std::filesystem::file_size(moved);
            ASSERT_TRUE(testsupport::eventually(
                [&] { return std::filesystem::file_size(moved) > at + 4 * (256 << 10) || isRecording() == 0; }));
            EXPECT_EQ(isRecording(), 1);
            EXPECT_EQ(op(VE_ENGINE_RECORDING_STOP), 0);
            EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
            EXPECT_EQ(op(VE_ENGINE_IDLE), 3);
            EXPECT_TRUE(rig.machine().zenity.runs().empty());
            EXPECT_EQ(errorLines(rig), "");
            EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
            std::vector<float> samples;
            EXPECT_TRUE(readFloatWave(moved, kDefaultRate, 2, &samples));
            EXPECT_FALSE(std::filesystem::exists(wav));
        });
    }
}

} // namespace
} // namespace emtest
