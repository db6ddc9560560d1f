// What the editor tests share: the engine host suite's private machine and
// session, a data folder of the test's own, state blocks made by the engine
// itself, and a pump for GLib's default main context.
#pragma once

#include "AppArguments.h"
#include "EngineHostTestSupport.h"
#include "GLibSourceManager.h"
#include "Threads.h"

#include <glib.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace editortest {

using namespace enginehosttest;

inline const std::string kNoUserDefaultLine = "no user default.sostra found, check in app dataPath";
inline const std::string kStateName = "default.sostra";

// A data folder with the engine's editor description; the test adds files.
struct DataFolder {
    testsupport::TempDir dir;
    DataFolder() {
        std::filesystem::copy_file(kDataDir + "/Product.xml", dir / "Product.xml");
    }
    std::string path() const { return dir.path(); }
};

// Dispatches what is due on GLib's default context (a bounded number of
// rounds: a descriptor nobody drains stays ready).
inline void dispatchDue() {
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// Runs GLib's default context for a while.
inline void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        dispatchDue();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Pumps until done() holds; false after a generous time.
template <class Done>
bool pumpUntil(Done done, int timeoutMs = 20000) {
    return testsupport::eventually(
        [&] {
            dispatchDue();
            return done();
        },
        timeoutMs);
}

inline size_t timerSources() { return GLibSourceManager::instance()->timerCount(); }
inline size_t watchSources() { return GLibSourceManager::instance()->watchCount(); }

// Distinct engine states, made by the engine from parameter values.
struct StateMaker {
    Standin engine;
    void* instance;
    SMPLModule& module;
    int index = -1;
    float lo = 0.0f;
    float hi = 0.0f;

    explicit StateMaker(SMPLModule& m) : engine(Standin::attach()), instance(m.engineInstance()), module(m) {
        for (int i = 0; i < ENGINE_PARAMETER_COUNT && index < 0; ++i) {
            const ParameterInfo* info = nullptr;
            if (engine.op(instance, ENGINE_GET_PARAMETER_INFO, &info, nullptr, nullptr, i, 0.0f, 0, 0) == 0 && info &&
                info->maximum > info->minimum) {
                index = i;
                lo = info->minimum;
                hi = info->maximum;
            }
        }
    }
    // The state block with the chosen parameter at fraction (0..1) of its range.
    std::string state(float fraction) {
        engine.op(instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, index, lo + (hi - lo) * fraction, 0, 0);
        return current();
    }
    std::string current() {
        void* data = nullptr;
        int32_t size = 0;
        if (!module.saveChunk(&data, &size) || !data || size <= 0) return {};
        return std::string(static_cast<const char*>(data), static_cast<size_t>(size));
    }
};

} // namespace editortest
