// The audio operations through the entry: the device list records, the
// sink's choice and its lists, the audio settings, offline rendering and
// audio start and stop, on ALSA PCMs over the null PCM in a forked child.
#include "EngineManagerTestSupport.h"

#include "AudioDevice.h"
#include "DSPInfo.h"
#include "GraphManager.h"
#include "Instance.h"
#include "Threads.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <pthread.h>

namespace emtest {
namespace {

using velkor::AudioDeviceListEntry;

// 126 bytes, then a two-byte character across the record's 127-byte room.
const std::string kLongName = "em_" + std::string(123, 'L') + "\xC3\xA9" + std::string(20, 'L');
const std::string kAsoundrc = outputPcm("em_out") + outputPcm("\"" + kLongName + "\"") + nullPcm("em_two");

TEST(EngineManagerAudio, DeviceListRecords) {
    EXPECT_IN_CHILD([] {
        Rig rig(kAsoundrc);
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        unsigned count = 0;
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_LIST, nullptr, &count), 0);
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_LIST), 1);

        std::vector<AudioDeviceListEntry> all(3);
        ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_LIST, all.data(), &count, 3), 0);
        std::vector<std::string> names;
        for (const AudioDeviceListEntry& e : all) {
            names.push_back(e.name);
            EXPECT_EQ(e.apiCode, 20) << "ALSA";
            EXPECT_EQ(e.asioFlag, 0);
            EXPECT_EQ(e.maxOutputChannels, std::string(e.name) == "em_two" ? 128 : 2);
            EXPECT_GT(e.defaultSampleRate, 0);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{kLongName.substr(0, 126), "em_out", "em_two"}));

        struct Case {
            int capacity;
            bool withOut;
            int result;
            unsigned filled;
        };
        const Case cases[] = {{2, true, 0, 2}, {5, true, 0, 3}, {2, false, 1, 2}, {0, true, 0, 0}, {-1, true, 0, 0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.capacity);
            std::vector<AudioDeviceListEntry> entries(4);
            std::memset(entries.data(), 0x5A, entries.size() * sizeof(AudioDeviceListEntry));
            unsigned n = 99;
            EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_LIST, entries.data(), c.withOut ? &n : nullptr, c.capacity), c.result);
            if (c.withOut) {
                EXPECT_EQ(n, c.filled);
            }
            for (unsigned j = 0; j < c.filled; ++j) EXPECT_EQ(std::memcmp(&entries[j], &all[j], sizeof all[j]), 0);
            for (unsigned j = c.filled; j < entries.size(); ++j)
                EXPECT_EQ(reinterpret_cast<const unsigned char*>(&entries[j])[0], 0x5A) << "entry " << j << " untouched";
        }
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

TEST(EngineManagerAudio, ChoosingTheSinkAndItsLists) {
    EXPECT_IN_CHILD([] {
        Rig rig(kAsoundrc);
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        const int out = audioDeviceNamed("em_out");
        const int two = audioDeviceNamed("em_two");
        ASSERT_GE(out, 0);
        ASSERT_GE(two, 0);
        int id = 42;
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_GET, &id), 0);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, out), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_GET, &id), 0);
        EXPECT_EQ(id, out);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, two), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_GET, &id), 0);
        EXPECT_EQ(id, two);

        // Rates and block sizes of the sink.
        unsigned count = 0;
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, nullptr, &count), 0);
        EXPECT_EQ(count, 6u);
        std::vector<int32_t> sizes(8, -7);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, sizes.data(), &count, 4), 0);
        EXPECT_EQ(count, 4u);
        EXPECT_EQ(sizes, (std::vector<int32_t>{128, 256, 512, 1024, -7, -7, -7, -7}));
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, sizes.data(), nullptr, 8), 1);
        EXPECT_EQ(sizes, (std::vector<int32_t>{128, 256, 512, 1024, 2048, 4096, -7, -7}));
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, sizes.data(), &count, -3), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, nullptr, &count), 0);
        ASSERT_GT(count, 0u);
        std::vector<int32_t> rates(count);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, rates.data(), &count, static_cast<int>(rates.size())), 0);
        EXPECT_NE(std::find(rates.begin(), rates.end(), 48000), rates.end());

        // Stereo pairs: the device has 64.
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 63), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 64), 1);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, -1), 1);
        int pair = -1;
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair), 0);
        EXPECT_EQ(pair, 63);

        // An unknown id leaves the graph without a sink; -1 removes it.
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, 99), 1);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_GET, &id), 0);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, out), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, -1), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_GET, &id), 0);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, nullptr, &count), 1) << "no sink";

        // The factory refusing a second device for the instance: 1, nothing
        // escapes the entry.
        ASSERT_TRUE(velkor::DeviceManager::existing()->reserveAudioDevice(theInstance(), two));
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, out), 1);
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

