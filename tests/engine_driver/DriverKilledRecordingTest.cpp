// Recordings cut short: the driver killed with SIGKILL while it records,
// offline and in real time on a JACK dummy server (alone on the machine). The file must read back
// in sox and in libsndfile up to the last write that reached it: a header
// whose RIFF and data sizes describe data the file really holds.
#include "DriverJackSupport.h"
#include "LogReader.h"
#include "SmfWriter.h"

#include <sndfile.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>

namespace drivertest {
namespace {

constexpr uint64_t kFrameBytes = 8;

uint32_t readU32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

uint64_t fileLength(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The standard output of a command and its exit status.
std::pair<std::string, int> run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {out, -1};
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    const int status = ::pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// A note held for an hour: the recording never ends by itself.
std::string heldNote() {
    smf::Track track;
    track.tempo(0, 500000).on(0, 0, 60, 100).off(960 * 3600, 0, 60, 0).endOfTrack(0);
    return smf::file(0, 480, {track});
}

// The killed file reads back whole up to its header's data size, which lies
// within the file and at most maxLag bytes short of its end (the last
// write, when the kill came between it and its header). Killed before its
// first write, the file may hold no samples at all.
void expectReadable(const std::string& path, uint64_t maxLag, bool mayBeEmpty = false) {
    const std::string file = testsupport::readFile(path);
    ASSERT_GE(file.size(), 44u);
    const uint32_t dataBytes = readU32(file, 40);
    EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, dataBytes)) << "RIFF and data sizes";
    if (!mayBeEmpty) {
        EXPECT_GT(dataBytes, 0u);
    }
    ASSERT_LE(dataBytes, file.size() - 44) << "the sizes lie within the file";
    EXPECT_LE(file.size() - 44 - dataBytes, maxLag) << "the header lags the file's end by more than one write";
    EXPECT_EQ(dataBytes % kFrameBytes, 0u);
    const std::string data = file.substr(44, dataBytes);

    const auto [frames, soxInfo] = run("sox --i -s '" + path + "' 2>/dev/null");
    EXPECT_EQ(soxInfo, 0) << frames;
    EXPECT_EQ(frames, std::to_string(dataBytes / kFrameBytes) + "\n");
    const std::string raw = path + ".f32";
    const auto [soxOut, soxStatus] = run("sox '" + path + "' -t f32 '" + raw + "' 2>&1");
    EXPECT_EQ(soxStatus, 0) << soxOut;
    // The header has no extended fmt part (sox warns, as for a finished
    // file); sox carries samples as 32-bit integers: the same audio within their step.
    const std::vector<float> fromSox = floatsOf(testsupport::readFile(raw));
    const std::vector<float> written = floatsOf(data);
    ASSERT_EQ(fromSox.size(), written.size()) << "sox reads every sample";
    size_t differing = 0;
    for (size_t i = 0; i < written.size(); ++i) differing += std::fabs(fromSox[i] - written[i]) > 1e-6f ? 1 : 0;
    EXPECT_EQ(differing, 0u) << "sox reads the audio as written";

    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, static_cast<int>(kRate));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(static_cast<uint64_t>(info.frames), dataBytes / kFrameBytes);
    std::string samples(static_cast<size_t>(info.frames) * kFrameBytes, '\0');
    EXPECT_EQ(sf_readf_float(sf, reinterpret_cast<float*>(samples.data()), info.frames), info.frames);
    sf_close(sf);
    EXPECT_TRUE(samples == data) << "libsndfile reads the audio as written";
}

TEST(DriverKilledRecording, OfflineRecordingReadsBackUpToItsLastWrite) {
    testsupport::TempDir dir;
    const std::string song = dir.file("held.mid", heldNote());
    const std::string wav = dir / "take.wav";
    RunOptions options;
    // Several seconds of audio on disk: many writes, each followed by its header.
    options.signal = SIGKILL;
    options.signalWhen = [&] { return fileLength(wav) >= 44 + 8 * kRate * kFrameBytes; };
    const DriverRun run = runDriver(offlineRecordingScript(song, wav) + "sleep 600000\n", options);
    ASSERT_EQ(run.status, 128 + SIGKILL) << run.err;
    // Offline the samples reach the file a gathered write at a time.
    expectReadable(wav, 256 * 1024);
}

