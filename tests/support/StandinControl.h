// The stand-in engine's entry point and test control, reached through dlsym
// on a copy of the library that the test (or the code under test) mapped.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <vector>

#include "SostraInterface.h"
#include "TestControl.h"

namespace testsupport {

struct StandinControl {
    void* lib = nullptr;
    velkor::SostraOpcodeProc op = nullptr;
    decltype(&sostraTest_reset) reset = nullptr;
    decltype(&sostraTest_traceCount) traceCount = nullptr;
    decltype(&sostraTest_traceEntry) traceEntry = nullptr;
    decltype(&sostraTest_failOpcode) failOpcode = nullptr;
    decltype(&sostraTest_failRequest) failRequest = nullptr;
    decltype(&sostraTest_setLatency) setLatency = nullptr;
    decltype(&sostraTest_setStateSize) setStateSize = nullptr;
    decltype(&sostraTest_stateSize) stateSize = nullptr;
    decltype(&sostraTest_instanceCount) instanceCount = nullptr;
    decltype(&sostraTest_callbackCount) callbackCount = nullptr;
    decltype(&sostraTest_activeVoices) activeVoices = nullptr;
    decltype(&sostraTest_fireCallback) fireCallback = nullptr;
    decltype(&sostraTest_scheduleCallback) scheduleCallback = nullptr;
    decltype(&sostraTest_scheduledResults) scheduledResults = nullptr;
    decltype(&sostraTest_lastTransport) lastTransport = nullptr;
    decltype(&sostraTest_lastEvents) lastEvents = nullptr;
    decltype(&sostraTest_renderNanos) renderNanos = nullptr;
    // The editor's controls.
    int (*editorCommandFd)(void*) = nullptr;
    int (*editorTimerId)(void*) = nullptr;
    int (*editorIsMapped)(void*) = nullptr;
    unsigned long (*editorWindow)(void*) = nullptr;
    int (*editorSync)(void*) = nullptr;

    // Every symbol looked up in lib; a null lib leaves every field null.
    static StandinControl bind(void* lib) {
        StandinControl s;
        s.lib = lib;
        if (!lib) return s;
        s.bindOne(s.op, "sostraOpcode");
        s.bindOne(s.reset, "sostraTest_reset");
        s.bindOne(s.traceCount, "sostraTest_traceCount");
        s.bindOne(s.traceEntry, "sostraTest_traceEntry");
        s.bindOne(s.failOpcode, "sostraTest_failOpcode");
        s.bindOne(s.failRequest, "sostraTest_failRequest");
        s.bindOne(s.setLatency, "sostraTest_setLatency");
        s.bindOne(s.setStateSize, "sostraTest_setStateSize");
        s.bindOne(s.stateSize, "sostraTest_stateSize");
        s.bindOne(s.instanceCount, "sostraTest_instanceCount");
        s.bindOne(s.callbackCount, "sostraTest_callbackCount");
        s.bindOne(s.activeVoices, "sostraTest_activeVoices");
        s.bindOne(s.fireCallback, "sostraTest_fireCallback");
        s.bindOne(s.scheduleCallback, "sostraTest_scheduleCallback");
        s.bindOne(s.scheduledResults, "sostraTest_scheduledResults");
        s.bindOne(s.lastTransport, "sostraTest_lastTransport");
        s.bindOne(s.lastEvents, "sostraTest_lastEvents");
        s.bindOne(s.renderNanos, "sostraTest_renderNanos");
        s.bindOne(s.editorCommandFd, "sostraTest_editorCommandFd");
        s.bindOne(s.editorTimerId, "sostraTest_editorTimerId");
        s.bindOne(s.editorIsMapped, "sostraTest_editorIsMapped");
        s.bindOne(s.editorWindow, "sostraTest_editorWindow");
        s.bindOne(s.editorSync, "sostraTest_editorSync");
        return s;
    }

    // Every call traced since the last reset.
    std::vector<SostraTraceEntry> trace() const {
        std::vector<SostraTraceEntry> entries;
        const uint64_t n = traceCount();
        for (uint64_t i = 0; i < n; ++i) {
            SostraTraceEntry e{};
            if (traceEntry(i, &e) == 0) entries.push_back(e);
        }
        return entries;
    }
    std::vector<int32_t> opcodes() const {
        std::vector<int32_t> codes;
        for (const SostraTraceEntry& e : trace()) codes.push_back(e.opcode);
        return codes;
    }
    // The traced calls of one opcode.
    std::vector<SostraTraceEntry> calls(int32_t opcode) const {
        std::vector<SostraTraceEntry> out;
        for (const SostraTraceEntry& e : trace())
            if (e.opcode == opcode) out.push_back(e);
        return out;
    }

private:
    template <class F>
    void bindOne(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(lib, name));
    }
};

} // namespace testsupport
