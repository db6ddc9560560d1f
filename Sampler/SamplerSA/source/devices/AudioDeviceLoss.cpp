// The audio device's watch over its running stream and the way a stream is
// let go, on the GTK main thread. A stream is lost when PortAudio says it
// finished or is no longer active, or when its callbacks stop arriving (a
// JACK server that died or was started again, a device removed). A stream
// over JACK whose callbacks stop while the server it was opened on still
// listens is stalled, not lost: the server was paused, and the stream goes
// on when it resumes; a stall that lasts is told once. No call here waits
// on a dead server without a bound: a stream on a JACK server that is gone
// is left open (closing it waits minutes), and any other close is bounded;
// while a close on a JACK server has not returned, no device over JACK
// joins that server. A device that a callback has not left is never freed.
#include "AudioDevice.h"

#include "DSPInfo.h"
#include "DeviceManager.h"
#include "Instance.h"
#include "JackServerProbe.h"
#include "Log.h"
#include "PlatformTools.h"
#include "StreamCloser.h"
#include "StreamLink.h"

#include <atomic>
#include <string>
#include <vector>

namespace velkor {

namespace {
uint64_t steadyMs() { return static_cast<uint64_t>(steadyClockSeconds() * 1000.0); }

// Kept for the rest of the process: the links of streams left open or
// whose close failed (such a stream may still call back, even during exit),
// and the devices their callbacks had not left.
template <class T> void keepForever(T* kept) {
    static auto* all = new std::vector<T*>();
    all->push_back(kept);
}

// Closes of streams over JACK whose Pa_CloseStream has not returned.
std::atomic<uint32_t> g_jackClosesRunning{0};
} // namespace

bool AudioDevice::jackCloseRunning(const char* refused) const {
    if (!m_overJack || g_jackClosesRunning.load() == 0) return false;
    logError(m_name, ", ", refused,
             ": the close of an earlier stream over JACK has not returned (its server does not answer, or its "
             "callback has not left)");
    return true;
}

void AudioDevice::operator delete(AudioDevice* device, std::destroying_delete_t) {
    if (device->m_playing) device->onStop();
    if (device->callbackInside()) {
        logError(device->m_name, ", kept for the rest of the process: a callback is still inside it");
        if (DeviceManager* manager = DeviceManager::existing())
            manager->releaseAudioDevice(static_cast<Instance*>(device->getContext()), device->m_id);
        keepForever(device);
        return;
    }
    device->~AudioDevice();
    ::operator delete(device);
}

bool AudioDevice::callbackInside() const {
    return m_stuckLink && m_stuckLink->inside.load(std::memory_order_seq_cst);
}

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
    if (beforeClose && m_hostApiId == kHostApiIdJACK && !callbackWithin(closeCheckMs()))
        if (const char* reason = jackServerLoss()) return reason;
    const uint64_t callbacks = m_callbacks.load(std::memory_order_relaxed);
    const uint64_t now = steadyMs();
    if (callbacks != m_seenCallbacks) {
        if (m_stalled) logWarning(m_name, ", callbacks back after a stall of ", now - m_seenAtMs, " ms");
        m_stalled = false;
        m_stallTold = false;
        m_seenCallbacks = callbacks;
        m_seenAtMs = now;
        return nullptr;
    }
    const uint64_t silentMs = now - m_seenAtMs;
    if (silentMs < kSilentLimitMs) return nullptr;
    if (!m_overJack) return "no callback any more";
    if (const char* reason = jackServerLoss()) return reason;
    if (!m_stalled) logWarning(m_name, ", no callback for ", silentMs, " ms: its JACK server is stalled");
    m_stalled = true;
    if (silentMs >= kStallTellMs && !m_stallTold) {
        m_stallTold = true;
        logError(m_name, ", no callback for ", silentMs, " ms: its JACK server does not answer; the stream stays open");
        if (DeviceManager* manager = DeviceManager::existing()) manager->noteAudioStall();
    }
    return nullptr;
}

const char* AudioDevice::jackServerLoss() const {
    // The server the stream was opened on still listens, whatever became
    // of its socket's file.
    if (jackListenerAlive(m_jackListener)) return nullptr;
    if (m_jackServer.known()) {
        const JackServerIdentity now = jackServerIdentity();
        if (now.known() && !(now == m_jackServer)) return "its JACK server was started again";
    }
    return jackServerListening() ? nullptr : "no callback any more";
}

void AudioDevice::noteJackServer() {
    m_jackServer = m_overJack ? jackServerIdentity() : JackServerIdentity{};
    m_jackListener = m_overJack ? jackServerListener() : 0;
    if (!m_overJack || m_jackServer.known()) return;
    // Said once: the stall rule then only asks whether a server listens there.
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        logWarning(m_name, ", the socket of its JACK server is not at ", jackServerSocketPath(),
                   ": a server started again under its name is not told from a stalled one");
}

uint64_t AudioDevice::closeCheckMs() const {
    const double block = m_dspInfo ? m_dspInfo->blockDuration() : 0.0;
    return static_cast<uint64_t>(4000.0 * block) + kCloseCheckSlackMs;
}

bool AudioDevice::callbackWithin(uint64_t ms) const {
    const uint64_t seen = m_callbacks.load(std::memory_order_relaxed);
    return waitUntil([&] { return m_callbacks.load(std::memory_order_relaxed) != seen; }, static_cast<int>(ms));
}

void AudioDevice::onLost(const char* reason) {
    logError(m_name, ", audio device lost: ", reason, "; audio stopped");
    if (DeviceManager* manager = DeviceManager::existing()) manager->noteAudioDeviceLost();
    // PortAudio's JACK streams stop being active when their server goes away.
    letGoOfStream(m_hostApiId == kHostApiIdJACK);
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
    if (!serverGone)
        result = closeStreamWithin(stream, kCloseBoundMs, &error, m_overJack ? &g_jackClosesRunning : nullptr);
    if (result == StreamCloseResult::Closed) {
        delete link;
        return;
    }
    // A stream that was not closed (its close failed or never returned) may
    // still call back: its link stays, unlinked from this device.
    // A callback already inside this device finishes before the device may go.
    if (link) {
        if (!link->unlink(kCloseBoundMs)) {
            logError(m_name, ", a callback is still inside the device after ", kCloseBoundMs, " ms");
            m_stuckLink = link;
        }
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
