// The device manager's play, stop and offline switching, on the GTK main
// thread. Each instance's requests are serialised by its "psr" lock, held
// while a device waits for its first callback or the offline thread for
// its block loop; neither rendering thread ever takes it.
#include "DeviceManager.h"

#include "AudioDevice.h"
#include "DSPInfo.h"
#include "Instance.h"
#include "Log.h"
#include "OfflineThread.h"

namespace velkor {

namespace {
// A null instance, or one without DSP settings, counts as not offline, so its requests go to the
// audio devices.
bool offlineMode(Instance* instance) {
    const DSPInfo* settings = instance ? instance->getDSPInfo() : nullptr;
    return settings && settings->isOffline();
}
} // namespace

// Returns true only when the request changed the playing state. A play while playing, or a stop
// while stopped, is logged and returns false without touching the instance. beforePlay runs before
// the devices start, and afterStop runs after they stop, whatever privPlay or privStop returned.
bool DeviceManager::playStopRequest(Instance* instance, bool play) {
    InstanceState* state = stateOf(instance);
    if (!state) {
        logError("DeviceManager::playStopRequest, unknown instance");
        return false;
    }
    // A failed lock is logged by the mutex; the request goes on.
    const MutexGuard guard(state->playLock);
    logInfo("###### PSR LOCK ACQUIRED ######");
    bool result = false;
    if (play) {
        if (state->playing) {
            logError("no play when playing");
        } else {
            logInfo("playReq 1");
            instance->beforePlay();
            logInfo("playReq 2");
            result = privPlay(state);
            logInfo("playReq 3");
        }
    } else {
        if (state->playing) {
            logInfo("stopReq 1");
            result = privStop(state);
            logInfo("stopReq 2");
            instance->afterStop();
            logInfo("stopReq 3");
        } else {
            logError("no stop when not playing");
        }
    }
    logInfo("###### PSR LOCK RELEASED ###### sc:", result ? 1 : 0);
    return result;
}

// In offline mode the result is the offline thread's play, and false when no thread exists.
// Otherwise onPlay is called on each taken, usable device that has an object, and the result is
// the value the last of them returned. With no such device the result stays false. playing is set
// to the result either way.
bool DeviceManager::privPlay(InstanceState* state) {
    logInfo("DeviceManager::privPlay()");
    bool result = false;
    if (offlineMode(state->instance)) {
        result = state->offlineThread && state->offlineThread->play(state->instance);
    } else {
        for (int32_t i = 0; i < m_audioDeviceCount && i < static_cast<int32_t>(m_audioDevices.size()); ++i) {
            AudioDeviceInfo* info = m_audioDevices[i];
            if (info && !info->free && info->usable && info->device) result = info->device->onPlay();
        }
    }
    state->playing = result;
    return result;
}

// Unlike privPlay, this changes state only on success. When no device reports a stop, or the
// offline thread is absent or not playing, playing stays true and cpuLoad is kept.
bool DeviceManager::privStop(InstanceState* state) {
    logInfo("DeviceManager::privStop()");
    bool result = false;
    if (offlineMode(state->instance)) {
        if (state->offlineThread && state->offlineThread->isPlaying()) result = state->offlineThread->stop();
    } else {
        for (int32_t i = 0; i < m_audioDeviceCount && i < static_cast<int32_t>(m_audioDevices.size()); ++i) {
            AudioDeviceInfo* info = m_audioDevices[i];
            if (info && !info->free && info->usable && info->device) result = info->device->onStop();
        }
    }
    if (result) {
        state->cpuLoad = 0.0f;
        state->playing = false;
    }
    logInfo("DeviceManager::privStop(), exiting, stateChanged:", result ? 1 : 0);
    return result;
}

// Returns true only when at least one started device reports its stream lost and no started device
// still streams; it then clears playing and cpuLoad. Offline instances and ones not playing return
// false before the lock is taken.
bool DeviceManager::checkAudioDevices(Instance* instance) {
    InstanceState* state = stateOf(instance);
    if (!state || !state->playing || offlineMode(instance)) return false;
    const MutexGuard guard(state->playLock);
    bool lost = false;
    bool stillPlaying = false;
    for (int32_t i = 0; i < m_audioDeviceCount && i < static_cast<int32_t>(m_audioDevices.size()); ++i) {
        AudioDeviceInfo* info = m_audioDevices[i];
        if (!info || info->free || !info->usable || !info->device || !info->device->isPlaying()) continue;
        if (info->device->checkStream())
            lost = true;
        else
            stillPlaying = true;
    }
    const bool stopped = lost && !stillPlaying && state->playing;
    if (stopped) {
        state->cpuLoad = 0.0f;
        state->playing = false;
    }
    return stopped;
}

// Only counts the loss and raises the stuck flag; nothing is stopped here.
void DeviceManager::noteAudioDeviceLost() {
    ++m_audioLosses;
    m_portAudioStuck = true;
}

void DeviceManager::setOffline(Instance* instance, bool on) {
    InstanceState* state = stateOf(instance);
    if (!state) {
        logError("DeviceManager::setOffline, unknown instance");
        return;
    }
    const MutexGuard guard(state->playLock);
    logInfo("###### PSR LOCK ACQUIRED for setOffline ######");
    logInfo("DeviceManager::setOffline(", on ? 1 : 0, ")");
    // The pointer is cleared before the thread is stopped, so the state never names a thread being
    // torn down, and the object is not used after die.
    if (OfflineThread* thread = state->offlineThread) {
        state->offlineThread = nullptr;
        thread->stop();
        // The thread ends on its own and deletes itself.
        thread->die();
    }
    // With on false no thread is left, and privPlay in offline mode then returns false.
    if (on) state->offlineThread = new OfflineThread();
    logInfo("###### PSR LOCK RELEASED for setOffline ######");
}

} // namespace velkor
