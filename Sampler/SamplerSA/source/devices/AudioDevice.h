// The standalone program's audio sink: a module that owns one PortAudio
// callback stream on one device of the device manager's audio table, opened
// with every channel as non-interleaved 32-bit float and one block per
// callback. Everything runs on the GTK main thread except audioCallback,
// which runs on PortAudio's callback thread: it never allocates, never
// waits for a lock and never touches a file.
#pragma once

#include "JackServerProbe.h"
#include "Module.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace velkor {

class RealtimeSemaphore;
struct StreamLink;

class AudioDevice : public Module {
public:
    // Reads the device manager's record of id for its names.
    AudioDevice(int32_t id, int32_t inputChannels, int32_t outputChannels, int32_t kind);
    ~AudioDevice() override;
    // Stops the device first. A device that a callback has not left (its
    // stream could not be closed and the callback outlived the wait) is
    // kept, never destroyed nor freed, for the rest of the process.
    void operator delete(AudioDevice* device, std::destroying_delete_t);

    void initialize() override;
    void setDSPInfo(DSPInfo* dspInfo) override;

    // False when the settings' block could not be prepared (init refuses).
    bool init(Context* context, DSPInfo* dspInfo) override;

    // The most samples (channels x block size) the output buffers may hold.
    static constexpr uint64_t kMaxBufferSamples = uint64_t(1) << 24;
    // How long onPlay waits for the stream's first callback.
    static constexpr uint64_t kStartTimeoutMs = 5000;
    // How long a playing stream may go without a callback before it is lost.
    static constexpr uint64_t kSilentLimitMs = 1500;
    // How long a JACK server may stall before the device manager is told
    // (once per stall); the stream stays open all the same.
    static constexpr uint64_t kStallTellMs = 10000;
    // How long the GTK main thread waits for Pa_CloseStream.
    static constexpr uint32_t kCloseBoundMs = 2000;
    // Added to four blocks: how long a JACK stream may take to call back
    // before it is closed.
    static constexpr uint64_t kCloseCheckSlackMs = 500;

    void acquire();
    void release();
    bool onPlay();
    bool onStop();
    // While playing: true when the stream is found lost (it finished, is no
    // longer active, or has had no callback for kSilentLimitMs, unless it
    // runs over JACK and the server it was opened on still listens: a
    // stall, logged when it starts and ends, and told to the device manager
    // once it lasts kStallTellMs); the loss is logged, the stream let go
    // and the device no longer plays. A server started again under the same
    // name is a loss.
    bool checkStream();

    int32_t getId() const { return m_id; }
    const std::string& getName() const { return m_name; }
    bool isPlaying() const { return m_playing; }
    bool getLatency(double* ms);
    bool setOutputStereoPair(uint32_t pair);
    uint32_t getOutputStereoPair() const { return m_outputStereoPair; }
    bool listAvailableSampleRates(std::vector<int32_t>& rates);
    bool listAvailableBufferSizes(std::vector<int32_t>& sizes);

    static int streamCallback(const void* input, void* output, unsigned long frames,
                              const PaStreamCallbackTimeInfo* timeInfo, PaStreamCallbackFlags flags,
                              void* userData);
    int audioCallback(const void* input, void* output, unsigned long frames);
    void reportPaError(const char* call, int32_t error);

private:
    void refreshStreamParameters();
    // Buffers for the settings' block size; false, with an error line and
    // nothing allocated, for a block the device cannot take.
    bool allocateBuffers();
    // The buffers exist and match the settings' block size.
    bool blockReady() const;
    void freeBuffers();
    // Why the playing stream is lost; null while it runs. Before a close, a
    // JACK stream must also call back within closeCheckMs.
    const char* lossReason(bool beforeClose = false);
    // Why the JACK server of a silent stream counts as lost; null while the
    // server the stream was opened on still listens (a stall).
    const char* jackServerLoss() const;
    // Notes which JACK server the opened stream is on.
    void noteJackServer();
    uint64_t closeCheckMs() const;
    bool callbackWithin(uint64_t ms) const;
    // Logs the loss, lets the stream go and stops playing.
    void onLost(const char* reason);
    // Closes the stream within kCloseBoundMs; a stream whose JACK server is
    // gone, or whose close fails or outlives the bound, is left open and
    // unlinked from this device. The stream is null afterwards.
    void letGoOfStream(bool serverGone);
    // A callback may still run inside this device.
    bool callbackInside() const;
    // True, with an error line saying what is refused, for a device over
    // JACK while the close of a stream over JACK has not returned (its
    // server does not answer, or its callback has not left): a client that
    // joined the server now would wait with that close.
    bool jackCloseRunning(const char* refused) const;

    std::atomic<bool> m_playing{false};
    int32_t m_id;
    int32_t m_kind;
    PaStream* m_stream = nullptr;
    PaStreamParameters m_inputParameters{};
    PaStreamParameters m_outputParameters{};
    int32_t m_paInputDevice = -1;
    int32_t m_paOutputDevice = -1;
    uint32_t m_outputStereoPair = 0;
    int32_t m_inputChannels;
    int32_t m_outputChannels;
    float** m_outputBuffers = nullptr;
    uint32_t m_bufferFrames = 0;
    std::atomic<bool> m_firstCallback{true};
    std::string m_name;
    // Posted by the first callback of a stream: lock-free on that thread.
    RealtimeSemaphore* m_startSemaphore = nullptr;
    // The stream's user data: the device while it is linked to the stream.
    StreamLink* m_link = nullptr;
    // The link of a let-go stream whose callback had not left the device.
    StreamLink* m_stuckLink = nullptr;
    int32_t m_hostApiId = -1;
    // The stream runs over a JACK server: PortAudio's JACK device, or an
    // ALSA PCM of type jack or over one.
    bool m_overJack = false;
    // The server the stream was opened on: its socket's file, and its
    // listening socket (0 when not known).
    JackServerIdentity m_jackServer;
    uint64_t m_jackListener = 0;
    std::atomic<uint64_t> m_callbacks{0};
    uint64_t m_seenCallbacks = 0;
    uint64_t m_seenAtMs = 0;
    // No callback for kSilentLimitMs while the JACK server listens.
    bool m_stalled = false;
    // The stall was told to the device manager.
    bool m_stallTold = false;
};

} // namespace velkor
