// The device list records of the GTK side, filled from the device
// manager's tables. Names are cut to the record's room at a UTF-8 character
// boundary, never inside a character.
#include "DeviceManager.h"

#include <cstring>
#include <string>

namespace velkor {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Copies at most room - 1 bytes of text, ending before any UTF-8 character
// the room cannot hold whole, and a terminating zero. Text that is not
// UTF-8 there is cut at the room.
void copyName(const std::string& text, char* target, size_t room) {
    size_t length = text.size();
    if (length > room - 1) {
        length = room - 1;
        // The cut character's first byte lies at most three bytes back.
        size_t start = length;
        while (start > 0 && length - start < 3 && isContinuation(text[start])) --start;
        if (isContinuation(text[length]) && static_cast<unsigned char>(text[start]) >= 0xC0) length = start;
    }
    std::memcpy(target, text.data(), length);
    std::memset(target + length, 0, room - length);
}

} // namespace

int32_t DeviceManager::apiCodeOf(int32_t hostApiId) {
    // By internal id: MME, DirectSound, ASIO, CoreAudio, WASAPI, ALSA, PulseAudio, JACK.
    static const int32_t codes[8] = {kApiCodeOther,  kApiCodeDirectSound, kApiCodeASIO,       kApiCodeCoreAudio,
                                     kApiCodeWASAPI, kApiCodeALSA,        kApiCodePulseAudio, kApiCodeJACK};
    return hostApiId >= 0 && hostApiId < 8 ? codes[hostApiId] : kApiCodeOther;
}

void DeviceManager::fillAudioDeviceListEntry(const AudioDeviceInfo& info, int32_t id, AudioDeviceListEntry* entry) {
    entry->deviceId = id;
    entry->apiCode = apiCodeOf(info.hostApiId);
    copyName(info.displayName, entry->name, sizeof(entry->name));
    entry->asioFlag = entry->apiCode == kApiCodeASIO ? 1 : 0;
    std::memset(entry->padding, 0, sizeof(entry->padding));
    entry->defaultSampleRate = static_cast<int32_t>(info.defaultSampleRate);
    entry->maxOutputChannels = info.maxOutputChannels;
}

void DeviceManager::fillMIDIDeviceListEntry(const MIDIDeviceInfo& info, MIDIDeviceListEntry* entry) {
    entry->deviceId = info.deviceId;
    copyName(info.displayName, entry->name, sizeof(entry->name));
}

} // namespace velkor
