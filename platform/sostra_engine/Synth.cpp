/*
 * Renders a polyphonic, layered synthesizer into stereo buffers. Event methods change voice and
 * channel state between render calls. render then reads every parameter plus its global modulation
 * into a Frame through prepareFrame, and runs each active voice's layers through envelope,
 * oscillator and a one-pole tone filter. The mix then passes through drive and a circular stereo
 * delay. A voice frees its slot inside render once every layer is idle; reset clears voices,
 * channels, modulation and the delay line but keeps parameter values.
 */
#include "Synth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sostra {

using velkor::ParameterInfo;

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Fixed headroom factor multiplied into every voice's gain in render.
constexpr float kOutputScale = 0.25f;
// A noise layer's phase runs this many times faster than the note, and each phase wrap steps its
// LFSR, so the noise value changes 8 times per note period.
constexpr int kNoiseStepsPerCycle = 8;
// One second at the highest sample rate plus one slot; prepareFrame clamps the delay to
// capacity-1, so the read index never lands on the write index.
constexpr int kDelayCapacity = static_cast<int>(kMaxSampleRate * kMaxDelaySeconds) + 1;

// Envelope stages of a Layer; a voice whose layers are all kIdle is stopped by render.
enum Stage : uint8_t { kIdle = 0, kAttack, kDecay, kSustain, kRelease };

// A NaN input comes back unchanged, since both comparisons are false.
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Every waveform starts at its peak (+1), so a note is heard from its first
// sample on and layers of different shapes never cancel at the onset.
float oscillator(int wave, double phase, uint16_t lfsr) {
    // Phase is a cycle position in [0,1), kept there by render's wrap loop.
    const float p = static_cast<float>(phase);
    switch (wave) {
    case kWaveSquare: return p < 0.5f ? 1.0f : -1.0f;
    case kWavePulse25: return p < 0.25f ? 1.0f : -1.0f;
    case kWaveSaw: return 1.0f - 2.0f * p;
    // Example: phase 0.25 gives 0, 0.5 gives -1 and 0.75 gives 0 again.
    case kWaveTriangle: return p < 0.5f ? 1.0f - 4.0f * p : 4.0f * p - 3.0f;
    case kWaveSine: return static_cast<float>(std::cos(kTwoPi * phase));
    // Noise reads only the low bit of the register, so its value holds until render steps the
    // register on a phase wrap.
    case kWaveNoise: return (lfsr & 1u) ? 1.0f : -1.0f;
    // Unknown wave indexes are silent, but the layer's envelope still runs and keeps the voice
    // alive.
    default: return 0.0f;
    }
}

// Shifts right one bit and XORs in the tap mask when the bit shifted out was 1. A nonzero register
// stays nonzero, and a zero register stays zero, which is why noteOn never seeds 0.
uint16_t stepLfsr(uint16_t s) {
    const bool out = s & 1u;
    s = static_cast<uint16_t>(s >> 1);
    if (out) s ^= 0xB400u;
    return s;
}

// Curve 0 is the square root and curve 2 the square; any other index is linear. Example: velocity
// 0.25 gives 0.5, 0.0625 or 0.25.
float velocityGain(float velocity, int curve) {
    velocity = clampf(velocity, 0.0f, 1.0f);
    switch (curve) {
    case 0: return std::sqrt(velocity);
    case 2: return velocity * velocity;
    default: return velocity;
    }
}

} // namespace

// Running state of one layer of a voice. The default values are the idle state that both stopVoice
// and noteOn restore.
struct Synth::Layer {
    uint8_t stage = kIdle;
    float env = 0.0f;
    // Per-sample decrement fixed when the release starts, so the envelope reaches zero in the
    // release time from whatever level it had.
    float releaseStep = 0.0f;
    double phase = 0.0;
    // Must start nonzero, since stepLfsr would keep a zero register at zero.
    uint16_t lfsr = 1;
    float filter = 0.0f;
};

