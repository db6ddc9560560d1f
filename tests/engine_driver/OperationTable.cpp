// The table of the engine manager's operations for the driver. Main thread.
#include "OperationTable.h"

#include "EngineOpcodes.h"

#include <iterator>

namespace enginedriver {
namespace {

constexpr size_t kAudioDeviceEntry = 148;
constexpr size_t kMIDIDeviceEntry = 260;

#define OP(code, ptr, out, size) {code, #code, PtrKind::ptr, out, size}

constexpr Operation kOperations[] = {
    OP(VE_ENGINE_VERSION, TextOut, false, 0),
    OP(VE_ENGINE_INITIALIZE, None, false, 0),
    OP(VE_ENGINE_SHUTDOWN, None, false, 0),
    OP(VE_ENGINE_IDLE, None, false, 0),
    OP(VE_ENGINE_OFFLINE_SET, None, false, 0),
    OP(VE_ENGINE_AUDIODEVICE_LIST, Records, true, kAudioDeviceEntry),
    OP(VE_ENGINE_AUDIODEVICE_SET, None, false, 0),
    OP(VE_ENGINE_AUDIODEVICE_GET, IntOut, false, 0),
    OP(VE_ENGINE_AUDIODEVICE_SHOWPANEL, None, false, 0),
    OP(VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, Records, true, sizeof(int)),
    OP(VE_ENGINE_AUDIODEVICE_BUFFERSIZE_LIST, Records, true, sizeof(int)),
    OP(VE_ENGINE_AUDIODEVICE_SETTINGS, None, false, 0),
    OP(VE_ENGINE_AUDIODEVICE_SETTINGS_GET, IntOut, true, 0),
    OP(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_SET, None, false, 0),
    OP(VE_ENGINE_AUDIODEVICE_LATENCY_GET, FloatOut, false, 0),
    OP(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, IntOut, false, 0),
    OP(VE_ENGINE_AUDIO_START, None, false, 0),
    OP(VE_ENGINE_AUDIO_STOP, None, false, 0),
    OP(VE_ENGINE_AUDIO_ISPLAYING, ByteOut, false, 0),
    OP(VE_ENGINE_MIDI_PLAY, None, false, 0),
    OP(VE_ENGINE_MIDI_STOP, None, false, 0),
    OP(VE_ENGINE_MIDI_SEEK, None, false, 0),
    OP(VE_ENGINE_MIDI_POSITION_GET, DoubleOut, false, 0),
    OP(VE_ENGINE_MIDI_LOAD, Text, false, 0),
    OP(VE_ENGINE_INSTRUMENT_ADD, None, false, 0),
    OP(VE_ENGINE_INSTRUMENT_REMOVE, None, false, 0),
    OP(VE_ENGINE_INSTRUMENT_GUI_SHOW, None, false, 0),
    OP(VE_ENGINE_INSTRUMENT_GUI_CLOSE, None, false, 0),
    OP(VE_ENGINE_INSTRUMENT_CHUNK_SAVE, BlockOut, true, 0),
    OP(VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END, None, false, 0),
    OP(VE_ENGINE_INSTRUMENT_CHUNK_LOAD, Bytes, false, 0),
    OP(VE_ENGINE_MIDIDEVICE_LIST, Records, true, kMIDIDeviceEntry),
    OP(VE_ENGINE_MIDIDEVICE_GET, IntOut, false, 0),
    OP(VE_ENGINE_MIDIDEVICE_ENABLE, None, false, 0),
    OP(VE_ENGINE_MIDIDEVICE_GETUSED, PairsOut, false, 0),
    OP(VE_ENGINE_RECORDING_FILE_SET, Text, false, 0),
    OP(VE_ENGINE_RECORDING_START, None, false, 0),
    OP(VE_ENGINE_RECORDING_STOP, None, false, 0),
    OP(VE_ENGINE_RECORDING_ISRECORDING, IntOut, false, 0),
    OP(VE_ENGINE_APP_ARGUMENTS_SET, Words, false, 0),
    OP(VE_ENGINE_APP_ARGUMENTS_GET, WordsOut, false, 0),
};

#undef OP

} // namespace

std::span<const Operation> allOperations() { return kOperations; }

const Operation* findByName(const std::string& name) {
    for (const Operation& op : kOperations)
        if (name == op.name) return &op;
    return nullptr;
}

const Operation* findByCode(int code) {
    for (const Operation& op : kOperations)
        if (op.code == code) return &op;
    return nullptr;
}

bool writesValue(const Operation& op) {
    return op.ptr == PtrKind::IntOut || op.ptr == PtrKind::ByteOut || op.ptr == PtrKind::FloatOut ||
           op.ptr == PtrKind::DoubleOut;
}

} // namespace enginedriver
