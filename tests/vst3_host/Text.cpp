// UTF-8 / UTF-16 conversions of the test host: those of the VST3 layer.
#include <algorithm>
#include <cstdint>

#include "Vst3TestHost.h"
#include "vst3base/StringConvert.h"

namespace vst3host {

namespace SC = Steinberg::Vst::StringConvert;

std::u16string toUtf16(std::string_view utf8) {
    return SC::convert(utf8);
}

std::string toUtf8(const Steinberg::TChar* text, size_t maxUnits) {
    return SC::convert(text, static_cast<int32>(std::min<size_t>(maxUnits, INT32_MAX)));
}

std::string toUtf8(std::u16string_view text) {
    return toUtf8(text.data(), text.size());
}

} // namespace vst3host
