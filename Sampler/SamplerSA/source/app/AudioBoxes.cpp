// The audio device boxes' texts. GTK main thread.
#include "AudioBoxes.h"

#include "DeviceManager.h"
#include "EngineManager.h"
#include "StringTools.h"

#include <algorithm>
#include <cstring>

namespace velkor::samplerapp {

namespace {
const char* const kJackRestart =
    "\nA JACK device cannot be used again once its server went away: restart the program to use it, or choose the "
    "ALSA device \"jack\", which works over the same server once it is back.";
} // namespace

std::string lostDeviceText(const std::string& name, int32_t apiCode) {
    std::string text = "The audio device \"" + name +
                       "\" stopped working: its audio server went away or the device was removed. Audio is stopped.";
    if (apiCode == kApiCodeJACK) return text + kJackRestart;
    return text + "\nChoose an audio device in Preferences once it is back.";
}

std::string deviceNotStartedText(const std::string& name, int32_t apiCode) {
    std::string text = "Audio could not start on the audio device \"" + name + "\". Audio is stopped.";
    if (apiCode == kApiCodeJACK) return text + kJackRestart;
    return text + "\nChoose another audio device in Preferences, or check that its audio server runs.";
}

std::string currentDeviceNotStartedText() {
    int32_t current = -1;
    if (engineManagerOpcode(VE_ENGINE_AUDIODEVICE_GET, &current, nullptr, 0, 0, 0, 0.0f) != VE_ENGINE_RESULT_OK ||
        current < 0)
        return {};
    for (const AudioDeviceListEntry& entry : audioDeviceList())
        if (entry.deviceId == current)
            return deviceNotStartedText(fixedFieldText(entry.name, sizeof entry.name), entry.apiCode);
    return {};
}

std::vector<AudioDeviceListEntry> audioDeviceList() {
    const auto op = [](void* ptr, unsigned* out, int capacity) {
        return engineManagerOpcode(VE_ENGINE_AUDIODEVICE_LIST, ptr, out, capacity, 0, 0, 0.0f);
    };
    unsigned count = 0;
    if (op(nullptr, &count, 0) != VE_ENGINE_RESULT_OK || count == 0) return {};
    std::vector<AudioDeviceListEntry> list(count);
    std::memset(list.data(), 0, list.size() * sizeof list[0]);
    unsigned filled = 0;
    if (op(list.data(), &filled, static_cast<int>(count)) != VE_ENGINE_RESULT_OK) return {};
    list.resize(std::min<size_t>(filled, list.size()));
    return list;
}

} // namespace velkor::samplerapp
