// The voice-info extension: the voice count the engine last reported.
#include "ClapExtensions.h"
#include "ClapPlugin.h"

namespace clapshell {

namespace {

bool voiceInfoGet(const clap_plugin_t* p, clap_voice_info_t* info) {
    my_plug_t* self = my_plug_t::from(p);
    return self && self->voiceInfoGet(info);
}

} // namespace

extern const clap_plugin_voice_info_t kVoiceInfoExtension = {voiceInfoGet};

bool my_plug_t::voiceInfoGet(clap_voice_info_t* info) const {
    if (!info) return false;
    info->voice_count = voiceCount.load();
    info->voice_capacity = kVoiceCapacity;
    info->flags = CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES;
    return true;
}

} // namespace clapshell
