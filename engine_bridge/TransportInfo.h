// Where the host's transport stands for the block being rendered. The record
// crosses to the engine with every render request, so its layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace velkor {

// Validation codes of TransportInfo::validate.
inline constexpr int32_t TRANSPORT_OK = 0;
inline constexpr int32_t TRANSPORT_BAD_SAMPLE_RATE = 1;
inline constexpr int32_t TRANSPORT_BAD_TEMPO = 3;
inline constexpr int32_t TRANSPORT_BAD_NUMERATOR = 5;
inline constexpr int32_t TRANSPORT_BAD_DENOMINATOR = 6;
inline constexpr int32_t TRANSPORT_BAR_AFTER_POSITION = 7;
inline constexpr int32_t TRANSPORT_BAD_LOOP_END = 9;
inline constexpr int32_t TRANSPORT_BAD_LOOP_START = 10;

// samplesToNextClock when the host gives none.
inline constexpr int32_t TRANSPORT_NO_MIDI_CLOCK = 0xFFFFFF;

struct TransportInfo {
    // Filled by the shell unless noted. Positions in quarter notes are "ppq".
    double samplePosition = 0.0;       // samples since the song start
    double sampleRate = 0.0;           // Hz, set by update
    double systemTime = 0.0;           // host system time in ns (VST3 only)
    double ppqPosition = 0.0;
    double tempo = 0.0;                // quarter notes per minute
    double barStartPpq = 0.0;          // VST3 only
    double loopStartPpq = 0.0;
    double loopEndPpq = 0.0;
    int32_t numerator = 0;
    int32_t denominator = 0;
    int32_t samplesToNextClock = 0;
    uint8_t reserved76[8] = {};
    uint8_t playing = 0;
    uint8_t recording = 0;
    uint8_t loopActive = 0;            // cleared by validate when the loop does not hold the position
    uint8_t diff = 0;
    // Per-block fields computed by update.
    uint8_t barInBlock = 0;
    uint8_t loopEndInBlock = 0;
    int16_t blockSize = 0;
    int32_t nextBarSamples = 0;        // block start to the next bar start
    double barLength = 0.0;            // quarters
    double blockLengthPpq = 0.0;       // quarters
    double lastFailurePosition = 0.0;  // set by describe
    uint8_t reserved120[8] = {};

    // TRANSPORT_OK when consistent or not playing, else the failing rule's code.
    int32_t validate();
    // Computes the per-block fields; false (fields kept) when validation fails.
    bool update(int16_t frames, const void* unused, std::string* errorText, bool quiet, double rate);
    // Writes the failure line for code into errorText and remembers the position.
    void describe(int32_t code, std::string* errorText);
    // The shells' starting state: zero, 120 bpm, 4/4, one quiet update of 256
    // frames at 44100 Hz.
    void initialise();
};

static_assert(sizeof(TransportInfo) == 128);
static_assert(std::is_standard_layout_v<TransportInfo>);
static_assert(offsetof(TransportInfo, samplePosition) == 0);
static_assert(offsetof(TransportInfo, sampleRate) == 8);
static_assert(offsetof(TransportInfo, systemTime) == 16);
static_assert(offsetof(TransportInfo, ppqPosition) == 24);
static_assert(offsetof(TransportInfo, tempo) == 32);
static_assert(offsetof(TransportInfo, barStartPpq) == 40);
static_assert(offsetof(TransportInfo, loopStartPpq) == 48);
static_assert(offsetof(TransportInfo, loopEndPpq) == 56);
static_assert(offsetof(TransportInfo, numerator) == 64);
static_assert(offsetof(TransportInfo, denominator) == 68);
static_assert(offsetof(TransportInfo, samplesToNextClock) == 72);
static_assert(offsetof(TransportInfo, reserved76) == 76);
static_assert(offsetof(TransportInfo, playing) == 84);
static_assert(offsetof(TransportInfo, recording) == 85);
static_assert(offsetof(TransportInfo, loopActive) == 86);
static_assert(offsetof(TransportInfo, diff) == 87);
static_assert(offsetof(TransportInfo, barInBlock) == 88);
static_assert(offsetof(TransportInfo, loopEndInBlock) == 89);
static_assert(offsetof(TransportInfo, blockSize) == 90);
static_assert(offsetof(TransportInfo, nextBarSamples) == 92);
static_assert(offsetof(TransportInfo, barLength) == 96);
static_assert(offsetof(TransportInfo, blockLengthPpq) == 104);
static_assert(offsetof(TransportInfo, lastFailurePosition) == 112);
static_assert(offsetof(TransportInfo, reserved120) == 120);

// (samples, beats per second) to the next bar start from position.
std::pair<int32_t, double> samplesToNextBar(double tempo, double position, double barStart, int32_t numerator,
                                            int32_t denominator, double sampleRate);
// (samples, beats per second) to the next whole quarter, or the bar end when nearer.
std::pair<int32_t, double> samplesToNextBeat(double tempo, double position, double barStart, int32_t numerator,
                                             int32_t denominator, double sampleRate);

} // namespace velkor
