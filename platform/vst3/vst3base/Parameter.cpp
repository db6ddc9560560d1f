/*
 * Parameter types and their container. Parameter keeps a clamped normalized value and shows it as
 * a fixed-point number, or as On and Off when it has one step. RangeParameter maps the normalized
 * value linearly onto a plain min..max range, or onto integers from min when stepCount exceeds 1.
 * StringListParameter maps it onto indexes of a list of appended texts. The local helpers write
 * ASCII into a String128 and parse with from_chars, so neither direction depends on locale.
 * ParameterContainer owns parameters through IPtr and finds them by id through an index map, or by
 * insertion position.
 */
#include "vst3base/Parameter.h"

#include "vst3base/StringConvert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

namespace Steinberg::Vst {

namespace {

// The texts of a parameter with one step.
constexpr const char* kOnText = "On";
constexpr const char* kOffText = "Off";

// Whether a host's text is exactly the word; reads no further than needed.
bool isWord(const TChar* text, const char* word)
{
    size_t i = 0;
    for (; word[i]; ++i)
        if (text[i] != static_cast<TChar>(word[i]))
            return false;
    // The text must end exactly where the word ends, so "Onx" fails. A shorter text fails at its
    // terminator without reading past it.
    return text[i] == 0;
}

ParamValue clamp01(ParamValue v)
{
    // NaN fails both comparisons and comes back unchanged, so callers that must not pass NaN on
    // check for it first.
    return v < 0. ? 0. : (v > 1. ? 1. : v);
}

void copyTitle(TChar* dst, const TChar* src)
{
    strncpy16(dst, src, 128);
}

void writeAscii(String128 string, const char* text, size_t length)
{
    // At most 127 characters plus a terminator go into a String128, and a longer text is cut.
    const size_t n = std::min<size_t>(length, 127);
    for (size_t i = 0; i < n; ++i)
        string[i] = static_cast<TChar>(static_cast<unsigned char>(text[i]));
    string[n] = 0;
}

void writeNumber(String128 string, double value, int32 precision)
{
    char buffer[64];
    // Precision is clamped to 0..16 digits after the point. If the fixed form does not fit 64
    // characters, for example for 1e300, the shortest form is used instead.
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed,
                                std::clamp(precision, 0, 16));
    if (result.ec != std::errc())
        result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    if (result.ec != std::errc()) {
        // If even the shortest form fails, the result is an empty string.
        writeAscii(string, buffer, 0);
        return;
    }
    // A negative value that rounds to zero shows no sign: "-0.0000" would be
    // read back as a zero, which shows without it.
    const char* first = buffer;
    // For example, -0.00001 at precision 4 formats as "-0.0000" and is written as "0.0000".
    if (*first == '-' && std::all_of(first + 1, static_cast<const char*>(result.ptr),
                                     [](char c) { return c == '0' || c == '.'; }))
        ++first;
    writeAscii(string, first, size_t(result.ptr - first));
}

// Reads the finite number a text starts with (blanks and a plus sign allowed
// before it, anything after it but a decimal comma or thousands separator,
// which would leave the number cut); locale independent.
bool readNumber(const TChar* string, double& value)
{
    if (!string)
        return false;
    const std::string text = StringConvert::convert(string, 128);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    while (first < last && (*first == ' ' || *first == '\t'))
        ++first;
    // from_chars accepts no leading plus sign, so a plus is skipped here. "+-5" is rejected
    // explicitly, since skipping the plus would otherwise let it parse as -5.
    if (first < last && *first == '+') {
        ++first;
        if (first < last && *first == '-')
            return false;
    }
    double parsed = 0.;
    // Any text after the number is ignored, so "3.5 dB" reads as 3.5.
    const auto result = std::from_chars(first, last, parsed);
    // Infinite and NaN results are rejected, so text such as "inf" fails.
    if (result.ec != std::errc() || !std::isfinite(parsed))
        return false;
    // "1,5" would otherwise read as 1 and "1,000" as 1, so a comma followed by a digit makes the
    // whole text fail.
    if (last - result.ptr >= 2 && result.ptr[0] == ',' && result.ptr[1] >= '0' && result.ptr[1] <= '9')
        return false;
    value = parsed;
    return true;
}

} // namespace

