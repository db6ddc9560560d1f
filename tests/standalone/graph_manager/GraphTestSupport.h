// What the graph manager tests share: a MIDI input that plays a schedule of
// messages, an instrument that records what the graph hands it, modules
// that note their life into a journal, and MIDI files written byte by byte.
#pragma once

#include "GraphManager.h"
#include "MIDIDeviceModule.h"
#include "Module.h"
#include "SmfWriter.h"

#include "TestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace graphtest {

using velkor::MIDIEvent16;

inline MIDIEvent16 event(int status, int data1, int data2, int offset) {
    MIDIEvent16 e;
    e.status = static_cast<uint8_t>(status);
    e.data1 = static_cast<uint8_t>(data1);
    e.data2 = static_cast<uint8_t>(data2);
    e.sampleOffset = offset;
    return e;
}

// What happened to the test modules, in order.
using Journal = std::vector<std::string>;

// A test MIDI device: hands the graph the messages scheduled for each block
// (counted from its first pullEvents), at their own sample offsets. Never
// allocates in pullEvents while the list has room.
class ScheduledInput : public velkor::MIDIDeviceModule {
public:
    struct Item {
        uint64_t block;
        MIDIEvent16 event;
    };
    ScheduledInput(std::string name, int32_t deviceId, std::vector<Item> items = {}, int32_t direction = 0,
                   Journal* journal = nullptr)
        : velkor::MIDIDeviceModule(name, deviceId, direction == 0 ? 1 : 0, direction == 0 ? 0 : 1, direction, name),
          m_name(std::move(name)), m_items(std::move(items)), m_journal(journal) {}
    ~ScheduledInput() override { note("delete"); }

    void pullEvents(std::vector<MIDIEvent16>* events, uint32_t) override {
        while (m_cursor < m_items.size() && m_items[m_cursor].block <= m_block) events->push_back(m_items[m_cursor++].event);
        ++m_block;
    }
    void start() override { note("start"); }
    void stop() override { note("stop"); }
    void setDSPInfo(velkor::DSPInfo* info) override {
        Module::setDSPInfo(info);
        note("setDSPInfo");
    }

private:
    void note(const std::string& what) {
        if (m_journal) m_journal->push_back(m_name + " " + what);
    }
    std::string m_name;
    std::vector<Item> m_items;
    size_t m_cursor = 0;
    uint64_t m_block = 0;
    Journal* m_journal;
};

// An instrument without an engine: keeps each block's events and frame
// count and writes a constant level into its output.
class RecordingInstrument : public velkor::Module {
public:
    explicit RecordingInstrument(std::string name = "instrument", Journal* journal = nullptr, float level = 0.25f)
        : Module(0, 2), m_name(std::move(name)), m_journal(journal), m_level(level) {}
    ~RecordingInstrument() override { note("delete"); }

    void processEvents(std::vector<MIDIEvent16>* events, void*, float** out, uint32_t frames, int32_t) override {
        blocks.push_back(*events);
        blockFrames.push_back(frames);
        for (uint32_t i = 0; i < frames; ++i) out[0][i] = out[1][i] = m_level;
    }
    void start() override { note("start"); }
    void stop() override { note("stop"); }
    void setDSPInfo(velkor::DSPInfo* info) override {
        Module::setDSPInfo(info);
        note("setDSPInfo");
    }

    std::vector<std::vector<MIDIEvent16>> blocks;
    std::vector<uint32_t> blockFrames;

private:
    void note(const std::string& what) {
        if (m_journal) m_journal->push_back(m_name + " " + what);
    }
    std::string m_name;
    Journal* m_journal;
    float m_level;
};

// A stereo block of output, filled with a marker value.
struct Block {
    explicit Block(size_t frames, float fill = 0.5f) : left(frames, fill), right(frames, fill), channels{left.data(), right.data()} {}
    std::vector<float> left;
    std::vector<float> right;
    float* channels[2];
};

using Folder = testsupport::TempDir;

// Two 4/4 bars at 120 beats a minute (4 s), 480 ticks a beat: one note
// (channel 0, key 60) from beat 1 to beat 2.
inline std::string twoBarFile(int key = 60) {
    smf::Track track;
    track.tempo(0, 500000).timeSignature(0, 4, 2).on(480, 0, key, 100).off(480, 0, key, 64).endOfTrack(2880);
    return smf::file(0, 480, {track});
}

// Sustain off, all notes off, all sound off of one channel.
inline bool isPanic(const MIDIEvent16& e) {
    return (e.status & 0xF0) == 0xB0 && (e.data1 == 64 || e.data1 == 123 || e.data1 == 120) && e.data2 == 0;
}

} // namespace graphtest
