// The sound of the stand-in engine: polyphonic voices of up to eight layers
// (oscillator, envelope, tone filter, level, pan, tuning), per-channel MIDI
// controllers, note expressions, and a stereo delay. Deterministic: no clock
// and no random source; the same events give the same samples.
// Nothing here allocates, locks or does I/O once constructed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "ParameterLayout.h"

namespace sostra {

inline constexpr int kMaxVoices = 32;
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 384000;
inline constexpr float kMaxDelaySeconds = 1.0f;

class Synth {
public:
    explicit Synth(const ParameterTable& table);
    ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    void setSampleRate(double rate) { m_sampleRate.store(rate, std::memory_order_relaxed); }
    double sampleRate() const { return m_sampleRate.load(std::memory_order_relaxed); }

    // Silences every voice, forgets controllers, expressions, modulation
    // and the delay line.
    void reset();

    // Plain values. setParameter conforms the value to the slot (range and
    // steps) and answers false for an index out of range or NaN; `changed`
    // tells whether the stored value moved.
    bool setParameter(int index, float plain, bool* changed = nullptr);
    float parameter(int index) const;
    // Modulation offset in plain units; noteId -1 for all voices.
    void modulateParameter(int index, float amount, int32_t noteId);

    // Events, applied at the current render position.
    void noteOn(int channel, int key, float velocity, int32_t noteId, float tuningCents);
    void noteOff(int channel, int key, int32_t noteId);
    void midiBytes(uint8_t status, uint8_t data1, uint8_t data2);
    void midi2Packet(const uint32_t (&words)[4]);
    void noteExpression(int expression, int32_t noteId, float value);

    // Adds nothing: writes frames [from, to) of both channels.
    void render(float* left, float* right, int from, int to);

    int activeVoices() const;

private:
    struct Layer;
    struct Voice;
    struct Channel;
    struct Frame;

    void applyControlChange(int channel, int controller, float value);
    void releaseVoice(Voice& voice);
    void stopVoice(Voice& voice);
    void allNotesOff(int channel);
    void allSoundOff(int channel);
    void prepareFrame(Frame& frame) const;

    const ParameterTable& m_table;
    std::atomic<float> m_values[kParameterCount];
    std::atomic<float> m_modulation[kParameterCount];
    std::atomic<double> m_sampleRate{48000.0};

    std::unique_ptr<Voice[]> m_voices;
    std::unique_ptr<Channel[]> m_channels;
    uint64_t m_noteCounter = 0;

    std::unique_ptr<float[]> m_delayLeft;
    std::unique_ptr<float[]> m_delayRight;
    int m_delayCapacity = 0;
    int m_delayWrite = 0;
};

} // namespace sostra
