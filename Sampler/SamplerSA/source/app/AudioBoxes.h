// The texts of the boxes that tell the user about the audio device: one that
// stopped working under the running program, and one that could not start.
// PortAudio's JACK devices cannot be used again in a run whose JACK server
// went away (PortAudio joined that server once, at start-up); an ALSA
// device over the same server can.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor {
struct AudioDeviceListEntry;
}

namespace velkor::samplerapp {

// The box shown when the device (of that name and API code) was lost.
std::string lostDeviceText(const std::string& name, int32_t apiCode);
// The box shown when audio could not start on the chosen device.
std::string deviceNotStartedText(const std::string& name, int32_t apiCode);
// deviceNotStartedText for the back end's current audio device; empty when
// there is none. GTK main thread.
std::string currentDeviceNotStartedText();

// The back end's audio device list; empty when it can't be read.
std::vector<AudioDeviceListEntry> audioDeviceList();

} // namespace velkor::samplerapp
