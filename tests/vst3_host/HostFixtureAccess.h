// The host's self-tests reach the fixture module's control record through a
// reference of their own, so its counters outlive the host's load and unload.
#pragma once

#include "FixtureControl.h"
#include "Vst3TestHost.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

namespace vst3host::selftest {

inline const std::string kFixtureBundle = HOST_FIXTURE_BUNDLE;
inline const std::string kFixtureLibrary = HOST_FIXTURE_LIBRARY;
inline const FUID kFixtureProcessor(0x11111111, 0x22222222, 0x33333333, 0x44444444);
inline const FUID kFixtureController(0x55555555, 0x66666666, 0x77777777, 0x88888888);

// Holds a dlopen reference of its own on the fixture library, so the library stays mapped while
// the host loads and unloads it. Copying is deleted so that reference is closed exactly once.
class FixtureModule {
public:
    FixtureModule() {
        m_library = dlopen(kFixtureLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto get = m_library ? reinterpret_cast<FixtureControl* (*)()>(dlsym(m_library, "hostFixtureControl")) : nullptr;
        m_control = get ? get() : nullptr;
        // A missing library or hostFixtureControl symbol leaves m_control null, and ok() then
        // reports false. Otherwise the record is reset to its defaults, with pipeWriteFd set to
        // -1, before any test uses it.
        if (m_control) {
            *m_control = FixtureControl{};
            m_control->pipeWriteFd = -1;
        }
    }
    ~FixtureModule() {
        // Drops only this reference; the host's own loads are counted separately by the loader.
        if (m_library) dlclose(m_library);
    }
    FixtureModule(const FixtureModule&) = delete;
    FixtureModule& operator=(const FixtureModule&) = delete;

    bool ok() const { return m_control != nullptr; }
    void* library() const { return m_library; }
    // Dereferences without a check, so callers must see ok() first.
    FixtureControl& operator*() const { return *m_control; }
    FixtureControl* operator->() const { return m_control; }

private:
    void* m_library = nullptr;
    FixtureControl* m_control = nullptr;
};

} // namespace vst3host::selftest
