#include "ParameterInfo.h"

#include "MIDIValues.h"
#include "StringTools.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace velkor {

namespace {

char* duplicateText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

// floor(x) as int, clamped into the int range first; NaN gives 0.
int floorToInt(double x) {
    if (std::isnan(x)) return 0;
    const double f = std::floor(x);
    if (f >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (f <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(f);
}

void skipDigits(const char*& p, int& count) {
    count = 0;
    while (*p >= '0' && *p <= '9') {
        ++p;
        ++count;
    }
}

// The format text comes from the engine: accept it for one double only when
// it holds exactly one floating-point conversion (flags, width and precision
// of at most three digits, optional 'l') besides any number of "%%". The
// conversion spans [begin, end) of the text.
bool findDoubleConversion(const char* format, size_t& begin, size_t& end) {
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        const char* start = p;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0", *p)) ++p;
        int digits = 0;
        skipDigits(p, digits);
        if (digits > 3) return false;
        if (*p == '.') {
            ++p;
            skipDigits(p, digits);
            if (digits > 3) return false;
        }
        if (*p == 'l') ++p;
        if (!*p || !std::strchr("fFeEgGaA", *p)) return false;
        ++conversions;
        begin = static_cast<size_t>(start - format);
        end = static_cast<size_t>(p + 1 - format);
    }
    return conversions == 1;
}

bool isSafeDoubleFormat(const char* format) {
    size_t begin = 0;
    size_t end = 0;
    return findDoubleConversion(format, begin, end);
}

// A piece of a format text as printf writes it: "%%" gives "%".
std::string formatLiteral(std::string_view piece) {
    std::string text;
    for (size_t i = 0; i < piece.size(); ++i) {
        text += piece[i];
        if (piece[i] == '%' && i + 1 < piece.size() && piece[i + 1] == '%') ++i;
    }
    return text;
}

// A finite number that makes up the whole text but for blanks around it.
bool readNumber(const std::string& text, double& value) {
    const char* start = text.c_str();
    char* stop = nullptr;
    const double parsed = std::strtod(start, &stop);
    if (stop == start) return false;
    while (*stop == ' ') ++stop;
    if (*stop || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

// The number of a text made of prefix, the number and suffix.
bool readNumberBetween(std::string_view text, std::string_view prefix, std::string_view suffix, double& value) {
    if (text.size() < prefix.size() + suffix.size() || text.substr(0, prefix.size()) != prefix ||
        text.substr(text.size() - suffix.size()) != suffix)
        return false;
    return readNumber(std::string(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size())), value);
}

// Index of the '|'-separated item equal to text, or -1; count receives the
// number of items.
int findItem(const char* items, std::string_view text, size_t& count) {
    std::vector<std::string> list;
    splitString(std::string(items), "|", list);
    count = list.size();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == text) return static_cast<int>(i);
    return -1;
}

void writeFloat(char* buffer, size_t size, double value) {
    std::snprintf(buffer, size, "%f", value);
}

void writeText(char* buffer, size_t size, const char* text) {
    std::snprintf(buffer, size, "%s", text);
}

// The engine's format applied to the scaled value, or "%f" of the plain value
// when the format is missing or unsafe.
void writeFormatted(char* buffer, size_t size, const char* format, double scaled, double value) {
    if (format && isSafeDoubleFormat(format))
        std::snprintf(buffer, size, format, scaled);
    else
        writeFloat(buffer, size, value);
}

void writeDecibels(char* buffer, size_t size, double dB) {
    std::snprintf(buffer, size, "%+3.f dB", dB);
}

} // namespace

ParameterInfo::ParameterInfo(const ParameterInfo& other) {
    copyConstruct(other);
}

ParameterInfo& ParameterInfo::operator=(const ParameterInfo& other) {
    assign(other);
    return *this;
}

ParameterInfo::~ParameterInfo() {
    freeTexts();
}

void ParameterInfo::init(const char* nameText, int32_t typeValue, float minimumValue, float maximumValue,
                         float defaultVal, uint8_t auxByteValue, uint16_t auxWordValue) {
    freeTexts();
    tag = kTag;
    type = typeValue;
    displayMode = kDisplayDefault;
    flags = 0;
    auxByte = auxByteValue;
    auxWord = auxWordValue;
    minimum = minimumValue;
    maximum = maximumValue;
    defaultValue = defaultVal;
    factor = 1.0f;
    auxIndex = -1;
    offset = 0.0f;
    setName(nameText);
}

void ParameterInfo::reset() {
    tag = kTag;
    type = kTypeContinuous;
    displayMode = kDisplayDefault;
    flags = 0;
    auxByte = 0;
    auxWord = 0;
    minimum = 0.0f;
    maximum = 1.0f;
    defaultValue = 0.0f;
    factor = 1.0f;
    freeList();
    freeFormat();
    auxIndex = -1;
    offset = 0.0f;
}

void ParameterInfo::clear() {
    reset();
    freeName();
}

void ParameterInfo::setName(const char* text) {
    freeName();
    if (text && *text) name = duplicateText(text);
}

void ParameterInfo::setFormat(const char* text) {
    freeFormat();
    if (text && *text && std::strlen(text) < kMaxFormatLength) format = duplicateText(text);
}

void ParameterInfo::setList(const char* text) {
    freeList();
    if (!text) return;
    std::vector<std::string> items;
    splitString(std::string(text), "|", items);
    if (items.size() < 2) return;
    list = duplicateText(text);
    minimum = 0.0f;
    maximum = static_cast<float>(items.size() - 1);
}

void ParameterInfo::freeTexts() {
    freeName();
    freeList();
    freeFormat();
}

void ParameterInfo::freeName() {
    delete[] name;
    name = nullptr;
}

void ParameterInfo::freeList() {
    delete[] list;
    list = nullptr;
}

void ParameterInfo::freeFormat() {
    delete[] format;
    format = nullptr;
}

void ParameterInfo::assign(const ParameterInfo& other) {
    if (&other == this) return;
    freeTexts();
    tag = other.tag;
    type = other.type;
    displayMode = other.displayMode;
    flags = other.flags;
    auxByte = other.auxByte;
    auxWord = other.auxWord;
    minimum = other.minimum;
    maximum = other.maximum;
    defaultValue = other.defaultValue;
    factor = other.factor;
    auxIndex = other.auxIndex;
    offset = other.offset;
    setName(other.name);
    setFormat(other.format);
    setList(other.list);
}

void ParameterInfo::copyConstruct(const ParameterInfo& other) {
    name = nullptr;
    list = nullptr;
    format = nullptr;
    assign(other);
}

void ParameterInfo::pack01(float& value) const {
    switch (type) {
    case kTypeContinuous:
    case kTypeInteger:
    case kTypeList: {
        const float d = maximum - minimum;
        if (d > 0.0f) value = (value - minimum) / d;
        break;
    }
    case kTypeBoolean:
        value = (value == offset) ? 0.0f : 1.0f;
        break;
    default:
        break;
    }
}

void ParameterInfo::unpack01(float& value) const {
    const float d = maximum - minimum;
    switch (type) {
    case kTypeBoolean:
        value = (value == 0.0f) ? offset : factor;
        break;
    case kTypeContinuous:
    case 4:
    case 5:
        if (d > 0.0f) value = d * value + minimum;
        break;
    case kTypeInteger:
    case kTypeList:
        if (d > 0.0f) value = minimum + std::floor(d * value + 0.5f);
        break;
    default:
        break;
    }
}

void ParameterInfo::packBool(float& value) const {
    if (type == kTypeBoolean) value = (value == offset) ? 0.0f : 1.0f;
}

void ParameterInfo::unpackBool(float& value) const {
    if (type == kTypeBoolean) value = (value != 0.0f) ? factor : offset;
}

int32_t ParameterInfo::getDisplayModeFromText(const char* text) {
    if (!text) return kDisplayDefault;
    static const struct {
        const char* keyword;
        int32_t mode;
    } kKeywords[] = {
        {"cformatoffsetfactor", kDisplayCFormatOffsetFactor},
        {"cformat", kDisplayCFormatOffsetFactor},
        {"onoffcenter", kDisplayOnOffCenter},
        {"onoffzero", kDisplayOnOffZero},
        {"stereopan", kDisplayStereoPan},
        {"linear2db", kDisplayLinear2dB},
        {"linear2dbconcave", kDisplayLinear2dBConcave},
        {"float2midi7", kDisplayFloat2MIDI7},
        {"float2midi14", kDisplayFloat2MIDI14},
        {"list", kDisplayList},
        {"onoffvalue", kDisplayOnOffValue},
        {"cformatfactoroffset", kDisplayCFormatFactorOffset},
        {"fixedstring", kDisplayFixedString},
    };
    for (const auto& entry : kKeywords)
        if (std::strcmp(text, entry.keyword) == 0) return entry.mode;
    return kDisplayDefault;
}

void ParameterInfo::getCombineModeText(int32_t code, std::string& text) {
    switch (code) {
    case 1: text = "Replace"; break;
    case 2: text = "Offset"; break;
    case 4: text = "Accum"; break;
    case 8: text = "Scale"; break;
    default: break;
    }
}

void ParameterInfo::toString(char* buffer, float value, size_t size) const {
    if (!buffer || size == 0) return;
    if (displayMode < kDisplayDefault || displayMode > kDisplayFixedString) return;

    switch (displayMode) {
    case kDisplayDefault:
        switch (type) {
        case kTypeContinuous:
        case 4:
        case 5:
            writeFloat(buffer, size, value);
            break;
        case kTypeInteger:
            std::snprintf(buffer, size, "%d", floorToInt(static_cast<double>(value) + 0.5));
            break;
        case kTypeBoolean:
            writeText(buffer, size, value == 0.0f ? "False" : "True");
            break;
        case kTypeList: {
            if (!list) {
                writeFloat(buffer, size, value);
                break;
            }
            std::vector<std::string> items;
            splitString(std::string(list), "|", items);
            const int index = floorToInt(static_cast<double>(value) + 0.5);
            if (index >= 0 && static_cast<size_t>(index) < items.size())
                writeText(buffer, size, items[static_cast<size_t>(index)].c_str());
            break;
        }
        default:
            break;
        }
        break;
    case kDisplayCFormatOffsetFactor:
        writeFormatted(buffer, size, format, (offset + value) * factor, value);
        break;
    case kDisplayOnOffCenter:
        writeText(buffer, size, value < 0.5f ? "Off" : "On");
        break;
    case kDisplayOnOffZero:
        writeText(buffer, size, value == 0.0f ? "Off" : "On");
        break;
    case kDisplayStereoPan: {
        const double c = (static_cast<double>(value) - 0.5) * 200.0;
        if (value < 0.49)
            std::snprintf(buffer, size, "%3.f%% L", std::fabs(c));
        else if (value > 0.51)
            std::snprintf(buffer, size, "%3.f%% R", c);
        else
            writeText(buffer, size, "C");
        break;
    }
    case kDisplayLinear2dB:
        if (value < 0.000001)
            writeText(buffer, size, "-oo dB");
        else if (value == 1.0f)
            writeText(buffer, size, "0 dB");
        else
            writeDecibels(buffer, size, 20.0 * std::log10(static_cast<double>(value)));
        break;
    case kDisplayLinear2dBConcave:
        if (value < 0.000001)
            writeText(buffer, size, "-oo dB");
        else if (value > 0.99999)
            writeText(buffer, size, "0 dB");
        else
            writeDecibels(buffer, size, 20.0 * std::log10(static_cast<double>(value) * value));
        break;
    case kDisplayFloat2MIDI7:
        std::snprintf(buffer, size, "%03d", floatToMIDI7(&value));
        break;
    case kDisplayFloat2MIDI14:
        std::snprintf(buffer, size, "%05d", floatToMIDI14(&value));
        break;
    case kDisplayList: {
        std::vector<std::string> items;
        if (format) splitString(std::string(format), "|", items);
        if (items.size() < 2) {
            writeFloat(buffer, size, value);
            break;
        }
        const int n = static_cast<int>(items.size());
        int index = floorToInt(static_cast<double>(n * value) + 0.5);
        if (index < 0) index = 0;
        if (index >= n) index = n - 1;
        writeText(buffer, size, items[static_cast<size_t>(index)].c_str());
        break;
    }
    case kDisplayOnOffValue:
        writeText(buffer, size, value == offset ? "Off" : "On");
        break;
    case kDisplayCFormatFactorOffset:
        writeFormatted(buffer, size, format, factor * value + offset, value);
        break;
    case kDisplayFixedString: {
        const size_t length = format ? std::strlen(format) : 0;
        const size_t n = length < size - 1 ? length : size - 1;
        if (n) std::memcpy(buffer, format, n);
        buffer[n] = 0;
        break;
    }
    default:
        break;
    }
}

namespace {

// Whether toString shows value as text.
bool shows(const ParameterInfo& info, float value, const char* text) {
    char shown[256] = {};
    info.toString(shown, value, sizeof shown);
    return std::strcmp(shown, text) == 0;
}

// x brought into the range (when there is one) and, for integers and lists
// when whole, to a whole number; a boolean's value is taken as it is.
double conform(const ParameterInfo& info, double x, bool whole = true) {
    if (info.type == ParameterInfo::kTypeBoolean) return x;
    if (info.maximum > info.minimum)
        x = std::clamp(x, static_cast<double>(info.minimum), static_cast<double>(info.maximum));
    if (whole && (info.type == ParameterInfo::kTypeInteger || info.type == ParameterInfo::kTypeList))
        x = std::floor(x + 0.5);
    return x;
}

// The value of a text whose reading is x. A text rounds its value, and the
// value read back may fall just outside what shows the same text (a sign of
// zero, a threshold like the centre of a pan): a value a hair beside x is
// taken then, a whole one first where the parameter has steps (a negative
// zero is shown only between them). When none shows the text, x itself.
bool settle(const ParameterInfo& info, double x, const char* text, float& value) {
    const double hair = x != 0.0 ? std::fabs(x) * 1e-5 : 1e-7;
    const float first = static_cast<float>(conform(info, x));
    if (!std::isfinite(first)) return false;
    for (const bool whole : {true, false}) {
        for (const double candidate : {x, x - hair, x + hair}) {
            const auto v = static_cast<float>(conform(info, candidate, whole));
            if (shows(info, v, text)) {
                value = v;
                return true;
            }
        }
    }
    value = first;
    return true;
}

} // namespace

bool ParameterInfo::fromString(const char* text, float& value) const {
    if (!text || !*text) return false;
    const std::string_view shown(text);
    double x = 0.0;
    size_t count = 0;
    switch (displayMode) {
    case kDisplayDefault:
        switch (type) {
        case kTypeContinuous:
        case kTypeInteger:
        case 4:
        case 5:
            if (!readNumber(text, x)) return false;
            break;
        case kTypeBoolean:
            if (shown != "False" && shown != "True") return false;
            x = shown == "True" ? 1.0 : 0.0;
            break;
        case kTypeList:
            if (!list) {
                if (!readNumber(text, x)) return false;
                break;
            }
            x = findItem(list, shown, count);
            if (x < 0.0) return false;
            break;
        default:
            return false;
        }
        break;
    case kDisplayCFormatOffsetFactor:
    case kDisplayCFormatFactorOffset: {
        const char* pattern = format;
        size_t begin = 0;
        size_t end = 0;
        if (!pattern || !findDoubleConversion(pattern, begin, end)) {
            if (!readNumber(text, x)) return false;
            break;
        }
        const std::string_view whole(pattern);
        double scaled = 0.0;
        if (!readNumberBetween(shown, formatLiteral(whole.substr(0, begin)), formatLiteral(whole.substr(end)), scaled))
            return false;
        // Every value shows the same text.
        if (factor == 0.0f) return shows(*this, value, text);
        x = displayMode == kDisplayCFormatOffsetFactor ? scaled / factor - offset : (scaled - offset) / factor;
        break;
    }
    case kDisplayOnOffCenter:
    case kDisplayOnOffZero:
    case kDisplayOnOffValue: {
        if (shown != "On" && shown != "Off") return false;
        const double off = displayMode == kDisplayOnOffValue ? offset : 0.0;
        if (shown == "Off")
            x = off;
        else
            x = displayMode == kDisplayOnOffValue && factor != offset ? factor : off + 1.0;
        break;
    }
    case kDisplayStereoPan: {
        double percent = 0.0;
        if (shown == "C")
            x = 0.5;
        else if (readNumberBetween(shown, "", "% L", percent) && percent >= 0.0)
            x = 0.5 - percent / 200.0;
        else if (readNumberBetween(shown, "", "% R", percent) && percent >= 0.0)
            x = 0.5 + percent / 200.0;
        else
            return false;
        break;
    }
    case kDisplayLinear2dB:
    case kDisplayLinear2dBConcave: {
        double dB = 0.0;
        if (shown == "-oo dB")
            x = 0.0;
        else if (readNumberBetween(shown, "", " dB", dB))
            x = std::pow(10.0, dB / (displayMode == kDisplayLinear2dB ? 20.0 : 40.0));
        else
            return false;
        break;
    }
    case kDisplayFloat2MIDI7:
        if (!readNumber(text, x)) return false;
        x /= 127.0;
        break;
    case kDisplayFloat2MIDI14:
        if (!readNumber(text, x)) return false;
        x = (x - 8192.0) / 8192.0;
        break;
    case kDisplayList: {
        const int index = format ? findItem(format, shown, count) : -1;
        if (count < 2) {
            if (!readNumber(text, x)) return false;
            break;
        }
        if (index < 0) return false;
        x = static_cast<double>(index) / static_cast<double>(count);
        break;
    }
    case kDisplayFixedString:
        return shows(*this, value, text);
    default:
        return false;
    }
    return settle(*this, x, text, value);
}

std::vector<int32_t> listCombineModes() {
    return {1, 2, 4, 8};
}

std::vector<int32_t> listBitValues() {
    std::vector<int32_t> values;
    for (int32_t v = 1; v <= 1024; v <<= 1) values.push_back(v);
    return values;
}

void assignParameterMap(std::map<uint16_t, ParameterInfo>& target,
                        const std::map<uint16_t, ParameterInfo>& source) {
    for (const auto& [id, info] : source) {
        // operator[] creates a missing entry with the defaults of reset().
        target[id].assign(info);
    }
}

} // namespace velkor
