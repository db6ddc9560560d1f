// What the graph needs of a MIDI device module: its direction and device
// id, and the messages it collected for a block. The device layer
// implements it; pullEvents runs on the rendering thread and must never
// allocate (the list has room), wait or touch a file.
#pragma once

#include "Module.h"
#include "SostraInterface.h"

#include <cstdint>
#include <vector>

namespace velkor {

class MIDIDeviceModule : public Module {
public:
    MIDIDeviceModule() : Module(0, 0) {}
    ~MIDIDeviceModule() override = default;

    // 0: input, non-zero: output.
    virtual int32_t getDirection() const = 0;
    virtual int32_t getDeviceId() const = 0;
    // Appends the messages waiting for this block, each with the sample
    // offset of its place in the batch (at most frames - 1).
    virtual void pullEvents(std::vector<MIDIEvent16>* events, uint32_t frames) = 0;
};

} // namespace velkor