struct Synth::Voice {
    // The only field read as an atomic. Every search over the voices tests it first, and an
    // inactive voice keeps stale note data.
    std::atomic<bool> active{false};
    // Set when the release begins, so a second note-off or a pedal lift for the same voice does
    // nothing.
    bool released = false;
    // A note-off arrived while the channel's sustain pedal was down; lifting the pedal releases
    // this voice.
    bool pedalHeld = false;
    int channel = 0;
    int key = 0;
    // -1 for notes without an id, such as every note from raw MIDI.
    int32_t noteId = -1;
    // Value of m_noteCounter at note-on; when stealing, the active voice with the smallest value
    // is stopped.
    uint64_t order = 0;
    // Already shaped by the velocity curve.
    float velocityGain = 0.0f;
    float tuningCents = 0.0f;   // given with the note
    // Note expressions.
    float exprVolume = 1.0f;
    float exprPan = 0.5f;
    float exprTuning = 0.0f;
    float exprVibrato = 0.0f;
    float exprExpression = 0.0f;
    float exprBrightness = 0.0f;
    float exprPressure = 0.0f;
    // render uses the largest of this, exprPressure and the channel's pressure.
    float polyPressure = 0.0f;
    // Per-note modulation.
    float modVolume = 0.0f;
    float modPan = 0.0f;
    float modTune = 0.0f;
    // Vibrato cycle position in [0,1), advanced once per sample in render.
    double vibratoPhase = 0.0;
    Layer layers[kLayerCount];
};

// Controller state for each of the 16 MIDI channels, indexed by the channel's low nibble.
struct Synth::Channel {
    float bend = 0.0f;          // -1 .. 1
    float modWheel = 0.0f;
    float volume = 1.0f;
    // 0.5 is centre, as for every pan value render combines.
    float pan = 0.5f;
    float expression = 1.0f;
    float pressure = 0.0f;
    bool sustain = false;
};

// Settings of one rendered stretch, read once from the parameters.
struct Synth::Frame {
    // attackStep and decayStep are per-sample envelope changes worked out in prepareFrame; a step
    // of 1 finishes the stage in one sample.
    struct LayerSettings {
        bool on;
        int wave;
        float level;
        float pan;
        float semitones;
        float attackStep;
        float decayStep;
        float sustain;
        float tone;
    } layers[kLayerCount];
    float volume;
    float pan;
    float bendRange;
    float transpose;
    float tuneCents;
    float drive;
    float vibratoRate;
    float vibratoDepth;
    bool delayOn;
    // Delay length in samples, from 1 to capacity-1.
    int delaySamples;
    float delayFeedback;
    float delayMix;
    bool pingPong;
    double rate;
};

// All voice, channel and delay storage is allocated here, once. The trailing () zero-fills both
// delay lines. Each parameter starts at its table default with no modulation.
Synth::Synth(const ParameterTable& table)
    : m_table(table),
      m_voices(new Voice[kMaxVoices]),
      m_channels(new Channel[16]),
      m_delayLeft(new float[kDelayCapacity]()),
      m_delayRight(new float[kDelayCapacity]()),
      m_delayCapacity(kDelayCapacity) {
    for (int i = 0; i < kParameterCount; ++i) {
        m_values[i].store(table[i].defaultValue, std::memory_order_relaxed);
        m_modulation[i].store(0.0f, std::memory_order_relaxed);
    }
}

Synth::~Synth() = default;

// Stops voices without a release tail and zeroes the delay lines in place, without reallocating.
void Synth::reset() {
    for (int v = 0; v < kMaxVoices; ++v) stopVoice(m_voices[v]);
    for (int c = 0; c < 16; ++c) m_channels[c] = Channel{};
    for (int i = 0; i < kParameterCount; ++i) m_modulation[i].store(0.0f, std::memory_order_relaxed);
    std::memset(m_delayLeft.get(), 0, sizeof(float) * m_delayCapacity);
    std::memset(m_delayRight.get(), 0, sizeof(float) * m_delayCapacity);
    m_delayWrite = 0;
    // Restarting the order counter is harmless, since every voice was just stopped.
    m_noteCounter = 0;
}

