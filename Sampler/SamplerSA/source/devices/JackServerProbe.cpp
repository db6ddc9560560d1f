// The probe of PortAudio's JACK client. The stream is opened and closed
// without being started: neither call waits on the server.
#include "JackServerProbe.h"

#include <portaudio.h>

namespace velkor {

namespace {
int silentCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
    return paComplete;
}
} // namespace

bool portAudioJackServerGone() {
    const PaHostApiIndex api = Pa_HostApiTypeIdToHostApiIndex(paJACK);
    if (api < 0) return false;
    const PaHostApiInfo* apiInfo = Pa_GetHostApiInfo(api);
    if (!apiInfo) return false;
    PaDeviceIndex device = apiInfo->defaultOutputDevice;
    const PaDeviceInfo* info = device >= 0 ? Pa_GetDeviceInfo(device) : nullptr;
    if (!info || info->maxOutputChannels < 1) return false;
    PaStreamParameters output{};
    output.device = device;
    output.channelCount = 1;
    output.sampleFormat = paFloat32;
    output.suggestedLatency = info->defaultLowOutputLatency;
    PaStream* stream = nullptr;
    if (Pa_OpenStream(&stream, nullptr, &output, info->defaultSampleRate, paFramesPerBufferUnspecified, paNoFlag,
                      &silentCallback, nullptr) != paNoError)
        return true;
    (void)Pa_CloseStream(stream);
    return false;
}

} // namespace velkor
