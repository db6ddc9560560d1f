// The JACK probes. The stream of PortAudio's JACK client is opened and
// closed without being started: neither call waits on the server.
#include "JackServerProbe.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velkor {

namespace {
int silentCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
    return paComplete;
}

// How many PCMs deep a chain of slaves is followed.
constexpr int kMaxSlaveDepth = 8;

bool pcmNodeOverJack(snd_config_t* node, int depth);

// A PCM named by its definition in ALSA's configuration.
bool namedPcmOverJack(const char* name, int depth) {
    if (depth > kMaxSlaveDepth || !snd_config) return false;
    snd_config_t* definition = nullptr;
    if (snd_config_search_definition(snd_config, "pcm", name, &definition) < 0) return false;
    const bool overJack = pcmNodeOverJack(definition, depth);
    snd_config_delete(definition);
    return overJack;
}

// A PCM given as a name or as an inline definition.
bool pcmReferenceOverJack(snd_config_t* reference, int depth) {
    const char* name = nullptr;
    if (snd_config_get_type(reference) == SND_CONFIG_TYPE_COMPOUND) return pcmNodeOverJack(reference, depth);
    return snd_config_get_string(reference, &name) >= 0 && name && namedPcmOverJack(name, depth + 1);
}

bool pcmNodeOverJack(snd_config_t* node, int depth) {
    if (depth > kMaxSlaveDepth) return false;
    snd_config_t* type = nullptr;
    const char* typeName = nullptr;
    if (snd_config_search(node, "type", &type) >= 0 && snd_config_get_string(type, &typeName) >= 0 && typeName &&
        std::strcmp(typeName, "jack") == 0)
        return true;
    // The slave a plug-in plays through: "slave.pcm", or "slave" itself.
    snd_config_t* slave = nullptr;
    if (snd_config_search(node, "slave", &slave) < 0) return false;
    snd_config_t* pcm = nullptr;
    if (snd_config_get_type(slave) == SND_CONFIG_TYPE_COMPOUND) {
        if (snd_config_search(slave, "pcm", &pcm) < 0) return false;
        return pcmReferenceOverJack(pcm, depth + 1);
    }
    return pcmReferenceOverJack(slave, depth + 1);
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

std::string jackServerSocketPath() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    if (!name || !*name) name = "default";
    return "/dev/shm/jack_" + std::string(name) + "_" + std::to_string(getuid()) + "_0";
}

bool jackServerListening() {
    const std::string path = jackServerSocketPath();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    // A stopped server's backlog may be full: the socket still has its listener.
    const bool listening = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(fd);
    return listening;
}

JackServerIdentity jackServerIdentity() {
    JackServerIdentity identity;
    struct stat status {};
    if (stat(jackServerSocketPath().c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return identity;
    identity.known = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.changedNs = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return identity;
}

bool alsaPcmOverJack(const std::string& name) {
    if (name.empty() || snd_config_update() < 0) return false;
    return namedPcmOverJack(name.c_str(), 0);
}

} // namespace velkor
