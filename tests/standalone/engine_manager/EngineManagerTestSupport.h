// What the engine manager tests share: a child's machine (temporary HOME
// with ALSA PCMs over the null PCM, the stand-in PortMidi's devices, and the
// system stores naming the stand-in engine on a private /opt), calls of the
// entry as the GTK side makes them, and the manager's log read back.
#pragma once

#include "EngineManager.h"

#include "DeviceManager.h"
#include "Log.h"
#include "LogReader.h"
#include "PortMidiStandin.h"
#include "TestSupport.h"
#include "WrapperTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace emtest {

using testsupport::error;
using testsupport::info;
using testsupport::LogLine;

inline int op(int code, void* ptr = nullptr, unsigned* out = nullptr, int i1 = 0, int i2 = 0, int i3 = 0,
              float f = 0.0f) {
    return engineManagerOpcode(code, ptr, out, i1, i2, i3, f);
}

// An ALSA PCM of `channels` channels both ways, or output only.
inline std::string multiPcm(int channels) {
    std::string pcm = "{ type multi; slaves.a.pcm \"null\"; slaves.a.channels " + std::to_string(channels) + ";";
    for (int c = 0; c < channels; ++c)
        pcm += " bindings." + std::to_string(c) + " { slave a; channel " + std::to_string(c) + " }";
    return pcm + " }";
}
inline std::string duplexPcm(const std::string& name, int channels = 2) {
    return "pcm." + name + " " + multiPcm(channels) + "\n";
}
inline std::string outputPcm(const std::string& name, int channels = 2) {
    return "pcm." + name + " { type asym; playback.pcm " + multiPcm(channels) + " }\n";
}

// A null PCM: 128 channels both ways, unpaced, quick to query.
inline std::string nullPcm(const std::string& name) { return "pcm." + name + " { type null }\n"; }

struct MidiDevice {
    std::string name;
    bool input;
};

// Inside a child with private mounts: the machine of one test.
class Rig {
public:
    explicit Rig(const std::string& asoundrc = "", const std::vector<MidiDevice>& midi = {},
                 const bridgetest::Stores& stores = {}) {
        bridgetest::prepare(m_machine, stores);
        testsupport::writeFile(m_machine.home / ".asoundrc", asoundrc);
        setenv("XDG_RUNTIME_DIR", m_machine.home.path().c_str(), 1);
        const std::string jack = "orbitone-em-none-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", jack.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        setenv("PULSE_SERVER", ("unix:" + (m_machine.home / "no-pulse")).c_str(), 1);
        unsetenv("ALSA_CONFIG_PATH");
        pmStandinReset();
        for (const MidiDevice& d : midi) EXPECT_GE(pmStandinAddDevice(d.name.c_str(), d.input ? 1 : 0), 0);
    }
    std::string logPath() const { return m_machine.productFolder() + "/orbitone DXQ Standalone.log"; }
    std::vector<LogLine> lines() const {
        velkor::flushPendingLogLines();
        return testsupport::readLog(logPath());
    }
    // The log lines one call of fn adds (the disk streamer's thread left out).
    template <class Fn>
    std::vector<LogLine> linesOf(Fn fn) const {
        const size_t before = lines().size();
        fn();
        const auto all = lines();
        std::vector<LogLine> added;
        for (size_t i = before; i < all.size(); ++i)
            if (all[i].message.rfind("Streamer::", 0) != 0) added.push_back(all[i]);
        return added;
    }
    bridgetest::Machine& machine() { return m_machine; }

private:
    bridgetest::Machine m_machine;
};

inline velkor::Instance* theInstance() {
    velkor::EngineManager* manager = velkor::EngineManager::existing();
    return manager ? manager->getInstance() : nullptr;
}

// The ids and names of 280 (all entries).
inline std::vector<velkor::AudioDeviceListEntry> audioDevices() {
    unsigned count = 0;
    EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_LIST, nullptr, &count), 0);
    std::vector<velkor::AudioDeviceListEntry> entries(count);
    EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_LIST, entries.data(), &count, static_cast<int>(entries.size())), 0);
    entries.resize(count);
    return entries;
}

inline int audioDeviceNamed(const std::string& name) {
    for (const auto& e : audioDevices())
        if (name == e.name) return e.deviceId;
    return -1;
}

inline std::pair<int, unsigned> settings() {
    int rate = 0;
    unsigned block = 0;
    EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, &rate, &block), 0);
    return {rate, block};
}

} // namespace emtest
