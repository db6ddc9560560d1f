// The audio device on PortAudio: stream set-up, start confirmed by the first
// callback, stop, and the per-block callback. audioCallback runs on
// PortAudio's callback thread: it never allocates, never waits for a lock
// (the graph is only tried) and never touches a file; its log lines go
// through the real-time ring. The first callback of a stream posts the start
// semaphore once, without a lock. Everything else runs on the GTK main
// thread.
#include "AudioDevice.h"

#include "DSPInfo.h"
#include "DeviceManager.h"
#include "GraphManager.h"
#include "Instance.h"
#include "Log.h"
#include "PlatformTools.h"
#include "RealtimeSemaphore.h"
#include "StreamLink.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace velkor {

namespace {
const std::string kRule(79, '-');
// The block sizes listAvailableBufferSizes offers, appended as they stand without asking
// PortAudio.
constexpr int32_t kBufferSizes[] = {128, 256, 512, 1024, 2048, 4096};
} // namespace

AudioDevice::AudioDevice(int32_t id, int32_t inputChannels, int32_t outputChannels, int32_t kind)
    : Module(outputChannels, inputChannels), m_id(id), m_kind(kind), m_inputChannels(inputChannels),
      m_outputChannels(outputChannels) {
    // Without a manager or a record for id, the name stays empty and both PortAudio device numbers
    // stay at -1.
    if (DeviceManager* manager = DeviceManager::instance()) {
        if (const AudioDeviceInfo* info = manager->getAudioDeviceInfo(id)) {
            m_name = info->displayName;
            m_paInputDevice = info->paInputDevice;
            m_paOutputDevice = info->paOutputDevice;
            m_hostApiId = info->hostApiId;
            // True for PortAudio's JACK host API, or for an ALSA PCM that alsaPcmOverJack maps
            // onto JACK; it decides whether a silent stream is judged against its JACK server and
            // whether its close is counted as a running JACK close.
            m_overJack = m_hostApiId == kHostApiIdJACK ||
                         (m_hostApiId == kHostApiIdALSA && alsaPcmOverJack(info->paName));
        }
    }
    logInfo(m_name, " id:", id, " ins:", inputChannels, " outs:", outputChannels, " allocated!");
    logInfo(m_name, " ctor out");
}

// A playing stream is stopped before the buffers go, since its callback copies out of
// m_outputBuffers; the semaphore is deleted last.
AudioDevice::~AudioDevice() {
    if (m_playing) onStop();
    freeBuffers();
    if (DeviceManager* manager = DeviceManager::existing())
        manager->releaseAudioDevice(static_cast<Instance*>(getContext()), m_id);
    delete m_startSemaphore;
    m_startSemaphore = nullptr;
}

bool AudioDevice::init(Context* context, DSPInfo* dspInfo) {
    setContext(context);
    m_dspInfo = dspInfo;
    initialize();
    // initialize only logs a refused block, so this check turns it into a refusal; a device with
    // no outputs needs no buffers and always passes.
    return m_outputChannels <= 0 || blockReady();
}

void AudioDevice::initialize() {
    logInfo(m_name, "::initialize in");
    if (m_outputChannels > 0) allocateBuffers();
    // A fresh semaphore per initialize drops any post left by an earlier stream.
    delete m_startSemaphore;
    m_startSemaphore = new RealtimeSemaphore;
    logInfo(m_name, "::initialize out");
}

void AudioDevice::setDSPInfo(DSPInfo* dspInfo) {
    Module::setDSPInfo(dspInfo);
    // Also after a refused block: new settings may be ones the device takes.
    if (m_outputChannels > 0) allocateBuffers();
    // The new block duration becomes the suggested latency of both directions.
    refreshStreamParameters();
}

