// The instrument's 300 parameter slots: where each one lives and how its
// descriptor reads.
#pragma once

#include <array>
#include <cstdint>

#include "ParameterInfo.h"

namespace sostra {

inline constexpr int kParameterCount = 300;
inline constexpr int kLayerCount = 8;

// Main group.
inline constexpr int kMainVolume = 0;
inline constexpr int kMainPan = 1;
inline constexpr int kMainPolyphony = 2;
inline constexpr int kMainBendRange = 3;
inline constexpr int kMainTranspose = 4;
inline constexpr int kMainTune = 5;
inline constexpr int kMainVelocityCurve = 6;
inline constexpr int kMainVoiceSteal = 7;
inline constexpr int kMainNoiseSeed = 8;
inline constexpr int kMainDrive = 9;
inline constexpr int kMainVibratoRate = 10;
inline constexpr int kMainVibratoDepth = 11;

// Delay group.
inline constexpr int kDelayOn = 16;
inline constexpr int kDelayTime = 17;
inline constexpr int kDelayFeedback = 18;
inline constexpr int kDelayMix = 19;
inline constexpr int kDelayPingPong = 20;

// Layer l (0..7) occupies kLayerBase + l * kLayerStride onwards.
inline constexpr int kLayerBase = 32;
inline constexpr int kLayerStride = 16;
enum LayerParameter : int {
    kLayerOn = 0,
    kLayerWave,
    kLayerLevel,
    kLayerPan,
    kLayerCoarse,
    kLayerFine,
    kLayerAttack,
    kLayerDecay,
    kLayerSustain,
    kLayerRelease,
    kLayerTone,
    kLayerParameterCount
};
constexpr int layerParameter(int layer, int which) { return kLayerBase + layer * kLayerStride + which; }

// The one slot whose descriptor has no name.
inline constexpr int kUnnamedParameter = 160;

// Waveforms of the layer wave list, in list order.
enum Wave : int { kWaveSquare = 0, kWavePulse25, kWaveSaw, kWaveTriangle, kWaveSine, kWaveNoise, kWaveCount };
inline constexpr const char* kWaveList = "Square|Pulse 25%|Saw|Triangle|Sine|Noise";

// Velocity curves of the list shown for kMainVelocityCurve.
inline constexpr const char* kVelocityCurveList = "Soft|Linear|Hard";
inline constexpr int kVelocityCurveCount = 3;

using ParameterTable = std::array<velkor::ParameterInfo, kParameterCount>;

// Fills every slot's descriptor.
void buildParameterTable(ParameterTable& table);

// A value brought into the slot's range and steps; false for NaN.
bool conformValue(const velkor::ParameterInfo& info, float in, float& out);

// Index of the list item a 0..1 value selects in a list of n items, as the
// list display mode shows it.
int listDisplayIndex(float value, int n);

} // namespace sostra
