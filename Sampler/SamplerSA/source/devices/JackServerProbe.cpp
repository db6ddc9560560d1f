// The probe of PortAudio's JACK client. The stream is opened and closed
// without being started: neither call waits on the server.
#include "JackServerProbe.h"

#include <portaudio.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

bool jackServerListening() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    if (!name || !*name) name = "default";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The server's request socket, where JACK keeps it on Linux.
    const int length = std::snprintf(address.sun_path, sizeof(address.sun_path), "/dev/shm/jack_%s_%u_0", name,
                                     static_cast<unsigned>(getuid()));
    if (length <= 0 || static_cast<size_t>(length) >= sizeof(address.sun_path)) return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // A stopped server's backlog may be full: the socket still has its listener.
    const bool listening = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(fd);
    return listening;
}

} // namespace velkor