bool AudioDevice::allocateBuffers() {
    // Freed first, so a refusal below leaves nothing allocated, blockReady turns false and onPlay
    // refuses.
    freeBuffers();
    const uint32_t frames = m_dspInfo ? m_dspInfo->blockSize() : 0;
    if (frames == 0 || frames > DSPInfo::kMaxBlockSize) {
        logError(m_name, ", refused block size: ", frames, " (", DSPInfo::kMinBlockSize, " to ", DSPInfo::kMaxBlockSize,
                 " frames)");
        return false;
    }
    // Multiplied in 64 bits so channels x frames cannot wrap before the limit test: 2 channels x
    // 512 frames is 1024 samples, far under 2^24.
    const uint64_t samples = static_cast<uint64_t>(m_outputChannels) * frames;
    if (m_outputChannels <= 0 || samples > kMaxBufferSamples) {
        logError(m_name, ", refused output buffers of ", m_outputChannels, " channels x ", frames, " frames");
        return false;
    }
    m_outputBuffers = alloc_2d<float>(static_cast<size_t>(m_outputChannels), frames);
    if (!m_outputBuffers) {
        logError(m_name, ", cannot allocate output buffers of ", m_outputChannels, " channels x ", frames, " frames");
        return false;
    }
    // Set only on success; audioCallback compares each callback's frame count with it.
    m_bufferFrames = frames;
    return true;
}

void AudioDevice::freeBuffers() {
    free_2d(m_outputBuffers);
    m_outputBuffers = nullptr;
    m_bufferFrames = 0;
}

bool AudioDevice::blockReady() const {
    // The current block size is compared too: buffers made for 256 frames are not ready once the
    // settings say 512.
    return m_dspInfo && m_outputBuffers && m_bufferFrames != 0 && m_bufferFrames == m_dspInfo->blockSize();
}

void AudioDevice::refreshStreamParameters() {
    // One block's duration is the suggested latency. Non-interleaved float makes PortAudio pass an
    // array of per-channel pointers, which audioCallback reads as float**.
    const double latency = m_dspInfo ? m_dspInfo->blockDuration() : 0.0;
    if (m_inputChannels > 0) {
        m_inputParameters.device = m_paInputDevice;
        m_inputParameters.channelCount = m_inputChannels;
        m_inputParameters.sampleFormat = paFloat32 | paNonInterleaved;
        m_inputParameters.suggestedLatency = latency;
        m_inputParameters.hostApiSpecificStreamInfo = nullptr;
    }
    if (m_outputChannels > 0) {
        m_outputParameters.device = m_paOutputDevice;
        m_outputParameters.channelCount = m_outputChannels;
        m_outputParameters.sampleFormat = paFloat32 | paNonInterleaved;
        m_outputParameters.suggestedLatency = latency;
        m_outputParameters.hostApiSpecificStreamInfo = nullptr;
    }
}

void AudioDevice::acquire() {
    if (DeviceManager* manager = DeviceManager::instance()) {
        manager->markAudioDeviceTaken(m_id);
        logInfo(m_name, " is now acquired");
        // The stream starts at once only if the manager says the instance plays; onPlay sets
        // m_playing only on success.
        if (manager->isPlaying(static_cast<Instance*>(getContext()), false)) {
            onPlay();
            return;
        }
    }
    m_playing = false;
}

void AudioDevice::release() {
    if (DeviceManager* manager = DeviceManager::instance())
        manager->releaseAudioDevice(static_cast<Instance*>(getContext()), m_id);
    logInfo(m_name, " is now released");
    if (m_playing) onStop();
}

