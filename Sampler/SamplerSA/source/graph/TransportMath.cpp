/*
 * Converts a distance in quarter notes into a whole number of samples to the next bar line or
 * beat, with a bar length that falls back to 4 quarters.
 */
#include "TransportMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velkor::transport {

namespace {

double barLength(int32_t numerator, int32_t denominator) {
    // Example: 6/8 gives 6 * 4 / 8 = 3 quarters; a zero numerator or denominator falls back to 4.
    const double length = denominator != 0 ? numerator * 4.0 / denominator : 0.0;
    return length > 0.0 && std::isfinite(length) ? length : 4.0;
}

// trunc(quarters * rate / (tempo / 60)), clamped to 0..INT32_MAX; 0 when
// tempo or rate give no finite count.
int32_t quartersToSamples(double quarters, double tempo, double sampleRate) {
    const double beatsPerSecond = tempo / 60.0;
    if (!(beatsPerSecond > 0.0) || !std::isfinite(beatsPerSecond) || !(sampleRate > 0.0) ||
        !std::isfinite(sampleRate))
        return 0;
    // Example: 3 quarters at 120 BPM (2 beats per second) and 44100 Hz gives 3 * 44100 / 2 = 66150
    // samples.
    const double samples = std::trunc(quarters * sampleRate / beatsPerSecond);
    if (!(samples > 0.0)) return 0;
    if (samples >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(samples);
}

} // namespace

int32_t samplesToNextBar(double tempo, double position, double barStart, int32_t numerator, int32_t denominator,
                         double sampleRate) {
    if (position == barStart) return 0;
    const double length = barLength(numerator, denominator);
    double distance = barStart + length - position;
    // Whole bars up while negative, down while above one bar.
    if (distance < 0.0) {
        // Example: bar start 0, length 4, position 9.5 gives -5.5, fmod -1.5, folded to 2.5 (the
        // bar at 12); a position exactly on a later bar line folds to 0.
        const double folded = std::fmod(distance, length);
        distance = folded < 0.0 ? folded + length : 0.0;
    } else if (distance > length) {
        const double folded = std::fmod(distance, length);
        distance = folded == 0.0 ? length : folded;
    }
    return quartersToSamples(distance, tempo, sampleRate);
}

int32_t samplesToNextBeat(double tempo, double position, double barStart, int32_t numerator, int32_t denominator,
                          double sampleRate) {
    // Past the bar end the target lies behind the position, so the distance is negative and the
    // count 0; on a whole quarter ceil returns the position itself, also 0.
    const double target = std::min(barStart + barLength(numerator, denominator), std::ceil(position));
    return quartersToSamples(target - position, tempo, sampleRate);
}

} // namespace velkor::transport
