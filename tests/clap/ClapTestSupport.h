// What the CLAP module tests share: the module loaded by the test host in a
// child process whose system stores name the stand-in engine (the machine of
// the wrapper tests), the stand-in's test control, and small readers for
// the engine's trace and the host's output events.
#pragma once

#include "ClapTestHost.h"
#include "ParameterLayout.h"
#include "TransportInfo.h"
#include "WrapperTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace claptest {

using namespace bridgetest;
using clap_test::ClapModule;
using clap_test::InputEvents;
using clap_test::OutputEvents;
using clap_test::TestHost;

inline const std::string kModulePath = CLAP_MODULE_PATH;
inline const char* const kPluginId = "com.Velkoria, Inc.orbitone DXQ";
inline const std::string kHostProgram = "clap_tests";

// The plug-in's log file in the machine's product folder.
inline std::string clapLogPath(const Machine& machine) {
    return machine.logPath("_CLAP", kHostProgram);
}

// One module with one plug-in on the test host. Build it inside a child
// process that ran prepare().
struct Session {
    std::unique_ptr<ClapModule> module;
    std::unique_ptr<TestHost> host = std::make_unique<TestHost>();
    Standin engine;
    void* instance = nullptr;  // the engine instance of the plug-in
    HostCallback callback = nullptr;  // the callback the plug-in registered

    // Loads the module and creates the plug-in (the host offers whichever
    // extensions the test chose before).
    bool create() {
        std::string error;
        module = ClapModule::load(kModulePath, &error);
        EXPECT_TRUE(module) << error;
        if (!module) return false;
        const clap_plugin_t* plugin = host->createPlugin(*module, kPluginId);
        EXPECT_NE(plugin, nullptr);
        return plugin != nullptr;
    }
    // Initialises the plug-in and finds its engine instance.
    bool init() {
        if (!host->init()) return false;
        engine = Standin::attach();
        EXPECT_NE(engine.lib, nullptr);
        if (!engine.lib) return false;
        for (const SostraTraceEntry& e : engine.trace()) {
            if (e.handleKind == SOSTRA_HANDLE_INSTANCE) instance = e.handle;
            if (e.opcode == ENGINE_REQUEST && e.selector == ENGINE_ADD_HOST_CALLBACK)
                callback = reinterpret_cast<HostCallback>(e.callback);
        }
        EXPECT_NE(instance, nullptr);
        return instance != nullptr;
    }
    bool open() { return create() && init(); }
    // Active and processing at this rate and block size.
    bool start(double rate = 48000, uint32_t maxFrames = 512) {
        return host->activate(rate, 1, maxFrames) && host->startProcessing();
    }
    const clap_plugin_t* plugin() const { return host->plugin(); }
    template <class Ext>
    const Ext* ext(const char* id) const {
        return host->extension<Ext>(id);
    }

    // The engine's calls since its trace was last reset.
    std::vector<int32_t> opcodes() const { return engine.opcodes(); }
    // The events of the last render request.
    std::vector<EngineEvent> lastEvents() const {
        std::vector<uint8_t> buffer(sizeof(EngineEventList));
        engine.lastEvents(buffer.data(), static_cast<int32_t>(buffer.size()));
        const auto* list = reinterpret_cast<const EngineEventList*>(buffer.data());
        const uint32_t n = std::min<uint32_t>(list->count, ENGINE_MAX_EVENTS);
        return std::vector<EngineEvent>(list->events, list->events + n);
    }
    uint32_t lastEventCount() const {
        std::vector<uint8_t> buffer(sizeof(EngineEventList));
        engine.lastEvents(buffer.data(), static_cast<int32_t>(buffer.size()));
        return reinterpret_cast<const EngineEventList*>(buffer.data())->count;
    }
    TransportInfo lastTransport() const {
        TransportInfo t{};
        EXPECT_EQ(engine.lastTransport(&t, sizeof t), 1);
        return t;
    }
    // Calls every callback the plug-in registered on its engine.
    int32_t fire(uint32_t id, int32_t a = 0, int32_t b = 0, int32_t c = 0, float value = 0.0f,
                 void* ptrA = nullptr) const {
        int32_t result = -1;
        EXPECT_EQ(engine.fireCallback(instance, id, ptrA, nullptr, a, b, c, value, &result, 1), 1);
        return result;
    }
    const ParameterInfo* descriptor(int index) const {
        const ParameterInfo* info = nullptr;
        engine.op(instance, ENGINE_GET_PARAMETER_INFO, &info, nullptr, nullptr, index, 0.0f, 0, 0);
        return info;
    }
    float engineValue(int index) const {
        float value = -1.0f;
        engine.op(instance, ENGINE_GET_PARAMETER, &value, nullptr, nullptr, index, 0.0f, 0, 0);
        return value;
    }
};

// How a test's machine and host are set up: the host's offers are chosen
// before the plug-in is created.
struct SessionOptions {
    Stores stores = {};
    std::function<void(TestHost&)> host = {};
};

// Runs body(session), or body(session, machine), in a child process on a
// private machine, with the plug-in created and initialised. A failed
// prepare or open fails the test before body runs.
template <class Body>
void inSession(Body&& body, const SessionOptions& options = {}) {
    inPreparedChild([&](Machine& machine) {
        Session s;
        if (options.host) options.host(*s.host);
        ASSERT_TRUE(s.open());
        withSession(body, s, machine);
    }, options.stores);
}

// The same with the plug-in active at 48 kHz with blocks of up to
// maxFrames, and processing.
template <class Body>
void inStartedSession(Body&& body, uint32_t maxFrames = 256) {
    inSession([&](Session& s, Machine& machine) {
        ASSERT_TRUE(s.start(48000, maxFrames));
        withSession(body, s, machine);
    });
}

// Host calls by name, in order, as "name(args)" texts.
inline std::vector<std::string> callsNamed(const TestHost& host, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (const clap_test::HostCall& call : host.calls())
        if (std::find(names.begin(), names.end(), call.name) != names.end()) out.push_back(call.str());
    return out;
}

// The parameter events the plug-in pushed, as (type, param, value) triples.
struct ParamEvent {
    uint16_t type;
    clap_id param;
    double value;
    bool operator==(const ParamEvent& o) const { return type == o.type && param == o.param && value == o.value; }
};
inline std::ostream& operator<<(std::ostream& os, const ParamEvent& e) {
    return os << "{" << e.type << ", " << e.param << ", " << e.value << "}";
}
inline std::vector<ParamEvent> paramEvents(const OutputEvents& out) {
    std::vector<ParamEvent> events;
    for (size_t i = 0; i < out.size(); ++i) {
        const clap_event_header_t* h = out.at(i);
        if (h->type == CLAP_EVENT_PARAM_VALUE) {
            const auto& e = out.as<clap_event_param_value_t>(i);
            events.push_back({h->type, e.param_id, e.value});
        } else if (h->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || h->type == CLAP_EVENT_PARAM_GESTURE_END) {
            events.push_back({h->type, out.as<clap_event_param_gesture_t>(i).param_id, 0.0});
        }
    }
    return events;
}

inline float peak(const float* samples, size_t from, size_t to) {
    float p = 0.0f;
    for (size_t i = from; i < to; ++i) p = std::max(p, std::fabs(samples[i]));
    return p;
}

} // namespace claptest
