// The standalone program's audio sink: a module that owns one PortAudio
// callback stream on one device of the device manager's audio table, opened
// with every channel as non-interleaved 32-bit float and one block per
// callback. Everything runs on the GTK main thread except audioCallback,
// which runs on PortAudio's callback thread: it never allocates, never
// waits for a lock and never touches a file.
#pragma once

#include "Module.h"

#include <portaudio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace velkor {

class RealtimeSemaphore;

class AudioDevice : public Module {
public:
    // Reads the device manager's record of id for its names.
    AudioDevice(int32_t id, int32_t inputChannels, int32_t outputChannels, int32_t kind);
    ~AudioDevice() override;

    void initialize() override;
    void setDSPInfo(DSPInfo* dspInfo) override;

    // False when the settings' block could not be prepared (init refuses).
    bool init(Context* context, DSPInfo* dspInfo) override;

    // The most samples (channels x block size) the output buffers may hold.
    static constexpr uint64_t kMaxBufferSamples = uint64_t(1) << 24;
    // How long onPlay waits for the stream's first callback.
    static constexpr uint64_t kStartTimeoutMs = 5000;

    void acquire();
    void release();
    bool onPlay();
    bool onStop();

    int32_t getId() const { return m_id; }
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
};

} // namespace velkor
