// SIGTERM or SIGHUP while the driver loads a long MIDI file: the driver holds
// the signal back during the call, and the load, seeing it wait, stops within
// about a MiB of reading; the call answers 1 and the run ends by the signal.
// A signal ignored at start stops nothing.
#include "DriverTestSupport.h"
#include "SmfWriter.h"

#include <csignal>
#include <cstring>
#include <filesystem>

namespace drivertest {
namespace {

// Whether a process that this one may look into has the file open.
bool openSomewhere(const std::string& path) {
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
            std::error_code linkError;
            if (std::filesystem::read_symlink(fd.path(), linkError) == path) return true;
        }
    }
    return false;
}

TEST(DriverMidiLoad, AQuitSignalStopsALongLoadAndEndsTheRun) {
    testsupport::TempDir dir;
    const std::string song = dir / "texts.mid";
    ASSERT_GT(smf::writeTextEvents(song, 32768, 65536), int64_t{1} << 31); // 2 GiB, bodies sparse
    // SIGHUP ignored at start (nohup) stays ignored: no load stops for it.
    struct Case {
        int signal;
        bool ignoredAtStart;
        int loads;
    };
    const Case cases[] = {{SIGTERM, false, 20}, {SIGHUP, false, 20}, {SIGHUP, true, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + (c.ignoredAtStart ? ", ignored at start" : ""));
        testsupport::TempDir home;
        std::string script = "VE_ENGINE_INITIALIZE\n";
        // Loads one after another: the signal comes while one of them runs.
        for (int i = 0; i < c.loads; ++i) script += "VE_ENGINE_MIDI_LOAD : " + song + "\n";
        RunOptions options;
        options.enter = [&] {
            setenv("HOME", home.path().c_str(), 1);
            if (c.ignoredAtStart) std::signal(c.signal, SIG_IGN);
        };
        options.signal = c.signal;
        options.signalWhen = [&] { return openSomewhere(song); };
        const DriverRun run = runDriver(script, options);
        std::vector<std::string> loads;
        for (const std::string& line : run.lines())
            if (line.rfind("VE_ENGINE_MIDI_LOAD ", 0) == 0) loads.push_back(line);
        ASSERT_FALSE(loads.empty()) << run.out;
        const std::string log =
            testsupport::readFile(home.path() + "/.config/Velkor/orbitone DXQ/orbitone DXQ Standalone.log");
        const bool stopped = log.find("MIDIfile reader error: load stopped: a quit signal came") != std::string::npos;
        EXPECT_EQ(run.line("VE_ENGINE_SHUTDOWN"), "VE_ENGINE_SHUTDOWN 0") << run.out;
        if (c.ignoredAtStart) {
            EXPECT_EQ(run.status, 0) << run.err << run.out;
            EXPECT_EQ(loads, std::vector<std::string>(c.loads, "VE_ENGINE_MIDI_LOAD 0"));
            EXPECT_FALSE(stopped) << log;
            continue;
        }
        EXPECT_EQ(run.status, 128 + c.signal) << run.err << run.out;
        EXPECT_LT(loads.size(), static_cast<size_t>(c.loads));
        EXPECT_EQ(loads.back().rfind("VE_ENGINE_MIDI_LOAD 1", 0), 0u) << loads.back();
        EXPECT_TRUE(stopped) << log;
    }
}

} // namespace
} // namespace drivertest