bool AudioDevice::onPlay() {
    logInfo(m_name, ", has received Play command...");
    if (!blockReady() || !m_startSemaphore) {
        logError(m_name, "::onPlay() refused: no output buffers for a block of ", m_dspInfo ? m_dspInfo->blockSize() : 0,
                 " frames");
        return false;
    }
    if (jackCloseRunning("not started")) return false;
    refreshStreamParameters();
    // Only kind 2 opens an input; every other kind opens an output-only stream.
    const bool duplex = m_kind == 2;
    const double rate = m_dspInfo->sampleRate();
    PaStreamParameters* input = duplex ? &m_inputParameters : nullptr;
    PaStreamParameters* output = m_outputChannels > 0 ? &m_outputParameters : nullptr;

    // The format is checked before opening, so an unsupported rate is refused without touching a
    // stream.
    const PaError supported = Pa_IsFormatSupported(input, output, rate);
    if (supported != paFormatIsSupported) {
        reportPaError("Pa_IsFormatSupported", supported);
        return false;
    }

    // A post left by a late first callback of an earlier stream must not
    // confirm this one.
    while (m_startSemaphore->tryWait()) {
    }
    // Set after draining the semaphore, so the first callback of this stream is the one that
    // posts.
    m_firstCallback = true;
    // Each stream start seeds the C library's generator; here rather than in
    // the first callback, as seeding takes the library's lock.
    std::srand(static_cast<unsigned>(std::time(nullptr)));

    // The link belongs to this function until Pa_OpenStream succeeds; after that it is PortAudio's
    // user data, kept in m_link.
    auto* link = new StreamLink(this, m_outputChannels);
    PaError err = paNoError;
    try {
        err = Pa_OpenStream(&m_stream, input, output, rate, m_dspInfo->blockSize(), paDitherOff,
                            &AudioDevice::streamCallback, link);
    } catch (...) {
        m_stream = nullptr;
        delete link;
        logError("Unknown Exception calling Pa_OpenStream");
        return false;
    }
    if (err != paNoError) {
        m_stream = nullptr;
        delete link;
        reportPaError("Pa_OpenStream", err);
        return false;
    }
    m_link = link;
    (void)Pa_SetStreamFinishedCallback(m_stream, &StreamLink::streamFinished);
    // Recorded right after opening: later loss checks compare against the JACK server this stream
    // was opened on.
    noteJackServer();

    err = Pa_StartStream(m_stream);
    if (err != paNoError) {
        // The opened stream is closed within the bound and its link released.
        letGoOfStream(false);
        reportPaError("Pa_StartStream", err);
        return false;
    }

    logInfo(m_name, "::onPlay() Pa_StartStream then waiting on stream start");
    // Waits at most kStartTimeoutMs, 5000 ms. On success the callback count and time are
    // snapshotted, so lossReason measures silence from here.
    if (m_startSemaphore->waitTimeout(kStartTimeoutMs)) {
        logInfo(m_name, "::onPlay() stream started!");
        m_seenCallbacks = m_callbacks.load(std::memory_order_relaxed);
        m_seenAtMs = static_cast<uint64_t>(steadyClockSeconds() * 1000.0);
        m_stalled = false;
        m_stallTold = false;
        m_playing = true;
        logInfo(m_name, ", has started Playing");
        return true;
    }

    logError("playReq TIMEOUT!!");
    // Playing stays false; the opened stream is let go as on a failed start.
    letGoOfStream(false);
    logError(m_name, ", has refused to start Playing");
    return false;
}

// Refused when not playing. A stream found lost goes through onLost, which also clears playing.
bool AudioDevice::onStop() {
    if (!m_playing) {
        logError(m_name, "::onStop() Logic error");
        return false;
    }
    // A stream lost since the last check is not closed as a running one.
    if (const char* reason = m_stream ? lossReason(true) : nullptr) {
        onLost(reason);
        return true;
    }
    if (m_stream) {
        letGoOfStream(false);
        logInfo(m_name, " has Stopped!");
    } else {
        logError(m_name, "::onStop() no _stream??");
    }
    m_playing = false;
    return true;
}

bool AudioDevice::getLatency(double* ms) {
    if (!m_stream || !ms) return false;
    const PaStreamInfo* info = Pa_GetStreamInfo(m_stream);
    if (!info) return false;
    *ms = 1000.0 * info->outputLatency;
    return true;
}

bool AudioDevice::setOutputStereoPair(uint32_t pair) {
    // Refused while playing. Pair n needs 2n+2 output channels: pair 1 fits 4 channels, pair 2
    // does not.
    if (m_playing) return false;
    // In 64 bits: a pair near the top of the range must not wrap to fit.
    const uint64_t needed = 2 * static_cast<uint64_t>(pair) + 2;
    if (m_outputChannels < 0 || needed > static_cast<uint64_t>(m_outputChannels)) return false;
    m_outputStereoPair = pair;
    return true;
}