// An index out of range, or a value that conformValue refuses, leaves the stored value untouched.
// `changed` is cleared first, so it reads false on every failure.
bool Synth::setParameter(int index, float plain, bool* changed) {
    if (changed) *changed = false;
    if (index < 0 || index >= kParameterCount) return false;
    float v;
    if (!conformValue(m_table[index], plain, v)) return false;
    // exchange stores the new value and returns the old one in one atomic step, which is what
    // `changed` compares against.
    const float old = m_values[index].exchange(v, std::memory_order_relaxed);
    if (changed) *changed = old != v;
    return true;
}

float Synth::parameter(int index) const {
    // Out-of-range indexes read as 0.
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return m_values[index].load(std::memory_order_relaxed);
}

// Non-finite amounts are dropped. With a note id, main volume, pan and tune become offsets on each
// active voice with that id. Any other index, or noteId -1, sets the global offset that
// prepareFrame adds to the parameter.
void Synth::modulateParameter(int index, float amount, int32_t noteId) {
    if (index < 0 || index >= kParameterCount || !std::isfinite(amount)) return;
    if (noteId != -1 && (index == kMainVolume || index == kMainPan || index == kMainTune)) {
        for (int i = 0; i < kMaxVoices; ++i) {
            Voice& v = m_voices[i];
            if (!v.active.load(std::memory_order_relaxed) || v.noteId != noteId) continue;
            if (index == kMainVolume) v.modVolume = amount;
            else if (index == kMainPan) v.modPan = amount;
            else v.modTune = amount;
        }
        // A per-note call never touches the global slot, even when no voice matched.
        return;
    }
    m_modulation[index].store(amount, std::memory_order_relaxed);
}

void Synth::noteOn(int channel, int key, float velocity, int32_t noteId, float tuningCents) {
    // Channels outside 0..15 wrap rather than being rejected.
    channel &= 0x0F;
    if (key < 0 || key > 127) return;
    // Zero, negative and NaN velocities all become a note-off, since !(v > 0) is true for NaN.
    if (!(velocity > 0.0f)) {
        noteOff(channel, key, noteId);
        return;
    }
    if (!std::isfinite(tuningCents)) tuningCents = 0.0f;

    // If no layer is switched on, no voice is taken for the silent note.
    bool anyLayer = false;
    for (int l = 0; l < kLayerCount; ++l) anyLayer |= parameter(layerParameter(l, kLayerOn)) >= 0.5f;
    if (!anyLayer) return;

    // Example: polyphony 4 with 4 voices sounding stops the lowest-order voice when stealing is
    // on, and drops the new note when it is off.
    const int polyphony = std::clamp(static_cast<int>(parameter(kMainPolyphony)), 1, kMaxVoices);
    const bool steal = parameter(kMainVoiceSteal) >= 0.5f;
    int sounding = activeVoices();
    while (sounding >= polyphony) {
        if (!steal) return;
        Voice* oldest = nullptr;
        for (int i = 0; i < kMaxVoices; ++i) {
            Voice& v = m_voices[i];
            if (v.active.load(std::memory_order_relaxed) && (!oldest || v.order < oldest->order)) oldest = &v;
        }
        // Stops the loop if the count claims more voices than are found active.
        if (!oldest) break;
        stopVoice(*oldest);
        --sounding;
    }
    // Takes the first inactive slot; polyphony is at most kMaxVoices, so the loop above leaves one
    // free unless it broke out early.
    Voice* voice = nullptr;
    for (int i = 0; i < kMaxVoices && !voice; ++i)
        if (!m_voices[i].active.load(std::memory_order_relaxed)) voice = &m_voices[i];
    if (!voice) return;

    const int curve = listDisplayIndex(parameter(kMainVelocityCurve), kVelocityCurveCount);
    // Noise seed truncated to 16 bits; each layer below mixes its own index into it.
    const uint16_t seed = static_cast<uint16_t>(static_cast<int>(parameter(kMainNoiseSeed)) & 0xFFFF);

    voice->released = false;
    voice->pedalHeld = false;
    voice->channel = channel;
    voice->key = key;
    voice->noteId = noteId;
    voice->order = ++m_noteCounter;
    voice->velocityGain = velocityGain(velocity, curve);
    voice->tuningCents = tuningCents;
    voice->exprVolume = 1.0f;
    voice->exprPan = 0.5f;
    voice->exprTuning = 0.0f;
    voice->exprVibrato = 0.0f;
    voice->exprExpression = 0.0f;
    voice->exprBrightness = 0.0f;
    voice->exprPressure = 0.0f;
    voice->polyPressure = 0.0f;
    voice->modVolume = voice->modPan = voice->modTune = 0.0f;
    voice->vibratoPhase = 0.0;
    for (int l = 0; l < kLayerCount; ++l) {
        Layer& layer = voice->layers[l];
        layer = Layer{};
        if (parameter(layerParameter(l, kLayerOn)) < 0.5f) continue;
        layer.stage = kAttack;
        uint16_t s = static_cast<uint16_t>(seed ^ (l * 0x2F1Bu));
        // A zero register would stay silent-constant forever in stepLfsr, so it is replaced by 1.
        layer.lfsr = s ? s : 1;
    }
    // active is stored only after every other field has been written.
    voice->active.store(true, std::memory_order_relaxed);
}

