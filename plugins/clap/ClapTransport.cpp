// The transport record, filled from the host's transport. Fields the host
// does not flag keep their previous values.
#include "ClapPlugin.h"
#include "TransportInfo.h"

#include <algorithm>
#include <cstdint>

namespace clapshell {

namespace {

double beats(clap_beattime time) { return static_cast<double>(time) / static_cast<double>(CLAP_BEATTIME_FACTOR); }
double seconds(clap_sectime time) { return static_cast<double>(time) / static_cast<double>(CLAP_SECTIME_FACTOR); }

} // namespace

void my_plug_t::fillTransport(const clap_event_transport_t& t) {
    if (!m_transport) return;
    velkor::TransportInfo& r = *m_transport;
    if (t.flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) r.ppqPosition = beats(t.song_pos_beats);
    if (t.flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE)
        r.samplePosition = seconds(t.song_pos_seconds) * static_cast<double>(sampleRate);
    if (t.flags & CLAP_TRANSPORT_HAS_TEMPO) r.tempo = t.tempo;
    if (t.flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) {
        r.numerator = t.tsig_num;
        r.denominator = t.tsig_denom;
    }
    r.playing = (t.flags & CLAP_TRANSPORT_IS_PLAYING) ? 1 : 0;
    r.recording = (t.flags & CLAP_TRANSPORT_IS_RECORDING) ? 1 : 0;
    r.loopActive = (t.flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) ? 1 : 0;
    if (t.flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) {
        r.loopStartPpq = beats(t.loop_start_beats);
        r.loopEndPpq = beats(t.loop_end_beats);
    }
}

void my_plug_t::updateTransport(uint32_t blockSize) {
    // The record's block size is 16 bits wide: a larger block is clamped, not wrapped.
    const auto frames = static_cast<int16_t>(std::min<uint32_t>(blockSize, INT16_MAX));
    if (m_transport) m_transport->update(frames, nullptr, nullptr, true, static_cast<double>(sampleRate));
}

} // namespace clapshell
