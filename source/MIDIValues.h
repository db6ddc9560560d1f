// Small MIDI value tools: 14-bit joins and splits, normalised values to 7-
// and 14-bit MIDI values, and a readable text of a short MIDI message.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor {

// msb << 7 | lsb; the bytes are not masked.
int32_t midi14FromBytes(uint8_t lsb, uint8_t msb);
// Splits the low 14 bits of value; null outputs are skipped.
void midi14ToBytes(int32_t value, uint8_t* lsb, uint8_t* msb);

// 0..1 to 0..127: floor(127 x + 0.5), clamped to 0..127; NaN or null gives 0.
int32_t floatToMIDI7(const float* x);
int32_t doubleToMIDI7(const double* x);

// -1..1 to 0..16383: floor(8192 x + 8192 + 0.5), clamped to 0..16383;
// NaN or null gives the centre 8192.
int32_t floatToMIDI14(const float* x);
int32_t doubleToMIDI14(const double* x);

// Readable text of the three-byte message into buffer (needs size >= 32,
// otherwise nothing is written). Channels count from 1 unless
// zeroBasedChannel. System messages without a text write nothing.
void midiMessageToText(char* buffer, size_t size, const uint8_t* message, bool zeroBasedChannel);

} // namespace velkor
