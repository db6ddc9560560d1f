// The engine manager's instrument, MIDI device, MIDI file and recording
// operations, and the device manager's hot-plug request. GTK main thread
// only; the graph takes its own lock.
#include "EngineManager.h"

#include "DSPInfo.h"
#include "DeviceManager.h"
#include "GraphManager.h"
#include "Instance.h"
#include "Log.h"
#include "MIDIDeviceModule.h"
#include "MIDIDeviceModuleFactory.h"
#include "SMPLModule.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace velkor {

namespace {

// Turns a graph call's success into VE_ENGINE_RESULT_OK and its failure into
// VE_ENGINE_RESULT_FAILED.
int okOr1(bool done) { return done ? VE_ENGINE_RESULT_OK : VE_ENGINE_RESULT_FAILED; }

// The number of list entries to write. A capacity of 4 with 10 ids gives 4, a capacity of 8 with 3
// ids gives 3, and a capacity of 0 or below gives 0, so a negative count never reaches the size_t
// cast.
size_t entriesFor(int capacity, size_t available) {
    return capacity <= 0 ? 0 : std::min(static_cast<size_t>(capacity), available);
}

} // namespace

// Reached from run's default case. Each case reads only the arguments it needs, and any code not
// listed here is VE_ENGINE_RESULT_UNHANDLED, the same answer dispatch gives for a code missing
// from its table.
int EngineManager::runDeviceOperation(int opcode, void* ptr, unsigned* out, int i1, int i2, int i3, float f) {
    GraphManager* graph = GraphManager::instance();
    switch (opcode) {
    case VE_ENGINE_MIDI_PLAY:
        if (graph->playMIDIFile()) return VE_ENGINE_RESULT_OK;
        logError("VE_ENGINE_MIDI_PLAY, no MIDI file is loaded");
        return VE_ENGINE_RESULT_FAILED;
    case VE_ENGINE_MIDI_STOP:
        graph->stopMIDIFile();
        return VE_ENGINE_RESULT_OK;
    case VE_ENGINE_MIDI_SEEK:
        graph->seekMIDIFile(f);
        return VE_ENGINE_RESULT_OK;
    case VE_ENGINE_MIDI_POSITION_GET:
        if (!ptr) return VE_ENGINE_RESULT_FAILED;
        *static_cast<double*>(ptr) = graph->getMIDIFilePosition();
        return VE_ENGINE_RESULT_OK;
    case VE_ENGINE_MIDI_LOAD:
        // A null path answers UNHANDLED here, where the other null checks in this switch answer
        // FAILED.
        if (!ptr) return VE_ENGINE_RESULT_UNHANDLED;
        return okOr1(graph->loadMIDIFile(static_cast<const char*>(ptr)));
    case VE_ENGINE_INSTRUMENT_ADD:
        return instrumentAdd();
    case VE_ENGINE_INSTRUMENT_REMOVE:
        return okOr1(graph->removeInstrument(i1));
    case VE_ENGINE_INSTRUMENT_GUI_SHOW:
        return okOr1(graph->showInstrumentUI(i1, ptr));
    case VE_ENGINE_INSTRUMENT_GUI_CLOSE:
        return okOr1(graph->closeInstrumentUI(i1));
    // The graph writes the chunk's address through ptr (a void**) and its size into a local. A
    // negative size counts as failure, so out only ever receives a non-negative byte count.
    case VE_ENGINE_INSTRUMENT_CHUNK_SAVE: {
        if (!ptr || !out) return VE_ENGINE_RESULT_FAILED;
        int32_t size = 0;
        if (!graph->saveInstrumentChunk(i1, static_cast<void**>(ptr), &size) || size < 0)
            return VE_ENGINE_RESULT_FAILED;
        *out = static_cast<unsigned>(size);
        return VE_ENGINE_RESULT_OK;
    }
    case VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END:
        return okOr1(graph->saveInstrumentChunkEnd(i1));
    case VE_ENGINE_INSTRUMENT_CHUNK_LOAD:
        // i3 is the chunk's byte count; zero and negative counts are refused before the unsigned
        // cast, which would otherwise turn -1 into 4294967295.
        if (!ptr || i3 <= 0) return VE_ENGINE_RESULT_FAILED;
        return okOr1(graph->loadInstrumentChunk(i1, ptr, static_cast<uint32_t>(i3)));
    case VE_ENGINE_MIDIDEVICE_LIST:
        return midiDeviceList(ptr, out, i1, i2);
    case VE_ENGINE_MIDIDEVICE_GET:
        return midiDeviceGet(ptr, i1);
    case VE_ENGINE_MIDIDEVICE_ENABLE:
        return midiDeviceEnable(i1, i2, i3);
    case VE_ENGINE_MIDIDEVICE_GETUSED:
        return midiDeviceGetUsed(ptr, i1);
    case VE_ENGINE_RECORDING_FILE_SET:
        if (!ptr) return VE_ENGINE_RESULT_FAILED;
        // The arguments reach the graph in the order i1, i3, i2, with i2 cast to unsigned.
        return okOr1(graph->setRecordingFile(static_cast<const char*>(ptr), i1, i3, static_cast<uint32_t>(i2)));
    case VE_ENGINE_RECORDING_START:
        return okOr1(graph->startRecording());
    case VE_ENGINE_RECORDING_STOP:
        return okOr1(graph->stopRecording());
    case VE_ENGINE_RECORDING_ISRECORDING:
        if (!ptr) return VE_ENGINE_RESULT_FAILED;
        *static_cast<int32_t*>(ptr) = graph->isRecording() ? 1 : 0;
        return VE_ENGINE_RESULT_OK;
    default:
        return VE_ENGINE_RESULT_UNHANDLED;
    }
}

