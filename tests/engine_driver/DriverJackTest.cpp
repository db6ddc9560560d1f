// Real-time runs through the driver on a JACK dummy server (48000 Hz, 512
// frames): a recording started before audio, with and without its stop
// before the shut-down. The file must hold exactly the blocks the engine
// rendered, under a finished header, and the disk streamer's life in the
// standalone log must run from its start through the file's close to its end.
#include "DriverJackSupport.h"
#include "LogReader.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>

namespace drivertest {
namespace {


// The steps up to a recording under way on the device.
std::string recordingStarted(int device, const std::string& wav) {
    return "VE_ENGINE_INITIALIZE\n"
           "VE_ENGINE_AUDIODEVICE_SETTINGS 48000 512\n"
           "VE_ENGINE_AUDIODEVICE_SET " + std::to_string(device) + "\n"
           "VE_ENGINE_AUDIODEVICE_SETTINGS 48000 512\n"
           "VE_ENGINE_INSTRUMENT_ADD\n"
           "VE_ENGINE_RECORDING_FILE_SET 0 32 0 : " + wav + "\n"
           "VE_ENGINE_RECORDING_START\n"
           "VE_ENGINE_AUDIO_START\n"
           "wait VE_ENGINE_AUDIO_ISPLAYING 1 5000\n";
}

TEST(DriverJack, RecordingHoldsEveryRenderedBlockOnJack) {
    audiotest::AudioServers servers;
    ASSERT_TRUE(servers.startJack()) << "the JACK dummy server did not come up";
    const int device = jackDeviceId(servers);
    ASSERT_GE(device, 0) << "the JACK device is listed";

    struct Case {
        const char* name;
        bool stopRecording;
    };
    const Case cases[] = {{"stopped before the shut-down", true}, {"ended by the shut-down", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string wav = dir / "live.wav";
        const std::string script = recordingStarted(device, wav) +
                                   "sleep 2000\n"
                                   "VE_ENGINE_AUDIO_STOP\n" +
                                   std::string(c.stopRecording ? "VE_ENGINE_RECORDING_STOP\n" : "") +
                                   "VE_ENGINE_SHUTDOWN\n";
        RunOptions options;
        // The servers' HOME holds the log: the run starts it afresh, and says where.
        const std::string logPathFile = dir / "log-path";
        options.enter = [&] {
            servers.enter();
            const std::string log =
                std::string(getenv("HOME")) + "/.config/Velkor/orbitone DXQ/orbitone DXQ Standalone.log";
            std::filesystem::remove(log);
            testsupport::writeFile(logPathFile, log);
        };
        const DriverRun run = runDriver(script, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.line("VE_ENGINE_AUDIODEVICE_SET"), "VE_ENGINE_AUDIODEVICE_SET 0") << run.out;
        EXPECT_EQ(run.line("VE_ENGINE_AUDIO_START"), "VE_ENGINE_AUDIO_START 0") << run.out;
        EXPECT_EQ(run.line("VE_ENGINE_AUDIO_ISPLAYING"), "VE_ENGINE_AUDIO_ISPLAYING 0 value=1");
        EXPECT_EQ(run.line("VE_ENGINE_AUDIO_STOP"), "VE_ENGINE_AUDIO_STOP 0");
        if (c.stopRecording) {
            EXPECT_EQ(run.line("VE_ENGINE_RECORDING_STOP"), "VE_ENGINE_RECORDING_STOP 0");
        }
        EXPECT_EQ(run.line("VE_ENGINE_SHUTDOWN"), "VE_ENGINE_SHUTDOWN 0");

        ASSERT_TRUE(run.tap.written);
        EXPECT_EQ(run.tap.frames, static_cast<int>(kBlock));
        // Two seconds are about 187 blocks; a loaded machine may run fewer.
        EXPECT_GE(run.tap.blocks, 10u);
        const uint32_t dataBytes = static_cast<uint32_t>(run.tap.blocks * kBlock * 8);
        const std::string file = testsupport::readFile(wav);
        ASSERT_EQ(file.size(), 44u + dataBytes) << "every rendered block, and no more";
        EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, dataBytes));

        // The streamer's lines: the file closed once, between its start and its end.
        std::vector<testsupport::LogLine> lines =
            testsupport::readLog(testsupport::readFile(logPathFile));
        std::erase_if(lines, [](const testsupport::LogLine& l) {
            return l.message.rfind("Streamer", 0) != 0 && l.message.rfind("IORequest", 0) != 0;
        });
        for (const testsupport::LogLine& l : lines) EXPECT_NE(l.level, "E:") << l.message;
        const testsupport::LogLine closed = testsupport::info("Streamer::doCloseFile:" + wav);
        EXPECT_EQ(testsupport::count(lines, closed), 1u);
        // A stopped recording's close is queued: under load the streamer may
        // serve it after die() came in, in its last drain.
        EXPECT_TRUE(testsupport::inOrder(lines, {testsupport::info("Streamer::Streamer()"),
                                                 testsupport::info("Streamer::entry() in"), closed,
                                                 testsupport::info("Streamer::Entry() out")}));
        EXPECT_TRUE(testsupport::inOrder(lines, {testsupport::info("Streamer::entry() in"),
                                                 testsupport::info("Streamer::die() in"),
                                                 testsupport::info("Streamer::Entry() out"),
                                                 testsupport::info("Streamer::onExit() in"),
                                                 testsupport::info("Streamer::onExit() out"),
                                                 testsupport::info("Streamer::~Streamer()")}));
        EXPECT_TRUE(testsupport::inOrder(lines, {testsupport::info("Streamer::Entry() out"),
                                                 testsupport::info("Streamer::die() out")}));
    }
}

uint64_t sizeOnDisk(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// What a program prints, and whether it ended with status 0.
std::pair<bool, std::string> output(const std::string& command) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return {false, text};
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
    return {::pclose(pipe) == 0, text};
}

// SIGTERM (a session logging out), SIGINT (ctrl+c) or SIGHUP (its terminal
// closed) while a recording runs, during a sleep or a wait: the driver shuts
// the back end down, which finalizes the file, and ends by the signal. A
// SIGHUP ignored at start (nohup) stays ignored: the recording goes on until
// a SIGTERM. The header's sizes match what is on disk; sox and libsndfile
// read every frame.
TEST(DriverJack, SignalEndsTheRunWithTheRecordingFinalizedOnJack) {
    audiotest::AudioServers servers;
    ASSERT_TRUE(servers.startJack()) << "the JACK dummy server did not come up";
    const int device = jackDeviceId(servers);
    ASSERT_GE(device, 0) << "the JACK device is listed";

    struct Case {
        int signal;
        const char* step;  // the step under way
        bool ignoredAtStart;
    };
    const Case cases[] = {{SIGTERM, "sleep 600000\n", false},
                          {SIGINT, "wait VE_ENGINE_AUDIO_ISPLAYING 0 600000\n", false},
                          {SIGHUP, "sleep 600000\n", false},
                          {SIGHUP, "wait VE_ENGINE_AUDIO_ISPLAYING 0 600000\n", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignoredAtStart ? " ignored at start, " : ", ") + c.step);
        testsupport::TempDir dir;
        const std::string wav = dir / "live.wav";
        RunOptions options;
        options.enter = [&] {
            servers.enter();
            if (c.ignoredAtStart) std::signal(c.signal, SIG_IGN);
        };
        options.signal = c.signal;
        // Twenty blocks on disk: the recording is under way.
        uint64_t sizeAtSignal = 0;
        options.signalWhen = [&] {
            sizeAtSignal = sizeOnDisk(wav);
            return sizeAtSignal >= 44 + 20 * kBlock * 8;
        };
        if (c.ignoredAtStart) {
            // Twenty more blocks after the ignored signal.
            options.thenSignal = SIGTERM;
            options.thenSignalWhen = [&] { return sizeOnDisk(wav) >= sizeAtSignal + 20 * kBlock * 8; };
        }
        const DriverRun run = runDriver(recordingStarted(device, wav) + c.step, options);
        EXPECT_EQ(run.status, 128 + (c.ignoredAtStart ? SIGTERM : c.signal)) << run.err << run.out;
        EXPECT_EQ(run.line("VE_ENGINE_SHUTDOWN"), "VE_ENGINE_SHUTDOWN 0") << run.out;

        const std::string file = testsupport::readFile(wav);
        ASSERT_GE(file.size(), 44u + 20 * kBlock * 8);
        const uint32_t dataBytes = static_cast<uint32_t>(file.size() - 44);
        EXPECT_EQ(file.substr(0, 44), floatStereoHeader(kRate, dataBytes)) << "RIFF and data sizes as on disk";
        ASSERT_TRUE(run.tap.written);
        EXPECT_EQ(dataBytes, run.tap.blocks * kBlock * 8) << "every rendered block";
        const uint64_t frames = dataBytes / 8;

        const auto [soxOk, soxFrames] = output("sox --i -s '" + wav + "'");
        EXPECT_TRUE(soxOk);
        EXPECT_EQ(soxFrames, std::to_string(frames) + "\n");
        EXPECT_TRUE(output("sox -q '" + wav + "' -n").first) << "sox decodes it whole";

        SF_INFO info{};
        SNDFILE* sound = sf_open(wav.c_str(), SFM_READ, &info);
        ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames));
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, static_cast<int>(kRate));
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        std::vector<float> samples(frames * 2);
        EXPECT_EQ(sf_readf_float(sound, samples.data(), static_cast<sf_count_t>(frames)),
                  static_cast<sf_count_t>(frames));
        sf_close(sound);
    }
}

} // namespace
} // namespace drivertest
