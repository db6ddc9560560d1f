// What the graph needs of the audio sink: a module it owns, rebinds with
// the audio settings and deletes. The device layer derives the audio device
// module from it.
#pragma once

#include "Module.h"

namespace velkor {

class AudioDevice : public Module {
public:
    AudioDevice() : Module(2, 0) {}
    ~AudioDevice() override = default;
};

} // namespace velkor
