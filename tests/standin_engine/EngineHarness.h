// Loads the stand-in engine as a host does (dlopen, dlsym) and offers small
// helpers to create, start and render instances.
#pragma once

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "EngineEvents.h"
#include "SostraInterface.h"
#include "StandinControl.h"
#include "TestControl.h"

namespace standin {

using namespace velkor;

// Slots of the instrument's parameter layout that the tests move.
inline constexpr int kMainVolume = 0;
inline constexpr int kMainPan = 1;
inline constexpr int kMainPolyphony = 2;
inline constexpr int kMainVoiceSteal = 7;
inline constexpr int kDelayOn = 16;
inline constexpr int kLayer1On = 32;
inline constexpr int kLayer1Wave = 33;
inline constexpr int kLayer1Release = 41;
inline constexpr int kLayer2On = 48;
inline constexpr int kLayer2Release = 57;
inline constexpr int kLayer6On = 112;
// Each layer's slots sit this far after the previous layer's, so layer n's switch is kLayer1On +
// (n - 1) * kLayerStride; for layer 6 that is 32 + 5 * 16 = 112, the value of kLayer6On.
inline constexpr int kLayerStride = 16;

struct Api : testsupport::StandinControl {
    // Loaded once per test process; every symbol must resolve.
    static Api& get() {
        // The function-local static is built on the first call only, so every test in the process
        // shares one library handle. RTLD_NOW resolves the library's undefined symbols at load
        // time rather than at first use.
        static Api api{StandinControl::bind(dlopen(STANDIN_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL))};
        return api;
    }

