// Real audio for the device tests, on a machine without a sound card: a
// JACK dummy server and a suspended PulseAudio null sink under private
// names, and a temporary HOME whose .asoundrc defines the ALSA devices the
// tests open (JACK PCMs, a file tap over one, a null PCM, a PulseAudio
// PCM). Servers are started by the fixture and stopped by process id; the
// test process has its own /dev/shm (a tmpfs in a mount namespace of its
// own), which the servers and the test's children share.
#pragma once

#include "TestSupport.h"

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace audiotest {

// The ALSA devices the temporary HOME defines.
inline const char* const kJack8 = "orbit_jack8";  // 8 outputs over a JACK dummy with 8 playback ports
inline const char* const kTap8 = "orbit_tap8";    // the same, recorded to tapPath()
inline const char* const kNull = "orbit_null";    // 128 channels, unpaced
inline const char* const kPulse = "orbit_pulse";  // duplex on the PulseAudio server
// The JACK host API's device of the dummy server.
inline const char* const kJackSystem = "system";

class AudioServers {
public:
    AudioServers();
    ~AudioServers();
    AudioServers(const AudioServers&) = delete;
    AudioServers& operator=(const AudioServers&) = delete;

    // A dummy server at 48000 Hz, 512 frames, 2 capture ports; a server
    // that ends while starting is started again; false when it does not
    // come up. A promiscuous server (JACK_PROMISCUOUS_SERVER, for its
    // clients too once entered) names its socket without the user id.
    bool startJack(int playbackPorts = 2, bool promiscuous = false);
    // Ends the JACK server with a signal (SIGKILL: it dies; SIGTERM: it is
    // stopped) and waits for it; false when none runs. A server that died
    // keeps its entry in JACK's machine-wide registry of servers (a few
    // slots) until a server of the same name starts: the destructor starts
    // one and stops it cleanly when the test did not.
    bool killJack(int signal);
    // The JACK server's process id, -1 when none runs (for a test's child,
    // which cannot wait for it).
    pid_t jackPid() const { return m_jack; }
    const std::string& jackName() const { return m_jackName; }
    // A server with a null sink, suspended: its streams start but never
    // call back when they capture.
    bool startPulse();

    // Points the calling process (a test's child, before PortAudio starts)
    // at the servers and the temporary HOME.
    void enter() const;
    // What enter changes, for a program started with spawn.
    testsupport::EnvChanges clientEnvironment() const;
    // As enter, with an ALSA configuration PortAudio cannot read.
    void enterBrokenAlsa() const;

    const std::string& tapPath() const { return m_tapPath; }
    const std::string& home() const { return m_home; }
    std::string folder(const std::string& name) const { return m_dir / name; }

private:
    // Runs a program to its end; its exit status, or -1.
    int run(const std::vector<std::string>& argv, const std::vector<std::string>& env, int timeoutMs) const;
    pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& logName) const;
    std::vector<std::string> pulseEnv() const;
    // Sends the signal, then SIGKILL when the process outlives 10 s.
    void stop(pid_t& pid, int signal = SIGTERM);

    testsupport::TempDir m_dir;
    std::string m_home;
    std::string m_runtime;
    std::string m_tapPath;
    std::string m_jackName;
    bool m_privateShm = false;
    bool m_promiscuous = false;
    pid_t m_jack = -1;
    bool m_jackDied = false;
    pid_t m_pulse = -1;
};

} // namespace audiotest