// The render is stopped around creation and the add. The result is VE_ENGINE_RESULT_UNHANDLED
// whether or not the graph took the module; a refusal shows only in the error line.
int EngineManager::instrumentAdd() {
    // An engine that cannot be loaded ends the program inside init: no
    // render may be running then.
    const bool wasPlaying = pauseAudio();
    auto* module = new SMPLModule;
    (void)module->init(m_instance, m_instance->getDSPInfo());
    module->start();
    // The graph deletes a module it refuses (its engine with it).
    if (!GraphManager::instance()->addInstrument(0, module)) logError("VE_ENGINE_INSTRUMENT_ADD, slot 0 is taken");
    // Audio that was stopped before the call stays stopped.
    if (wasPlaying) restartAudio();
    return VE_ENGINE_RESULT_UNHANDLED;
}

// Two modes. A null ptr asks only for the count of ids matching filter, written to out. Otherwise
// ptr is an array of at least capacity entries, filled in factory order up to entriesFor's limit.
int EngineManager::midiDeviceList(void* ptr, unsigned* out, int capacity, int filter) {
    std::vector<int32_t> ids;
    if (!ptr) {
        if (!out) return VE_ENGINE_RESULT_FAILED;
        MIDIDeviceFactory::instance()->listDeviceIds(ids, filter);
        *out = static_cast<unsigned>(ids.size());
        return VE_ENGINE_RESULT_OK;
    }
    MIDIDeviceFactory::instance()->listDeviceIds(ids, filter);
    DeviceManager* devices = DeviceManager::instance();
    auto* entries = static_cast<MIDIDeviceListEntry*>(ptr);
    const size_t n = entriesFor(capacity, ids.size());
    for (size_t j = 0; j < n; ++j) {
        // The entry is zeroed first, so a device without info leaves every field 0 except
        // deviceId.
        std::memset(&entries[j], 0, sizeof entries[j]);
        if (const MIDIDeviceInfo* info = devices->getMIDIDeviceInfo(ids[j]))
            DeviceManager::fillMIDIDeviceListEntry(*info, &entries[j]);
        // Set after the fill, so the entry always carries the factory's id.
        entries[j].deviceId = ids[j];
    }
    // By this point the entries are already written, and a null out still makes the call FAILED.
    if (!out) return VE_ENGINE_RESULT_FAILED;
    *out = static_cast<unsigned>(n);
    return VE_ENGINE_RESULT_OK;
}

// Writes -1 when the graph has no MIDI device under key.
int EngineManager::midiDeviceGet(void* ptr, int key) {
    if (!ptr) return VE_ENGINE_RESULT_FAILED;
    MIDIDeviceModule* module = GraphManager::instance()->getMIDIDevice(key);
    *static_cast<int32_t*>(ptr) = module ? module->getId() : -1;
    return VE_ENGINE_RESULT_OK;
}

// An enable of -1 removes the device and answers OK whether or not it was present. Any other value
// creates the module by id, initialises it and hands it to the graph with value.
int EngineManager::midiDeviceEnable(int id, int enable, int value) {
    GraphManager* graph = GraphManager::instance();
    if (enable == -1) {
        graph->removeMIDIDevice(id);
        return VE_ENGINE_RESULT_OK;
    }
    MIDIDeviceModule* module = MIDIDeviceFactory::instance()->createById(m_instance, id);
    if (!module) {
        logError("VE_ENGINE_MIDIDEVICE_ENABLE, can't create the MIDI device ", id);
        return VE_ENGINE_RESULT_FAILED;
    }
    // A module whose init fails is deleted here and never reaches the graph; the caller gets
    // VE_ENGINE_RESULT_MIDI_INIT, which is told apart from a failed creation.
    if (!module->init(m_instance, m_instance->getDSPInfo())) {
        logError("MIDIDevice can't be loaded!, choose another");
        delete module;
        return VE_ENGINE_RESULT_MIDI_INIT;
    }
    module->acquire();
    graph->addMIDIDevice(id, module, value);
    return VE_ENGINE_RESULT_OK;
}

// ptr must point to a std::vector of id pairs for the graph to fill. A negative filter is refused
// before its cast to uint32_t.
int EngineManager::midiDeviceGetUsed(void* ptr, int filter) {
    if (!ptr || filter < 0) return VE_ENGINE_RESULT_FAILED;
    GraphManager::instance()->listMIDIDevices(*static_cast<std::vector<std::pair<int32_t, int32_t>>*>(ptr),
                                              static_cast<uint32_t>(filter));
    return VE_ENGINE_RESULT_OK;
}

// Goes through engineManagerOpcode rather than straight to midiDeviceEnable, so the request gets
// the name line and the back-end check. Any enable other than -1 becomes 1, and the value passed
// is always 1.
void EngineManager::onMIDIEnableRequest(int32_t id, int32_t enable) {
    // A re-connected device was in use: the user's choice.
    (void)engineManagerOpcode(VE_ENGINE_MIDIDEVICE_ENABLE, nullptr, nullptr, id, enable == -1 ? -1 : 1, 1, 0.0f);
}

} // namespace velkor