int32 normalizedToDiscrete(ParamValue normalized, int32 stepCount)
{
    if (stepCount <= 0)
        return 0;
    // Splits 0..1 into stepCount+1 equal bands. For example, with stepCount 3, 0.5*4 = 2 gives 2,
    // while 1.0*4 = 4 is capped at 3. NaN counts as 0.
    const double scaled = clamp01(std::isnan(normalized) ? 0. : normalized) * (double(stepCount) + 1.);
    return std::min(stepCount, static_cast<int32>(scaled));
}

ParamValue discreteToNormalized(int32 discrete, int32 stepCount)
{
    if (stepCount <= 0)
        return 0.;
    // The inverse of normalizedToDiscrete. For example, 2 with stepCount 3 gives 0.667, and
    // 0.667*4 = 2.67 maps back to 2.
    return clamp01(double(discrete) / double(stepCount));
}

// --- Parameter -------------------------------------------------------------

Parameter::Parameter() = default;

// Only the current value is clamped; the info keeps its default exactly as given.
Parameter::Parameter(const ParameterInfo& info) : m_info(info), m_valueNormalized(clamp01(info.defaultNormalizedValue))
{
}

Parameter::Parameter(const TChar* title, ParamID tag, const TChar* units, ParamValue defaultValueNormalized,
                     int32 stepCount, int32 flags, UnitID unitID, const TChar* shortTitle)
{
    m_info.id = tag;
    copyTitle(m_info.title, title);
    copyTitle(m_info.shortTitle, shortTitle);
    copyTitle(m_info.units, units);
    m_info.stepCount = stepCount;
    // Unlike the ParameterInfo constructor, this one also stores the clamped default in the info.
    m_info.defaultNormalizedValue = m_valueNormalized = clamp01(defaultValueNormalized);
    m_info.flags = flags;
    m_info.unitId = unitID;
}

bool Parameter::setNormalized(ParamValue v)
{
    // NaN is refused. The answer is true only when the value really changes; setting 1.5 when the
    // value is already 1 returns false.
    if (std::isnan(v))
        return false;
    v = clamp01(v);
    if (v == m_valueNormalized)
        return false;
    m_valueNormalized = v;
    return true;
}

void Parameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (!string)
        return;
    // One step makes a switch: values above 0.5 show On, and 0.5 or less shows Off.
    if (m_info.stepCount == 1) {
        const char* text = valueNormalized > 0.5 ? kOnText : kOffText;
        writeAscii(string, text, std::char_traits<char>::length(text));
        return;
    }
    writeNumber(string, valueNormalized, m_precision);
}

bool Parameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    // The words must match exactly, including case. Other text falls through to number parsing, so
    // "1" also means on, and the number is then clamped.
    if (string && m_info.stepCount == 1) {
        for (const auto& [word, value] : {std::pair{kOnText, 1.}, std::pair{kOffText, 0.}}) {
            if (isWord(string, word)) {
                valueNormalized = value;
                return true;
            }
        }
    }
    double v;
    if (!readNumber(string, v))
        return false;
    valueNormalized = clamp01(v);
    return true;
}

ParamValue Parameter::toPlain(ParamValue valueNormalized) const
{
    // The base parameter's plain value equals its normalized value.
    return valueNormalized;
}

ParamValue Parameter::toNormalized(ParamValue plainValue) const
{
    return plainValue;
}

// --- RangeParameter --------------------------------------------------------

RangeParameter::RangeParameter(const ParameterInfo& info, ParamValue min, ParamValue max)
    : Parameter(info), m_minPlain(min), m_maxPlain(max)
{
}

