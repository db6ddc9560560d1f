// The engine interface: entry point and callback types, opcodes, request
// selectors, callback ids and every record that crosses to the engine.
// Records are little-endian with x86-64 natural alignment; their sizes and
// offsets are a wire format and are pinned below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace velkor {

struct TransportInfo;

// ---------------------------------------------------------------------------
// Entry point and host callback

// sostraOpcode(handle, opcode, ptrA, ptrB, ptrC, index, value, extraA, extraB)
using SostraOpcodeProc = int32_t (*)(void* handle, int32_t opcode, void* ptrA, void* ptrB, void* ptrC,
                                     int32_t index, float value, intptr_t extraA, intptr_t extraB);

// Engine-to-host callback; answers HOST_HANDLED or HOST_NOT_HANDLED.
using HostCallback = int32_t (*)(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c,
                                 float value, void* user);

inline constexpr const char* ENGINE_ENTRY_SYMBOL = "sostraOpcode";

inline constexpr int32_t ENGINE_OK = 0;
inline constexpr int32_t HOST_HANDLED = 0;
inline constexpr int32_t HOST_NOT_HANDLED = 2;

// ---------------------------------------------------------------------------
// Opcodes

inline constexpr int32_t ENGINE_GET_VERSION = 8;
inline constexpr int32_t ENGINE_CREATE = 9;
inline constexpr int32_t ENGINE_DESTROY = 10;
inline constexpr int32_t ENGINE_SET_SAMPLE_RATE = 11;
inline constexpr int32_t ENGINE_STOP = 12;
inline constexpr int32_t ENGINE_START = 13;
inline constexpr int32_t ENGINE_PROBE = 14;
inline constexpr int32_t ENGINE_PROCESS = 15;
inline constexpr int32_t ENGINE_GET_PARAMETER = 16;
inline constexpr int32_t ENGINE_SET_PARAMETER = 17;
inline constexpr int32_t ENGINE_GET_STATE = 18;
inline constexpr int32_t ENGINE_SET_STATE = 19;
inline constexpr int32_t ENGINE_OPCODE_20 = 20;
inline constexpr int32_t ENGINE_EDITOR_ATTACH = 21;
inline constexpr int32_t ENGINE_EDITOR_DETACH = 22;
inline constexpr int32_t ENGINE_EDITOR_CREATE = 23;
inline constexpr int32_t ENGINE_EDITOR_DESTROY = 24;
inline constexpr int32_t ENGINE_EDITOR_OPEN = 25;
inline constexpr int32_t ENGINE_EDITOR_OPCODE_26 = 26;
inline constexpr int32_t ENGINE_EDITOR_GET_SIZE = 27;
inline constexpr int32_t ENGINE_REQUEST = 30;
inline constexpr int32_t ENGINE_OPCODE_31 = 31;
inline constexpr int32_t ENGINE_SET_HOST_CALLBACK = 32;
inline constexpr int32_t ENGINE_SET_AUDIO_CONFIG = 33;
inline constexpr int32_t ENGINE_REMOVE_HOST_CALLBACK = 34;
inline constexpr int32_t ENGINE_GET_PARAMETER_NAME = 35;
inline constexpr int32_t ENGINE_OPCODE_36 = 36;
inline constexpr int32_t ENGINE_GET_PARAMETER_INFO = 37;
inline constexpr int32_t ENGINE_GET_LATENCY = 38;
inline constexpr int32_t ENGINE_OPCODE_39 = 39;
inline constexpr int32_t ENGINE_OPEN_FILE = 40;
inline constexpr int32_t ENGINE_RENDER = 42;
inline constexpr int32_t ENGINE_EDITOR_FD_EVENT = 43;
inline constexpr int32_t ENGINE_EDITOR_TIMER_EVENT = 44;

// ENGINE_GET_VERSION: index 0 asks for the version text, 1 for the details.
inline constexpr int32_t ENGINE_VERSION_TEXT = 0;
inline constexpr int32_t ENGINE_VERSION_DETAILS = 1;
inline constexpr size_t ENGINE_VERSION_BUFFER_SIZE = 128;