// While the channel's sustain pedal is down, the voice is only marked pedalHeld and keeps
// sounding. Lifting the pedal in applyControlChange calls this again.
void Synth::releaseVoice(Voice& voice) {
    if (voice.released) return;
    if (m_channels[voice.channel].sustain) {
        voice.pedalHeld = true;
        return;
    }
    voice.released = true;
    voice.pedalHeld = false;
    const double rate = sampleRate();
    for (int l = 0; l < kLayerCount; ++l) {
        Layer& layer = voice.layers[l];
        if (layer.stage == kIdle) continue;
        const float seconds = parameter(layerParameter(l, kLayerRelease));
        // Example: a release of 0.5 s at 48000 Hz from env 0.8 gives a step of 0.8/24000. A
        // release shorter than one sample silences the layer at once.
        const double samples = seconds * rate;
        if (samples < 1.0) {
            layer.env = 0.0f;
            layer.stage = kIdle;
        } else {
            // The step is taken from the current level, so a note released mid-attack still fades
            // over the full release time.
            layer.releaseStep = static_cast<float>(layer.env / samples);
            layer.stage = kRelease;
        }
    }
}

// Cuts the voice with no release tail; its note fields stay until the next noteOn overwrites them.
void Synth::stopVoice(Voice& voice) {
    voice.active.store(false, std::memory_order_relaxed);
    voice.released = false;
    voice.pedalHeld = false;
    for (Layer& layer : voice.layers) layer = Layer{};
}

// With a note id, releases every voice matching both id and key, on any channel. Only if none
// matched does it fall back to key and channel, which is the only path for noteId -1. Voices
// already released are skipped either way.
void Synth::noteOff(int channel, int key, int32_t noteId) {
    channel &= 0x0F;
    bool matched = false;
    if (noteId != -1) {
        for (int i = 0; i < kMaxVoices; ++i) {
            Voice& v = m_voices[i];
            if (v.active.load(std::memory_order_relaxed) && !v.released && v.noteId == noteId && v.key == key) {
                releaseVoice(v);
                matched = true;
            }
        }
    }
    if (matched) return;
    for (int i = 0; i < kMaxVoices; ++i) {
        Voice& v = m_voices[i];
        if (v.active.load(std::memory_order_relaxed) && !v.released && v.key == key && v.channel == channel)
            releaseVoice(v);
    }
}

// Releases the channel's voices, so the sustain pedal and release tails still apply; allSoundOff
// below cuts them dead instead.
void Synth::allNotesOff(int channel) {
    for (int i = 0; i < kMaxVoices; ++i) {
        Voice& v = m_voices[i];
        if (v.active.load(std::memory_order_relaxed) && v.channel == channel) releaseVoice(v);
    }
}

void Synth::allSoundOff(int channel) {
    for (int i = 0; i < kMaxVoices; ++i) {
        Voice& v = m_voices[i];
        if (v.active.load(std::memory_order_relaxed) && v.channel == channel) stopVoice(v);
    }
}