    // True only when the library handle and every bound entry point are non-null; SetUp asserts
    // this before any test body calls through them.
    bool complete() const {
        return lib && op && reset && traceCount && traceEntry && failOpcode && failRequest && setLatency &&
               setStateSize && stateSize && instanceCount && callbackCount && activeVoices && fireCallback &&
               scheduleCallback && scheduledResults && lastTransport && lastEvents && renderNanos;
    }
};

// Every helper below funnels through this single entry point: an opcode, three pointers, an index,
// a float and two integers, with unused slots left null or zero.
inline int32_t call(void* handle, int32_t opcode, void* a = nullptr, void* b = nullptr, void* c = nullptr,
                    int32_t index = 0, float value = 0.0f, intptr_t extraA = 0, intptr_t extraB = 0) {
    return Api::get().op(handle, opcode, a, b, c, index, value, extraA, extraB);
}

// Creates an instance with the plug-ins' full create block (or, with
// standalone, only its first four fields, the rest zero).
inline void* createInstance(bool standalone = false, const char* dataFolder = "/tmp") {
    EngineCreateParams p;
    p.createValue1 = ENGINE_CREATE_VALUE_1;
    p.createValue2 = ENGINE_CREATE_VALUE_2;
    // Only this word tells the two kinds of block apart; the interface word and second folder
    // below are filled in for the plug-in form alone.
    p.hostFormatWord = standalone ? HOST_FORMAT_WORD_STANDALONE : HOST_FORMAT_WORD_CLAP;
    p.dataFolder = dataFolder;
    if (!standalone) {
        p.interfaceWord = ENGINE_INTERFACE_WORD;
        p.secondFolder = ENGINE_SECOND_FOLDER;
    }
    void* handle = nullptr;
    // The engine hands the new handle back through the second pointer; any non-zero answer from
    // ENGINE_CREATE gives nullptr instead.
    if (call(nullptr, ENGINE_CREATE, &p, &handle) != 0) return nullptr;
    return handle;
}

inline void destroyInstance(void* handle) {
    if (handle) call(handle, ENGINE_DESTROY);
}

// The rate travels as the index and the block size as the first extra integer. ENGINE_START is
// sent only once the rate has been accepted. Returning an AssertionResult lets
// EXPECT_TRUE(start(h)) report which step failed and with what code.
inline ::testing::AssertionResult start(void* handle, int rate = 48000, int block = 512) {
    if (int rc = call(handle, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr, rate, 0.0f, block))
        return ::testing::AssertionFailure() << "ENGINE_SET_SAMPLE_RATE answered " << rc;
    if (int rc = call(handle, ENGINE_START))
        return ::testing::AssertionFailure() << "ENGINE_START answered " << rc;
    return ::testing::AssertionSuccess();
}

inline float getParameter(void* handle, int index) {
    // Sentinel value: if the engine never writes the float, this number comes back, and the call's
    // own return code is ignored.
    float v = -12345.0f;
    call(handle, ENGINE_GET_PARAMETER, &v, nullptr, nullptr, index);
    return v;
}

inline int32_t setParameter(void* handle, int index, float value) {
    return call(handle, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, value);
}

// Stereo output of one block; both channels pre-filled with a sentinel so
// that a sample the engine left alone shows.
struct Stereo {
    std::vector<float> left, right;
    // The pointers are taken once in the constructor, so left and right must not be resized
    // afterwards or ptrs would point at freed storage.
    float* ptrs[2];
    explicit Stereo(int frames, float fill = 9.0f) : left(frames, fill), right(frames, fill) {
        ptrs[0] = left.data();
        ptrs[1] = right.data();
    }
    int frames() const { return static_cast<int>(left.size()); }
};

// An engine event list of its full 64 KiB size.
struct Events {
    // Allocated on the heap so the large list stays off the stack.
    std::unique_ptr<EngineEventList> list = std::make_unique<EngineEventList>();
    // Returns the wrapper so that calls chain, as in Events().add(a).add(b).
    Events& add(const EngineEvent& e) {
        list->addEvent(e);
        return *this;
    }
    EngineEventList* get() { return list.get(); }
};

inline EngineEvent noteOn(int key, float velocity, int offset, int32_t noteId = -1, int channel = 0) {
    EngineEvent e;
    e.kind = EVENT_NOTE_ON;
    e.id = key;
    e.value = velocity;
    e.channel = static_cast<int16_t>(channel);
    // Without an explicit id the key doubles as the note id, so noteOn(60, 0.8f, 0) carries noteId
    // 60.
    e.noteId = noteId == -1 ? key : noteId;
    e.sampleOffset = offset;
    return e;
}

inline EngineEvent noteOff(int key, int offset, int32_t noteId = -1, int channel = 0) {
    // A note-off reuses the note-on layout with velocity 0 and then swaps the kind, so key,
    // channel, id and offset match the note they end.
    EngineEvent e = noteOn(key, 0.0f, offset, noteId, channel);
    e.kind = EVENT_NOTE_OFF;
    return e;
}

using testsupport::midiBytes;

inline EngineEvent paramValue(int index, float value, int offset, int kind = EVENT_PARAM_VALUE, int32_t noteId = -1) {
    EngineEvent e;
    e.kind = static_cast<uint32_t>(kind);
    e.id = index;
    e.value = value;
    // Unlike noteOn, the default -1 is passed through as it is rather than replaced.
    e.noteId = noteId;
    e.sampleOffset = offset;
    return e;
}

using testsupport::expression;

inline EngineEvent packet(uint32_t w0, uint32_t w1, int offset) {
    // Only the first two words of the four-word packet are given; the last two are zero.
    const uint32_t words[4] = {w0, w1, 0, 0};
    return EngineEvent::midi2Packet(words, 0, offset);
}

inline int32_t render(void* handle, Stereo& out, EngineEventList* events = nullptr, void* transport = nullptr,
                      int channels = 2) {
    RenderRequest r;
    r.outputChannels = channels;
    r.events = events;
    r.outputs = out.ptrs;
    r.transport = static_cast<TransportInfo*>(transport);
    // The frame count comes from the buffer itself, so each render covers exactly one Stereo
    // block.
    r.frames = out.frames();
    return call(handle, ENGINE_RENDER, &r);
}

inline int32_t process(void* handle, Stereo& out, const std::vector<MIDIEvent16>& events) {
    // The block is heap-allocated and filled from the vector, and the frame count travels as the
    // index argument.
    auto block = std::make_unique<MIDIEventBlock>();
    block->assign(events.data(), events.size());
    return call(handle, ENGINE_PROCESS, block.get(), out.ptrs, nullptr, out.frames());
}

inline MIDIEvent16 midi16(uint8_t status, uint8_t d1, uint8_t d2, int offset) {
    MIDIEvent16 e;
    e.status = status;
    e.data1 = d1;
    e.data2 = d2;
    e.sampleOffset = offset;
    return e;
}

// Index of the first sample that is not exactly zero in either channel; -1 for none.
inline int firstSound(const Stereo& s, int from = 0) {
    // With left = {0, 0, 0.1} and right all zero the answer is 2; a -0.0f sample compares equal to
    // 0.0f and so counts as silent.
    for (int i = from; i < s.frames(); ++i)
        if (s.left[i] != 0.0f || s.right[i] != 0.0f) return i;
    return -1;
}

// A start at or past the end finds nothing and so counts as silent.
inline bool silentFrom(const Stereo& s, int from) { return firstSound(s, from) == -1; }

// Calls recorded by a host callback.
struct HostCall {
    uint32_t id;
    void* ptrA;
    void* ptrB;
    int32_t a, b, c;
    float value;
};

struct Recorder {
    std::vector<HostCall> calls;
    int32_t answer = HOST_HANDLED;
    static int32_t callback(uint32_t id, void* ptrA, void* ptrB, int32_t a, int32_t b, int32_t c, float value,
                            void* user) {
        // The engine passes back the pointer given at attach time as user, which is how the static
        // function reaches this Recorder.
        auto* self = static_cast<Recorder*>(user);
        self->calls.push_back({id, ptrA, ptrB, a, b, c, value});
        // Whatever the test put in answer is returned to the engine on every call, HOST_HANDLED
        // unless changed.
        return self->answer;
    }
    int count(uint32_t id) const {
        int n = 0;
        for (const HostCall& c : calls) n += c.id == id ? 1 : 0;
        return n;
    }
    // This object is registered as the user pointer, so it must outlive the registration or be
    // detached first.
    void attach(void* instance, int32_t flags = HOST_CALLBACK_FLAGS_CONTROLLER) {
        call(instance, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&Recorder::callback), this, nullptr, flags);
    }
    void detach(void* instance) {
        call(instance, ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(&Recorder::callback), this);
    }
};

