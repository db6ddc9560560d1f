// What the controller tests share: a session of the built module with the
// stand-in engine, the engine instance and the processor's holder as the
// test sees them, and the engine's callbacks fired at the controller.
#pragma once

#include "ProcessorTestSupport.h"

#include "vst3abi/IMidiMapping.h"
#include "vst3abi/INoteExpression.h"
#include "vst3abi/IUnitInfo.h"

#include "PlugController.h"
#include "ZUNOWrapperHolder.h"

#include <string>
#include <vector>

namespace vst3test {


inline const Steinberg::FUID kControllerId = velkor::PlugControllerUID;

inline std::string text(const Steinberg::TChar* units) {
    return vst3host::toUtf8(units, 128);
}

// The engine instance the module created (the handle of the first call made on one).
inline void* engineInstance(const Standin& standin) {
    for (const SostraTraceEntry& e : standin.trace())
        if (e.handleKind == SOSTRA_HANDLE_INSTANCE) return e.handle;
    return nullptr;
}

// The engine editor the module created, while one lives.
inline void* engineEditor(const Standin& standin) {
    const std::vector<SostraTraceEntry> t = standin.trace();
    for (auto e = t.rbegin(); e != t.rend(); ++e)
        if (e->handleKind == SOSTRA_HANDLE_EDITOR) return e->handle;
    return nullptr;
}

// Whether the engine editor has had a timer event of this id.
inline bool timerEventOf(const Standin& standin, int32_t id) {
    for (const SostraTraceEntry& e : standin.trace())
        if (e.opcode == ENGINE_EDITOR_TIMER_EVENT && e.index == id) return true;
    return false;
}

// The holder address the processor sent the controller (same process, so
// the test may read its edited-parameter field).
inline velkor::ZUNOWrapperHolder* sentHolder(vst3host::TestHost& host) {
    for (const vst3host::MessageRecord& m : host.messages().to(vst3host::Side::Controller)) {
        if (m.id != "SostraHandle") continue;
        auto found = m.attributes.find("No");
        if (found != m.attributes.end() && std::holds_alternative<int64_t>(found->second))
            return reinterpret_cast<velkor::ZUNOWrapperHolder*>(
                static_cast<intptr_t>(std::get<int64_t>(found->second)));
    }
    return nullptr;
}

// Calls of one opcode the stand-in received.
inline size_t callsOf(const Standin& standin, int32_t opcode) { return standin.calls(opcode).size(); }

struct ControllerSession : Session {
    void* instance = nullptr;

    static ControllerSession open(const std::string& hostName = "vst3 test host",
                                  const vst3host::SetUpOptions& options = {},
                                  const vst3host::RunLoopOffer& runLoop = {}) {
        ControllerSession s;
        static_cast<Session&>(s) = Session::open(hostName, options, runLoop);
        if (s.plugin) s.instance = engineInstance(s.engine.standin);
        return s;
    }

    Steinberg::Vst::IEditController* controller() const { return plugin->controller(); }
    template <class I>
    Steinberg::IPtr<I> as() const {
        return plugin->controllerAs<I>();
    }

    // Fires an engine callback at every callback registered on the instance,
    // on the calling thread; the answers in delivery order.
    std::vector<int32_t> fire(uint32_t id, int32_t a = 0, int32_t b = 0, int32_t c = 0, float value = 0.0f,
                              void* ptrA = nullptr) const {
        int32_t results[8] = {};
        const int32_t n = engine.standin.fireCallback(instance, id, ptrA, nullptr, a, b, c, value, results, 8);
        return n < 0 ? std::vector<int32_t>{} : std::vector<int32_t>(results, results + n);
    }

    std::vector<std::string> handlerLines() const { return host->handler().lines(); }
};

} // namespace vst3test
