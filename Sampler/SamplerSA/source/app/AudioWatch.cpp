// The audio watch's timer. GTK main thread only.
#include "AudioWatch.h"

#include "EngineManager.h"

#include <glib.h>

#include <utility>

namespace velkor::samplerapp {

AudioWatch::AudioWatch(std::function<void()> onLost) : m_onLost(std::move(onLost)) {
    (void)engineManagerOpcode(VE_ENGINE_IDLE, nullptr, &m_losses, 0, 0, 0, 0.0f);
    m_timer = g_timeout_add(kPeriodMs, &AudioWatch::onTimer, this);
}

AudioWatch::~AudioWatch() {
    if (m_timer) g_source_remove(m_timer);
}

int AudioWatch::onTimer(void* self) {
    auto* watch = static_cast<AudioWatch*>(self);
    unsigned losses = watch->m_losses;
    (void)engineManagerOpcode(VE_ENGINE_IDLE, nullptr, &losses, 0, 0, 0, 0.0f);
    if (losses > watch->m_losses) {
        watch->m_losses = losses;
        if (watch->m_onLost) watch->m_onLost();
    }
    return G_SOURCE_CONTINUE;
}

} // namespace velkor::samplerapp
