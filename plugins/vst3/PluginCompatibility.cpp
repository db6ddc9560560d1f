#include "PluginCompatibility.h"

#include "PlugProcessor.h"
#include "ProductInfo.h"
#include "SostraInterface.h"
#include "StreamIO.h"

#include <cstdio>
#include <new>

namespace velkor {

using namespace Steinberg;

namespace {

// The instrument's VST2-style id: the letters VST, the product code and the
// first nine bytes of the product name, as 32 hexadecimal digits.
std::string oldClassId() {
    static constexpr uint32_t kVstLetters = ('V' << 16) | ('S' << 8) | 'T';
    char digits[33] = {};
    int at = std::snprintf(digits, sizeof digits, "%06X%08X", unsigned(kVstLetters), unsigned(fourCharCode("KQT1")));
    for (int i = 0; i < 9; ++i)
        at += std::snprintf(digits + at, sizeof digits - size_t(at), "%02X", unsigned(uint8_t(velkor::kProductName[i])));
    FUID id;
    id.fromString(digits);
    return id.toString();
}

} // namespace

FUnknown* PluginCompatibility::createInstance(void*) {
    try {
        auto* object = new (std::nothrow) PluginCompatibility;
        return object ? static_cast<IPluginCompatibility*>(object) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

std::string PluginCompatibility::compatibilityText() {
    const std::string newId = PlugProcessorUID.toString();
    const std::string oldId = oldClassId();
    std::string text;
    text += "[\n";
    text += "    {\n";
    text += "        \"New\": \"" + newId + "\",\n";
    text += "        \"Old\" : [\n";
    text += "          \"" + oldId + "\",\n";
    text += "          \"" + oldId + "\"\n";
    text += "        ]\n";
    text += "    }\n";
    text += "]\n";
    return text;
}

tresult PLUGIN_API PluginCompatibility::getCompatibilityJSON(IBStream* stream) {
    if (!stream) return kInvalidArgument;
    try {
        const std::string text = compatibilityText();
        return writeFully(stream, text.data(), static_cast<int64_t>(text.size()));
    } catch (...) {
        return kResultFalse;
    }
}

} // namespace velkor
