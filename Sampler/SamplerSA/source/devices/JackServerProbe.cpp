// The JACK probes. The stream of PortAudio's JACK client is opened and
// closed without being started: neither call waits on the server.
#include "JackServerProbe.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velkor {

namespace {
int silentCallback(const void*, void*, unsigned long, const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void*) {
    return paComplete;
}

// How many PCMs deep a chain of slaves is followed: as deep as ALSA opens.
constexpr int kMaxSlaveDepth = 64;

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

// A PCM given as a name or as an inline definition, one step deeper.
bool pcmReferenceOverJack(snd_config_t* reference, int depth) {
    const char* name = nullptr;
    if (snd_config_get_type(reference) == SND_CONFIG_TYPE_COMPOUND) return pcmNodeOverJack(reference, depth + 1);
    return snd_config_get_string(reference, &name) >= 0 && name && namedPcmOverJack(name, depth + 1);
}

// The PCM under key of node ("slave" given as a name or with its "pcm").
bool slaveOverJack(snd_config_t* node, const char* key, int depth) {
    snd_config_t* slave = nullptr;
    if (snd_config_search(node, key, &slave) < 0) return false;
    if (snd_config_get_type(slave) != SND_CONFIG_TYPE_COMPOUND) return pcmReferenceOverJack(slave, depth);
    snd_config_t* pcm = nullptr;
    return snd_config_search(slave, "pcm", &pcm) >= 0 && pcmReferenceOverJack(pcm, depth);
}

bool pcmNodeOverJack(snd_config_t* node, int depth) {
    if (depth > kMaxSlaveDepth) return false;
    snd_config_t* type = nullptr;
    const char* typeName = nullptr;
    if (snd_config_search(node, "type", &type) >= 0 && snd_config_get_string(type, &typeName) >= 0 && typeName &&
        std::strcmp(typeName, "jack") == 0)
        return true;
    // The PCMs a plug-in plays through: its slave, or either side of an asym.
    return slaveOverJack(node, "slave", depth) || slaveOverJack(node, "playback", depth) ||
           slaveOverJack(node, "capture", depth);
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

namespace {
// JACK2's socket folder and its server name, as its clients write them.
constexpr const char* kJackSocketFolder = "/dev/shm/jack_";

std::string jackServerName() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    std::string rewritten = name && *name ? name : "default";
    std::replace(rewritten.begin(), rewritten.end(), '/', '_');
    std::replace(rewritten.begin(), rewritten.end(), '\\', '_');
    return rewritten;
}

// A promiscuous server (JACK_PROMISCUOUS_SERVER set, for its clients too)
// names its socket without the user id.
bool jackPromiscuous() { return std::getenv("JACK_PROMISCUOUS_SERVER") != nullptr; }

// Where this process's clients connect to their server.
std::string jackClientSocketPath() {
    return jackPromiscuous() ? kJackSocketFolder + jackServerName() + "_0" : jackServerSocketPath();
}
} // namespace

std::string jackServerSocketPath() {
    return kJackSocketFolder + jackServerName() + "_" + std::to_string(getuid()) + "_0";
}

bool jackServerListening() {
    const std::string path = jackClientSocketPath();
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
    // A promiscuous server's socket is not identified: the one at the
    // per-user path, if any, is another server's.
    if (jackPromiscuous()) return identity;
    if (stat(jackServerSocketPath().c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return identity;
    identity.socket = fileIdentity(status);
    identity.changedNs = static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    return identity;
}

namespace {
// Calls found(inode, path) for each listening Unix socket the kernel lists;
// false when the list cannot be read.
template <class Found> bool forEachListener(Found found) {
    FILE* list = std::fopen("/proc/net/unix", "re");
    if (!list) return false;
    char line[512];
    // Num RefCount Protocol Flags Type St Inode Path; listening: flag
    // __SO_ACCEPTCON (0x10000), state unconnected (1).
    constexpr unsigned long kAcceptCon = 0x10000;
    while (std::fgets(line, sizeof(line), list)) {
        unsigned long flags = 0;
        unsigned type = 0;
        unsigned state = 0;
        unsigned long long inode = 0;
        int pathAt = 0;
        if (std::sscanf(line, "%*s %*x %*x %lx %x %x %llu %n", &flags, &type, &state, &inode, &pathAt) < 4) continue;
        if (!(flags & kAcceptCon) || state != 1) continue;
        std::string path = pathAt > 0 ? line + pathAt : "";
        while (!path.empty() && (path.back() == '\n' || path.back() == ' ')) path.pop_back();
        found(static_cast<uint64_t>(inode), path);
    }
    std::fclose(list);
    return true;
}
} // namespace

uint64_t jackServerListener() {
    const std::string path = jackClientSocketPath();
    uint64_t listener = 0;
    int listeners = 0;
    if (!forEachListener([&](uint64_t inode, const std::string& bound) {
            if (bound != path) return;
            listener = inode;
            ++listeners;
        }))
        return 0;
    return listeners == 1 ? listener : 0;
}

bool jackListenerAlive(uint64_t listener) {
    bool alive = false;
    return listener && forEachListener([&](uint64_t inode, const std::string&) { alive = alive || inode == listener; }) &&
           alive;
}

bool alsaPcmOverJack(const std::string& name) {
    if (name.empty() || snd_config_update() < 0) return false;
    return namedPcmOverJack(name.c_str(), 0);
}

} // namespace velkor
