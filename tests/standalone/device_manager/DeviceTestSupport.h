// What the device manager tests share: a log of the test's own read back as
// lines, ALSA PCMs of chosen channel counts in a temporary HOME (with no
// JACK or PulseAudio server within reach), a stand-in PortMidi with chosen
// devices, and the tear-down of every process-wide device object. Tests run
// their bodies in forked children (EXPECT_IN_CHILD), so PortAudio, ALSA and the
// singletons start afresh in each.
#pragma once

#include "DeviceFactory.h"
#include "DeviceManager.h"
#include "FakeTool.h"
#include "Log.h"
#include "MIDIDeviceFactory.h"
#include "MIDIDeviceModuleFactory.h"
#include "MIDIDeviceRegistry.h"
#include "PortMidiStandin.h"
#include "SostraInterface.h"
#include "LogReader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace devicetest {

using testsupport::TempDir;

using testsupport::error;
using testsupport::info;
using testsupport::LogLine;
using testsupport::readLog;

class TestLog {
public:
    TestLog() { m_logger.open(m_dir / "test.log"); }
    std::vector<LogLine> lines() const {
        velkor::flushPendingLogLines();
        return readLog(m_logger.path());
    }
    bool has(const LogLine& wanted) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), wanted) != all.end();
    }
    size_t count(const LogLine& wanted) const {
        const auto all = lines();
        return static_cast<size_t>(std::count(all.begin(), all.end(), wanted));
    }
    // Index of the first line equal to wanted at or after from; npos when none.
    size_t find(const LogLine& wanted, size_t from = 0) const {
        const auto all = lines();
        for (size_t i = from; i < all.size(); ++i)
            if (all[i] == wanted) return i;
        return std::string::npos;
    }

private:
    TempDir m_dir;
    velkor::ConsoleLogger m_logger;
};

inline const std::string kRule(79, '-');

// An ALSA PCM of exactly `channels` channels in one or both directions,
// over the null PCM (which the scan leaves out by its name).
inline std::string multiPcm(int channels) {
    std::string pcm = "{ type multi; slaves.a.pcm \"null\"; slaves.a.channels " + std::to_string(channels) + ";";
    for (int c = 0; c < channels; ++c)
        pcm += " bindings." + std::to_string(c) + " { slave a; channel " + std::to_string(c) + " }";
    return pcm + " }";
}
inline std::string duplexPcm(const std::string& name, int channels) { return "pcm." + name + " " + multiPcm(channels) + "\n"; }
inline std::string outputPcm(const std::string& name, int channels) {
    return "pcm." + name + " { type asym; playback.pcm " + multiPcm(channels) + " }\n";
}
inline std::string inputPcm(const std::string& name, int channels) {
    return "pcm." + name + " { type asym; capture.pcm " + multiPcm(channels) + " }\n";
}
// 128 channels both ways (the most PortAudio reports).
inline std::string nullPcm(const std::string& name) { return "pcm." + name + " { type null }\n"; }

// Inside a child: PortAudio will see the ALSA PCMs of this .asoundrc and
// nothing else (no sound card here; JACK and PulseAudio pointed at servers
// that do not exist). With a broken config, Pa_Initialize fails.
class AlsaMachine {
public:
    explicit AlsaMachine(const std::string& asoundrc) {
        testsupport::writeFile(m_home / ".asoundrc", asoundrc);
        setenv("HOME", m_home.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", m_home.path().c_str(), 1);
        const std::string jack = "orbitone-dm-none-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", jack.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("PULSE_SERVER", ("unix:" + (m_home / "no-pulse")).c_str(), 1);
        unsetenv("ALSA_CONFIG_PATH");
    }
    // The ALSA configuration becomes a file ALSA cannot parse.
    void breakConfig() {
        const std::string path = m_home.file("broken.conf", "pcm.broken { type\n");
        setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }

private:
    TempDir m_home;
};

// Stand-in PortMidi devices, in id order: {name, isInput}.
inline void addMidiDevices(const std::vector<std::pair<std::string, bool>>& devices) {
    for (const auto& [name, input] : devices) ASSERT_GE(pmStandinAddDevice(name.c_str(), input ? 1 : 0), 0);
}

// Ends every process-wide device object a test may have made, in the
// engine manager's shutdown order, and forgets the stand-in's devices.
inline void endDevices() {
    velkor::Factory::destroy();
    velkor::MIDIDeviceFactory::destroy();
    velkor::DeviceManager::destroy();
    MIDIDeviceRegistry::shutdown();
    pmStandinReset();
}

inline velkor::MIDIEvent16 noteOn(int key, int velocity = 100, int channel = 0) {
    velkor::MIDIEvent16 e;
    e.status = static_cast<uint8_t>(0x90 | channel);
    e.data1 = static_cast<uint8_t>(key);
    e.data2 = static_cast<uint8_t>(velocity);
    return e;
}

} // namespace devicetest
