// The JACK dummy server's device as the back end lists it, for the driver
// runs in real time.
#pragma once

#include "AudioServers.h"
#include "DriverTestSupport.h"

#include <regex>

namespace drivertest {

namespace detail {
inline constexpr size_t kDeviceEntry = 148;

inline int32_t readInt(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return static_cast<int32_t>(v);
}

inline std::string unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}
} // namespace detail

// The id of the JACK host API's device of the server, from the back end's
// own list; -1 when it is not there.
inline int jackDeviceId(const audiotest::AudioServers& servers) {
    RunOptions options;
    options.enter = [&] { servers.enter(); };
    const DriverRun run =
        runDriver("VE_ENGINE_INITIALIZE\nVE_ENGINE_AUDIODEVICE_LIST 64\nVE_ENGINE_SHUTDOWN\n", options);
    std::smatch m;
    const std::string line = run.line("VE_ENGINE_AUDIODEVICE_LIST");
    if (!std::regex_match(line, m, std::regex("VE_ENGINE_AUDIODEVICE_LIST 0 out=([0-9]+) hex=([0-9a-f]*)"))) return -1;
    const std::string records = detail::unhex(m[2]);
    for (size_t at = 0; at + detail::kDeviceEntry <= records.size(); at += detail::kDeviceEntry) {
        const std::string name(records.c_str() + at + 8);
        if (detail::readInt(records, at + 4) == 22 && name == audiotest::kJackSystem)
            return detail::readInt(records, at);
    }
    return -1;
}

} // namespace drivertest