RangeParameter::RangeParameter(const TChar* title, ParamID tag, const TChar* units, ParamValue minPlain,
                               ParamValue maxPlain, ParamValue defaultValuePlain, int32 stepCount, int32 flags,
                               UnitID unitID, const TChar* shortTitle)
    : Parameter(title, tag, units, 0., stepCount, flags, unitID, shortTitle), m_minPlain(minPlain), m_maxPlain(maxPlain)
{
    // The base constructor ran with a default of 0 before the range was known. Now that the range
    // members are set, the plain default is converted with RangeParameter's own toNormalized.
    m_info.defaultNormalizedValue = m_valueNormalized = toNormalized(defaultValuePlain);
}

void RangeParameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (!string)
        return;
    const ParamValue plain = toPlain(valueNormalized);
    if (m_info.stepCount > 1) {
        char buffer[32];
        // A discrete plain value is min plus an index. It is truncated to int64 for display, so a
        // min of 1.5 and index 2 shows "3".
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<int64>(plain));
        writeAscii(string, buffer, size_t(result.ptr - buffer));
        return;
    }
    writeNumber(string, plain, m_precision);
}

bool RangeParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    double plain;
    if (!readNumber(string, plain))
        return false;
    // Typed values are rounded to whole steps before mapping, so "11.6" with min 10 becomes 12.
    if (m_info.stepCount > 1)
        plain = std::round(plain);
    valueNormalized = toNormalized(plain);
    return true;
}

ParamValue RangeParameter::toPlain(ParamValue valueNormalized) const
{
    // Discrete plain values start at min in steps of 1, and max is not used. For example, with min
    // 10 and stepCount 4, 0.5*5 = 2.5 gives index 2, so the plain value is 12.
    if (m_info.stepCount > 1)
        return normalizedToDiscrete(valueNormalized, m_info.stepCount) + m_minPlain;
    return clamp01(valueNormalized) * (m_maxPlain - m_minPlain) + m_minPlain;
}

ParamValue RangeParameter::toNormalized(ParamValue plainValue) const
{
    const ParamValue span = m_maxPlain - m_minPlain;
    // A zero or NaN span, or a NaN input, gives 0.
    if (std::isnan(plainValue) || span == 0. || std::isnan(span))
        return 0.;
    // Divides by stepCount rather than the span. With min 10 and stepCount 4, a plain value of 12
    // gives 0.5, which maps back to 12.
    if (m_info.stepCount > 1)
        return clamp01((plainValue - m_minPlain) / double(m_info.stepCount));
    return clamp01((plainValue - m_minPlain) / span);
}

// --- StringListParameter ---------------------------------------------------

StringListParameter::StringListParameter(const ParameterInfo& info) : Parameter(info)
{
    // The step count from the info is discarded. It is set again from the number of entries as
    // strings are appended.
    m_info.stepCount = 0;
}

StringListParameter::StringListParameter(const TChar* title, ParamID tag, const TChar* units, int32 flags,
                                         UnitID unitID, const TChar* shortTitle)
    : Parameter(title, tag, units, 0., 0, flags, unitID, shortTitle)
{
}

void StringListParameter::appendString(const TChar* string)
{
    // A null string adds an empty entry. Each append sets stepCount to the entry count minus 1, so
    // three entries give 2 steps.
    m_strings.emplace_back(string ? string : u"", string ? size_t(strlen16(string)) : 0);
    m_info.stepCount = static_cast<int32>(m_strings.size()) - 1;
}

bool StringListParameter::replaceString(int32 index, const TChar* string)
{
    if (index < 0 || size_t(index) >= m_strings.size())
        return false;
    // Replacing an entry leaves the count and stepCount as they were.
    m_strings[size_t(index)].assign(string ? string : u"", string ? size_t(strlen16(string)) : 0);
    return true;
}

