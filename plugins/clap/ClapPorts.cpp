// The note-ports and audio-ports extensions: one note input, one stereo output.
#include <cstring>

#include "ClapExtensions.h"

namespace clapshell {

namespace {

constexpr uint32_t kSupportedDialects =
    CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI | CLAP_NOTE_DIALECT_MIDI_MPE | CLAP_NOTE_DIALECT_MIDI2;

void copyName(char (&target)[CLAP_NAME_SIZE], const char* text) {
    std::strncpy(target, text, CLAP_NAME_SIZE - 1);
    target[CLAP_NAME_SIZE - 1] = '\0';
}

uint32_t notePortsCount(const clap_plugin_t*, bool isInput) { return isInput ? 1 : 0; }

bool notePortsGet(const clap_plugin_t*, uint32_t index, bool isInput, clap_note_port_info_t* info) {
    if (!info || index != 0 || !isInput) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    info->supported_dialects = kSupportedDialects;
    info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    copyName(info->name, "My Port Name");
    return true;
}

uint32_t audioPortsCount(const clap_plugin_t*, bool isInput) { return isInput ? 0 : 1; }

bool audioPortsGet(const clap_plugin_t*, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
    if (!info || index != 0 || isInput) return false;
    std::memset(info, 0, sizeof *info);
    info->id = 0;
    copyName(info->name, "main");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}

} // namespace

extern const clap_plugin_note_ports_t kNotePortsExtension = {notePortsCount, notePortsGet};
extern const clap_plugin_audio_ports_t kAudioPortsExtension = {audioPortsCount, audioPortsGet};

} // namespace clapshell
