// The MIDI device registry: one record per enumerated PortMidi device,
// taken from the worker's id-ordered device list, so two devices that share
// a name are both listed.
#include "MIDIDeviceRegistry.h"

#include "MIDIDeviceFactory.h"

using velkor::MIDIDevice::Factory;

void MIDIDeviceRegistry::rebuildIfDirty() {
    if (!s_dirty) return;
    s_dirty = false;
    Factory* factory = Factory::instance();
    if (!factory) return;
    factory->enumerate();
    for (const velkor::MIDIDevice::DeviceInfo& device : factory->devices()) {
        auto record = std::make_unique<MIDIDeviceRecord>();
        record->name = device.name;
        record->isInput = device.input ? 1 : 0;
        record->isOutput = !device.input && device.output ? 1 : 0;
        record->id = device.id;
        record->present = true;
        s_records[device.id] = std::move(record);
    }
}

void MIDIDeviceRegistry::listDeviceIds(std::vector<int32_t>& ids) {
    rebuildIfDirty();
    for (const auto& entry : s_records) ids.push_back(entry.first);
}

MIDIDeviceRecord* MIDIDeviceRegistry::find(int32_t id) {
    rebuildIfDirty();
    const auto it = s_records.find(id);
    return it == s_records.end() ? nullptr : it->second.get();
}

bool MIDIDeviceRegistry::shutdown() {
    s_records.clear();
    s_dirty = true;
    Factory* factory = Factory::instance();
    // Forgotten first, so a rendering thread that looks the worker up from
    // now on finds none; die ends the object itself.
    Factory::forget();
    if (factory) {
        int done = 0;
        factory->die(&done);
    }
    return true;
}