void StringListParameter::toString(ParamValue valueNormalized, String128 string) const
{
    if (!string)
        return;
    // With no entries, stepCount is -1 and toPlain gives 0. Index 0 is not below a size of 0, so
    // an empty string is written.
    const auto index = static_cast<size_t>(toPlain(valueNormalized));
    if (index < m_strings.size())
        strncpy16(string, m_strings[index].c_str(), 128);
    else
        string[0] = 0;
}

bool StringListParameter::fromString(const TChar* string, ParamValue& valueNormalized) const
{
    if (!string)
        return false;
    // A host's text is a String128, which may hold no terminator; an entry
    // shows cut to what a String128 holds.
    size_t length = 0;
    // Never reads more than the 128 units a String128 holds.
    while (length < 128 && string[length] != 0)
        ++length;
    const std::u16string_view typed(string, length);
    for (size_t i = 0; i < m_strings.size(); ++i) {
        // Each entry is compared cut to 127 units. The first match wins, so duplicate entries
        // resolve to the lower index.
        if (std::u16string_view(m_strings[i]).substr(0, 127) == typed) {
            valueNormalized = toNormalized(static_cast<ParamValue>(i));
            return true;
        }
    }
    return false;
}

ParamValue StringListParameter::toPlain(ParamValue valueNormalized) const
{
    return normalizedToDiscrete(valueNormalized, m_info.stepCount);
}

ParamValue StringListParameter::toNormalized(ParamValue plainValue) const
{
    if (m_info.stepCount <= 0 || std::isnan(plainValue))
        return 0.;
    // For example, with three entries (stepCount 2), 1.7 clamps and truncates to index 1, which
    // gives 0.5.
    const double index = std::clamp(plainValue, 0., double(m_info.stepCount));
    return discreteToNormalized(static_cast<int32>(index), m_info.stepCount);
}

// --- ParameterContainer ----------------------------------------------------

ParameterContainer::ParameterContainer() = default;
ParameterContainer::~ParameterContainer() = default;

void ParameterContainer::init(int32 initialSize)
{
    // Reserves room only; zero or a negative size does nothing.
    if (initialSize > 0)
        m_params.reserve(size_t(initialSize));
}

Parameter* ParameterContainer::addParameter(Parameter* p)
{
    if (!p)
        return nullptr;
    // The creator's reference is adopted before the duplicate check. A rejected duplicate is
    // therefore released here, which deletes it unless another reference exists, and null is
    // returned.
    IPtr<Parameter> adopted = owned(p);
    const ParamID id = p->getInfo().id;
    if (m_index.count(id) != 0)
        return nullptr;
    // The index map stores each parameter's position in m_params. Parameters are only removed all
    // at once, so these positions stay valid.
    m_index.emplace(id, m_params.size());
    m_params.push_back(std::move(adopted));
    return p;
}

Parameter* ParameterContainer::addParameter(const ParameterInfo& info)
{
    return addParameter(new Parameter(info));
}

Parameter* ParameterContainer::addParameter(const TChar* title, const TChar* units, int32 stepCount,
                                            ParamValue defaultValueNormalized, int32 flags, int32 tag,
                                            UnitID unitID, const TChar* shortTitle)
{
    // A tag of -1 takes the current count as the id, so the third parameter gets 2. If that id is
    // already taken, the add fails and returns null.
    const ParamID id = tag == -1 ? static_cast<ParamID>(m_params.size()) : static_cast<ParamID>(tag);
    return addParameter(new Parameter(title, id, units, defaultValueNormalized, stepCount, flags, unitID, shortTitle));
}

Parameter* ParameterContainer::getParameter(ParamID tag) const
{
    const auto it = m_index.find(tag);
    return it == m_index.end() ? nullptr : m_params[it->second].get();
}

Parameter* ParameterContainer::getParameterByIndex(int32 index) const
{
    if (index < 0 || size_t(index) >= m_params.size())
        return nullptr;
    return m_params[size_t(index)].get();
}

void ParameterContainer::removeAll()
{
    // Both are cleared together, so the index never points past the end of m_params.
    m_index.clear();
    m_params.clear();
}

} // namespace Steinberg::Vst
