// sostraOpcode: the engine's one entry point. Every call is checked against
// the live handles, traced for test control, and answered 0 or an error code.
#include <cstring>
#include <new>

#include "Editor.h"
#include "EngineInstance.h"
#include "Registry.h"
#include "SostraInterface.h"
#include "TestControl.h"
#include "TestRecorder.h"

namespace sostra {

namespace {

using namespace velkor;

constexpr const char* kVersionText = "1.4.0";
constexpr const char* kDetailsText = "Sostra stand-in engine 1.4.0 for orbitone DXQ";

// Copies at most capacity - 1 characters and always terminates: capacity 8 and "abcdefghij" give
// "abcdefg". A NULL text leaves an empty string.
void copyCallerText(char* target, size_t capacity, const char* text) {
    if (!text) {
        target[0] = '\0';
        return;
    }
    const size_t n = strnlen(text, capacity - 1);
    std::memcpy(target, text, n);
    target[n] = '\0';
}

// Only the low 16 bits are compared with the known range, so higher bits of the word never cause a
// rejection.
bool knownHostFormat(int64_t word) {
    const uint32_t code = static_cast<uint32_t>(word) & 0xFFFFu;
    return code >= HOST_FORMAT_SA && code <= HOST_FORMAT_PTEST;
}

// Zeroes each non-NULL channel buffer for frames samples; NULL channel pointers are skipped.
void silence(float** outputs, int channels, int32_t frames) {
    if (!outputs || frames <= 0) return;
    for (int c = 0; c < channels; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(float) * static_cast<size_t>(frames));
}

// Copies the text with its terminator; the caller passes no size, so ptrA must hold the whole
// text.
int32_t writeText(void* buffer, const char* text) {
    if (!buffer) return kErrorBadArgument;
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return 0;
}

// Fills the opcode-specific fields of a trace entry from the arguments.
void describeCall(SostraTraceEntry& t, int32_t opcode, void* ptrA, void* ptrB, void* ptrC, int32_t index,
                  intptr_t extraA) {
    // Fields an opcode does not describe, or whose argument block is NULL, stay zero from the
    // value-initialised entry.
    switch (opcode) {
    case ENGINE_CREATE:
        if (ptrA) {
            const auto* p = static_cast<const EngineCreateParams*>(ptrA);
            t.createValue1 = p->createValue1;
            t.createValue2 = p->createValue2;
            t.hostFormatWord = p->hostFormatWord;
            t.interfaceWord = p->interfaceWord;
            copyCallerText(t.text, sizeof t.text, p->dataFolder);
            copyCallerText(t.secondFolder, sizeof t.secondFolder, p->secondFolder);
        }
        break;
    case ENGINE_SET_HOST_CALLBACK:
        t.callback = ptrA;
        t.callbackUser = ptrB;
        t.callbackFlags = index;
        break;
    case ENGINE_REMOVE_HOST_CALLBACK:
        t.callback = ptrA;
        t.callbackUser = ptrB;
        break;
    case ENGINE_REQUEST:
        t.selector = index;
        // Only the add-callback selector carries a callback block; other requests record just the
        // selector.
        if (index == ENGINE_ADD_HOST_CALLBACK && ptrA) {
            const auto* b = static_cast<const HostCallbackBlock*>(ptrA);
            t.callback = reinterpret_cast<void*>(b->callback);
            t.callbackUser = b->user;
            t.callbackFlags = b->flags;
        }
        break;
    case ENGINE_SET_SAMPLE_RATE:
        t.sampleRate = index;
        t.maxBlockSize = extraA;
        break;
    case ENGINE_SET_AUDIO_CONFIG:
        if (ptrA) {
            const auto* c = static_cast<const AudioConfigBlock*>(ptrA);
            t.inputChannels = c->inputChannels;
            t.outputChannels = c->outputChannels;
            t.word24 = c->word24;
            t.sampleRate = c->sampleRate;
            t.maxBlockSize = c->maxBlockSize;
        }
        break;
    case ENGINE_RENDER:
        if (ptrA) {
            const auto* r = static_cast<const RenderRequest*>(ptrA);
            t.frames = r->frames;
            t.outputChannelCount = r->outputChannels;
            t.hasTransport = r->transport ? 1 : 0;
            t.eventCount = r->events ? static_cast<int32_t>(r->events->count) : 0;
        }
        break;
    case ENGINE_PROCESS:
        t.frames = index;
        if (ptrA) t.eventCount = static_cast<int32_t>(static_cast<const MIDIEventBlock*>(ptrA)->count);
        break;
    case ENGINE_START:
    case ENGINE_GET_LATENCY:
        // A missing request block is recorded as tag -1, not 0.
        t.valueRequestTag = ptrA ? static_cast<const EngineValueRequest*>(ptrA)->tag : -1;
        break;
    case ENGINE_SET_STATE: t.stateSize = index; break;
    case ENGINE_EDITOR_CREATE:
    case ENGINE_OPEN_FILE: copyCallerText(t.text, sizeof t.text, static_cast<const char*>(ptrA)); break;
    case ENGINE_EDITOR_OPEN:
        // The parent id is copied bytewise, so ptrA needs no particular alignment.
        if (ptrA) std::memcpy(&t.parentWindow, ptrA, sizeof t.parentWindow);
        break;
    default: break;
    }
    (void)ptrC;
}

// Keeps a copy of the records a rendering call brought.
void keepRecords(int32_t opcode, void* ptrA) {
    // Runs before the call is dispatched or a failure injected, so the recorder keeps what the
    // caller passed even when the call fails.
    if (!ptrA) return;
    if (opcode == ENGINE_RENDER) {
        const auto* r = static_cast<const RenderRequest*>(ptrA);
        if (r->transport) testrec::storeTransport(r->transport);
        if (r->events) testrec::storeEvents(*r->events, r->events->count);
    } else if (opcode == ENGINE_PROCESS) {
        const auto* b = static_cast<const MIDIEventBlock*>(ptrA);
        testrec::storeMidiEvents(*b, b->count);
    }
}

// What an injected failure still does: a rendering call leaves silence, a
// creating call a NULL handle.
void failureEffects(int32_t opcode, void* ptrA, void* ptrB, int32_t index) {
    // With opcode -1 nothing is done, which the dispatcher uses for calls that are not rendering.
    switch (opcode) {
    case ENGINE_RENDER:
        if (ptrA) {
            const auto* r = static_cast<const RenderRequest*>(ptrA);
            // At most two channels are zeroed: outputChannels 6 silences channels 0 and 1;
            // outputChannels 0 or 1 silences channel 0 only.
            silence(r->outputs, r->outputChannels >= 2 ? 2 : 1, r->frames);
        }
        break;
    // The process opcode carries its frame count in index and its outputs in ptrB.
    case ENGINE_PROCESS: silence(static_cast<float**>(ptrB), 2, index); break;
    case ENGINE_CREATE:
    case ENGINE_EDITOR_CREATE:
        if (ptrB) *static_cast<void**>(ptrB) = nullptr;
        break;
    default: break;
    }
}

// The handle goes to *ptrB only after the instance is registered; every failure past the argument
// check leaves it NULL.
int32_t createInstance(void* ptrA, void* ptrB) {
    if (!ptrA || !ptrB) return kErrorBadArgument;
    void** out = static_cast<void**>(ptrB);
    *out = nullptr;
    // The standalone fills only the first four fields; the rest reads as 0.
    const auto* p = static_cast<const EngineCreateParams*>(ptrA);
    if (!p->dataFolder || !knownHostFormat(p->hostFormatWord)) return kErrorBadArgument;
    // interfaceWord 0 is accepted as the short form; any other value must equal
    // ENGINE_INTERFACE_WORD.
    if (p->interfaceWord != 0 && p->interfaceWord != static_cast<int64_t>(ENGINE_INTERFACE_WORD))
        return kErrorBadArgument;
    CreateInfo info;
    info.createValue1 = p->createValue1;
    info.createValue2 = p->createValue2;
    info.hostFormatWord = p->hostFormatWord;
    info.dataFolder = p->dataFolder;
    // secondFolder is taken only alongside a non-zero interfaceWord; with the short form the
    // instance gets none.
    if (p->interfaceWord != 0 && p->secondFolder) info.secondFolder = p->secondFolder;
    // Allocation failure and a full registry both answer kErrorFull; the latter deletes the
    // instance so nothing is left behind.
    auto* instance = new (std::nothrow) EngineInstance(info);
    if (!instance) return kErrorFull;
    if (!addInstance(instance)) {
        delete instance;
        return kErrorFull;
    }
    *out = instance;
    return 0;
}

// ptrA is the Product.xml path, ptrB receives the editor and ptrC is the owning instance's handle.
int32_t createEditor(void* ptrA, void* ptrB, void* ptrC) {
    if (!ptrB) return kErrorBadArgument;
    void** out = static_cast<void**>(ptrB);
    *out = nullptr;
    // The handle is checked before the path, so a bad handle with a NULL path answers
    // kErrorBadHandle.
    EngineInstance* instance = findInstance(ptrC);
    if (!instance) return kErrorBadHandle;
    if (!ptrA) return kErrorBadArgument;
    Editor* editor = Editor::create(*instance, static_cast<const char*>(ptrA));
    // Editor::create answers NULL when the description file cannot be read, is over 64 KiB or
    // describes no editor.
    if (!editor) return kErrorEditor;
    if (!addEditor(editor, instance)) {
        delete editor;
        return kErrorFull;
    }
    *out = editor;
    return 0;
}

int32_t editorCall(int32_t opcode, Editor& editor, void* ptrA, void* ptrB, int32_t index, intptr_t extraB) {
    switch (opcode) {
    case ENGINE_EDITOR_DESTROY:
        // Removed from the registry before deletion, so lookups stop finding it before it is
        // freed.
        removeEditor(&editor);
        delete &editor;
        return 0;
    case ENGINE_EDITOR_OPEN: {
        if (!ptrA) return kErrorBadArgument;
        uint64_t parent;
        std::memcpy(&parent, ptrA, sizeof parent);
        // Any non-zero result of open becomes kErrorEditor; extraB is passed on as the flags.
        return editor.open(parent, extraB) == 0 ? 0 : kErrorEditor;
    }
    case ENGINE_EDITOR_OPCODE_26: return 0;
    case ENGINE_EDITOR_GET_SIZE:
        if (!ptrA || !ptrB) return kErrorBadArgument;
        // ptrA receives the height and ptrB the width, in that order.
        return editor.getSize(static_cast<int*>(ptrA), static_cast<int*>(ptrB)) == 0 ? 0 : kErrorEditor;
    // index carries the descriptor or timer id; the editor ignores ids that are not its own.
    case ENGINE_EDITOR_FD_EVENT: editor.onFdEvent(index); return 0;
    case ENGINE_EDITOR_TIMER_EVENT: editor.onTimer(index); return 0;
    default: return kErrorUnsupported;
    }
}

int32_t instanceCall(int32_t opcode, EngineInstance& instance, void* ptrA, void* ptrB, int32_t index, float value,
                     intptr_t extraA) {
    switch (opcode) {
    case ENGINE_DESTROY:
        // Deregistered before deletion, as for editors.
        removeInstance(&instance);
        delete &instance;
        return 0;
    case ENGINE_SET_SAMPLE_RATE: return instance.setSampleRate(index, extraA);
    case ENGINE_STOP: return instance.stop();
    case ENGINE_START: return instance.start(index);
    case ENGINE_PROCESS:
        return instance.process(static_cast<const MIDIEventBlock*>(ptrA), static_cast<float**>(ptrB), index);
    case ENGINE_GET_PARAMETER: return instance.getParameter(index, static_cast<float*>(ptrA));
    case ENGINE_SET_PARAMETER: return instance.setParameter(index, value);
    case ENGINE_GET_STATE: return instance.getState(static_cast<void**>(ptrA), static_cast<int32_t*>(ptrB));
    case ENGINE_SET_STATE: return instance.setState(ptrA, index);
    case ENGINE_EDITOR_ATTACH:
    case ENGINE_EDITOR_DETACH: {
        EngineInstance* owner = nullptr;
        Editor* editor = findEditor(ptrA, &owner);
        // An editor can be attached or detached only through the instance it was created on; a
        // live editor of another instance answers kErrorBadHandle.
        if (!editor || owner != &instance) return kErrorBadHandle;
        const int rc = opcode == ENGINE_EDITOR_ATTACH ? editor->attach() : editor->detach();
        return rc == 0 ? 0 : kErrorEditor;
    }
    case ENGINE_REQUEST: return instance.request(index, ptrA);
    case ENGINE_SET_HOST_CALLBACK:
        if (!ptrA) return kErrorBadArgument;
        // index carries the flags; a second set with the same function and user pointer only
        // updates them.
        return instance.callbacks().set(reinterpret_cast<HostCallback>(ptrA), ptrB, index) ? 0 : kErrorFull;
    case ENGINE_SET_AUDIO_CONFIG:
        if (!ptrA) return kErrorBadArgument;
        return instance.setAudioConfig(*static_cast<const AudioConfigBlock*>(ptrA));
    case ENGINE_REMOVE_HOST_CALLBACK:
        // No matching entry answers kErrorBadArgument rather than success.
        return instance.callbacks().remove(reinterpret_cast<HostCallback>(ptrA), ptrB) ? 0 : kErrorBadArgument;
    case ENGINE_GET_PARAMETER_INFO:
        return instance.getParameterInfo(index, static_cast<const ParameterInfo**>(ptrA));
    case ENGINE_GET_LATENCY:
        if (!ptrA) return kErrorBadArgument;
        // The latency comes from the test recorder, not from the instance.
        static_cast<EngineValueRequest*>(ptrA)->value = testrec::latency();
        return 0;
    case ENGINE_OPEN_FILE: return instance.openFile(static_cast<const char*>(ptrA));
    case ENGINE_RENDER:
        if (!ptrA) return kErrorBadArgument;
        return instance.render(*static_cast<const RenderRequest*>(ptrA));
    default: return kErrorUnsupported;
    }
}

bool isEditorOpcode(int32_t opcode) {
    switch (opcode) {
    case ENGINE_EDITOR_DESTROY:
    case ENGINE_EDITOR_OPEN:
    case ENGINE_EDITOR_OPCODE_26:
    case ENGINE_EDITOR_GET_SIZE:
    case ENGINE_EDITOR_FD_EVENT:
    case ENGINE_EDITOR_TIMER_EVENT: return true;
    default: return false;
    }
}

int32_t dispatch(void* handle, int32_t opcode, void* ptrA, void* ptrB, void* ptrC, int32_t index, float value,
                 intptr_t extraA, intptr_t extraB) {
    // These opcodes need no handle: version queries and the two creating calls check their own
    // arguments.
    switch (opcode) {
    case ENGINE_GET_VERSION:
        if (index == ENGINE_VERSION_TEXT) return writeText(ptrA, kVersionText);
        if (index == ENGINE_VERSION_DETAILS) return writeText(ptrA, kDetailsText);
        return kErrorRange;
    case ENGINE_CREATE: return createInstance(ptrA, ptrB);
    case ENGINE_EDITOR_CREATE: return createEditor(ptrA, ptrB, ptrC);
    default: break;
    }
    // Editor opcodes look the handle up among editors only, so an instance handle answers
    // kErrorBadHandle for them, and the other way round.
    if (isEditorOpcode(opcode)) {
        Editor* editor = findEditor(handle);
        return editor ? editorCall(opcode, *editor, ptrA, ptrB, index, extraB) : kErrorBadHandle;
    }
    EngineInstance* instance = findInstance(handle);
    if (!instance) {
        // A rendering call with a bad handle still leaves silence.
        failureEffects(opcode == ENGINE_RENDER || opcode == ENGINE_PROCESS ? opcode : -1, ptrA, ptrB, index);
        return kErrorBadHandle;
    }
    return instanceCall(opcode, *instance, ptrA, ptrB, index, value, extraA);
}

} // namespace

} // namespace sostra

