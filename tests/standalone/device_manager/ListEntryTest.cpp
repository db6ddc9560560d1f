// The list records the GTK side receives, read back as bytes at their
// offsets: the audio record (148 bytes) and the MIDI record (260 bytes),
// the API codes, and names cut to the record's room, never inside a UTF-8
// character.
#include "DeviceTestSupport.h"

#include <cstring>

namespace devicetest {
namespace {

using velkor::AudioDeviceInfo;
using velkor::AudioDeviceListEntry;
using velkor::DeviceManager;
using velkor::MIDIDeviceInfo;
using velkor::MIDIDeviceListEntry;

using Bytes = std::vector<uint8_t>;

int32_t int32At(const Bytes& bytes, size_t offset) {
    return static_cast<int32_t>(uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
                                uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24);
}

// The zero-terminated text at offset, within room bytes.
std::string textAt(const Bytes& bytes, size_t offset, size_t room) {
    const char* start = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(start, strnlen(start, room));
}

Bytes audioRecord(const AudioDeviceInfo& info, int32_t id) {
    Bytes bytes(148, 0);
    static_assert(sizeof(AudioDeviceListEntry) == 148);
    DeviceManager::fillAudioDeviceListEntry(info, id, reinterpret_cast<AudioDeviceListEntry*>(bytes.data()));
    return bytes;
}

Bytes midiRecord(const MIDIDeviceInfo& info) {
    Bytes bytes(260, 0);
    static_assert(sizeof(MIDIDeviceListEntry) == 260);
    DeviceManager::fillMIDIDeviceListEntry(info, reinterpret_cast<MIDIDeviceListEntry*>(bytes.data()));
    return bytes;
}

TEST(ListEntries, AudioRecordLayout) {
    AudioDeviceInfo info;
    info.displayName = "Studio Out";
    info.hostApiId = 2;
    info.defaultSampleRate = 48000.9;
    info.maxOutputChannels = 6;
    info.maxInputChannels = 4;
    const Bytes bytes = audioRecord(info, 3);
    EXPECT_EQ(int32At(bytes, 0), 3) << "device id";
    EXPECT_EQ(int32At(bytes, 4), 2) << "API code";
    EXPECT_EQ(textAt(bytes, 8, 128), "Studio Out");
    EXPECT_TRUE(std::all_of(bytes.begin() + 8 + 10, bytes.begin() + 136, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(bytes[136], 1) << "the flag of API code 2";
    EXPECT_EQ(bytes[137], 0);
    EXPECT_EQ(bytes[138], 0);
    EXPECT_EQ(bytes[139], 0);
    EXPECT_EQ(int32At(bytes, 140), 48000) << "the rate, truncated";
    EXPECT_EQ(int32At(bytes, 144), 6) << "max output channels";
}

TEST(ListEntries, MIDIRecordLayout) {
    MIDIDeviceInfo info;
    info.deviceId = 0x01020304;
    info.displayName = "Synth_1(in)";
    const Bytes bytes = midiRecord(info);
    EXPECT_EQ(bytes[0], 0x04) << "little-endian";
    EXPECT_EQ(int32At(bytes, 0), 0x01020304);
    EXPECT_EQ(textAt(bytes, 4, 256), "Synth_1(in)");
    EXPECT_TRUE(std::all_of(bytes.begin() + 4 + 11, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST(ListEntries, APICodesAndTheirFlag) {
    // Internal host API id -> API code; anything outside 0-7 is 0.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0},  {1, 1},  {2, 2},  {3, 10}, {4, 3},
                                                 {5, 20}, {6, 21}, {7, 22}, {8, 0},  {-1, 0}};
    for (const auto& [id, code] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(DeviceManager::apiCodeOf(id), code);
        AudioDeviceInfo info;
        info.hostApiId = id;
        const Bytes bytes = audioRecord(info, 0);
        EXPECT_EQ(int32At(bytes, 4), code);
        EXPECT_EQ(bytes[136], code == 2 ? 1 : 0);
    }
}

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

struct NameCase {
    const char* what;
    std::string name;
    size_t audioBytes; // bytes kept in the audio record (room 127)
    size_t midiBytes;  // bytes kept in the MIDI record (room 255)
};

TEST(ListEntries, NamesAreCutToTheRoomAtACharacterBoundary) {
    const std::string e2 = "\xC3\xA9";             // 2 bytes
    const std::string e3 = "\xE2\x82\xAC";         // 3 bytes
    const std::string e4 = "\xF0\x9D\x84\x9E";     // 4 bytes
    const NameCase cases[] = {
        {"200 characters", std::string(200, 'a'), 127, 200},
        {"300 characters", std::string(300, 'a'), 127, 255},
        {"exactly the room", std::string(127, 'a'), 127, 127},
        {"one more than the room", std::string(128, 'a'), 127, 128},
        {"2-byte characters, byte 127 starts one", repeat(e2, 200), 126, 254},
        {"2-byte characters ending at the room", "x" + repeat(e2, 200), 127, 255},
        {"3-byte characters, byte 127 inside one", "ab" + repeat(e3, 100), 125, 254},
        {"4-byte characters", repeat(e4, 100), 124, 252},
        // Not UTF-8 at all: cut at the room rather than emptied.
        {"continuation bytes only", std::string(300, '\x80'), 127, 255},
        {"text ending in continuation bytes", std::string(120, 'a') + std::string(200, '\xB0'), 127, 255},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        AudioDeviceInfo audio;
        audio.displayName = c.name;
        const Bytes a = audioRecord(audio, 0);
        EXPECT_EQ(textAt(a, 8, 128), c.name.substr(0, c.audioBytes));
        EXPECT_EQ(a[8 + 127], 0) << "always terminated";
        MIDIDeviceInfo midi;
        midi.displayName = c.name;
        const Bytes m = midiRecord(midi);
        EXPECT_EQ(textAt(m, 4, 256), c.name.substr(0, c.midiBytes));
        EXPECT_EQ(m[4 + 255], 0) << "always terminated";
    }
}

} // namespace
} // namespace devicetest
