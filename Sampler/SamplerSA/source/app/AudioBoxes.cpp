// The audio device boxes' texts. GTK main thread.
#include "AudioBoxes.h"

namespace velkor::samplerapp {

namespace {
const char* const kJackRestart =
    "\nA JACK device cannot be used again once its server went away: restart the program to use it, or choose the "
    "ALSA device \"jack\", which works over the same server once it is back.";
} // namespace

std::string lostDeviceText(const std::string& name, int32_t apiCode) {
    std::string text = "The audio device \"" + name +
                       "\" stopped working: its audio server went away or the device was removed. Audio is stopped.";
    if (apiCode == kJackApiCode) return text + kJackRestart;
    return text + "\nChoose an audio device in Preferences once it is back.";
}

std::string deviceNotStartedText(const std::string& name, int32_t apiCode) {
    std::string text = "Audio could not start on the audio device \"" + name + "\". Audio is stopped.";
    if (apiCode == kJackApiCode) return text + kJackRestart;
    return text + "\nChoose another audio device in Preferences, or check that its audio server runs.";
}

} // namespace velkor::samplerapp
