// The texts of the boxes that tell the user about the audio device: one that
// stopped working under the running program, and one that could not start.
// PortAudio's JACK devices cannot be used again in a run whose JACK server
// went away (PortAudio joined that server once, at start-up); an ALSA
// device over the same server can.
#pragma once

#include <cstdint>
#include <string>

namespace velkor::samplerapp {

// The device list's code of PortAudio's JACK host API.
inline constexpr int32_t kJackApiCode = 22;

// The box shown when the device (of that name and API code) was lost.
std::string lostDeviceText(const std::string& name, int32_t apiCode);
// The box shown when audio could not start on the chosen device.
std::string deviceNotStartedText(const std::string& name, int32_t apiCode);

} // namespace velkor::samplerapp
