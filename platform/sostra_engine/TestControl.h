// Test control of the stand-in engine: process-wide switches and records that
// tests reach with dlsym. Besides sostraOpcode these are the library's only
// exported symbols.
#pragma once

#include <cstdint>

#define SOSTRA_EXPORT extern "C" __attribute__((visibility("default")))

// Handle kinds of a traced call.
enum SostraHandleKind : int32_t {
    SOSTRA_HANDLE_NONE = 0,      // NULL handle
    SOSTRA_HANDLE_INSTANCE = 1,  // a live engine instance
    SOSTRA_HANDLE_EDITOR = 2,    // a live editor
    SOSTRA_HANDLE_UNKNOWN = 3,   // anything else (stale or foreign)
};

// Failure injection modes.
enum SostraFailMode : int32_t {
    SOSTRA_FAIL_OFF = 0,
    SOSTRA_FAIL_ONCE = 1,        // the next matching call fails, then the entry clears
    SOSTRA_FAIL_STICKY = 2,      // every matching call fails until cleared
};

// Kinds of the last event record received.
enum SostraEventsKind : int32_t {
    SOSTRA_EVENTS_NONE = 0,
    SOSTRA_EVENTS_ENGINE = 1,    // an EngineEventList from ENGINE_RENDER
    SOSTRA_EVENTS_MIDI = 2,      // a MIDIEventBlock from ENGINE_PROCESS
};

inline constexpr int SOSTRA_TRACE_TEXT = 256;

// One call received by sostraOpcode. Fields after `result` are filled for
// the opcodes named beside them and zero otherwise.
struct SostraTraceEntry {
    uint64_t sequence;           // 0 for the first call after a reset
    int32_t opcode;
    int32_t handleKind;          // SostraHandleKind
    void* handle;
    int32_t index;
    float value;
    int64_t extraA;
    int64_t extraB;
    void* ptrA;
    void* ptrB;
    void* ptrC;
    int32_t selector;            // ENGINE_REQUEST: the selector
    int32_t result;              // the code answered

    // ENGINE_CREATE: the create block as read (the last two fields may be 0).
    int64_t createValue1;
    int64_t createValue2;
    int64_t hostFormatWord;
    int64_t interfaceWord;
    // ENGINE_CREATE: data folder; ENGINE_EDITOR_CREATE, ENGINE_OPEN_FILE: the path.
    char text[SOSTRA_TRACE_TEXT];
    char secondFolder[64];       // ENGINE_CREATE

    // ENGINE_SET_HOST_CALLBACK, ENGINE_REMOVE_HOST_CALLBACK, ENGINE_ADD_HOST_CALLBACK.
    void* callback;
    void* callbackUser;
    int32_t callbackFlags;

    // ENGINE_SET_SAMPLE_RATE (index, extraA) and ENGINE_SET_AUDIO_CONFIG.
    int32_t word24;              // ENGINE_SET_AUDIO_CONFIG: the word at +24
    int64_t sampleRate;
    int64_t maxBlockSize;
    int64_t inputChannels;       // ENGINE_SET_AUDIO_CONFIG
    int64_t outputChannels;      // ENGINE_SET_AUDIO_CONFIG

    // ENGINE_RENDER and ENGINE_PROCESS.
    int32_t frames;
    int32_t eventCount;
    int32_t outputChannelCount;  // ENGINE_RENDER: the request's channel count
    int32_t hasTransport;        // ENGINE_RENDER: a TransportInfo was given

    // ENGINE_START and ENGINE_GET_LATENCY: tag of the EngineValueRequest, -1 when none.
    int32_t valueRequestTag;
    // ENGINE_SET_STATE: size given; ENGINE_GET_STATE: size answered.
    int32_t stateSize;
    // ENGINE_EDITOR_OPEN: the parent window id read from ptrA.
    uint64_t parentWindow;
};

// Forgets the trace, the failure injections, the last records, and restores
// latency 0 and the default state size. Live instances stay.
SOSTRA_EXPORT void sostraTest_reset(void);

// Number of calls traced since the last reset (the trace keeps the newest 4096).
SOSTRA_EXPORT uint64_t sostraTest_traceCount(void);
// Copies the call with this sequence number; 0 on success, non-zero when it
// is not (or no longer) held.
SOSTRA_EXPORT int32_t sostraTest_traceEntry(uint64_t sequence, SostraTraceEntry* out);

// Makes calls of an opcode answer `code` without doing anything (a
// rendering call still writes silence, a creating call answers a NULL handle).
SOSTRA_EXPORT void sostraTest_failOpcode(int32_t opcode, int32_t code, int32_t mode);
// The same for one ENGINE_REQUEST selector.
SOSTRA_EXPORT void sostraTest_failRequest(int32_t selector, int32_t code, int32_t mode);

// Latency answered by ENGINE_GET_LATENCY (default 0).
SOSTRA_EXPORT void sostraTest_setLatency(int32_t samples);
// Size of the blocks ENGINE_GET_STATE hands out; 0 restores the default. A
// size below the smallest block gives the smallest block.
SOSTRA_EXPORT void sostraTest_setStateSize(int32_t bytes);
// Size the next ENGINE_GET_STATE will answer.
SOSTRA_EXPORT int32_t sostraTest_stateSize(void);

// Live engine instances.
SOSTRA_EXPORT int32_t sostraTest_instanceCount(void);
// Callbacks registered on an instance; -1 for an unknown handle.
SOSTRA_EXPORT int32_t sostraTest_callbackCount(void* instance);
// Voices sounding in an instance; -1 for an unknown handle.
SOSTRA_EXPORT int32_t sostraTest_activeVoices(void* instance);

// Calls every callback registered on the instance with these arguments, on
// the calling thread. Writes up to `capacity` results in delivery order and
// returns how many callbacks were called; -1 for an unknown handle.
SOSTRA_EXPORT int32_t sostraTest_fireCallback(void* instance, uint32_t id, void* ptrA, void* ptrB, int32_t a,
                                              int32_t b, int32_t c, float value, int32_t* results,
                                              int32_t capacity);
// Schedules one such delivery from inside the instance's next ENGINE_RENDER
// or ENGINE_PROCESS (before its events). 0 when scheduled.
SOSTRA_EXPORT int32_t sostraTest_scheduleCallback(void* instance, uint32_t id, void* ptrA, void* ptrB, int32_t a,
                                                  int32_t b, int32_t c, float value);
// Results of the last scheduled delivery: the number of callbacks called
// (results copied as for sostraTest_fireCallback), or -1 while it has not
// happened or for an unknown handle.
SOSTRA_EXPORT int32_t sostraTest_scheduledResults(void* instance, int32_t* results, int32_t capacity);

// Nanoseconds spent inside ENGINE_RENDER and ENGINE_PROCESS calls, summed
// over every thread since the library was loaded (not cleared by a reset).
// Taken on the monotonic clock at entry and exit of each call; reading it
// neither allocates nor waits.
SOSTRA_EXPORT uint64_t sostraTest_renderNanos(void);

// Copy of the last TransportInfo (128 bytes) received with ENGINE_RENDER;
// 1 when one was received since the reset, else 0.
SOSTRA_EXPORT int32_t sostraTest_lastTransport(void* out, int32_t size);
// Copy of the last event record received (EngineEventList or MIDIEventBlock:
// its count and as many events as `size` holds); answers SostraEventsKind.
SOSTRA_EXPORT int32_t sostraTest_lastEvents(void* out, int32_t size);
