// The plug-in extensions the instance hands out, one table each.
#pragma once

#include "clap_abi/clap.h"

namespace clapshell {

extern const clap_plugin_latency_t kLatencyExtension;
extern const clap_plugin_audio_ports_t kAudioPortsExtension;
extern const clap_plugin_note_ports_t kNotePortsExtension;
extern const clap_plugin_params_t kParamsExtension;
extern const clap_plugin_gui_t kGuiExtension;
extern const clap_plugin_state_t kStateExtension;
extern const clap_plugin_voice_info_t kVoiceInfoExtension;
extern const clap_plugin_posix_fd_support_t kPosixFdExtension;
extern const clap_plugin_timer_support_t kTimerExtension;

} // namespace clapshell
