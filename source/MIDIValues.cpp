/*
 * Converts between normalised values and 7- and 14-bit MIDI values, joins and splits 14-bit values
 * into two data bytes, and writes a three-byte short message as readable text. The four public
 * converters read through a pointer and hand the value to one of two templates, so float and
 * double share the same rounding and clamping.
 */
#include "MIDIValues.h"

#include <cmath>
#include <cstdio>

namespace velkor {

namespace {

// floor(scaled) clamped into 0..127; NaN and negatives give 0, so the value
// never reaches an int conversion out of range.
template <class T>
int32_t toMIDI7(T x) {
    // Example: x = 0.5 gives r = 64.0, so 64; x = 0.996 gives r = 126.99, which floors to 126.
    const T r = T(127) * x + T(0.5);
    if (!(r >= T(0))) return 0;
    if (r >= T(127)) return 127;
    return static_cast<int32_t>(std::floor(r));
}

// Example: x = 0.25 gives a = 10240, returned as 10240; x = 1 gives a = 16384, clamped to 16383,
// so full scale lands one step below the byte pair's limit.
template <class T>
int32_t toMIDI14(T x) {
    const T a = T(8192) * x + T(8192);
    if (std::isnan(a)) return 8192;
    if (a < T(0)) return 0;
    if (a > T(16383)) return 16383;
    return static_cast<int32_t>(std::floor(a + T(0.5)));
}

} // namespace

int32_t midi14FromBytes(uint8_t lsb, uint8_t msb) {
    return (static_cast<int32_t>(msb) << 7) | lsb;
}

void midi14ToBytes(int32_t value, uint8_t* lsb, uint8_t* msb) {
    // Example: 8192 splits into msb 64 and lsb 0; a value outside 0..16383 wraps, so -1 gives msb
    // 127 and lsb 127.
    const int32_t v = value & 0x3FFF;
    if (msb) *msb = static_cast<uint8_t>(v >> 7);
    if (lsb) *lsb = static_cast<uint8_t>(v & 0x7F);
}

int32_t floatToMIDI7(const float* x) { return x ? toMIDI7<float>(*x) : 0; }
int32_t doubleToMIDI7(const double* x) { return x ? toMIDI7<double>(*x) : 0; }
int32_t floatToMIDI14(const float* x) { return x ? toMIDI14<float>(*x) : 8192; }
int32_t doubleToMIDI14(const double* x) { return x ? toMIDI14<double>(*x) : 8192; }

void midiMessageToText(char* buffer, size_t size, const uint8_t* message, bool zeroBasedChannel) {
    if (!buffer || size < 32 || !message) return;
    // The last byte is zeroed first and snprintf is given one byte less, so the text is at most
    // size - 2 characters.
    buffer[size - 1] = 0;
    const size_t n = size - 1;

    const uint8_t status = message[0];
    const int d1 = message[1];
    const int d2 = message[2];
    const int ch = (status & 0x0F) + (zeroBasedChannel ? 0 : 1);

    // Below 0x80 the first byte is a data byte, not a status.
    if (status < 0x80) {
        std::snprintf(buffer, n, "????");
        return;
    }
    switch (status & 0xF0) {
    case 0x80:
        std::snprintf(buffer, n, "Chn: %2d Note Off(%3d): %3d", ch, d1 & 0x7F, d2 & 0x7F);
        return;
    case 0x90:
        // A note-on of velocity 0 is shown as a note-off.
        if (d2 & 0x7F)
            std::snprintf(buffer, n, "Chn: %2d Note On (%3d): %3d", ch, d1 & 0x7F, d2 & 0x7F);
        else
            std::snprintf(buffer, n, "Chn: %2d Note Off(%3d): %3d", ch, d1 & 0x7F, 0);
        return;
    case 0xA0:
        std::snprintf(buffer, n, "Chn: %2d Aftertouch(%3d): %3d", ch, d1 & 0x7F, d2 & 0x7F);
        return;
    case 0xB0:
        std::snprintf(buffer, n, "Chn: %2d CC(%3d): %3d", ch, d1 & 0x7F, d2 & 0x7F);
        return;
    case 0xC0:
        std::snprintf(buffer, n, "Chn: %2d Program(%3d)", ch, d1 & 0x7F);
        return;
    case 0xD0:
        // Channel pressure carries one data byte, so only d1 is shown.
        std::snprintf(buffer, n, "Chn: %2d Channel Pressure: %3d", ch, d1 & 0x7F);
        return;
    case 0xE0:
        // Joins the two data bytes into 14 bits and centres them: bytes 0x00, 0x40 show 0, and
        // 0x7F, 0x7F show 8191.
        std::snprintf(buffer, n, "Chn: %2d Pitch Bend: %4d", ch,
                      static_cast<int16_t>(d2 << 7 | d1) - 8192);
        return;
    default:
        break;
    }
    switch (status) {
    case 0xF1: std::snprintf(buffer, n, "MTC Qtr Frame: %3d", d1); break;
    case 0xF2: std::snprintf(buffer, n, "Song Position Ptr: %5d", d2 << 7 | d1); break;
    case 0xF3: std::snprintf(buffer, n, "Song Select: %3d", d1); break;
    case 0xF6: std::snprintf(buffer, n, "Tune Request"); break;
    case 0xF8: std::snprintf(buffer, n, "Clock"); break;
    case 0xFA: std::snprintf(buffer, n, "Start"); break;
    case 0xFB: std::snprintf(buffer, n, "Continue"); break;
    case 0xFC: std::snprintf(buffer, n, "Stop"); break;
    case 0xFE: std::snprintf(buffer, n, "Active Sense"); break;
    case 0xFF: std::snprintf(buffer, n, "Reset"); break;
    default: break; // F0, F4, F5, F7, F9, FD: no text
    }
}

} // namespace velkor
