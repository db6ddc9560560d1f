// Whether the JACK server that PortAudio's JACK host API joined at start-up
// has gone away. PortAudio keeps one JACK client from Pa_Initialize on; once
// its server is gone, Pa_Terminate aborts the process in the JACK host API,
// so the device manager asks this before it terminates PortAudio.
#pragma once

namespace velkor {

// Opens (never starts) a stream on the JACK host API's output device: a
// client whose server is gone cannot register the stream's port. False
// without a JACK host API or device. GTK main thread; returns at once.
bool portAudioJackServerGone();

// Whether the JACK server that this process's JACK clients join (named by
// JACK_DEFAULT_SERVER, else "default") still listens on its socket: one that
// is stopped does, one that ended or died does not. Any thread but a
// real-time one; the connect never waits.
bool jackServerListening();

} // namespace velkor