// ENGINE_GET_STATE / ENGINE_SET_STATE: the largest state block a shell saves
// or loads (at least the largest block an engine writes). A larger state is
// refused both ways, so nothing is saved that could not be loaded again.
inline constexpr size_t ENGINE_MAX_STATE_SIZE = size_t{16} << 20;

// ENGINE_START: index 1 for offline processing, 0 for realtime.
inline constexpr int32_t ENGINE_START_REALTIME = 0;
inline constexpr int32_t ENGINE_START_OFFLINE = 1;

// ENGINE_EDITOR_OPEN: extraB when the editor lives in a plug-in host's window.
inline constexpr intptr_t ENGINE_EDITOR_EMBEDDED = 8;

// ENGINE_EDITOR_CREATE: appended to the data folder to name the product file.
inline constexpr const char* ENGINE_PRODUCT_FILE_SUFFIX = "/Product.xml";

// ENGINE_PROBE: the fixed 16-bit index both sides agree on.
inline constexpr int32_t ENGINE_PROBE_INDEX = 0x5A17;

// ENGINE_GET_PARAMETER_NAME: callers name a parameter this way when the
// engine gives no name.
inline constexpr const char* ENGINE_PARAMETER_NAME_FALLBACK = "p%03d";

// ENGINE_OPCODE_39 hands out the address of an engine record of this size.
inline constexpr size_t ENGINE_OPCODE_39_RECORD_SIZE = 17709;

// Number of engine parameters; host parameter ids are indices below it.
inline constexpr int32_t ENGINE_PARAMETER_COUNT = 300;

// Written into EngineCreateParams by the plug-ins; the engine checks it.
inline constexpr uint32_t ENGINE_INTERFACE_WORD = 0x534F5354u;

// Second folder text of the plug-ins' create record.
inline constexpr const char* ENGINE_SECOND_FOLDER = "/NOCLUE";

// Create values of non-multi mode.
inline constexpr int32_t ENGINE_CREATE_VALUE_1 = 0;
inline constexpr int32_t ENGINE_CREATE_VALUE_2 = 2;

// ---------------------------------------------------------------------------
// ENGINE_REQUEST selectors

inline constexpr int32_t ENGINE_GET_CURRENT_PRODUCT = 0x10000;
inline constexpr int32_t ENGINE_GET_SHARED_POINTER = 0x10002;
inline constexpr int32_t ENGINE_GET_INFO = 0x10003;
inline constexpr int32_t ENGINE_GET_INDEXED_TEXT = 0x10004;
inline constexpr int32_t ENGINE_LOAD_PATCH = 0x10005;
inline constexpr int32_t ENGINE_SELECT_INDEX = 0x10006;
inline constexpr int32_t ENGINE_ADD_HOST_CALLBACK = 0x10007;
inline constexpr int32_t ENGINE_GET_COLLECTIONS = 0x10008;
inline constexpr int32_t ENGINE_GET_COLLECTION_ITEMS = 0x10009;
inline constexpr int32_t ENGINE_GET_GROUPS = 0x1000c;
inline constexpr int32_t ENGINE_GET_GROUP_ITEMS = 0x1000d;
inline constexpr int32_t ENGINE_SEND_TEXT_PAIR = 0x1000e;
inline constexpr int32_t ENGINE_SET_INDEXED_VALUE = 0x1000f;
inline constexpr int32_t ENGINE_GET_INDEXED_VALUE = 0x10010;

// First word of every request block (and of the other blocks with a leading 1).
inline constexpr int32_t ENGINE_BLOCK_VERSION = 1;

// ---------------------------------------------------------------------------
// Host callback ids