struct SettingsCase {
    int rate;
    int block;
    int result;
    int wantRate; // the settings afterwards
    unsigned wantBlock;
};

// Without a sink: any rate, blocks of 16 to 8192 frames.
TEST(EngineManagerAudio, SettingsWithoutASink) {
    const SettingsCase cases[] = {
        {48000, 16, 0, 48000, 16},   {96000, 8192, 0, 96000, 8192}, {48000, 100, 0, 48000, 100},
        {48000, 15, 1, 44100, 512},  {48000, 8193, 1, 44100, 512},  {48000, 0, 1, 44100, 512},
        {48000, -512, 1, 44100, 512},
    };
    EXPECT_IN_CHILD([&] {
        Rig rig;
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        for (const SettingsCase& c : cases) {
            SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.block));
            ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, 512), 0);
            EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, c.rate, c.block), c.result);
            EXPECT_EQ(settings(), std::make_pair(c.wantRate, c.wantBlock));
            EXPECT_EQ(velkor::GraphManager::existing()->getDSPInfo(), theInstance()->getDSPInfo());
        }
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

// With a sink: its block sizes only; a rate it lacks becomes its first
// rate. In sequence: each case starts from the settings the last one left.
TEST(EngineManagerAudio, SettingsOnASink) {
    EXPECT_IN_CHILD([&] {
        Rig rig(kAsoundrc);
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_two")), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, 256), 0);
        EXPECT_EQ(settings(), std::make_pair(48000, 256u));
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 44100, 100), 1) << "not in the sink's list";
        EXPECT_EQ(settings(), std::make_pair(48000, 256u));

        const auto lines = rig.linesOf([] { EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 12345, 1024), 0); });
        const std::string prefix = "VE_ENGINE_AUDIODEVICE_SETTINGS, current device does NOT support 12345Hz, reverting to ";
        int first = 0;
        for (const LogLine& l : lines)
            if (l.level == "E:" && l.message.rfind(prefix, 0) == 0) first = std::stoi(l.message.substr(prefix.size()));
        EXPECT_EQ(first, 22050) << "the null PCM's first rate";
        EXPECT_EQ(settings(), std::make_pair(first, 1024u));
        EXPECT_EQ(velkor::GraphManager::existing()->getDSPInfo(), theInstance()->getDSPInfo());
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

// Holds its blocks while told to (at most a minute): the render stays
// inside the graph, as in an engine that is slow to return, where the
// stream's close cannot cancel the callback thread.
class HoldingModule : public velkor::Module {
public:
    HoldingModule() : Module(0, 2) {}
    void processEvents(std::vector<velkor::MIDIEvent16>*, void*, float**, uint32_t, int32_t) override {
        int cancelState = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
        hold();
        pthread_setcancelstate(cancelState, nullptr);
    }
    void hold() {
        std::unique_lock<std::mutex> lock(m_mutex);
        inBlock = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return !m_hold; });
        inBlock = false;
        blocks.fetch_add(1);
    }
    void hold(bool on) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = on;
        m_changed.notify_all();
    }
    std::atomic<bool> inBlock{false};
    std::atomic<uint64_t> blocks{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
};

// A back end playing on the null PCM with a holding module in slot 0, its
// render held inside the module; null (and a failure) otherwise.
HoldingModule* playingAndHeld() {
    EXPECT_EQ(op(VE_ENGINE_INITIALIZE), 0);
    EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_two")), 0);
    auto* module = new HoldingModule;
    if (!velkor::GraphManager::instance()->addInstrument(0, module) || op(VE_ENGINE_AUDIO_START) != 0 ||
        !testsupport::eventually([&] { return module->blocks.load() >= 3; })) {
        ADD_FAILURE() << "the holding module does not play";
        return nullptr;
    }
    module->hold(true);
    if (!testsupport::eventually([&] { return module->inBlock.load(); })) {
        ADD_FAILURE() << "no block is held";
        return nullptr;
    }
    return module;
}

