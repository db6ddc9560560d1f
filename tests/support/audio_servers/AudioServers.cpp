#include "AudioServers.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace audiotest {

namespace {

std::string asoundrc(const std::string& tapPath) {
    std::string text;
    text += "pcm." + std::string(kJack8) + " {\n  type jack\n  playback_ports {";
    for (int i = 0; i < 8; ++i) text += " " + std::to_string(i) + " system:playback_" + std::to_string(i + 1);
    text += " }\n}\n";
    text += "pcm." + std::string(kTap8) + " {\n  type file\n  slave.pcm \"" + kJack8 + "\"\n";
    text += "  file \"" + tapPath + "\"\n  format \"raw\"\n}\n";
    text += "pcm." + std::string(kNull) + " {\n  type null\n}\n";
    text += "pcm." + std::string(kPulse) + " {\n  type pulse\n}\n";
    return text;
}

// Whether the child has ended; it is reaped then, and its pid no longer ours.
bool exited(pid_t pid, int* status) {
    const pid_t done = waitpid(pid, status, WNOHANG);
    return done == pid || (done < 0 && errno == ECHILD);
}

} // namespace

AudioServers::AudioServers()
    : m_home(m_dir / "home"), m_runtime(m_dir / "runtime"), m_tapPath(m_dir / "tap8.raw"),
      m_jackName("orbitone_test_" + std::to_string(getpid())), m_privateShm(testsupport::privateSharedMemory()) {
    if (!m_privateShm) std::fprintf(stderr, "no private /dev/shm for the test's servers: %s\n", std::strerror(errno));
    std::filesystem::create_directories(m_home + "/.config/pulse");
    std::filesystem::create_directories(m_runtime);
    chmod(m_runtime.c_str(), 0700);
    testsupport::writeFile(m_home + "/.asoundrc", asoundrc(m_tapPath));
    // No client of ours may start a server of its own.
    testsupport::writeFile(m_home + "/.config/pulse/client.conf", "autospawn = no\n");
    testsupport::writeFile(m_dir / "broken.conf", "pcm.{{{ this is not a configuration\n");
}

AudioServers::~AudioServers() {
    stop(m_pulse);
    if (m_jackDied && m_jack <= 0) (void)startJack(2, m_promiscuous);
    stop(m_jack);
    // Semaphores of clients that never closed (a process that lost its
    // server does not terminate PortAudio) stay behind in /dev/shm.
    std::error_code ignored;
    const std::string clientPrefix = "jack_sem." + std::to_string(getuid()) + "_" + m_jackName + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().rfind(clientPrefix, 0) == 0) std::filesystem::remove(entry.path(), ignored);
}

pid_t AudioServers::spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& logName) const {
    testsupport::SpawnOptions options;
    options.env = env;
    options.out = options.err = m_dir / logName;
    // Killed, not asked: a server the test has paused (SIGSTOP) acts on no
    // other signal.
    options.deathSignal = SIGKILL;
    return testsupport::spawn(argv, options);
}

int AudioServers::run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      int timeoutMs) const {
    const pid_t pid = spawn(argv, env, "tools.log");
    if (pid < 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!exited(pid, &status)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void AudioServers::stop(pid_t& pid, int signal) {
    if (pid <= 0) return;
    kill(pid, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!exited(pid, &status)) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = -1;
}

bool AudioServers::startJack(int playbackPorts, bool promiscuous) {
    if (m_jack > 0 || !m_privateShm) return false;
    m_jackDied = false;
    m_promiscuous = promiscuous;
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + m_home, "JACK_NO_START_SERVER=1"};
    if (promiscuous) env.emplace_back("JACK_PROMISCUOUS_SERVER=1");
    // A server that gives up (on a loaded machine it may time out on its own
    // registry) is started again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A generous client time-out: a loaded machine answers slowly.
        m_jack = spawn({"/usr/bin/jackd", "-n", m_jackName, "--no-realtime", "-t", "20000", "-d", "dummy", "-r",
                        "48000", "-p", "512", "-C", "2", "-P", std::to_string(playbackPorts)},
                       env, "jackd.log");
        if (m_jack < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int status = 0;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            if (run({"/usr/bin/jack_wait", "-s", m_jackName, "-w", "-t", "2"}, env, 20000) == 0) {
                // Answered by our server, not by its last moments.
                if (!exited(m_jack, &status)) return true;
                ended = true;
            } else if (exited(m_jack, &status)) {
                ended = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        // The server is reaped now when it ended: its pid is no longer ours.
        if (!ended) {
            stop(m_jack);
            return false;
        }
        m_jack = -1;
        std::fprintf(stderr, "jackd %s ended (status %d); starting it again\n%s\n", m_jackName.c_str(), status,
                     testsupport::readFile(m_dir / "jackd.log").c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(200 * (attempt + 1)));
    }
    return false;
}

bool AudioServers::killJack(int signal) {
    if (m_jack <= 0) return false;
    stop(m_jack, signal);
    m_jackDied = signal != SIGTERM;
    return true;
}

std::vector<std::string> AudioServers::pulseEnv() const {
    return {"PATH=/usr/bin:/bin", "HOME=" + m_home, "XDG_RUNTIME_DIR=" + m_runtime};
}

bool AudioServers::startPulse() {
    if (m_pulse > 0 || !m_privateShm) return false;
    m_pulse = spawn({"/usr/bin/pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-n",
                     "--load=module-null-sink sink_name=nullsink rate=48000", "--load=module-native-protocol-unix"},
                    pulseEnv(), "pulseaudio.log");
    if (m_pulse < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run({"/usr/bin/pactl", "info"}, pulseEnv(), 10000) != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return run({"/usr/bin/pactl", "suspend-sink", "nullsink", "1"}, pulseEnv(), 10000) == 0;
}

testsupport::EnvChanges AudioServers::clientEnvironment() const {
    return {{"HOME", m_home},
            {"XDG_RUNTIME_DIR", m_runtime},
            {"JACK_DEFAULT_SERVER", m_jackName},
            {"JACK_NO_START_SERVER", "1"},
            {"JACK_PROMISCUOUS_SERVER", m_promiscuous ? std::optional<std::string>("1") : std::nullopt},
            {"PULSE_SERVER", std::nullopt},
            {"ALSA_CONFIG_PATH", std::nullopt}};
}

void AudioServers::enter() const {
    for (const auto& [name, value] : clientEnvironment()) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

void AudioServers::enterBrokenAlsa() const {
    enter();
    setenv("ALSA_CONFIG_PATH", (m_dir / "broken.conf").c_str(), 1);
}

} // namespace audiotest
