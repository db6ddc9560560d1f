#include "NoteExpressions.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vst3base/StringConvert.h"

namespace velkor {

namespace {

using Steinberg::Vst::NoteExpressionTypeInfo;

struct ExpressionRow {
    Steinberg::Vst::NoteExpressionTypeID type;
    const char* title;
    const char* shortTitle;
    const char* units;
    double defaultValue;
    double minimum;
    double maximum;
    Steinberg::int32 flags;
};

// The code units of a zero-terminated text of at most maxUnits, as bytes;
// units above 255 cannot be part of a number and end it.
std::string narrow(const Steinberg::Vst::TChar* text, size_t maxUnits) {
    std::string out;
    if (!text) return out;
    for (size_t i = 0; i < maxUnits && text[i] != 0 && text[i] < 256; ++i) out.push_back(static_cast<char>(text[i]));
    return out;
}

constexpr Steinberg::int32 kBipolar = NoteExpressionTypeInfo::kIsBipolar;

constexpr ExpressionRow kExpressions[kNoteExpressionCount] = {
    {Steinberg::Vst::kVolumeTypeID, "Volume", "Vol", "dB", 1.0, 0.0, 1.0, 0},
    {Steinberg::Vst::kPanTypeID, "Pan", "Pan", "", 0.5, 0.0, 1.0, kBipolar},
    {Steinberg::Vst::kTuningTypeID, "Tuning", "Tun", "", 0.5, 0.3, 0.7, kBipolar},
    {Steinberg::Vst::kVibratoTypeID, "Vibrato", "Vib", "", 0.0, 0.0, 1.0, 0},
    {Steinberg::Vst::kExpressionTypeID, "Expression", "Exp", "", 0.0, 0.0, 1.0, 0},
    {Steinberg::Vst::kBrightnessTypeID, "Brightness", "Bri", "", 0.0, 0.0, 1.0, 0},
    {kPressureTypeId, "Pressure", "Prs", "", 0.0, 0.0, 1.0, 0},
    {kExtraTypeId, "Extra", "Ext", "", 0.0, 0.0, 1.0, 0},
};

// Shown number = (value - offset) * scale.
void displayScale(Steinberg::Vst::NoteExpressionTypeID type, double& offset, double& scale) {
    offset = 0.0;
    scale = 100.0;
    if (type == Steinberg::Vst::kPanTypeID) {
        offset = 0.5;
        scale = 200.0;
    } else if (type == Steinberg::Vst::kTuningTypeID) {
        offset = 0.5;
        scale = 240.0;
    }
}

} // namespace

bool noteExpressionsOn(Steinberg::int32 busIndex, Steinberg::int16 channel) {
    return busIndex == 0 && channel == 0;
}

void noteExpressionInfo(Steinberg::int32 index, NoteExpressionTypeInfo& info) {
    std::memset(&info, 0, sizeof info);
    info.typeId = static_cast<Steinberg::Vst::NoteExpressionTypeID>(index);
    info.unitId = -1;
    info.valueDesc.stepCount = 0;
    info.valueDesc.maximum = 1.0;
    if (index < 0 || index >= kNoteExpressionCount) return;
    const ExpressionRow& row = kExpressions[index];
    info.typeId = row.type;
    Steinberg::str8ToStr16(info.title, row.title, 128);
    Steinberg::str8ToStr16(info.shortTitle, row.shortTitle, 128);
    Steinberg::str8ToStr16(info.units, row.units, 128);
    info.valueDesc.defaultValue = row.defaultValue;
    info.valueDesc.minimum = row.minimum;
    info.valueDesc.maximum = row.maximum;
    info.flags = row.flags;
}

void noteExpressionText(Steinberg::Vst::NoteExpressionTypeID type, Steinberg::Vst::NoteExpressionValue value,
                        Steinberg::Vst::String128 text) {
    double offset, scale;
    displayScale(type, offset, scale);
    const float shown = static_cast<float>((value - offset) * scale);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(shown));
    Steinberg::str8ToStr16(text, buffer, 16);
}

bool noteExpressionValue(Steinberg::Vst::NoteExpressionTypeID type, const Steinberg::Vst::TChar* text,
                         Steinberg::Vst::NoteExpressionValue& value) {
    const std::string bytes = narrow(text, 128);
    const char* begin = bytes.c_str();
    char* end = nullptr;
    errno = 0;
    const double shown = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(shown)) return false;
    double offset, scale;
    displayScale(type, offset, scale);
    value = shown / scale + offset;
    return true;
}

} // namespace velkor