// A callback still inside the graph after audio stopped (its stream's close
// outlived the wait): the settings and the offline switch, which replace
// what the render uses, are refused with a line until it leaves.
TEST(EngineManagerAudio, SettingsWaitForACallbackStillInside) {
    EXPECT_IN_CHILD([&] {
        Rig rig(kAsoundrc);
        HoldingModule* module = playingAndHeld();
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);

        struct Refused {
            int code;
            int i1;
            int i2;
            const char* name;
        };
        for (const Refused& r : {Refused{VE_ENGINE_AUDIODEVICE_SETTINGS, 48000, 256, "VE_ENGINE_AUDIODEVICE_SETTINGS"},
                                 Refused{VE_ENGINE_OFFLINE_SET, 1, 0, "VE_ENGINE_OFFLINE_SET"}}) {
            SCOPED_TRACE(r.name);
            const auto lines = rig.linesOf([&] { EXPECT_EQ(op(r.code, nullptr, nullptr, r.i1, r.i2), 1); });
            EXPECT_EQ(testsupport::count(
                          lines, error(std::string(r.name) + " refused: an audio callback is still inside the graph")),
                      1u);
        }
        EXPECT_EQ(settings(), std::make_pair(44100, 512u));
        EXPECT_FALSE(theInstance()->getDSPInfo()->isOffline());

        const uint64_t held = module->blocks.load();
        module->hold(false);
        EXPECT_TRUE(testsupport::eventually([&] { return module->blocks.load() > held && !module->inBlock.load(); }));
        EXPECT_TRUE(testsupport::eventually(
            [&] { return op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, 256) == 0; }));
        EXPECT_EQ(settings(), std::make_pair(48000, 256u));
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
    });
}

// A callback still inside the graph when the back end shuts down: what it
// runs through (the graph with its modules, the devices, the instance) is
// left to the process's end, and the callback finishes its block in them.
TEST(EngineManagerAudio, ShutdownLeavesTheGraphToACallbackStillInside) {
    EXPECT_IN_CHILD([&] {
        Rig rig(kAsoundrc);
        HoldingModule* module = playingAndHeld();
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        EXPECT_EQ(testsupport::count(rig.lines(), error("VE_ENGINE_SHUTDOWN, an audio callback is still inside the "
                                                        "graph: the graph, the devices and the instance are left "
                                                        "to the process's end")),
                  1u);

        // Under AddressSanitizer, a module freed under the callback ends the child here.
        const uint64_t held = module->blocks.load();
        module->hold(false);
        EXPECT_TRUE(testsupport::eventually([&] { return module->blocks.load() > held; }));
    });
}

TEST(EngineManagerAudio, OfflineStartAndStop) {
    EXPECT_IN_CHILD([] {
        Rig rig(kAsoundrc);
        ASSERT_EQ(op(VE_ENGINE_INITIALIZE), 0);
        unsigned char playing = 7;
        EXPECT_EQ(op(VE_ENGINE_AUDIO_START), 7) << "no sink, not offline";
        EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 7);
        EXPECT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 1), 0);
        EXPECT_TRUE(theInstance()->getDSPInfo()->isOffline());
        EXPECT_EQ(op(VE_ENGINE_AUDIO_START), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIO_ISPLAYING, &playing), 0);
        EXPECT_EQ(playing, 1);
        // Refused while playing.
        const int out = audioDeviceNamed("em_out");
        struct Refusal {
            int code;
            int i1;
            int i2;
            int result;
        };
        for (const Refusal& r : {Refusal{VE_ENGINE_AUDIO_START, 0, 0, 7}, Refusal{VE_ENGINE_OFFLINE_SET, 0, 0, 1},
                                 Refusal{VE_ENGINE_AUDIODEVICE_SET, out, 0, 1},
                                 Refusal{VE_ENGINE_AUDIODEVICE_SETTINGS, 48000, 256, 1}}) {
            SCOPED_TRACE(r.code);
            EXPECT_EQ(op(r.code, nullptr, nullptr, r.i1, r.i2), r.result);
        }
        EXPECT_TRUE(theInstance()->getDSPInfo()->isOffline());
        EXPECT_EQ(settings(), std::make_pair(44100, 512u));
        EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIO_ISPLAYING, &playing), 0);
        EXPECT_EQ(playing, 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 7);
        EXPECT_EQ(op(VE_ENGINE_OFFLINE_SET, nullptr, nullptr, 2), 0) << "anything but 1 is off";
        EXPECT_FALSE(theInstance()->getDSPInfo()->isOffline());
        EXPECT_EQ(op(VE_ENGINE_AUDIO_START), 7);

        // On a sink (the null PCM): latency while playing only, the
        // stereo pair not while playing.
        ASSERT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, audioDeviceNamed("em_two")), 0);
        float latency = -1;
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_LATENCY_GET, &latency), 1);
        ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_LATENCY_GET, &latency), 0);
        EXPECT_GE(latency, 0.0f);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_LATENCY_GET), 1);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 0), 3);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, 48000, 256), 1);
        EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, nullptr, nullptr, 0), 0);
        ASSERT_EQ(op(VE_ENGINE_AUDIO_START), 0);
        // The shut-down stops audio itself.
        EXPECT_EQ(op(VE_ENGINE_SHUTDOWN), 0);
        const auto lines = testsupport::after(rig.lines(), info("VE_ENGINE_SHUTDOWN"));
        EXPECT_TRUE(testsupport::inOrder(lines, {info("VE_ENGINE_AUDIO_STOP"), info("stopReq 1")}));
    });
}

} // namespace
} // namespace emtest