inline constexpr uint32_t HOST_ENGINE_MESSAGE = 0x1000;
inline constexpr uint32_t HOST_NOTIFY_1001 = 0x1001;
inline constexpr uint32_t HOST_NOTIFY_1002 = 0x1002;
inline constexpr uint32_t HOST_NOTIFY_1003 = 0x1003;
inline constexpr uint32_t HOST_PARAMETERS_CHANGED = 0x2002;
inline constexpr uint32_t HOST_PARAMETER_EDITED = 0x2003;
inline constexpr uint32_t HOST_LATENCY_CHANGED = 0x2004;
inline constexpr uint32_t HOST_NOTIFY_2005 = 0x2005;
inline constexpr uint32_t HOST_RESIZE_EDITOR = 0x2006;
inline constexpr uint32_t HOST_BEGIN_EDIT = 0x2007;
inline constexpr uint32_t HOST_END_EDIT = 0x2008;
inline constexpr uint32_t HOST_VOICE_COUNT_CHANGED = 0x2009;
inline constexpr uint32_t HOST_REGISTER_FD = 0x200c;
inline constexpr uint32_t HOST_UNREGISTER_FD = 0x200d;
inline constexpr uint32_t HOST_CREATE_TIMER = 0x200e;
inline constexpr uint32_t HOST_DESTROY_TIMER = 0x200f;

// HOST_ENGINE_MESSAGE severities (argument a).
inline constexpr int32_t HOST_MESSAGE_INFO = 0;
inline constexpr int32_t HOST_MESSAGE_WARNING = 1;
inline constexpr int32_t HOST_MESSAGE_ERROR = 2;

// Flags words given when a callback is registered.
inline constexpr int32_t HOST_CALLBACK_FLAGS_UNSET = -1;
inline constexpr int32_t HOST_CALLBACK_FLAGS_GENERIC = 10;
inline constexpr int32_t HOST_CALLBACK_FLAGS_VST3_PROCESSOR = 112;
inline constexpr int32_t HOST_CALLBACK_FLAGS_STANDALONE = 128;
// The VST3 controller and the CLAP shell.
inline constexpr int32_t HOST_CALLBACK_FLAGS_CONTROLLER = 240;

// ---------------------------------------------------------------------------
// Host formats

// Low 16 bits of the host-format word.
enum HostFormat : uint16_t {
    HOST_FORMAT_SA = 0xFA90,
    HOST_FORMAT_VST2X = 0xFA91,
    HOST_FORMAT_VST3 = 0xFA92,
    HOST_FORMAT_AU = 0xFA93,
    HOST_FORMAT_AAX = 0xFA94,
    HOST_FORMAT_MSVCTEST = 0xFA95,
    HOST_FORMAT_CLAP = 0xFA96,
    HOST_FORMAT_PTEST = 0xFA97,
};

// Log-file suffix selected by a host-format code; empty for any other code.
constexpr const char* hostFormatSuffix(uint32_t code) {
    switch (code & 0xFFFFu) {
    case HOST_FORMAT_SA: return "_SA";
    case HOST_FORMAT_VST2X: return "_VST2X";
    case HOST_FORMAT_VST3: return "_VST3";
    case HOST_FORMAT_AU: return "_AU";
    case HOST_FORMAT_AAX: return "_AAX";
    case HOST_FORMAT_MSVCTEST: return "_MSVCTEST";
    case HOST_FORMAT_CLAP: return "_CLAP";
    case HOST_FORMAT_PTEST: return "_PTEST";
    default: return "";
    }
}

// Shell version << 16 | host-format code.
constexpr int32_t makeHostFormatWord(uint16_t shellVersion, uint16_t code) {
    return static_cast<int32_t>((static_cast<uint32_t>(shellVersion) << 16) | code);
}

inline constexpr int32_t HOST_FORMAT_WORD_VST3 = 0x084BFA92;
inline constexpr int32_t HOST_FORMAT_WORD_CLAP = 0x084CFA96;
inline constexpr int32_t HOST_FORMAT_WORD_STANDALONE = 0x084CFA90;
static_assert(HOST_FORMAT_WORD_VST3 == makeHostFormatWord(2123, HOST_FORMAT_VST3));
static_assert(HOST_FORMAT_WORD_CLAP == makeHostFormatWord(2124, HOST_FORMAT_CLAP));
static_assert(HOST_FORMAT_WORD_STANDALONE == makeHostFormatWord(2124, HOST_FORMAT_SA));

