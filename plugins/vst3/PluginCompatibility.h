// The module's compatibility record: which older (VST2-style) plug-in id the
// processor class replaces, as a JSON text.
#pragma once

#include <string>

#include "vst3abi/IPluginCompatibility.h"
#include "vst3base/FObject.h"

namespace velkor {

// Class id of the compatibility object (each translation unit builds its own copy).
static const Steinberg::FUID PluginCompatibilityUID(0x110132BA, 0xA42342B5, 0xA4DDD983, 0xBE57D55A);

class PluginCompatibility : public Steinberg::FObject, public Steinberg::IPluginCompatibility {
public:
    PluginCompatibility() = default;

    // Factory entry: a new object, returned as its IPluginCompatibility.
    static Steinberg::FUnknown* createInstance(void* context);

    // Writes the text whole; the stream's answer when it refuses.
    Steinberg::tresult PLUGIN_API getCompatibilityJSON(Steinberg::IBStream* stream) override;

    // The text itself: the processor's id as "New", the older id twice as "Old".
    static std::string compatibilityText();

    VST3_QUERY_INTERFACES(FObject, IPluginCompatibility)
    VST3_REFCOUNT_METHODS(FObject)
};

} // namespace velkor
