// Watches the back end's audio from a GLib timer on the GTK main thread: each
// tick sends the idle operation, which checks the playing audio device's
// stream, and tells the owner once for every device the back end lost.
#pragma once

#include <cstdint>
#include <functional>

namespace velkor::samplerapp {

class AudioWatch {
public:
    // How often the back end is asked.
    static constexpr unsigned kPeriodMs = 250;

    explicit AudioWatch(std::function<void()> onLost);
    ~AudioWatch();
    AudioWatch(const AudioWatch&) = delete;
    AudioWatch& operator=(const AudioWatch&) = delete;

private:
    static int onTimer(void* self);

    std::function<void()> m_onLost;
    unsigned m_losses = 0;
    unsigned m_timer = 0;
};

} // namespace velkor::samplerapp
