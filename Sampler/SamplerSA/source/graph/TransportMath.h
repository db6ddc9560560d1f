// Sample counts from a musical position to the next bar or beat. Tempo in
// quarter notes per minute, positions in quarters; a bar is numerator * 4 /
// denominator quarters, or 4 when that is not a positive number.
#pragma once

#include <cstdint>

namespace velkor::transport {

// 0 when the position is the bar start; otherwise the distance to the next
// bar start (folded into one bar), truncated to whole samples, never negative.
int32_t samplesToNextBar(double tempo, double position, double barStart, int32_t numerator, int32_t denominator,
                         double sampleRate);
// To the next whole quarter or the bar end, whichever comes first.
int32_t samplesToNextBeat(double tempo, double position, double barStart, int32_t numerator, int32_t denominator,
                          double sampleRate);

} // namespace velkor::transport
