// What the device layer can learn of a JACK server without joining it: the
// server that PortAudio's JACK host API joined at start-up, the server that
// this process's clients join (its request socket, and which server
// listens there), and whether an ALSA PCM plays through JACK.
// PortAudio keeps one JACK client from Pa_Initialize on; once its server
// is gone, Pa_Terminate aborts the process in the JACK host API, so the
// device manager asks before it terminates PortAudio.
#pragma once

#include "FileIdentity.h"

#include <cstdint>
#include <string>

namespace velkor {

// Opens (never starts) a stream on the JACK host API's output device: a
// client whose server is gone cannot register the stream's port. False
// without a JACK host API or device. GTK main thread; returns at once.
bool portAudioJackServerGone();

// The per-user request socket of the JACK server that this process's
// clients join (named by JACK_DEFAULT_SERVER, else "default"), where JACK2
// keeps it.
std::string jackServerSocketPath();

// Whether that server still listens on the socket its clients connect to
// (a promiscuous server's, without the user id): one that is stopped
// does, one that ended or died does not. Any thread but a real-time one;
// the connect never waits.
bool jackServerListening();

// Which server the socket belongs to: a server started again under the
// same name makes its socket anew. Not known when there is no socket there
// (no server, or one whose socket lies elsewhere: JACK1, a promiscuous
// server, PipeWire's JACK).
struct JackServerIdentity {
    FileIdentity socket;
    int64_t changedNs = 0;
    bool known() const { return socket.known; }
    bool operator==(const JackServerIdentity&) const = default;
};
JackServerIdentity jackServerIdentity();

// The listening socket of the server this process's clients join, by the
// kernel's number for it (its inode in /proc/net/unix), which outlives its
// file (removed, replaced or moved aside) and ends with its server; 0 when
// not exactly one socket of that path listens.
uint64_t jackServerListener();
// Whether the socket of that number still listens.
bool jackListenerAlive(uint64_t listener);

// Whether the ALSA PCM of that name plays through a JACK server: its type,
// or the type of a PCM it plays through (a slave, either side of an asym,
// as many steps deep as ALSA follows), is jack. Reads ALSA's
// configuration; the device is not opened.
bool alsaPcmOverJack(const std::string& name);

} // namespace velkor
