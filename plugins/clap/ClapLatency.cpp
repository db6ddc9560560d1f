// The latency extension: the instrument adds none.
#include "ClapExtensions.h"
#include "ClapPlugin.h"

namespace clapshell {

namespace {

uint32_t latencyGet(const clap_plugin_t* p) {
    my_plug_t* self = my_plug_t::from(p);
    return self ? self->latency : 0;
}

} // namespace

extern const clap_plugin_latency_t kLatencyExtension = {latencyGet};

} // namespace clapshell
