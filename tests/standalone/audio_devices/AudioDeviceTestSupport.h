// What the audio device tests share: a log per child read back as lines,
// the back end set up as the engine manager does it (device manager with
// its scan, instance, graph with a test instrument, an audio device bound,
// acquired and handed to the graph), and test instruments. Every scenario
// runs in its own child (EXPECT_IN_CHILD), after AudioServers::enter,
// so each PortAudio start sees the environment it was given.
#pragma once

#include "AudioServers.h"

#include "AudioDevice.h"
#include "DSPInfo.h"
#include "DeviceManager.h"
#include "FakeTool.h"
#include "GraphManager.h"
#include "Instance.h"
#include "Log.h"
#include "Module.h"
#include "LogReader.h"
#include "TestSupport.h"
#include "Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace audiotest {

// The block and rate the suites run at.
constexpr int kBlock = 512;
constexpr int kRate = 48000;

// The two devices onto a JACK server: PortAudio's JACK device calls back on
// the server's thread, an ALSA device over JACK on a thread of PortAudio's
// own. Cases print, and name their tests, by name
// (::testing::PrintToStringParamName).
struct JackRoute {
    const char* name;
    const char* device;
};

inline void PrintTo(const JackRoute& r, std::ostream* os) { *os << r.name; }

inline const JackRoute kJackDevice{"JackDevice", kJackSystem};
inline const JackRoute kAlsaOverJack{"AlsaOverJack", "jack"};
inline const JackRoute kJackRoutes[] = {kJackDevice, kAlsaOverJack};

using velkor::AudioDevice;
using velkor::DeviceManager;
using velkor::GraphManager;

// --- log --------------------------------------------------------------------------------

using testsupport::after;
using testsupport::count;
using testsupport::error;
using testsupport::info;
using testsupport::inOrder;
using testsupport::LogLine;
using testsupport::readLog;

// --- test instruments ---------------------------------------------------------------------

// Writes a known sequence: frame n of its output is (n mod 1024 + 1) / 2048
// on the left and its negative on the right, counted over every block it
// renders. Counts its blocks.
class RampInstrument : public velkor::Module {
public:
    RampInstrument() : Module(0, 2) {}
    static float left(uint64_t frame) { return static_cast<float>(frame % 1024 + 1) / 2048.0f; }
    void processEvents(std::vector<velkor::MIDIEvent16>*, void*, float** out, uint32_t frames, int32_t) override {
        for (uint32_t i = 0; i < frames; ++i) {
            out[0][i] = left(m_frame + i);
            out[1][i] = -left(m_frame + i);
        }
        m_frame += frames;
        blocks.fetch_add(1);
    }
    std::atomic<uint64_t> blocks{0};

private:
    uint64_t m_frame = 0;
};

// Holds its block until released (at most a minute), to keep the rendering
// thread inside a block.
class HoldingInstrument : public velkor::Module {
public:
    HoldingInstrument() : Module(0, 2) {}
    void processEvents(std::vector<velkor::MIDIEvent16>*, void*, float**, uint32_t, int32_t) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        inBlock = true;
        m_cv.notify_all();
        m_cv.wait_for(lock, std::chrono::minutes(1), [this] { return m_released; });
        inBlock = false;
        blocks.fetch_add(1);
    }
    // Waits until a block is held; false after timeoutMs.
    bool waitHeld(int timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return inBlock.load(); });
    }
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = !on;
        m_cv.notify_all();
    }
    std::atomic<bool> inBlock{false};
    std::atomic<uint64_t> blocks{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_released = false;
};

// --- the back end -------------------------------------------------------------------------

using testsupport::eventually;
using testsupport::threadCount;