// Killed before the header was first brought up to date: right after 530
// made the file, or offline once the first gathered write has reached it
// and just before its header update (the driver kills itself there). The
// file is a WAV file from the moment it exists.
TEST(DriverKilledRecording, RecordingKilledBeforeItsFirstHeaderUpdateIsAWaveFile) {
    testsupport::TempDir dir;
    const std::string song = dir.file("held.mid", heldNote());
    struct Case {
        const char* what;
        std::string script;
        bool atFirstWrite; // or after the 530 line
    };
    const std::string created = dir / "created.wav";
    const std::string firstWrite = dir / "first_write.wav";
    const Case cases[] = {
        {"right after 530", "VE_ENGINE_INITIALIZE\nVE_ENGINE_AUDIODEVICE_SETTINGS 48000 512\n"
                            "VE_ENGINE_RECORDING_FILE_SET 0 32 0 : " + created + "\n", false},
        {"offline, at the first write", offlineRecordingScript(song, firstWrite), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string& wav = c.atFirstWrite ? firstWrite : created;
        RunOptions options;
        if (c.atFirstWrite) {
            options.enter = [&] {
                setenv("KILL_AT_HEADER_UPDATE", wav.c_str(), 1);
                preload(KILL_AT_HEADER_UPDATE_PATH);
            };
        } else {
            options.signal = SIGKILL;
            options.signalAfterLine = "VE_ENGINE_RECORDING_FILE_SET ";
        }
        const DriverRun run = runDriver(c.script + "sleep 600000\n", options);
        ASSERT_EQ(run.status, 128 + SIGKILL) << run.out << run.err;
        if (c.atFirstWrite) {
            ASSERT_GT(fileLength(wav), 44u) << "killed before the first write";
        }
        expectReadable(wav, c.atFirstWrite ? 256 * 1024 : 0, true);
    }
}

// A write that fails midway through an offline take: the disk full (a
// small tmpfs) or the take's folder removed while it is written. The
// recording ends by itself with an error line and the "File Recording" box
// naming the file and the reason, once; on the full disk the file reads
// back up to the cut, also when the disk is full at the first write and
// the take's close lingers (its failure seen midway through the close).
TEST(DriverKilledRecording, AWriteThatFailsMidwayEndsTheRecordingAndIsTold) {
    testsupport::TempDir dir;
    const std::string song = dir.file("held.mid", heldNote());
    const std::string disk = dir / "disk";
    std::filesystem::create_directories(disk);
    const std::string folder = disk + "/takes";
    const std::string wav = folder + "/take.wav";
    const std::string kept = dir / "kept.wav";
    const std::string log = dir / "home/.config/Velkor/orbitone DXQ/orbitone DXQ Standalone.log";
    struct Case {
        const char* what;
        const char* size;
        bool removeFolder;
        bool slowClose;
    };
    const Case cases[] = {
        {"full disk", "size=1m", false, false},
        {"full at the first write, slow close", "size=4k", false, true},
        {"folder removed", "size=64m", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(kept);
        RunOptions options;
        options.enter = [&] {
            mount("none", disk.c_str(), "tmpfs", 0, c.size);
            std::filesystem::create_directories(folder);
            setenv("HOME", (dir / "home").c_str(), 1);
            if (c.slowClose) {
                setenv("SLOW_TRUNCATE", wav.c_str(), 1);
                preload(SLOW_TRUNCATE_PATH);
            }
        };
        bool removed = false;
        if (c.removeFolder)
            options.whileRunning = [&] {
                if (!removed && fileLength(wav) > 44 + 4096) removed = std::filesystem::remove_all(folder) > 0;
            };
        // The file, out of the driver's mount namespace.
        options.after = [&] {
            std::error_code ignored;
            std::filesystem::copy_file(wav, kept, ignored);
        };
        const DriverRun run = runDriver(offlineRecordingScript(song, wav) +
                                            "wait VE_ENGINE_RECORDING_ISRECORDING 0 60000\n"
                                            "VE_ENGINE_AUDIO_STOP\n",
                                        options);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.line("VE_ENGINE_RECORDING_ISRECORDING"), "VE_ENGINE_RECORDING_ISRECORDING 0 value=0");
        const std::string reason = c.removeFolder ? "the file was removed" : "No space left on device";
        const std::string text = "The recording stopped: the file could not be written (" + reason + "): " + wav;
        EXPECT_EQ(occurrences(run.err, "--title=File Recording"), 1u) << run.err;
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
        const std::vector<testsupport::LogLine> lines = testsupport::readLog(log);
        EXPECT_EQ(testsupport::count(lines, testsupport::error(text)), 1u);
        if (c.removeFolder) {
            EXPECT_FALSE(std::filesystem::exists(kept));
        } else {
            expectReadable(kept, 0);
        }
    }
}

// In real time the streamer writes two seconds at a time (187 blocks).
TEST(DriverKilledRecording, RealTimeRecordingReadsBackUpToItsLastWriteOnJack) {
    audiotest::AudioServers servers;
    ASSERT_TRUE(servers.startJack()) << "the JACK dummy server did not come up";
    const int device = jackDeviceId(servers);
    ASSERT_GE(device, 0) << "the JACK device is listed";
    testsupport::TempDir dir;
    const std::string song = dir.file("held.mid", heldNote());
    const std::string wav = dir / "live.wav";
    constexpr uint64_t kWriteBytes = 187 * 512 * kFrameBytes;
    RunOptions options;
    options.enter = [&] { servers.enter(); };
    // The second write has begun: the first and its header are done.
    options.signal = SIGKILL;
    options.signalWhen = [&] { return fileLength(wav) > 44 + kWriteBytes; };
    const DriverRun run = runDriver("VE_ENGINE_INITIALIZE\n"
                                    "VE_ENGINE_AUDIODEVICE_SETTINGS 48000 512\n"
                                    "VE_ENGINE_AUDIODEVICE_SET " + std::to_string(device) + "\n"
                                    "VE_ENGINE_AUDIODEVICE_SETTINGS 48000 512\n"
                                    "VE_ENGINE_INSTRUMENT_ADD\n"
                                    "VE_ENGINE_MIDI_LOAD : " + song + "\n"
                                    "VE_ENGINE_RECORDING_FILE_SET 0 32 0 : " + wav + "\n"
                                    "VE_ENGINE_RECORDING_START\n"
                                    "VE_ENGINE_MIDI_PLAY\n"
                                    "VE_ENGINE_AUDIO_START\n"
                                    "sleep 600000\n",
                                    options);
    ASSERT_EQ(run.status, 128 + SIGKILL) << run.out << run.err;
    expectReadable(wav, kWriteBytes);
}

} // namespace
} // namespace drivertest