// A four-character code as a big-endian character constant ("KQT1" ->
// 0x4B515431; its bytes in memory run backwards).
constexpr uint32_t fourCharCode(const char (&text)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

// ---------------------------------------------------------------------------
// Records

// ENGINE_CREATE block.
struct EngineCreateParams {
    int64_t createValue1 = 0;        // zero-extended from 32 bits
    int64_t createValue2 = 0;
    int64_t hostFormatWord = 0;      // sign-extended 32-bit word
    const char* dataFolder = nullptr;
    int64_t interfaceWord = 0;       // ENGINE_INTERFACE_WORD, zero-extended
    const char* secondFolder = nullptr;
};
static_assert(sizeof(EngineCreateParams) == 48);
static_assert(offsetof(EngineCreateParams, createValue1) == 0);
static_assert(offsetof(EngineCreateParams, createValue2) == 8);
static_assert(offsetof(EngineCreateParams, hostFormatWord) == 16);
static_assert(offsetof(EngineCreateParams, dataFolder) == 24);
static_assert(offsetof(EngineCreateParams, interfaceWord) == 32);
static_assert(offsetof(EngineCreateParams, secondFolder) == 40);

inline constexpr uint32_t PRODUCT_INFO_BEGIN_MARKER = 0x12345678u;
inline constexpr uint32_t PRODUCT_INFO_END_MARKER = 0x87654321u;

// Static record of each deliverable naming the product to the bridge.
struct ProductInfo {
    uint32_t beginMarker = PRODUCT_INFO_BEGIN_MARKER;
    uint32_t reserved4 = 0;
    uint32_t productCode = 0;
    int32_t createValue1 = 0;
    int32_t createValue2 = 0;
    int32_t word20 = 0;
    uint8_t reserved24[12] = {};
    int32_t parameterCount = 0;
    int32_t hasAudioInput = 0;
    uint8_t reserved44[20] = {};
    char vendorName[64] = {};
    char productName[64] = {};
    uint8_t multiFlag1 = 0;
    uint8_t multiFlag2 = 0;
    uint8_t reserved194[2] = {};
    int32_t multiCreateValue1 = 0;
    int32_t multiCreateValue2 = 0;
    uint8_t reserved204[4] = {};
    uint32_t extraCodes[2] = {};
    int32_t word216 = 0;
    uint8_t reserved220[32] = {};
    uint32_t endMarker = PRODUCT_INFO_END_MARKER;
};
static_assert(sizeof(ProductInfo) == 256);
static_assert(offsetof(ProductInfo, beginMarker) == 0);
static_assert(offsetof(ProductInfo, productCode) == 8);
static_assert(offsetof(ProductInfo, createValue1) == 12);
static_assert(offsetof(ProductInfo, createValue2) == 16);
static_assert(offsetof(ProductInfo, word20) == 20);
static_assert(offsetof(ProductInfo, parameterCount) == 36);
static_assert(offsetof(ProductInfo, hasAudioInput) == 40);
static_assert(offsetof(ProductInfo, vendorName) == 64);
static_assert(offsetof(ProductInfo, productName) == 128);
static_assert(offsetof(ProductInfo, multiFlag1) == 192);
static_assert(offsetof(ProductInfo, multiFlag2) == 193);
static_assert(offsetof(ProductInfo, multiCreateValue1) == 196);
static_assert(offsetof(ProductInfo, multiCreateValue2) == 200);
static_assert(offsetof(ProductInfo, extraCodes) == 208);
static_assert(offsetof(ProductInfo, word216) == 216);
static_assert(offsetof(ProductInfo, endMarker) == 252);

// ENGINE_GET_CURRENT_PRODUCT answer.
struct CurrentProductBlock {
    int32_t version = ENGINE_BLOCK_VERSION;
    int32_t productId = 0;
    int32_t slotCount = 0;
    char firstName[64] = {};
    char secondName[64] = {};
    char url[512] = {};
};
static_assert(sizeof(CurrentProductBlock) == 652);
static_assert(offsetof(CurrentProductBlock, version) == 0);
static_assert(offsetof(CurrentProductBlock, productId) == 4);
static_assert(offsetof(CurrentProductBlock, slotCount) == 8);
static_assert(offsetof(CurrentProductBlock, firstName) == 12);
static_assert(offsetof(CurrentProductBlock, secondName) == 76);
static_assert(offsetof(CurrentProductBlock, url) == 140);

// ENGINE_GET_INFO answer.
struct EngineInfoBlock {
    int32_t version = ENGINE_BLOCK_VERSION;
    uint32_t number = 0;
    uint8_t reserved8[24] = {};
    char firstText[96] = {};
    char secondText[896] = {};
};
static_assert(sizeof(EngineInfoBlock) == 1024);
static_assert(offsetof(EngineInfoBlock, version) == 0);
static_assert(offsetof(EngineInfoBlock, number) == 4);
static_assert(offsetof(EngineInfoBlock, firstText) == 32);
static_assert(offsetof(EngineInfoBlock, secondText) == 128);

// ENGINE_ADD_HOST_CALLBACK block.
struct HostCallbackBlock {
    int32_t version = ENGINE_BLOCK_VERSION;
    int32_t reserved4 = 0;
    HostCallback callback = nullptr;
    void* user = nullptr;
    int32_t flags = HOST_CALLBACK_FLAGS_UNSET;
    int32_t reserved28 = 0;
};
static_assert(sizeof(HostCallbackBlock) == 32);
static_assert(offsetof(HostCallbackBlock, version) == 0);
static_assert(offsetof(HostCallbackBlock, callback) == 8);
static_assert(offsetof(HostCallbackBlock, user) == 16);
static_assert(offsetof(HostCallbackBlock, flags) == 24);

// ENGINE_SET_AUDIO_CONFIG block.
struct AudioConfigBlock {
    int32_t version = ENGINE_BLOCK_VERSION;
    int32_t reserved4 = 0;
    int64_t inputChannels = 0;
    int64_t outputChannels = 0;
    int32_t word24 = 1;
    int32_t reserved28 = 0;
    int64_t sampleRate = 0;          // Hz
    int64_t maxBlockSize = 0;        // frames
};
static_assert(sizeof(AudioConfigBlock) == 48);
static_assert(offsetof(AudioConfigBlock, version) == 0);
static_assert(offsetof(AudioConfigBlock, inputChannels) == 8);
static_assert(offsetof(AudioConfigBlock, outputChannels) == 16);
static_assert(offsetof(AudioConfigBlock, word24) == 24);
static_assert(offsetof(AudioConfigBlock, sampleRate) == 32);
static_assert(offsetof(AudioConfigBlock, maxBlockSize) == 40);

inline constexpr int32_t ENGINE_VALUE_REQUEST_TAG = 2124;

// ENGINE_START (VST3) and ENGINE_GET_LATENCY block.
struct EngineValueRequest {
    int32_t tag = ENGINE_VALUE_REQUEST_TAG;
    int32_t value = 0;               // latency in samples on the way back
    uint8_t reserved8[8] = {};
};
static_assert(sizeof(EngineValueRequest) == 16);
static_assert(offsetof(EngineValueRequest, tag) == 0);
static_assert(offsetof(EngineValueRequest, value) == 4);
static_assert(offsetof(EngineValueRequest, reserved8) == 8);

// Event kinds.
inline constexpr uint32_t EVENT_MIDI_BYTES = 0;
inline constexpr uint32_t EVENT_PARAM_VALUE = 0x100;
inline constexpr uint32_t EVENT_PARAM_MOD = 0x200;
inline constexpr uint32_t EVENT_NOTE_ON = 0x390;
inline constexpr uint32_t EVENT_NOTE_OFF = 0x480;
inline constexpr uint32_t EVENT_NOTE_EXPRESSION = 0x500;

// Expression ids of EVENT_NOTE_EXPRESSION.
enum EngineExpression : int32_t {
    ENGINE_EXPRESSION_VOLUME = 0,
    ENGINE_EXPRESSION_PAN = 1,
    ENGINE_EXPRESSION_TUNING = 2,    // cents
    ENGINE_EXPRESSION_VIBRATO = 3,
    ENGINE_EXPRESSION_EXPRESSION = 4,
    ENGINE_EXPRESSION_BRIGHTNESS = 5,
    ENGINE_EXPRESSION_PRESSURE = 6,
    ENGINE_EXPRESSION_EXTRA = 7,
};

// Marks an EngineEvent that holds a MIDI 2.0 packet.
inline constexpr float MIDI2_PACKET_MARK = std::numeric_limits<float>::infinity();

// One event of an EngineEventList. A MIDI 2.0 packet reuses the record: its
// four words fill bytes 0..15, the port is an int32 at +16, +20 is 0, the
// tuning field holds MIDI2_PACKET_MARK; the sample offset stays at +28.
struct EngineEvent {
    uint32_t kind = 0;
    int32_t id = 0;                  // parameter id, key or expression id
    float value = 0.0f;              // parameter value, velocity 0..1 or expression value
    uint8_t midi[3] = {};            // status, data 1, data 2
    uint8_t midiValid = 0;
    int16_t channel = 0;
    int16_t port = 0;
    int32_t noteId = 0;
    float tuning = 0.0f;             // cents; MIDI2_PACKET_MARK for a MIDI 2.0 packet
    int32_t sampleOffset = 0;

    static EngineEvent midi2Packet(const uint32_t (&words)[4], int32_t packetPort, int32_t offset) {
        EngineEvent event;
        auto* bytes = reinterpret_cast<unsigned char*>(&event);
        std::memcpy(bytes, words, sizeof(words));
        std::memcpy(bytes + 16, &packetPort, sizeof(packetPort));
        event.noteId = 0;
        event.tuning = MIDI2_PACKET_MARK;
        event.sampleOffset = offset;
        return event;
    }
    bool isMidi2Packet() const { return tuning == MIDI2_PACKET_MARK; }
    void midi2Words(uint32_t (&words)[4]) const {
        std::memcpy(words, reinterpret_cast<const unsigned char*>(this), sizeof(words));
    }
    int32_t midi2Port() const {
        int32_t packetPort;
        std::memcpy(&packetPort, reinterpret_cast<const unsigned char*>(this) + 16, sizeof(packetPort));
        return packetPort;
    }
};
static_assert(sizeof(EngineEvent) == 32);
static_assert(offsetof(EngineEvent, kind) == 0);
static_assert(offsetof(EngineEvent, id) == 4);
static_assert(offsetof(EngineEvent, value) == 8);
static_assert(offsetof(EngineEvent, midi) == 12);
static_assert(offsetof(EngineEvent, midiValid) == 15);
static_assert(offsetof(EngineEvent, channel) == 16);
static_assert(offsetof(EngineEvent, port) == 18);
static_assert(offsetof(EngineEvent, noteId) == 20);
static_assert(offsetof(EngineEvent, tuning) == 24);
static_assert(offsetof(EngineEvent, sampleOffset) == 28);

inline constexpr uint32_t ENGINE_MAX_EVENTS = 2048;

// Events of one render request.
struct EngineEventList {
    uint32_t count = 0;
    uint32_t word4 = 1;              // set when the list is created
    EngineEvent events[ENGINE_MAX_EVENTS] = {};

    // Appends one event; false (and dropped) once the list holds ENGINE_MAX_EVENTS.
    bool addEvent(const EngineEvent& event) {
        if (count >= ENGINE_MAX_EVENTS) return false;
        events[count++] = event;
        return true;
    }
    void clear() { count = 0; }
};
static_assert(sizeof(EngineEventList) == 65544);
static_assert(offsetof(EngineEventList, count) == 0);
static_assert(offsetof(EngineEventList, word4) == 4);
static_assert(offsetof(EngineEventList, events) == 8);

// ENGINE_RENDER block.
struct RenderRequest {
    int32_t outputChannels = 2;
    int32_t reserved4 = 0;
    EngineEventList* events = nullptr;
    void* reserved16 = nullptr;
    float** inputs = nullptr;        // NULL when there are none
    float** outputs = nullptr;       // left, right
    TransportInfo* transport = nullptr;
    int32_t frames = 0;
    int32_t reserved52 = 0;
};
static_assert(sizeof(RenderRequest) == 56);
static_assert(offsetof(RenderRequest, outputChannels) == 0);
static_assert(offsetof(RenderRequest, events) == 8);
static_assert(offsetof(RenderRequest, reserved16) == 16);
static_assert(offsetof(RenderRequest, inputs) == 24);
static_assert(offsetof(RenderRequest, outputs) == 32);
static_assert(offsetof(RenderRequest, transport) == 40);
static_assert(offsetof(RenderRequest, frames) == 48);

// Event of the standalone's ENGINE_PROCESS.
struct MIDIEvent16 {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t reserved3 = 0;
    int32_t sampleOffset = 0;
    int32_t aux = 0;                 // 0 from every producer
    float tag = 0.0f;                // 0 from every producer
};
static_assert(sizeof(MIDIEvent16) == 16);
static_assert(offsetof(MIDIEvent16, status) == 0);
static_assert(offsetof(MIDIEvent16, data1) == 1);
static_assert(offsetof(MIDIEvent16, data2) == 2);
static_assert(offsetof(MIDIEvent16, reserved3) == 3);
static_assert(offsetof(MIDIEvent16, sampleOffset) == 4);
static_assert(offsetof(MIDIEvent16, aux) == 8);
static_assert(offsetof(MIDIEvent16, tag) == 12);

inline constexpr size_t ENGINE_MAX_MIDI_EVENTS = 1024;

// ENGINE_PROCESS block.
struct MIDIEventBlock {
    int64_t count = 0;
    MIDIEvent16 events[ENGINE_MAX_MIDI_EVENTS] = {};

    // Takes the first ENGINE_MAX_MIDI_EVENTS of n events; returns the count kept.
    size_t assign(const MIDIEvent16* source, size_t n) {
        const size_t kept = n < ENGINE_MAX_MIDI_EVENTS ? n : ENGINE_MAX_MIDI_EVENTS;
        if (kept > 0) std::memcpy(events, source, kept * sizeof(MIDIEvent16));
        count = static_cast<int64_t>(kept);
        return kept;
    }
    // Appends one event; false (and dropped) once the block is full.
    bool add(const MIDIEvent16& event) {
        if (count < 0 || count >= static_cast<int64_t>(ENGINE_MAX_MIDI_EVENTS)) return false;
        events[count++] = event;
        return true;
    }
    void clear() { count = 0; }
};
static_assert(sizeof(MIDIEventBlock) == 16392);
static_assert(offsetof(MIDIEventBlock, count) == 0);
static_assert(offsetof(MIDIEventBlock, events) == 8);

// Generic ENGINE_REQUEST block: 1, then only the fields a selector names.
//   ENGINE_GET_SHARED_POINTER: pointer out.
//   ENGINE_GET_INDEXED_TEXT:   index in at +4; number at +20 and text out.
//   ENGINE_LOAD_PATCH:         value at +4, bank at +20, path (<= 511 chars).
//   ENGINE_SELECT_INDEX:       index at +4.
struct EngineRequestBlock {
    int32_t version = ENGINE_BLOCK_VERSION;
    int32_t value = 0;
    void* pointer = nullptr;
    int32_t reserved16 = 0;
    int32_t number = 0;
    uint8_t reserved24[488] = {};
    char text[512] = {};
};
static_assert(sizeof(EngineRequestBlock) == 1024);
static_assert(offsetof(EngineRequestBlock, version) == 0);
static_assert(offsetof(EngineRequestBlock, value) == 4);
static_assert(offsetof(EngineRequestBlock, pointer) == 8);
static_assert(offsetof(EngineRequestBlock, number) == 20);
static_assert(offsetof(EngineRequestBlock, text) == 512);

inline constexpr size_t ENGINE_PATCH_PATH_MAX = 511;

// ENGINE_SET_INDEXED_VALUE / ENGINE_GET_INDEXED_VALUE block.
inline constexpr int32_t ENGINE_INDEXED_VALUE_CODE = 0x1001;
struct EngineIndexedValueBlock {
    int32_t version = ENGINE_BLOCK_VERSION;
    int32_t code = ENGINE_INDEXED_VALUE_CODE;
    uint16_t index = 0;
    uint8_t set = 0;                 // 1 to set, 0 to get
    uint8_t answered = 0;            // set by the engine on success
    int32_t value = 0;
    uint8_t reserved16[1008] = {};
};
static_assert(sizeof(EngineIndexedValueBlock) == 1024);
static_assert(offsetof(EngineIndexedValueBlock, version) == 0);
static_assert(offsetof(EngineIndexedValueBlock, code) == 4);
static_assert(offsetof(EngineIndexedValueBlock, index) == 8);
static_assert(offsetof(EngineIndexedValueBlock, set) == 10);
static_assert(offsetof(EngineIndexedValueBlock, answered) == 11);
static_assert(offsetof(EngineIndexedValueBlock, value) == 12);

// ENGINE_SEND_TEXT_PAIR block.
struct EngineTextPairBlock {
    int32_t version = ENGINE_BLOCK_VERSION;
    int32_t word4 = 0;
    char first[128] = {};
    char second[128] = {};
    int64_t value = 0;
    uint8_t reserved272[24] = {};
};
static_assert(sizeof(EngineTextPairBlock) == 296);
static_assert(offsetof(EngineTextPairBlock, word4) == 4);
static_assert(offsetof(EngineTextPairBlock, first) == 8);
static_assert(offsetof(EngineTextPairBlock, second) == 136);
static_assert(offsetof(EngineTextPairBlock, value) == 264);

// Entries of the list selectors; their inner layout is the engine's.
struct EngineCollectionEntry { uint8_t bytes[1552]; };
struct EngineCollectionItem { uint8_t bytes[580]; };
struct EngineGroupEntry { uint8_t bytes[160]; };
struct EngineGroupItem { uint8_t bytes[544]; };
static_assert(sizeof(EngineCollectionEntry) == 1552);
static_assert(sizeof(EngineCollectionItem) == 580);
static_assert(sizeof(EngineGroupEntry) == 160);
static_assert(sizeof(EngineGroupItem) == 544);

// ENGINE_OPCODE_31 block: 1, then five caller values.
struct EngineOpcode31Block {
    int32_t version = ENGINE_BLOCK_VERSION;
    int32_t values[5] = {};
};
static_assert(sizeof(EngineOpcode31Block) == 24);
static_assert(offsetof(EngineOpcode31Block, values) == 4);

static_assert(std::is_standard_layout_v<EngineCreateParams> && std::is_standard_layout_v<ProductInfo> &&
              std::is_standard_layout_v<CurrentProductBlock> && std::is_standard_layout_v<EngineInfoBlock> &&
              std::is_standard_layout_v<HostCallbackBlock> && std::is_standard_layout_v<AudioConfigBlock> &&
              std::is_standard_layout_v<EngineValueRequest> && std::is_standard_layout_v<EngineEvent> &&
              std::is_standard_layout_v<EngineEventList> && std::is_standard_layout_v<RenderRequest> &&
              std::is_standard_layout_v<MIDIEvent16> && std::is_standard_layout_v<MIDIEventBlock> &&
              std::is_standard_layout_v<EngineRequestBlock> && std::is_standard_layout_v<EngineIndexedValueBlock> &&
              std::is_standard_layout_v<EngineTextPairBlock>);
static_assert(std::is_trivially_copyable_v<EngineEvent> && std::is_trivially_copyable_v<EngineEventList> &&
              std::is_trivially_copyable_v<MIDIEvent16> && std::is_trivially_copyable_v<MIDIEventBlock>);

} // namespace velkor