// Builds one trace entry per call and keeps the data that rendering calls brought. It then runs
// either the injected failure or the real call, and commits the entry with the result.
SOSTRA_EXPORT int32_t sostraOpcode(void* handle, int32_t opcode, void* ptrA, void* ptrB, void* ptrC, int32_t index,
                                   float value, intptr_t extraA, intptr_t extraB) {
    using namespace sostra;
    // The whole call of a rendering opcode, trace and records included, is
    // the engine's time as a host sees it.
    const bool rendering = opcode == velkor::ENGINE_RENDER || opcode == velkor::ENGINE_PROCESS;
    // Timed from entry, so the trace, the record copies and any injected failure count as render
    // time.
    const uint64_t entered = rendering ? testrec::monotonicNanos() : 0;
    SostraTraceEntry t{};
    // The sequence is taken before the call runs and committed with its result afterwards.
    const uint64_t sequence = testrec::reserve();
    t.opcode = opcode;
    t.handle = handle;
    // Classified before the call runs, so a destroy is traced with the kind its handle had on
    // entry.
    t.handleKind = !handle                 ? SOSTRA_HANDLE_NONE
                   : findInstance(handle)  ? SOSTRA_HANDLE_INSTANCE
                   : findEditor(handle)    ? SOSTRA_HANDLE_EDITOR
                                           : SOSTRA_HANDLE_UNKNOWN;
    t.index = index;
    t.value = value;
    t.extraA = extraA;
    t.extraB = extraB;
    t.ptrA = ptrA;
    t.ptrB = ptrB;
    t.ptrC = ptrC;
    describeCall(t, opcode, ptrA, ptrB, ptrC, index, extraA);
    keepRecords(opcode, ptrA);

    int32_t code = 0;
    // Failures are injected by opcode and, for requests only, by selector; other opcodes look up
    // selector 0.
    const int32_t selector = opcode == velkor::ENGINE_REQUEST ? index : 0;
    // An injected failure skips the engine entirely: code is what injectedFailure wrote, and only
    // failureEffects touches the caller's buffers.
    if (testrec::injectedFailure(opcode, selector, code)) failureEffects(opcode, ptrA, ptrB, index);
    else code = dispatch(handle, opcode, ptrA, ptrB, ptrC, index, value, extraA, extraB);

    t.result = code;
    // The state size is known only after a successful get; ptrB then holds it.
    if (opcode == velkor::ENGINE_GET_STATE && code == 0 && ptrB) t.stateSize = *static_cast<int32_t*>(ptrB);
    testrec::commit(sequence, t);
    if (rendering) testrec::addRenderNanos(testrec::monotonicNanos() - entered);
    return code;
}