// Values arrive as 0..1: MIDI 1.0 data is divided by 127 and MIDI 2.0 data by the 32-bit maximum.
void Synth::applyControlChange(int channel, int controller, float value) {
    Channel& ch = m_channels[channel];
    switch (controller) {
    case 1: ch.modWheel = value; break;
    case 7: ch.volume = value; break;
    case 10: ch.pan = value; break;
    case 11: ch.expression = value; break;
    case 64: {
        // 0.5 or more counts as down. Lifting the pedal releases every voice that got its note-off
        // while the pedal was down.
        const bool down = value >= 0.5f;
        ch.sustain = down;
        if (!down) {
            for (int i = 0; i < kMaxVoices; ++i) {
                Voice& v = m_voices[i];
                if (v.active.load(std::memory_order_relaxed) && v.pedalHeld && v.channel == channel) releaseVoice(v);
            }
        }
        break;
    }
    case 120: allSoundOff(channel); break;
    // Reset all controllers: restores the channel defaults. If the pedal was down, the pedal-lift
    // path then releases the held voices, which clearing the flag alone would leave sounding.
    case 121: {
        const bool sustained = ch.sustain;
        ch = Channel{};
        if (sustained) applyControlChange(channel, 64, 0.0f);
        break;
    }
    case 123: allNotesOff(channel); break;
    default: break;
    }
}

void Synth::midiBytes(uint8_t status, uint8_t data1, uint8_t data2) {
    const int channel = status & 0x0F;
    // Masking to 7 bits keeps keys within 0..127 and values within 0..1 after dividing by 127.
    data1 &= 0x7F;
    data2 &= 0x7F;
    switch (status & 0xF0) {
    case 0x80: noteOff(channel, data1, -1); break;
    case 0x90:
        // In MIDI 1.0, a note-on with velocity 0 is a note-off.
        if (data2 == 0) noteOff(channel, data1, -1);
        else noteOn(channel, data1, data2 / 127.0f, -1, 0.0f);
        break;
    case 0xA0:
        for (int i = 0; i < kMaxVoices; ++i) {
            Voice& v = m_voices[i];
            if (v.active.load(std::memory_order_relaxed) && v.channel == channel && v.key == data1)
                v.polyPressure = data2 / 127.0f;
        }
        break;
    case 0xB0: applyControlChange(channel, data1, data2 / 127.0f); break;
    // Channel pressure has a single data byte, carried in data1.
    case 0xD0: m_channels[channel].pressure = data1 / 127.0f; break;
    case 0xE0: {
        // 14-bit bend centred on 8192. Example: data1 0 with data2 64 gives 0; 0x3FFF gives 8191,
        // just under +1; and 0 gives -1.
        const int bend = ((data2 << 7) | data1) - 8192;
        m_channels[channel].bend = clampf(bend / 8192.0f, -1.0f, 1.0f);
        break;
    }
    default: break;   // program change, system messages
    }
}

void Synth::midi2Packet(const uint32_t (&words)[4]) {
    const uint32_t w0 = words[0];
    // The top nibble of the first word is the message type.
    const uint32_t type = w0 >> 28;
    if (type == 0x2) {   // MIDI 1.0 channel voice message
        // Type 2 carries a MIDI 1.0 status byte and two data bytes in the low 24 bits, forwarded
        // as they are.
        midiBytes(static_cast<uint8_t>(w0 >> 16), static_cast<uint8_t>(w0 >> 8), static_cast<uint8_t>(w0));
        return;
    }
    if (type != 0x4) return;   // only MIDI 2.0 channel voice messages
    // Opcode, channel and a 7-bit index that is the note or controller number.
    const int op = (w0 >> 20) & 0x0F;
    const int channel = (w0 >> 16) & 0x0F;
    const int index = (w0 >> 8) & 0x7F;
    const uint32_t w1 = words[1];
    // The second word is scaled to 0..1 over its full 32-bit range.
    const float value32 = static_cast<float>(w1 / 4294967295.0);
    switch (op) {
    case 0x8: noteOff(channel, index, -1); break;
    case 0x9: {
        // A velocity of 0 is a real note-on in MIDI 2.0: played at the softest velocity.
        const uint32_t velocity = std::max<uint32_t>(w1 >> 16, 1u);
        // Velocity is the upper 16 bits of the second word; 0x8000 gives about 0.5.
        noteOn(channel, index, velocity / 65535.0f, -1, 0.0f);
        break;
    }
    case 0xA:
        for (int i = 0; i < kMaxVoices; ++i) {
            Voice& v = m_voices[i];
            if (v.active.load(std::memory_order_relaxed) && v.channel == channel && v.key == index)
                v.polyPressure = value32;
        }
        break;
    case 0xB: applyControlChange(channel, index, value32); break;
    case 0xD: m_channels[channel].pressure = value32; break;
    case 0xE:
        // Bend centres on 2^31: 0x80000000 gives 0, 0 gives -1, and 0xFFFFFFFF gives just under
        // +1.
        m_channels[channel].bend = clampf(static_cast<float>((static_cast<double>(w1) - 2147483648.0) / 2147483648.0),
                                          -1.0f, 1.0f);
        break;
    default: break;
    }
}