// The engine manager's set-up, in a test's child: log, instance at the
// given settings, device manager with both scans and the instance, graph
// set up on the instance with instrument in slot 0.
class Backend {
public:
    Backend(const AudioServers& servers, int rate, int block, velkor::Module* instrument)
        : m_logPath(servers.folder("backend_" + std::to_string(getpid()) + ".log")) {
        m_logger.open(m_logPath);
        instance.init();
        instance.resetStaticDSP(rate, block);
        manager = DeviceManager::instance();
        manager->initDevices();
        manager->addInstance(&instance);
        graph = GraphManager::instance();
        graph->setup(&instance, instance.getDSPInfo());
        if (instrument) {
            EXPECT_TRUE(graph->addInstrument(0, instrument));
        }
    }
    ~Backend() {
        if (manager->isPlaying(&instance, true)) manager->playStopRequest(&instance, false);
        manager->setOffline(&instance, false);
        GraphManager::destroy();
        DeviceManager::destroy();
    }

    // The table id of the device of that display name, or -1.
    int32_t deviceId(const std::string& name) {
        for (int32_t id = 0; id < manager->getAudioDeviceCount(); ++id) {
            const velkor::AudioDeviceInfo* record = manager->getAudioDeviceInfo(id);
            if (record && record->displayName == name) return id;
        }
        return -1;
    }

    // The audio device operation of the engine manager: create, bind,
    // reserve, acquire and hand to the graph (unless toGraph is false: the
    // test then owns the device, which renders the graph all the same).
    // Null when the device is not in the table.
    AudioDevice* useDevice(const std::string& name, bool toGraph = true) {
        int32_t id = deviceId(name);
        // A JACK client may fail to open on a busy machine: scan again
        // (only while no device of this back end is in use).
        for (int attempt = 0; id < 0 && !m_deviceUsed && attempt < 3; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            rescan();
            id = deviceId(name);
        }
        if (id < 0) {
            ADD_FAILURE() << "no audio device named " << name;
            return nullptr;
        }
        const velkor::AudioDeviceInfo* record = manager->getAudioDeviceInfo(id);
        auto* device = new AudioDevice(id, record->maxInputChannels, record->maxOutputChannels, record->kind);
        m_deviceUsed = true;
        device->setContext(&instance);
        EXPECT_TRUE(device->init(&instance, instance.getDSPInfo()));
        EXPECT_TRUE(manager->reserveAudioDevice(&instance, id));
        manager->setAudioDeviceModule(id, device);
        device->acquire();
        if (toGraph) graph->setAudioDevice(device);
        return device;
    }

    // A fresh device manager with both scans (nothing may use a device).
    void rescan() {
        DeviceManager::destroy();
        manager = DeviceManager::instance();
        manager->initDevices();
        manager->addInstance(&instance);
    }

    bool play() { return manager->playStopRequest(&instance, true); }
    bool stop() { return manager->playStopRequest(&instance, false); }
    bool playing() { return manager->isPlaying(&instance, true); }
    int64_t position() { return manager->getSamplePosition(&instance); }

    std::vector<LogLine> lines() {
        velkor::flushPendingLogLines();
        return readLog(m_logPath);
    }

    // The last line of the device of that name (other threads, such as the
    // MIDI worker starting, may write after it).
    LogLine lastLineOf(const std::string& device) {
        const auto all = lines();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->message.rfind(device, 0) == 0) return *it;
        return {};
    }

    velkor::Instance instance;
    DeviceManager* manager = nullptr;
    GraphManager* graph = nullptr;

private:
    bool m_deviceUsed = false;
    std::string m_logPath;
    velkor::ConsoleLogger m_logger;
};

// Output buffers of a block for every channel of a device, as PortAudio
// hands them to the callback.
struct DeviceOutputs {
    DeviceOutputs(Backend& backend, const std::string& name, int frames = 512) {
        const velkor::AudioDeviceInfo* record = backend.manager->getAudioDeviceInfo(backend.deviceId(name));
        channels.assign(static_cast<size_t>(record->maxOutputChannels),
                        std::vector<float>(static_cast<size_t>(frames), 1.0f));
        for (auto& c : channels) pointers.push_back(c.data());
    }
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
};

} // namespace audiotest
