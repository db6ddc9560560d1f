// The audio device's watch over its running stream and the way a stream is
// let go, on the GTK main thread. A stream is lost when PortAudio says it
// finished or is no longer active, or when its callbacks stop arriving (a
// JACK server that died, a device removed). A stream over JACK whose
// callbacks stop while its server still listens is stalled, not lost: the
// server was paused, and the stream goes on when it resumes. No call here
// waits on a dead server without a bound: a stream on a JACK server that is
// gone is left open (closing it waits minutes), and any other close is
// bounded.
#include "AudioDevice.h"

#include "DSPInfo.h"
#include "DeviceManager.h"
#include "JackServerProbe.h"
#include "Log.h"
#include "PlatformTools.h"
#include "StreamCloser.h"
#include "StreamLink.h"

#include <cctype>
#include <string>
#include <vector>

namespace velkor {

namespace {
// The device manager's internal host API id of JACK.
constexpr int32_t kJackHostApiId = 7;
// The device manager's internal host API id of ALSA.
constexpr int32_t kAlsaHostApiId = 5;

uint64_t steadyMs() { return static_cast<uint64_t>(steadyClockSeconds() * 1000.0); }

// The links of streams left open or whose close failed, kept for the rest
// of the process: such a stream may still call back, even during exit.
void keepForever(StreamLink* link) {
    static auto* kept = new std::vector<StreamLink*>();
    kept->push_back(link);
}
} // namespace

bool AudioDevice::checkStream() {
    if (!m_playing || !m_stream) return false;
    const char* reason = lossReason();
    if (!reason) return false;
    onLost(reason);
    return true;
}

const char* AudioDevice::lossReason(bool beforeClose) {
    if (m_link && m_link->finished.load(std::memory_order_acquire)) return "its stream finished";
    if (Pa_IsStreamActive(m_stream) != 1) return "its stream is no longer active";
    // A JACK stream whose server died a moment ago is still active, and
    // closing it aborts the process: it must show it still calls back.
    // A stalled server is not dead: its stream is closed as a running one.
    if (beforeClose && m_hostApiId == kJackHostApiId && !callbackWithin(closeCheckMs()) && !jackServerListening())
        return "no callback any more";
    const uint64_t callbacks = m_callbacks.load(std::memory_order_relaxed);
    const uint64_t now = steadyMs();
    if (callbacks != m_seenCallbacks) {
        if (m_stalled) logWarning(m_name, ", callbacks back after a stall of ", now - m_seenAtMs, " ms");
        m_stalled = false;
        m_seenCallbacks = callbacks;
        m_seenAtMs = now;
        return nullptr;
    }
    if (now - m_seenAtMs < kSilentLimitMs) return nullptr;
    if (overJack() && jackServerListening()) {
        if (!m_stalled) logWarning(m_name, ", no callback for ", now - m_seenAtMs, " ms: its JACK server is stalled");
        m_stalled = true;
        return nullptr;
    }
    return "no callback any more";
}

bool AudioDevice::overJack() const {
    if (m_hostApiId == kJackHostApiId) return true;
    if (m_hostApiId != kAlsaHostApiId) return false;
    // ALSA's JACK PCMs ("jack" and the like).
    std::string lower = m_name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("jack") != std::string::npos;
}

uint64_t AudioDevice::closeCheckMs() const {
    const double block = m_dspInfo ? m_dspInfo->blockDuration() : 0.0;
    return static_cast<uint64_t>(4000.0 * block) + kCloseCheckSlackMs;
}

bool AudioDevice::callbackWithin(uint64_t ms) const {
    const uint64_t seen = m_callbacks.load(std::memory_order_relaxed);
    const uint64_t deadline = steadyMs() + ms;
    while (m_callbacks.load(std::memory_order_relaxed) == seen) {
        if (steadyMs() >= deadline) return false;
        sleepMs(2);
    }
    return true;
}

void AudioDevice::onLost(const char* reason) {
    logError(m_name, ", audio device lost: ", reason, "; audio stopped");
    if (DeviceManager* manager = DeviceManager::existing()) manager->noteAudioDeviceLost();
    // PortAudio's JACK streams stop being active when their server goes away.
    letGoOfStream(m_hostApiId == kJackHostApiId);
    m_playing = false;
}

void AudioDevice::letGoOfStream(bool serverGone) {
    if (!m_stream) return;
    PaStream* stream = m_stream;
    StreamLink* link = m_link;
    m_stream = nullptr;
    m_link = nullptr;
    StreamCloseResult result = StreamCloseResult::TimedOut;
    PaError error = paNoError;
    if (!serverGone) result = closeStreamWithin(stream, kCloseBoundMs, &error);
    if (result == StreamCloseResult::Closed) {
        delete link;
        return;
    }
    // A stream that was not closed (its close failed or never returned) may
    // still call back: its link stays, unlinked from this device.
    // A callback already inside this device finishes before the device may go.
    if (link) {
        if (!link->unlink(kCloseBoundMs))
            logError(m_name, ", a callback is still inside the device after ", kCloseBoundMs, " ms");
        keepForever(link);
    }
    if (result == StreamCloseResult::Failed)
        reportPaError("Pa_CloseStream", error);
    else if (serverGone)
        logWarning(m_name, ", stream left open: its server is gone");
    else
        logError(m_name, ", Pa_CloseStream did not return within ", kCloseBoundMs, " ms; stream left open");
    // Pa_Terminate must not run over a stream that may still run.
    if (DeviceManager* manager = DeviceManager::existing()) manager->notePortAudioStuck();
}

} // namespace velkor
