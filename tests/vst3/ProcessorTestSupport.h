// What the processor tests share: the built module loaded through the test
// host in a private machine (stores on a tmpfs /opt, a temporary HOME), and
// readers for what the stand-in engine received.
#pragma once

#include "EngineEvents.h"
#include "Vst3TestHost.h"
#include "WrapperTestSupport.h"

#include "PlugProcessor.h"
#include "PluginLog.h"
#include "TransportInfo.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vst3test {

using namespace bridgetest;

inline const std::string kBundlePath = VST3_BUNDLE_PATH;
inline const std::string kModulePath = VST3_MODULE_PATH;
inline const Steinberg::FUID kProcessorId = velkor::PlugProcessorUID;

// The plug-ins' log as the module names it in this test program.
inline std::string vst3LogPath(const Machine& machine) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string program = n > 0 ? std::string(self, size_t(n)) : std::string();
    return machine.logPath("_VST3", velkor::hostProgramBaseName(program));
}

// Whether the plug-ins' log holds the line.
inline bool logged(const Machine& machine, const LogLine& line) {
    return hasLine(readLog(vst3LogPath(machine)), line);
}

// The stand-in's records of the last render.
struct EngineView {
    Standin standin;

    static EngineView attach() { return {Standin::attach()}; }

    // Events of the last ENGINE_RENDER (empty when none came).
    std::vector<EngineEvent> lastEvents() const {
        auto list = std::make_unique<EngineEventList>();
        if (standin.lastEvents(list.get(), sizeof(EngineEventList)) != SOSTRA_EVENTS_ENGINE) return {};
        return std::vector<EngineEvent>(list->events, list->events + list->count);
    }
    bool lastTransport(TransportInfo& out) const {
        return standin.lastTransport(&out, sizeof(TransportInfo)) == 1;
    }
    std::vector<SostraTraceEntry> calls(int32_t opcode) const { return standin.calls(opcode); }
};

// One processor (and its controller) of the module, set up as a host would.
struct Session {
    std::unique_ptr<vst3host::TestHost> host;
    vst3host::PluginInstance* plugin = nullptr;
    EngineView engine;

    // Inside a prepared child: loads the bundle and sets up one instance,
    // with the host's run loop offered where runLoop says.
    static Session open(const std::string& hostName = "vst3 test host", const vst3host::SetUpOptions& options = {},
                        const vst3host::RunLoopOffer& runLoop = {}) {
        Session s;
        s.host = std::make_unique<vst3host::TestHost>(hostName);
        s.host->offerRunLoop(runLoop);
        EXPECT_TRUE(s.host->load(kBundlePath)) << s.host->error();
        if (!s.host->loaded()) return s;
        s.plugin = &s.host->createInstance();
        s.plugin->setUp(kProcessorId, options);
        s.engine = EngineView::attach();
        return s;
    }
};

// How a test's machine and session are set up.
struct SessionOptions {
    Stores stores = {};
    std::string host = "vst3 test host";
    vst3host::SetUpOptions setUp = {};
    vst3host::RunLoopOffer runLoop = {};
};

// Runs body(s), or body(s, machine), in a child on a private machine, on one
// instance of the module opened by S::open (a Session, or a session type
// built on it). A failed prepare or load fails the test before body runs.
template <class S = Session, class Body>
void inSession(Body&& body, const SessionOptions& options = {}) {
    inPreparedChild([&](Machine& machine) {
        S s = S::open(options.host, options.setUp, options.runLoop);
        ASSERT_NE(s.plugin, nullptr);
        withSession(body, s, machine);
    }, options.stores);
}

// Event records compared by the fields the processor fills.
inline std::string describe(const EngineEvent& e) {
    char text[160];
    std::snprintf(text, sizeof text, "kind=%#x id=%d value=%g midi=%02x %02x %02x/%d ch=%d port=%d note=%d tuning=%g at=%d",
                  e.kind, e.id, double(e.value), e.midi[0], e.midi[1], e.midi[2], e.midiValid, e.channel, e.port,
                  e.noteId, double(e.tuning), e.sampleOffset);
    return text;
}

inline std::vector<std::string> describeAll(const std::vector<EngineEvent>& events) {
    std::vector<std::string> out;
    for (const EngineEvent& e : events) out.push_back(describe(e));
    return out;
}

using testsupport::expression;
using testsupport::midiBytes;

inline EngineEvent noteEvent(uint32_t kind, int32_t key, float value, int16_t channel, int32_t noteId, float tuning,
                             int32_t offset) {
    EngineEvent e;
    e.kind = kind;
    e.id = key;
    e.value = value;
    e.channel = channel;
    e.noteId = noteId;
    e.tuning = tuning;
    e.sampleOffset = offset;
    return e;
}

} // namespace vst3test
