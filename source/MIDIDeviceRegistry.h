// The table of PortMidi devices the device manager lists: built from the
// MIDI device worker's enumeration at first use, emptied at shutdown. GTK
// main thread only; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct MIDIDeviceRecord {
    std::string typeText; // empty for every enumerated device
    std::string name;
    int32_t isInput = 0;
    int32_t isOutput = 0;
    int32_t id = -1;
    bool present = false;
};

class MIDIDeviceRegistry {
public:
    // Appends the id of every device, in id order (rebuilds first when dirty).
    static void listDeviceIds(std::vector<int32_t>& ids);
    // The record of that id, or null (rebuilds first when dirty).
    static MIDIDeviceRecord* find(int32_t id);
    // Empties the table, ends the worker and forgets it; the next use
    // enumerates again. Always true.
    static bool shutdown();

private:
    static void rebuildIfDirty();

    static inline std::map<int32_t, std::unique_ptr<MIDIDeviceRecord>> s_records;
    static inline bool s_dirty = true;
};
