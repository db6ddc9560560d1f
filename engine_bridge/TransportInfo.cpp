#include "TransportInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velkor {

namespace {

// Bar length in quarters; a denominator <= 0 counts as 4/4.
double barLengthOf(int32_t numerator, int32_t denominator) {
    if (denominator <= 0) return 4.0;
    return numerator * 4.0 / denominator;
}

bool positiveFinite(double v) {
    return v > 0.0 && std::isfinite(v);
}

// trunc(quarters * sampleRate / beatsPerSecond); 0 when negative or when tempo
// or rate cannot give a finite count, capped at the int32 range.
int32_t quartersToSamples(double quarters, double beatsPerSecond, double sampleRate) {
    if (!positiveFinite(beatsPerSecond) || !positiveFinite(sampleRate)) return 0;
    const double samples = std::trunc(quarters * sampleRate / beatsPerSecond);
    if (!std::isfinite(samples) || samples <= 0.0) return 0;
    if (samples >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(samples);
}

struct NextBar {
    int32_t samples;
    double beatsPerSecond;
    bool barAtPosition;   // no bar length and the bar starts right here
};

NextBar nextBar(double tempo, double position, double barStart, int32_t numerator, int32_t denominator,
                double sampleRate) {
    const double beatsPerSecond = tempo / 60.0;
    double length = barLengthOf(numerator, denominator);
    double remaining = 0.0;
    bool barAtPosition = false;
    if (length <= 0.0 && barStart == position) {
        barAtPosition = true;
    } else {
        if (length <= 0.0) length = 4.0;
        if (barStart != position) {
            remaining = barStart + length - position;
            // Fold into [0, length) from below and (0, length] from above, as
            // repeated adding or subtracting of the bar length would.
            if (remaining < 0.0) {
                const double folded = std::fmod(remaining, length);
                remaining = folded < 0.0 ? folded + length : 0.0;
            } else if (remaining > length) {
                const double folded = std::fmod(remaining, length);
                remaining = folded == 0.0 ? length : folded;
            }
        }
    }
    return {quartersToSamples(remaining, beatsPerSecond, sampleRate), beatsPerSecond, barAtPosition};
}

} // namespace

int32_t TransportInfo::validate() {
    if (!playing) return TRANSPORT_OK;
    if (sampleRate <= 0.0) return TRANSPORT_BAD_SAMPLE_RATE;
    if (tempo <= 0.0) return TRANSPORT_BAD_TEMPO;
    if (numerator <= 0) return TRANSPORT_BAD_NUMERATOR;
    if (denominator <= 0) return TRANSPORT_BAD_DENOMINATOR;
    if (barStartPpq > ppqPosition) return TRANSPORT_BAR_AFTER_POSITION;
    if (ppqPosition > barStartPpq + barLength || !loopActive) return TRANSPORT_OK;
    if (loopEndPpq < 0.0) return TRANSPORT_BAD_LOOP_END;
    if (loopStartPpq < 0.0) return TRANSPORT_BAD_LOOP_START;
    if (loopStartPpq > loopEndPpq || ppqPosition > loopEndPpq || loopStartPpq > ppqPosition + blockLengthPpq)
        loopActive = 0;
    return TRANSPORT_OK;
}

bool TransportInfo::update(int16_t frames, const void* /*unused*/, std::string* errorText, bool quiet,
                           double rate) {
    barLength = barLengthOf(numerator, denominator);
    blockSize = frames;
    sampleRate = rate;

    const int32_t code = validate();
    if (code != TRANSPORT_OK) {
        if (errorText && !quiet) describe(code, errorText);
        return false;
    }

    const NextBar next = nextBar(tempo, ppqPosition, barStartPpq, numerator, denominator, sampleRate);
    nextBarSamples = next.samples;
    blockLengthPpq = positiveFinite(sampleRate) ? tempo * (1.0 / 60.0) / sampleRate * blockSize : 0.0;
    barInBlock = next.barAtPosition || ppqPosition == barStartPpq ||
                 ppqPosition + blockLengthPpq > barStartPpq + barLength;
    loopEndInBlock = loopActive && (ppqPosition == loopStartPpq || ppqPosition + blockLengthPpq > loopEndPpq);
    return true;
}

void TransportInfo::describe(int32_t code, std::string* errorText) {
    if (errorText) {
        static constexpr const char* kFormat =
            "%2d ppq:%10f L:%10f D:%12f bar:%6f (%d/%d) bpm:%6f play:%d loop:%d diff:%d sr:%f sl:%5d sp:%f "
            "ls:%f le:%f";
        auto print = [&](char* out, size_t size) {
            return std::snprintf(out, size, kFormat, code, ppqPosition, blockLengthPpq,
                                 ppqPosition - lastFailurePosition, barStartPpq, numerator, denominator, tempo,
                                 int(playing), int(loopActive), int(diff), sampleRate, int(blockSize),
                                 samplePosition, loopStartPpq, loopEndPpq);
        };
        const int length = print(nullptr, 0);
        if (length > 0) {
            errorText->assign(static_cast<size_t>(length), '\0');
            print(errorText->data(), errorText->size() + 1);
        } else {
            errorText->clear();
        }
    }
    lastFailurePosition = ppqPosition;
}

void TransportInfo::initialise() {
    *this = TransportInfo{};
    tempo = 120.0;
    numerator = 4;
    denominator = 4;
    update(256, nullptr, nullptr, true, 44100.0);
}

std::pair<int32_t, double> samplesToNextBar(double tempo, double position, double barStart, int32_t numerator,
                                            int32_t denominator, double sampleRate) {
    const NextBar next = nextBar(tempo, position, barStart, numerator, denominator, sampleRate);
    return {next.samples, next.beatsPerSecond};
}

std::pair<int32_t, double> samplesToNextBeat(double tempo, double position, double barStart, int32_t numerator,
                                             int32_t denominator, double sampleRate) {
    const double beatsPerSecond = tempo / 60.0;
    const double barEnd = barStart + barLengthOf(numerator, denominator);
    const double target = std::min(std::ceil(position), barEnd);
    return {quartersToSamples(target - position, beatsPerSecond, sampleRate), beatsPerSecond};
}

} // namespace velkor