// Every test starts from a loaded library and clean test control, and
// destroys the instances it made.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed ASSERT in SetUp ends the test before its body runs, so no test calls a null
        // entry point.
        ASSERT_TRUE(Api::get().complete()) << "cannot load " << STANDIN_ENGINE_PATH << ": " << dlerror();
        // Test control is reset both before and after each test, so failure injections and
        // counters never leak into the next test.
        api().reset();
    }
    void TearDown() override {
        // Only handles still listed in m_instances are destroyed here; see forget.
        for (void* h : m_instances) destroyInstance(h);
        api().reset();
    }
    Api& api() { return Api::get(); }
    // A started instance (48 kHz unless told) owned by the test.
    void* make(bool started = true, int rate = 48000) {
        void* h = createInstance();
        // EXPECT rather than ASSERT, so a failed create still returns and lets the test report its
        // own checks.
        EXPECT_NE(h, nullptr);
        if (h) m_instances.push_back(h);
        if (h && started) {
            EXPECT_TRUE(start(h, rate));
        }
        return h;
    }
    // Takes a handle off the teardown list, for a test that destroys it itself, so it is not
    // destroyed twice.
    void forget(void* h) { std::erase(m_instances, h); }

private:
    std::vector<void*> m_instances;
};

} // namespace standin
