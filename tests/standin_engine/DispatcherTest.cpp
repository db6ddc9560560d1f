// The entry point: call order, handles, requests, the trace and the other
// test controls, and the library's exported symbols.
#include <cstdio>
#include <set>
#include <string>

#include "EngineHarness.h"
#include "TestSupport.h"

namespace standin {
namespace {

using DispatcherTest = EngineTest;

// Reads the trace entry with this sequence number. A missing entry fails the test and returns the
// zero-initialized entry, so later field checks fail instead of reading leftovers.
SostraTraceEntry traceAt(uint64_t sequence) {
    SostraTraceEntry e{};
    EXPECT_EQ(Api::get().traceEntry(sequence, &e), 0) << "no trace entry " << sequence;
    return e;
}

TEST_F(DispatcherTest, LibraryExportsItsEntryPointAndTestControlOnly) {
    // Lists the dynamic symbols the library defines. Each output line is split into address, type
    // and name, and only lines that yield all three words add a name.
    FILE* pipe = popen("nm -D --defined-only '" STANDIN_ENGINE_PATH "'", "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) names.insert(name);
    }
    // A zero status means nm itself succeeded, so an empty set cannot come from a failed run.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_TRUE(names.count("sostraOpcode"));
    EXPECT_TRUE(names.count("sostraTest_reset"));
    EXPECT_TRUE(names.count("sostraTest_renderNanos"));
    // Besides the entry point, every export must start with the test-control prefix; rfind at
    // position 0 is a prefix test.
    for (const std::string& n : names)
        EXPECT_TRUE(n == "sostraOpcode" || n.rfind("sostraTest_", 0) == 0) << "exported: " << n;
}

TEST_F(DispatcherTest, CallOrderIsEnforced) {
    void* h = make(false);
    // Starting is refused until a sample rate has been set.
    EXPECT_NE(call(h, ENGINE_START), 0) << "START before SET_SAMPLE_RATE";

    Events ev;
    ev.add(noteOn(60, 0.8f, 0));
    Stereo out(64);
    EXPECT_NE(render(h, out, ev.get()), 0) << "RENDER before START";
    EXPECT_TRUE(silentFrom(out, 0)) << "and silence written";
    Stereo out16(64);
    EXPECT_NE(process(h, out16, {midi16(0x90, 60, 100, 0)}), 0) << "PROCESS before START";
    EXPECT_TRUE(silentFrom(out16, 0));
    EXPECT_EQ(api().activeVoices(h), 0) << "events of a refused call are not played";

    struct Bad {
        int rate;
        intptr_t block;
    };
    // Zero, negative and too high rates and a zero block size are each refused, and START stays
    // refused because no valid rate was ever stored.
    for (Bad bad : {Bad{0, 512}, Bad{-44100, 512}, Bad{48000, 0}, Bad{1000000, 512}}) {
        SCOPED_TRACE(testing::Message() << bad.rate << " Hz, " << bad.block << " frames");
        EXPECT_NE(call(h, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr, bad.rate, 0.0f, bad.block), 0);
        EXPECT_NE(call(h, ENGINE_START), 0);
    }
    ASSERT_EQ(call(h, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr, 44100, 0.0f, 1024), 0);
    EngineValueRequest request;
    // The first valid start passes a value request and the offline selector; the later start
    // passes none.
    ASSERT_EQ(call(h, ENGINE_START, &request, nullptr, nullptr, ENGINE_START_OFFLINE), 0);
    ASSERT_EQ(call(h, ENGINE_START), 0) << "a repeated start is fine";
    EXPECT_EQ(render(h, out, ev.get()), 0);
    // The note at frame 0 sounds from the first frame.
    EXPECT_EQ(firstSound(out), 0);

    // A stop silences what sounds; rendering goes on (a host's reset stops
    // the run without a new start).
    ASSERT_EQ(call(h, ENGINE_STOP), 0);
    Stereo after(64);
    EXPECT_EQ(render(h, after), 0) << "RENDER after STOP";
    EXPECT_TRUE(silentFrom(after, 0)) << "the held note is gone";
    EXPECT_EQ(render(h, after, ev.get()), 0);
    EXPECT_EQ(firstSound(after), 0);

    RenderRequest broken;
    broken.frames = 64;   // no outputs
    // Restarted first so the refusals below come from the request itself and not from call order.
    // The request is refused with no outputs, with negative frames, and with no request at all.
    ASSERT_EQ(call(h, ENGINE_START), 0);
    EXPECT_NE(call(h, ENGINE_RENDER, &broken), 0);
    broken.frames = -1;
    EXPECT_NE(call(h, ENGINE_RENDER, &broken), 0);
    EXPECT_NE(call(h, ENGINE_RENDER), 0);
}

TEST_F(DispatcherTest, HandlesAreCheckedAndUnknownOpcodesRefused) {
    void* h = make(false);
    // A destroyed handle is kept to test refusal; the count of 1 shows only h remains.
    void* stale = make(false);
    destroyInstance(stale);
    forget(stale);
    EXPECT_EQ(api().instanceCount(), 1);

    int dummy = 0;
    // Null, a destroyed handle and a pointer the engine never gave out are all refused, and render
    // still writes silence.
    for (void* bad : {static_cast<void*>(nullptr), stale, static_cast<void*>(&dummy)}) {
        SCOPED_TRACE(bad);
        float v = 0.0f;
        EXPECT_NE(call(bad, ENGINE_GET_PARAMETER, &v), 0);
        EXPECT_NE(call(bad, ENGINE_DESTROY), 0);
        Stereo out(16);
        EXPECT_NE(render(bad, out), 0);
        EXPECT_TRUE(silentFrom(out, 0));
        EXPECT_NE(call(bad, ENGINE_EDITOR_TIMER_EVENT, nullptr, nullptr, nullptr, 1), 0);
    }
    // Editor opcodes need an editor handle.
    for (int op : {ENGINE_EDITOR_DESTROY, ENGINE_EDITOR_OPEN, ENGINE_EDITOR_OPCODE_26, ENGINE_EDITOR_GET_SIZE,
                   ENGINE_EDITOR_FD_EVENT, ENGINE_EDITOR_TIMER_EVENT}) {
        SCOPED_TRACE(op);
        EXPECT_NE(call(h, op), 0);
    }
    // Attach and detach are refused when the pointer passed is no editor.
    EXPECT_NE(call(h, ENGINE_EDITOR_ATTACH, &dummy), 0);
    EXPECT_NE(call(h, ENGINE_EDITOR_DETACH, &dummy), 0);
    void* editor = &dummy;
    // The out handle starts non-null so that clearing it on failure is visible; a destroyed owner
    // makes the create fail.
    EXPECT_NE(call(nullptr, ENGINE_EDITOR_CREATE, const_cast<char*>("/tmp/Product.xml"), &editor, stale), 0);
    EXPECT_EQ(editor, nullptr);

    // The listed opcodes and raw numbers, including a negative one, are refused on a live
    // instance.
    for (int op : {ENGINE_PROBE, ENGINE_OPCODE_20, ENGINE_OPCODE_31, ENGINE_GET_PARAMETER_NAME, ENGINE_OPCODE_36,
                   ENGINE_OPCODE_39, 28, 29, 41, 99, -1}) {
        SCOPED_TRACE(op);
        EXPECT_NE(call(h, op), 0);
    }
    EXPECT_NE(call(nullptr, ENGINE_PROBE, nullptr, nullptr, nullptr, ENGINE_PROBE_INDEX), 0);
    // None of the refused calls created or destroyed an instance.
    EXPECT_EQ(api().instanceCount(), 1);
}

// Editors belong to their instance: another instance cannot attach them, and
// destroying the instance destroys them, leaving their handles refused.
TEST_F(DispatcherTest, EditorsLiveAndDieWithTheirInstance) {
    // DISPLAY is unset for this test's scope, and editor creation, open and size must still
    // succeed.
    testsupport::ScopedEnv noDisplay("DISPLAY", std::nullopt);
    const std::string productFile = std::string(STANDIN_ENGINE_DATA_DIR) + "/Product.xml";
    void* owner = make(false);
    void* other = make(false);
    Recorder recorder;
    // Only owner has the recorder, so its fd register and unregister counts show which instance's
    // host the editor uses.
    recorder.attach(owner);

    void* editor = nullptr;
    ASSERT_EQ(call(nullptr, ENGINE_EDITOR_CREATE, const_cast<char*>(productFile.c_str()), &editor, owner), 0);
    ASSERT_NE(editor, nullptr);
    uint64_t parent = 0;
    // Opened embedded, with a zero parent value.
    ASSERT_EQ(call(editor, ENGINE_EDITOR_OPEN, &parent, nullptr, nullptr, 0, 0.0f, 0, ENGINE_EDITOR_EMBEDDED), 0);
    EXPECT_EQ(recorder.count(HOST_REGISTER_FD), 1) << "the editor talks to its own instance's host";
    int height = 0, width = 0;
    ASSERT_EQ(call(editor, ENGINE_EDITOR_GET_SIZE, &height, &width), 0);
    EXPECT_GT(height, 0);
    EXPECT_GT(width, 0);
    EXPECT_NE(call(other, ENGINE_EDITOR_ATTACH, editor), 0) << "not the other instance's editor";
    EXPECT_EQ(call(owner, ENGINE_EDITOR_ATTACH, editor), 0);
    EXPECT_EQ(call(editor, ENGINE_EDITOR_OPCODE_26), 0);
    EXPECT_EQ(call(owner, ENGINE_EDITOR_DETACH, editor), 0);

    // Starts non-null so a failed create is seen to clear the out handle when the file is absent.
    void* missing = &parent;
    EXPECT_NE(call(nullptr, ENGINE_EDITOR_CREATE, const_cast<char*>("/nonexistent/Product.xml"), &missing, owner), 0);
    EXPECT_EQ(missing, nullptr);

    // Destroying the owner unregisters the editor's fd and makes its handle refused for size,
    // destroy and attach.
    destroyInstance(owner);
    forget(owner);
    EXPECT_EQ(recorder.count(HOST_UNREGISTER_FD), 1) << "the editor went with its instance";
    EXPECT_NE(call(editor, ENGINE_EDITOR_GET_SIZE, &height, &width), 0);
    EXPECT_NE(call(editor, ENGINE_EDITOR_DESTROY), 0);
    EXPECT_NE(call(other, ENGINE_EDITOR_ATTACH, editor), 0);
}

TEST_F(DispatcherTest, CreateAcceptsBothCreateBlocksAndRefusesBadOnes) {
    void* plugin = createInstance(false);
    void* standalone = createInstance(true);
    // The harness creates one instance each way, and both must be accepted.
    EXPECT_NE(plugin, nullptr);
    EXPECT_NE(standalone, nullptr);
    EXPECT_EQ(api().instanceCount(), 2);
    destroyInstance(plugin);
    destroyInstance(standalone);

    struct Case {
        const char* name;
        void (*spoil)(EngineCreateParams&);
    };
    const Case cases[] = {
        {"wrong interface word", [](EngineCreateParams& p) { p.interfaceWord = 0x12345678; }},
        {"unknown host format", [](EngineCreateParams& p) { p.hostFormatWord = 0x084C1234; }},
        {"no data folder", [](EngineCreateParams& p) { p.dataFolder = nullptr; }},
    };
    // Each case starts from a valid block and spoils one field; the handle starts pointing at p,
    // so a refused create must write null into it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineCreateParams p;
        p.createValue2 = 2;
        p.hostFormatWord = HOST_FORMAT_WORD_VST3;
        p.dataFolder = "/tmp";
        p.interfaceWord = ENGINE_INTERFACE_WORD;
        c.spoil(p);
        void* handle = &p;
        EXPECT_NE(call(nullptr, ENGINE_CREATE, &p, &handle), 0);
        EXPECT_EQ(handle, nullptr);
    }
    // No create block at all is refused, and no instance is left from any refused create.
    EXPECT_NE(call(nullptr, ENGINE_CREATE), 0);
    EXPECT_EQ(api().instanceCount(), 0);
}

TEST_F(DispatcherTest, VersionRequestsAndLatencyAnswer) {
    char text[128];
    // The text and details selectors are accepted; selector 2 and a null buffer are refused.
    ASSERT_EQ(call(nullptr, ENGINE_GET_VERSION, text, nullptr, nullptr, ENGINE_VERSION_TEXT), 0);
    EXPECT_GT(std::strlen(text), 0u);
    ASSERT_EQ(call(nullptr, ENGINE_GET_VERSION, text, nullptr, nullptr, ENGINE_VERSION_DETAILS), 0);
    EXPECT_NE(std::string(text).find("orbitone DXQ"), std::string::npos);
    EXPECT_NE(call(nullptr, ENGINE_GET_VERSION, text, nullptr, nullptr, 2), 0);
    EXPECT_NE(call(nullptr, ENGINE_GET_VERSION, nullptr, nullptr, nullptr, 0), 0);

    void* h = make(false);
    CurrentProductBlock product;
    ASSERT_EQ(call(h, ENGINE_REQUEST, &product, nullptr, nullptr, ENGINE_GET_CURRENT_PRODUCT), 0);
    EXPECT_STREQ(product.firstName, "orbitone DXQ");
    EXPECT_GT(product.slotCount, 0);
    EXPECT_GT(std::strlen(product.secondName), 0u);
    EXPECT_GT(std::strlen(product.url), 0u);
    EngineInfoBlock info;
    ASSERT_EQ(call(h, ENGINE_REQUEST, &info, nullptr, nullptr, ENGINE_GET_INFO), 0);
    EXPECT_GT(std::strlen(info.firstText), 0u);
    EXPECT_NE(std::string(info.secondText).find("/tmp"), std::string::npos) << "names its data folder";

    // The block's version field is checked, so a zeroed version is refused; a null block is
    // refused as well.
    product.version = 0;
    EXPECT_NE(call(h, ENGINE_REQUEST, &product, nullptr, nullptr, ENGINE_GET_CURRENT_PRODUCT), 0);
    EXPECT_NE(call(h, ENGINE_REQUEST, nullptr, nullptr, nullptr, ENGINE_GET_INFO), 0);
    // Each listed selector is refused even with a valid block, the two raw numbers included.
    for (int selector : {ENGINE_GET_SHARED_POINTER, ENGINE_GET_INDEXED_TEXT, ENGINE_LOAD_PATCH, ENGINE_SELECT_INDEX,
                         ENGINE_GET_COLLECTIONS, ENGINE_GET_COLLECTION_ITEMS, ENGINE_GET_GROUPS,
                         ENGINE_GET_GROUP_ITEMS, ENGINE_SEND_TEXT_PAIR, ENGINE_SET_INDEXED_VALUE,
                         ENGINE_GET_INDEXED_VALUE, 0x10001, 7}) {
        SCOPED_TRACE(selector);
        EngineRequestBlock block;
        EXPECT_NE(call(h, ENGINE_REQUEST, &block, nullptr, nullptr, selector), 0);
    }

    EngineValueRequest latency;
    // Latency starts at 0 and then follows the value set through the test control.
    ASSERT_EQ(call(h, ENGINE_GET_LATENCY, &latency), 0);
    EXPECT_EQ(latency.value, 0);
    api().setLatency(256);
    ASSERT_EQ(call(h, ENGINE_GET_LATENCY, &latency), 0);
    EXPECT_EQ(latency.value, 256);

    AudioConfigBlock config;
    config.inputChannels = 0;
    config.outputChannels = 2;
    config.sampleRate = 48000;
    config.maxBlockSize = 1024;
    // Two outputs with no inputs are accepted; three outputs, or no block, are refused.
    EXPECT_EQ(call(h, ENGINE_SET_AUDIO_CONFIG, &config), 0);
    config.outputChannels = 3;
    EXPECT_NE(call(h, ENGINE_SET_AUDIO_CONFIG, &config), 0);
    EXPECT_NE(call(h, ENGINE_SET_AUDIO_CONFIG), 0);
}

// Each load step of the wrappers can be made to fail, once or until cleared.
TEST_F(DispatcherTest, FailureInjectionPerOpcodeAndSelector) {
    void* h = make(false);
    struct Step {
        const char* name;
        int opcode;
        int selector;
        std::function<int32_t()> send;
    };
    char text[128];
    CurrentProductBlock product;
    EngineInfoBlock info;
    const std::vector<Step> steps = {
        {"version", ENGINE_GET_VERSION, 0, [&] { return call(nullptr, ENGINE_GET_VERSION, text, nullptr, nullptr, 1); }},
        {"create", ENGINE_CREATE, 0, [&] {
             void* made = createInstance();
             if (made) destroyInstance(made);
             return made ? 0 : 1;
         }},
        {"info", ENGINE_REQUEST, ENGINE_GET_INFO, [&] { return call(h, ENGINE_REQUEST, &info, nullptr, nullptr, ENGINE_GET_INFO); }},
        {"product", ENGINE_REQUEST, ENGINE_GET_CURRENT_PRODUCT,
         [&] { return call(h, ENGINE_REQUEST, &product, nullptr, nullptr, ENGINE_GET_CURRENT_PRODUCT); }},
        {"set callback", ENGINE_SET_HOST_CALLBACK, 0, [&] {
             static Recorder r;
             return call(h, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&Recorder::callback), &r, nullptr, 10);
         }},
        {"sample rate", ENGINE_SET_SAMPLE_RATE, 0,
         [&] { return call(h, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr, 44100, 0.0f, 1024); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // A nonzero selector targets the injection at that request selector, otherwise at the
        // opcode; the injected failure returns 77.
        auto inject = [&](int mode) {
            if (s.selector) api().failRequest(s.selector, 77, mode);
            else api().failOpcode(s.opcode, 77, mode);
        };
        ASSERT_EQ(s.send(), 0);
        inject(SOSTRA_FAIL_ONCE);
        // The create step reports 1 on failure because createInstance yields only a handle, not
        // the engine's code.
        EXPECT_EQ(s.send(), s.opcode == ENGINE_CREATE ? 1 : 77);
        EXPECT_EQ(s.send(), 0) << "a one-shot failure clears itself";
        // A sticky failure repeats until it is switched off.
        inject(SOSTRA_FAIL_STICKY);
        EXPECT_NE(s.send(), 0);
        EXPECT_NE(s.send(), 0);
        inject(SOSTRA_FAIL_OFF);
        EXPECT_EQ(s.send(), 0);
    }
    // A selector failure leaves the other selectors alone.
    api().failRequest(ENGINE_GET_INFO, 5, SOSTRA_FAIL_STICKY);
    EXPECT_EQ(call(h, ENGINE_REQUEST, &product, nullptr, nullptr, ENGINE_GET_CURRENT_PRODUCT), 0);
    EXPECT_EQ(call(h, ENGINE_REQUEST, &info, nullptr, nullptr, ENGINE_GET_INFO), 5);

    // A failed render still leaves silence; a failed create no handle.
    ASSERT_TRUE(start(h));
    // The render fails once with 9, yet the output is silent and the note is not played.
    api().failOpcode(ENGINE_RENDER, 9, SOSTRA_FAIL_ONCE);
    Events ev;
    ev.add(noteOn(60, 0.8f, 0));
    Stereo out(32);
    EXPECT_EQ(render(h, out, ev.get()), 9);
    EXPECT_TRUE(silentFrom(out, 0));
    api().failOpcode(ENGINE_CREATE, 3, SOSTRA_FAIL_ONCE);
    EngineCreateParams p;
    p.hostFormatWord = HOST_FORMAT_WORD_CLAP;
    p.dataFolder = "/tmp";
    void* handle = &p;
    // The injected create failure returns 3 and clears the out handle, which started non-null.
    EXPECT_EQ(call(nullptr, ENGINE_CREATE, &p, &handle), 3);
    EXPECT_EQ(handle, nullptr);

    api().reset();
    EXPECT_EQ(call(h, ENGINE_REQUEST, &info, nullptr, nullptr, ENGINE_GET_INFO), 0) << "reset clears injections";
}

TEST_F(DispatcherTest, TraceRecordsTheCallsAndTheirFields) {
    // The data folder given here is the one the create entry records as its text.
    void* h = createInstance(false, "/data/folder");
    ASSERT_NE(h, nullptr);
    Recorder r;
    r.attach(h, HOST_CALLBACK_FLAGS_STANDALONE);
    AudioConfigBlock config;
    config.inputChannels = 2;
    config.outputChannels = 2;
    config.sampleRate = 96000;
    config.maxBlockSize = 333;
    call(h, ENGINE_SET_AUDIO_CONFIG, &config);
    call(h, ENGINE_SET_SAMPLE_RATE, nullptr, nullptr, nullptr, 96000, 0.0f, 333);
    EngineValueRequest request;
    call(h, ENGINE_START, &request);
    Events ev;
    ev.add(noteOn(60, 0.8f, 3)).add(midiBytes(0xB0, 7, 100, 9));
    uint8_t transport[128];
    for (int i = 0; i < 128; ++i) transport[i] = static_cast<uint8_t>(i * 7);
    Stereo out(100);
    render(h, out, ev.get(), transport);
    call(h, ENGINE_REQUEST, nullptr, nullptr, nullptr, 0x10005);
    r.detach(h);
    call(h, ENGINE_DESTROY);

    // Nine entries: create, set callback from attach, audio config, sample rate, start, render,
    // the request, remove callback from detach, and destroy.
    ASSERT_EQ(api().traceCount(), 9u);
    const SostraTraceEntry create = traceAt(0);
    EXPECT_EQ(create.opcode, ENGINE_CREATE);
    EXPECT_EQ(create.handleKind, SOSTRA_HANDLE_NONE);
    EXPECT_EQ(create.createValue2, 2);
    EXPECT_EQ(create.hostFormatWord, HOST_FORMAT_WORD_CLAP);
    EXPECT_EQ(create.interfaceWord, ENGINE_INTERFACE_WORD);
    EXPECT_STREQ(create.text, "/data/folder");
    EXPECT_STREQ(create.secondFolder, "/NOCLUE");
    EXPECT_EQ(create.result, 0);
    const SostraTraceEntry callback = traceAt(1);
    EXPECT_EQ(callback.opcode, ENGINE_SET_HOST_CALLBACK);
    EXPECT_EQ(callback.handleKind, SOSTRA_HANDLE_INSTANCE);
    EXPECT_EQ(callback.handle, h);
    EXPECT_EQ(callback.callbackFlags, HOST_CALLBACK_FLAGS_STANDALONE);
    EXPECT_EQ(callback.callbackUser, &r);
    const SostraTraceEntry audio = traceAt(2);
    EXPECT_EQ(audio.inputChannels, 2);
    EXPECT_EQ(audio.outputChannels, 2);
    EXPECT_EQ(audio.sampleRate, 96000);
    EXPECT_EQ(audio.maxBlockSize, 333);
    const SostraTraceEntry rate = traceAt(3);
    EXPECT_EQ(rate.sampleRate, 96000);
    EXPECT_EQ(rate.maxBlockSize, 333);
    EXPECT_EQ(traceAt(4).valueRequestTag, ENGINE_VALUE_REQUEST_TAG);
    const SostraTraceEntry rendered = traceAt(5);
    EXPECT_EQ(rendered.opcode, ENGINE_RENDER);
    EXPECT_EQ(rendered.frames, 100);
    // Both events and the transport block given to render are recorded.
    EXPECT_EQ(rendered.eventCount, 2);
    EXPECT_EQ(rendered.hasTransport, 1);
    const SostraTraceEntry patch = traceAt(6);
    EXPECT_EQ(patch.selector, 0x10005);
    // A refused request is still traced, together with its failing result.
    EXPECT_NE(patch.result, 0);
    EXPECT_EQ(traceAt(7).opcode, ENGINE_REMOVE_HOST_CALLBACK);
    EXPECT_EQ(traceAt(8).handleKind, SOSTRA_HANDLE_INSTANCE);
    SostraTraceEntry none{};
    // Sequence 9 is past the last entry, so the lookup is refused.
    EXPECT_NE(api().traceEntry(9, &none), 0);

    // The transport copy must match the pattern byte for byte; i * 7 wraps modulo 256 in the
    // uint8_t cast.
    uint8_t copy[128] = {};
    ASSERT_EQ(api().lastTransport(copy, sizeof copy), 1);
    EXPECT_EQ(std::memcmp(copy, transport, 128), 0);
    auto list = std::make_unique<EngineEventList>();
    // The last event list came from render, so it is reported in engine form with both events.
    ASSERT_EQ(api().lastEvents(list.get(), sizeof *list), SOSTRA_EVENTS_ENGINE);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(list->events[0].kind, EVENT_NOTE_ON);
    EXPECT_EQ(list->events[1].midi[1], 7);

    Stereo standalone(16);
    void* s = make();
    // A process call on a standalone instance leaves its events as a MIDI block: three events, the
    // second a note-off status and the third at offset 5.
    process(s, standalone, {midi16(0x90, 61, 1, 2), midi16(0x80, 61, 0, 4), midi16(0xB0, 1, 2, 5)});
    auto block = std::make_unique<MIDIEventBlock>();
    ASSERT_EQ(api().lastEvents(block.get(), sizeof *block), SOSTRA_EVENTS_MIDI);
    ASSERT_EQ(block->count, 3);
    EXPECT_EQ(block->events[1].status, 0x80);
    EXPECT_EQ(block->events[2].sampleOffset, 5);

    // Reset clears the trace, the stored transport and the stored events.
    api().reset();
    EXPECT_EQ(api().traceCount(), 0u);
    EXPECT_EQ(api().lastTransport(copy, sizeof copy), 0);
    EXPECT_EQ(api().lastEvents(block.get(), sizeof *block), SOSTRA_EVENTS_NONE);
}

TEST_F(DispatcherTest, TraceKeepsArrivalOrderForCallsMadeFromCallbacks) {
    void* h = make();
    struct Nested {
        void* instance;
        // Calls back into the engine while it is delivering a callback from inside render.
        static int32_t callback(uint32_t, void*, void*, int32_t, int32_t, int32_t, float, void* user) {
            float v = 0.0f;
            call(static_cast<Nested*>(user)->instance, ENGINE_GET_PARAMETER, &v);
            return HOST_HANDLED;
        }
    } nested{h};
    ASSERT_EQ(call(h, ENGINE_SET_HOST_CALLBACK, reinterpret_cast<void*>(&Nested::callback), &nested, nullptr, 240), 0);
    // Reset after registering so the trace holds only the render and the nested call.
    api().reset();
    ASSERT_EQ(api().scheduleCallback(h, HOST_NOTIFY_2005, nullptr, nullptr, 0, 0, 0, 0.0f), 0);
    Stereo out(8);
    ASSERT_EQ(render(h, out), 0);
    // The render is traced first although the nested call finishes before it, so entries follow
    // arrival order.
    ASSERT_EQ(api().traceCount(), 2u);
    EXPECT_EQ(traceAt(0).opcode, ENGINE_RENDER);
    EXPECT_EQ(traceAt(1).opcode, ENGINE_GET_PARAMETER);
    // Removes the callback before nested, a local, goes out of scope.
    call(h, ENGINE_REMOVE_HOST_CALLBACK, reinterpret_cast<void*>(&Nested::callback), &nested);
}

} // namespace
} // namespace standin
