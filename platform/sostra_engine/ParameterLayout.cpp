/*
 * Builds the descriptor for each of the 300 parameter slots and provides the helpers that conform
 * values and map list values to item indices. buildParameterTable first marks every slot as
 * reserved, then overwrites the main, delay and per-layer slots from literal descriptors passed
 * through apply. Layer slots come from one loop driven by kLayerDefaults, so the eight layers
 * differ only in the values in that table. conformValue and listDisplayIndex are pure functions of
 * their arguments and hold no state.
 */
#include "ParameterLayout.h"

#include <cmath>
#include <cstdio>

namespace sostra {

using velkor::ParameterInfo;

namespace {

constexpr uint8_t kVisible = 0x03;
constexpr uint8_t kModulatable = ParameterInfo::kFlagModulatable;

// One literal row of a descriptor, copied field by field into a ParameterInfo by apply. factor is
// the only member with a default, so rows that omit it get 1.0f.
struct Descriptor {
    const char* name;
    int32_t type;
    float minimum;
    float maximum;
    float defaultValue;
    int32_t displayMode;
    const char* format;   // format, display list or fixed text by display mode
    uint8_t flags;
    float factor = 1.0f;
};

// init runs first and the other fields are set after it. The format is set only for non-null rows,
// so rows with nullptr never call setFormat.
void apply(ParameterInfo& info, const Descriptor& s) {
    info.init(s.name, s.type, s.minimum, s.maximum, s.defaultValue);
    info.displayMode = s.displayMode;
    info.flags = s.flags;
    info.factor = s.factor;
    if (s.format) info.setFormat(s.format);
}

// Per-layer starting values. wave is an index into kWaveList order and is passed on as the float
// default of the layer's list parameter.
struct LayerDefaults {
    float on;
    int wave;
    float level;
    float pan;
    float coarse;
    float fine;
};

// Two layers sound by default: a square and a saw an octave up, slightly
// detuned. The others wait with their own waveforms.
constexpr LayerDefaults kLayerDefaults[kLayerCount] = {
    {1.0f, kWaveSquare, 0.5f, 0.45f, 0.0f, 0.0f},  {1.0f, kWaveSaw, 0.3f, 0.55f, 12.0f, 5.0f},
    {0.0f, kWavePulse25, 0.4f, 0.5f, 0.0f, 0.0f},  {0.0f, kWaveTriangle, 0.4f, 0.5f, -12.0f, 0.0f},
    {0.0f, kWaveSine, 0.4f, 0.5f, 0.0f, 0.0f},     {0.0f, kWaveNoise, 0.2f, 0.5f, 0.0f, 0.0f},
    {0.0f, kWaveSquare, 0.4f, 0.3f, 7.0f, 0.0f},   {0.0f, kWaveSaw, 0.4f, 0.7f, 19.0f, -5.0f},
};

} // namespace

// Each slot gets a descriptor even if no group claims it. Slots 12..15, 21..31, each layer's
// 11..15 and everything after kUnnamedParameter keep their reserved descriptors.
void buildParameterTable(ParameterTable& table) {
    // Unused slots: invisible, named so every caller can show them.
    for (int i = 0; i < kParameterCount; ++i) {
        // The three-digit field keeps names the same width. Slot 7 reads "Reserved 007", and slot
        // 299 still fits the 32-byte buffer.
        char name[32];
        std::snprintf(name, sizeof name, "Reserved %03d", i);
        apply(table[i], {name, ParameterInfo::kTypeContinuous, 0.0f, 1.0f, 0.0f, 0, nullptr, 0});
    }

    apply(table[kMainVolume], {"Main Volume", ParameterInfo::kTypeContinuous, 0.0f, 1.0f, 0.7f,
                               ParameterInfo::kDisplayLinear2dB, nullptr, kVisible | kModulatable});
    apply(table[kMainPan], {"Main Pan", ParameterInfo::kTypeContinuous, 0.0f, 1.0f, 0.5f,
                            ParameterInfo::kDisplayStereoPan, nullptr, kVisible | kModulatable});
    apply(table[kMainPolyphony], {"Main Polyphony", ParameterInfo::kTypeInteger, 1.0f, 32.0f, 8.0f,
                                  ParameterInfo::kDisplayDefault, nullptr, kVisible});
    apply(table[kMainBendRange], {"Main Bend Range", ParameterInfo::kTypeInteger, 0.0f, 24.0f, 2.0f,
                                  ParameterInfo::kDisplayCFormatOffsetFactor, "%.0f st", kVisible});
    apply(table[kMainTranspose], {"Main Transpose", ParameterInfo::kTypeInteger, -24.0f, 24.0f, 0.0f,
                                  ParameterInfo::kDisplayCFormatFactorOffset, "%+.0f st", kVisible});
    apply(table[kMainTune], {"Main Tune", ParameterInfo::kTypeContinuous, -100.0f, 100.0f, 0.0f,
                             ParameterInfo::kDisplayCFormatOffsetFactor, "%+.1f ct", kVisible | kModulatable});
    apply(table[kMainVelocityCurve], {"Main Velocity Curve", ParameterInfo::kTypeContinuous, 0.0f, 1.0f, 0.3f,
                                      ParameterInfo::kDisplayList, kVelocityCurveList, kVisible});
    apply(table[kMainVoiceSteal], {"Main Voice Steal", ParameterInfo::kTypeBoolean, 0.0f, 1.0f, 1.0f,
                                   ParameterInfo::kDisplayOnOffCenter, nullptr, kVisible});
    apply(table[kMainNoiseSeed], {"Main Noise Seed", 4, 1.0f, 65535.0f, 44257.0f,
                                  ParameterInfo::kDisplayFixedString, "LFSR", kVisible});
    apply(table[kMainDrive], {"Main Drive", 5, 0.0f, 1.0f, 0.0f, ParameterInfo::kDisplayDefault, nullptr, kVisible});
    // Vibrato rate and depth get flags 0, unlike every other named slot here, which carries
    // kVisible.
    apply(table[kMainVibratoRate], {"Main Vibrato Rate", ParameterInfo::kTypeContinuous, 0.1f, 12.0f, 5.5f,
                                    ParameterInfo::kDisplayCFormatOffsetFactor, "%.2f Hz", 0});
    apply(table[kMainVibratoDepth], {"Main Vibrato Depth", ParameterInfo::kTypeContinuous, 0.0f, 100.0f, 50.0f,
                                     ParameterInfo::kDisplayCFormatOffsetFactor, "%.0f ct", 0});

    apply(table[kDelayOn], {"Delay On", ParameterInfo::kTypeBoolean, 0.0f, 1.0f, 0.0f,
                            ParameterInfo::kDisplayOnOffCenter, nullptr, kVisible});
    apply(table[kDelayTime], {"Delay Time", ParameterInfo::kTypeContinuous, 0.01f, 1.0f, 0.3f,
                              ParameterInfo::kDisplayCFormatOffsetFactor, "%.0f ms", kVisible, 1000.0f});
    apply(table[kDelayFeedback], {"Delay Feedback", ParameterInfo::kTypeContinuous, 0.0f, 0.9f, 0.35f,
                                  ParameterInfo::kDisplayCFormatOffsetFactor, "%.0f %%", kVisible, 100.0f});
    apply(table[kDelayMix], {"Delay Mix", ParameterInfo::kTypeContinuous, 0.0f, 1.0f, 0.3f,
                             ParameterInfo::kDisplayLinear2dB, nullptr, kVisible});
    apply(table[kDelayPingPong], {"Delay Ping Pong", ParameterInfo::kTypeBoolean, 0.0f, 1.0f, 0.0f,
                                  ParameterInfo::kDisplayOnOffZero, nullptr, kVisible});

    // Layer l's slots begin at 32 + 16 * l. Layer 0 uses 32..42 and layer 7 uses 144..154, so the
    // 11 entries of LayerParameter always fit inside the 16-slot stride.
    for (int l = 0; l < kLayerCount; ++l) {
        const LayerDefaults& d = kLayerDefaults[l];
        char prefix[8];
        // The prefix is one-based, so layer 0's slots are named "L01 On", "L01 Wave" and so on.
        // The four characters plus the terminator fit in 8 bytes.
        std::snprintf(prefix, sizeof prefix, "L%02d ", l + 1);
        // Returns a pointer to one thread_local buffer, so each call overwrites the previous text.
        // Each call here is used as an argument to a single apply before the next call is made.
        auto name = [&](const char* rest) {
            static thread_local char text[64];
            std::snprintf(text, sizeof text, "%s%s", prefix, rest);
            return text;
        };
        apply(table[layerParameter(l, kLayerOn)], {name("On"), ParameterInfo::kTypeBoolean, 0.0f, 1.0f, d.on,
                                                   ParameterInfo::kDisplayOnOffCenter, nullptr, kVisible});
        ParameterInfo& wave = table[layerParameter(l, kLayerWave)];
        // The range is written as 0..0 and the list comes from setList right after apply.
        apply(wave, {name("Wave"), ParameterInfo::kTypeList, 0.0f, 0.0f, static_cast<float>(d.wave),
                     ParameterInfo::kDisplayDefault, nullptr, kVisible});
        wave.setList(kWaveList);
        apply(table[layerParameter(l, kLayerLevel)], {name("Level"), ParameterInfo::kTypeContinuous, 0.0f, 1.0f,
                                                      d.level, ParameterInfo::kDisplayLinear2dB, nullptr, kVisible});
        apply(table[layerParameter(l, kLayerPan)], {name("Pan"), ParameterInfo::kTypeContinuous, 0.0f, 1.0f, d.pan,
                                                    ParameterInfo::kDisplayStereoPan, nullptr, kVisible});
        apply(table[layerParameter(l, kLayerCoarse)],
              {name("Coarse"), ParameterInfo::kTypeInteger, -24.0f, 24.0f, d.coarse,
               ParameterInfo::kDisplayCFormatOffsetFactor, "%+.0f st", kVisible});
        apply(table[layerParameter(l, kLayerFine)],
              {name("Fine"), ParameterInfo::kTypeContinuous, -100.0f, 100.0f, d.fine,
               ParameterInfo::kDisplayCFormatOffsetFactor, "%+.1f ct", kVisible});
        apply(table[layerParameter(l, kLayerAttack)],
              {name("Attack"), ParameterInfo::kTypeContinuous, 0.0f, 5.0f, 0.0f,
               ParameterInfo::kDisplayCFormatOffsetFactor, "%.3f s", kVisible});
        apply(table[layerParameter(l, kLayerDecay)],
              {name("Decay"), ParameterInfo::kTypeContinuous, 0.0f, 5.0f, 0.3f,
               ParameterInfo::kDisplayCFormatOffsetFactor, "%.3f s", kVisible});
        apply(table[layerParameter(l, kLayerSustain)],
              {name("Sustain"), ParameterInfo::kTypeContinuous, 0.0f, 1.0f, 0.7f,
               ParameterInfo::kDisplayCFormatOffsetFactor, "%.0f %%", kVisible, 100.0f});
        apply(table[layerParameter(l, kLayerRelease)],
              {name("Release"), ParameterInfo::kTypeContinuous, 0.0f, 5.0f, 0.1f,
               ParameterInfo::kDisplayCFormatOffsetFactor, "%.3f s", kVisible});
        apply(table[layerParameter(l, kLayerTone)], {name("Tone"), ParameterInfo::kTypeContinuous, 0.0f, 1.0f, 0.8f,
                                                     ParameterInfo::kDisplayDefault, nullptr, kVisible});
    }

    // Slot 160 is the first slot after the layer block, which ends at 159. It gets a visible
    // descriptor with a null name.
    apply(table[kUnnamedParameter], {nullptr, ParameterInfo::kTypeContinuous, 0.0f, 1.0f, 0.0f,
                                     ParameterInfo::kDisplayDefault, nullptr, kVisible});
}

// NaN returns false and leaves out untouched. Every other input, including infinities, is
// accepted: booleans are decided before any clamping, and other values are clamped and then
// rounded when the type is stepped.
bool conformValue(const ParameterInfo& info, float in, float& out) {
    if (std::isnan(in)) return false;
    float v = in;
    if (info.type == ParameterInfo::kTypeBoolean) {
        // A boolean is 1 from 0.5 up, so 0.49 gives 0 and 0.5 gives 1. Its minimum and maximum are
        // not consulted.
        out = v >= 0.5f ? 1.0f : 0.0f;
        return true;
    }
    // Clamping happens before rounding, so a rounded value cannot leave the range. For example,
    // polyphony 40.7 becomes 32.
    if (v < info.minimum) v = info.minimum;
    if (v > info.maximum) v = info.maximum;
    // floor(v + 0.5) rounds halves upward: 2.5 gives 3 and -2.5 gives -2. The raw type 4 is
    // stepped the same way as integer and list types.
    if (info.type == ParameterInfo::kTypeInteger || info.type == ParameterInfo::kTypeList || info.type == 4)
        v = std::floor(v + 0.5f);
    out = v;
    return true;
}

int listDisplayIndex(float value, int n) {
    if (n <= 0) return 0;
    const float f = std::floor(static_cast<float>(n) * value + 0.5f);
    // The negated test also catches NaN, so a NaN or negative value selects item 0.
    if (!(f >= 0.0f)) return 0;
    if (f >= static_cast<float>(n)) return n - 1;
    return static_cast<int>(f);
}

} // namespace sostra