// Appends to rates without clearing them, only the candidate rates Pa_IsFormatSupported accepts
// for the current parameters. It returns false, appending nothing, while a JACK close is still
// running.
bool AudioDevice::listAvailableSampleRates(std::vector<int32_t>& rates) {
    logInfo("listAvailableSampleRates() in");
    if (jackCloseRunning("no sample rates listed")) return false;
    refreshStreamParameters();
    std::vector<int> candidates;
    DSPInfo::getSupportedSampleRates(candidates);
    PaStreamParameters* input = m_kind == 2 ? &m_inputParameters : nullptr;
    PaStreamParameters* output = m_outputChannels > 0 ? &m_outputParameters : nullptr;
    for (int rate : candidates)
        if (Pa_IsFormatSupported(input, output, static_cast<double>(rate)) == paFormatIsSupported)
            rates.push_back(rate);
    logInfo("listAvailableSampleRates() out");
    return true;
}

bool AudioDevice::listAvailableBufferSizes(std::vector<int32_t>& sizes) {
    sizes.insert(sizes.end(), std::begin(kBufferSizes), std::end(kBufferSizes));
    return true;
}

int AudioDevice::streamCallback(const void* input, void* output, unsigned long frames,
                                const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* userData) {
    auto* link = static_cast<StreamLink*>(userData);
    // enter yields the device while the link still holds it; otherwise the link answers with
    // silence, and leave is called only after a successful enter.
    AudioDevice* device = link->enter();
    if (!device) return link->silence(output, frames);
    const int result = device->audioCallback(input, output, frames);
    link->leave();
    return result;
}

int AudioDevice::audioCallback(const void*, void* output, unsigned long frames) {
    RealtimeThreadScope realtime;
    // Counted on every callback; the GTK main thread reads this counter to tell a silent stream.
    m_callbacks.fetch_add(1, std::memory_order_relaxed);
    if (m_firstCallback) {
        logInfo(m_name, " in its first callback");
        m_firstCallback = false;
        if (m_startSemaphore) m_startSemaphore->post();
    }

    // Polled once per block, and the same manager then advances the sample position.
    DeviceManager* manager = DeviceManager::existing();
    if (manager) manager->pollMIDIDevices();

    auto** out = static_cast<float**>(output);
    const int32_t channels = m_outputChannels;
    // The stream's block is the buffers' block; anything else is silence.
    if (!m_outputBuffers || frames != m_bufferFrames) {
        if (out)
            for (int32_t c = 0; c < channels; ++c)
                if (out[c]) std::memset(out[c], 0, frames * sizeof(float));
        return paContinue;
    }

    // The buffers are cleared every block. The graph renders into them only with at least two
    // channels, then they are copied to PortAudio's channel pointers.
    for (int32_t c = 0; c < channels; ++c) std::memset(m_outputBuffers[c], 0, frames * sizeof(float));
    if (channels >= 2)
        if (GraphManager* graph = GraphManager::existing())
            graph->process(m_outputBuffers, static_cast<int32_t>(frames));
    if (out)
        for (int32_t c = 0; c < channels; ++c)
            if (out[c]) std::memcpy(out[c], m_outputBuffers[c], frames * sizeof(float));

    // Per block: the instance's sample position advances and PortAudio's CPU load estimate is
    // stored.
    if (manager) {
        auto* instance = static_cast<Instance*>(getContext());
        manager->advanceSamplePosition(instance);
        manager->setCPULoad(instance, static_cast<float>(Pa_GetStreamCpuLoad(m_stream)));
    }
    return paContinue;
}

void AudioDevice::reportPaError(const char* call, int32_t error) {
    // Rules of 79 dashes frame the device name and the PortAudio error text.
    logInfo(kRule);
    logError(m_name);
    logError(call, ": Error number: ", error, " message: ", Pa_GetErrorText(error));
    logInfo(kRule);
}

} // namespace velkor