// Changes every active voice with the id, so notes without an id (-1) can't be addressed. Each
// expression has its own clamp; tuning is held to ±12000 cents, volume to 0..4, and the rest to
// 0..1.
void Synth::noteExpression(int expression, int32_t noteId, float value) {
    if (noteId == -1 || !std::isfinite(value)) return;
    for (int i = 0; i < kMaxVoices; ++i) {
        Voice& v = m_voices[i];
        if (!v.active.load(std::memory_order_relaxed) || v.noteId != noteId) continue;
        switch (expression) {
        case 0: v.exprVolume = clampf(value, 0.0f, 4.0f); break;
        case 1: v.exprPan = clampf(value, 0.0f, 1.0f); break;
        case 2: v.exprTuning = clampf(value, -12000.0f, 12000.0f); break;
        case 3: v.exprVibrato = clampf(value, 0.0f, 1.0f); break;
        case 4: v.exprExpression = clampf(value, 0.0f, 1.0f); break;
        case 5: v.exprBrightness = clampf(value, 0.0f, 1.0f); break;
        case 6: v.exprPressure = clampf(value, 0.0f, 1.0f); break;
        default: break;
        }
    }
}

int Synth::activeVoices() const {
    int n = 0;
    for (int i = 0; i < kMaxVoices; ++i) n += m_voices[i].active.load(std::memory_order_relaxed) ? 1 : 0;
    return n;
}

// Reads each parameter once per render call, so a whole stretch is rendered with one set of
// settings.
void Synth::prepareFrame(Frame& f) const {
    // Parameter value with its global modulation, kept in range.
    auto eff = [this](int index) {
        // The sum of value and global modulation is conformed again; if conformValue refuses it,
        // the table default is used.
        float v = m_values[index].load(std::memory_order_relaxed) + m_modulation[index].load(std::memory_order_relaxed);
        float out = v;
        if (!conformValue(m_table[index], v, out)) out = m_table[index].defaultValue;
        return out;
    };
    f.rate = sampleRate();
    const float rate = static_cast<float>(f.rate);
    for (int l = 0; l < kLayerCount; ++l) {
        Frame::LayerSettings& s = f.layers[l];
        s.on = eff(layerParameter(l, kLayerOn)) >= 0.5f;
        s.wave = static_cast<int>(eff(layerParameter(l, kLayerWave)));
        s.level = eff(layerParameter(l, kLayerLevel));
        s.pan = eff(layerParameter(l, kLayerPan));
        s.semitones = eff(layerParameter(l, kLayerCoarse)) + eff(layerParameter(l, kLayerFine)) / 100.0f;
        const float attack = eff(layerParameter(l, kLayerAttack)) * rate;
        // Example: an attack of 0.01 s at 48000 Hz is 480 samples, a rise of 1/480 per sample.
        // Under one sample, the envelope jumps to full at once.
        s.attackStep = attack < 1.0f ? 1.0f : 1.0f / attack;
        s.sustain = eff(layerParameter(l, kLayerSustain));
        const float decay = eff(layerParameter(l, kLayerDecay)) * rate;
        // The step covers the distance from 1 down to sustain, so the decay lasts the decay time
        // at any sustain level.
        s.decayStep = decay < 1.0f ? 1.0f : (1.0f - s.sustain) / decay;
        s.tone = eff(layerParameter(l, kLayerTone));
    }
    f.volume = eff(kMainVolume);
    f.pan = eff(kMainPan);
    f.bendRange = eff(kMainBendRange);
    f.transpose = eff(kMainTranspose);
    f.tuneCents = eff(kMainTune);
    f.drive = eff(kMainDrive);
    f.vibratoRate = eff(kMainVibratoRate);
    f.vibratoDepth = eff(kMainVibratoDepth);
    f.delayOn = eff(kDelayOn) >= 0.5f;
    // +0.5 rounds to the nearest sample; the clamp keeps the read index apart from the write
    // index.
    f.delaySamples = std::clamp(static_cast<int>(eff(kDelayTime) * rate + 0.5f), 1, m_delayCapacity - 1);
    f.delayFeedback = eff(kDelayFeedback);
    f.delayMix = eff(kDelayMix);
    f.pingPong = eff(kDelayPingPong) >= 0.5f;
}

// Overwrites [from,to) of both buffers with silence, then adds each voice over the whole stretch.
// Gain, pitch and pan are worked out once per voice per call, while envelope, vibrato and phase
// advance per sample.
void Synth::render(float* left, float* right, int from, int to) {
    if (to <= from) return;
    std::fill(left + from, left + to, 0.0f);
    std::fill(right + from, right + to, 0.0f);

    Frame f;
    prepareFrame(f);
    const double rate = f.rate;

    for (int vi = 0; vi < kMaxVoices; ++vi) {
        Voice& v = m_voices[vi];
        if (!v.active.load(std::memory_order_relaxed)) continue;
        const Channel& ch = m_channels[v.channel];

        const float pressure = std::max({ch.pressure, v.exprPressure, v.polyPressure});
        const float volume = clampf(f.volume + v.modVolume, 0.0f, 1.0f);
        // Note expression and pressure can each add up to 50% more gain.
        const float gain = v.velocityGain * v.exprVolume * (1.0f + 0.5f * v.exprExpression) * (1.0f + 0.5f * pressure) *
                           ch.volume * ch.expression * volume * kOutputScale;
        // All tuning sources in cents; bend ±1 is scaled by bendRange semitones times 100.
        const float centsCommon = f.tuneCents + v.modTune + v.tuningCents + v.exprTuning + ch.bend * f.bendRange * 100.0f;
        // Semitones relative to key 69 at 440 Hz: key 81 with no offsets is 12, which gives 880
        // Hz.
        const float basePitch = static_cast<float>(v.key - 69) + f.transpose + centsCommon / 100.0f;
        const float vibratoCents = f.vibratoDepth * clampf(ch.modWheel + v.exprVibrato, 0.0f, 1.0f);
        const double vibratoStep = f.vibratoRate / rate;
        // Note, channel and main pan each add their distance from centre; each layer's pan then
        // shifts by the sum.
        const float panShift = (v.exprPan - 0.5f) + (ch.pan - 0.5f) + (f.pan - 0.5f) + v.modPan;

        double increment[kLayerCount];
        float gainL[kLayerCount], gainR[kLayerCount], toneCoef[kLayerCount];
        for (int l = 0; l < kLayerCount; ++l) {
            const Frame::LayerSettings& s = f.layers[l];
            double freq = 440.0 * std::exp2((basePitch + s.semitones) / 12.0);
            if (v.layers[l].stage != kIdle && s.wave == kWaveNoise) freq *= kNoiseStepsPerCycle;
            // Capped at 0.5 cycles per sample; the vibrato factor can still push a step higher,
            // which the while loop below absorbs.
            increment[l] = std::min(freq / rate, 0.5);
            const float p = clampf(s.pan + panShift, 0.0f, 1.0f);
            gainL[l] = std::min(1.0f, 2.0f * (1.0f - p)) * s.level * gain;
            // Both sides are at full gain at centre, and the far side falls linearly to 0.
            // Example: p 0.75 gives left 0.5 and right 1.
            gainR[l] = std::min(1.0f, 2.0f * p) * s.level * gain;
            const float tone = clampf(s.tone + v.exprBrightness, 0.0f, 1.0f);
            // Ranges from 0.02 to 1, where the filter passes the input unchanged; tone 0.5 gives
            // 0.265.
            toneCoef[l] = 0.02f + 0.98f * tone * tone;
        }

        for (int n = from; n < to; ++n) {
            double vibrato = 1.0;
            if (vibratoCents > 0.0f)
                vibrato = std::exp2(vibratoCents * std::sin(kTwoPi * v.vibratoPhase) / 1200.0);
            v.vibratoPhase += vibratoStep;
            if (v.vibratoPhase >= 1.0) v.vibratoPhase -= 1.0;

            float sumL = 0.0f, sumR = 0.0f;
            bool sounding = false;
            for (int l = 0; l < kLayerCount; ++l) {
                Layer& layer = v.layers[l];
                if (layer.stage == kIdle) continue;
                const Frame::LayerSettings& s = f.layers[l];
                // The envelope advances before the sample is made, so a note's first sample
                // already has env equal to attackStep.
                switch (layer.stage) {
                case kAttack:
                    layer.env += s.attackStep;
                    if (layer.env >= 1.0f) {
                        layer.env = 1.0f;
                        layer.stage = kDecay;
                    }
                    break;
                case kDecay:
                    layer.env -= s.decayStep;
                    if (layer.env <= s.sustain) {
                        layer.env = s.sustain;
                        layer.stage = kSustain;
                    }
                    break;
                // Re-read every sample, so a change to sustain is followed while the note holds.
                case kSustain: layer.env = s.sustain; break;
                case kRelease:
                    layer.env -= layer.releaseStep;
                    if (layer.env <= 0.0f) {
                        layer.env = 0.0f;
                        layer.stage = kIdle;
                    }
                    break;
                default: break;
                }
                // A layer that has just gone idle adds nothing this sample.
                if (layer.stage == kIdle) continue;
                sounding = true;

                const float x = oscillator(s.wave, layer.phase, layer.lfsr);
                // One-pole low-pass: the output moves toward x by toneCoef of the gap.
                layer.filter += toneCoef[l] * (x - layer.filter);
                const float y = layer.filter * layer.env;
                sumL += y * gainL[l];
                sumR += y * gainR[l];

                // Phase advances after the sample, so every note starts at phase 0, where each
                // waveform is +1.
                layer.phase += increment[l] * vibrato;
                while (layer.phase >= 1.0) {
                    layer.phase -= 1.0;
                    if (s.wave == kWaveNoise) layer.lfsr = stepLfsr(layer.lfsr);
                }
            }
            left[n] += sumL;
            right[n] += sumR;
            // Once no layer is active, the voice is freed and its remaining samples in this
            // stretch are skipped.
            if (!sounding) {
                stopVoice(v);
                break;
            }
        }
    }

    // Master: drive, then the delay.
    for (int n = from; n < to; ++n) {
        float l = left[n], r = right[n];
        if (f.drive > 0.0f) {
            // Crossfades between the dry signal and a tanh-saturated copy; drive 0 skips the
            // crossfade.
            l = (1.0f - f.drive) * l + f.drive * std::tanh(3.0f * l);
            r = (1.0f - f.drive) * r + f.drive * std::tanh(3.0f * r);
        }
        int read = m_delayWrite - f.delaySamples;
        if (read < 0) read += m_delayCapacity;
        if (f.delayOn) {
            const float dl = m_delayLeft[read], dr = m_delayRight[read];
            // Ping-pong feeds the mono sum into the left line only and crosses each line's
            // feedback into the other, so the echoes alternate sides.
            if (f.pingPong) {
                m_delayLeft[m_delayWrite] = 0.5f * (l + r) + f.delayFeedback * dr;
                m_delayRight[m_delayWrite] = f.delayFeedback * dl;
            } else {
                m_delayLeft[m_delayWrite] = l + f.delayFeedback * dl;
                m_delayRight[m_delayWrite] = r + f.delayFeedback * dr;
            }
            l += f.delayMix * dl;
            r += f.delayMix * dr;
        } else {
            // Writing zeros while the delay is off erases old echoes slot by slot as the write
            // head passes.
            m_delayLeft[m_delayWrite] = 0.0f;
            m_delayRight[m_delayWrite] = 0.0f;
        }
        if (++m_delayWrite == m_delayCapacity) m_delayWrite = 0;
        left[n] = l;
        right[n] = r;
    }
}

} // namespace sostra
