// What the benchmarks share: a machine of their own on which the stand-in
// engine is registered.
#pragma once

#include "TestSupport.h"

#include <nlohmann/json.hpp>

#include <sched.h>
#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>

namespace benchsupport {

// Enters a private mount namespace with a tmpfs /opt holding the system
// stores that name the stand-in engine, and points HOME at home (for the
// log). False when the namespace or the tmpfs cannot be had (needs root).
inline bool privateMachine(const testsupport::TempDir& home) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        !testsupport::mountTmpfs("/opt"))
        return false;
    std::filesystem::create_directories("/opt/Velkor/orbitone DXQ");
    std::filesystem::create_directories("/opt/Velkor/Sostra");
    testsupport::writeFile("/opt/Velkor/orbitone DXQ/.config",
                           nlohmann::json{{"base_dir", STANDIN_ENGINE_DATA_DIR}}.dump());
    testsupport::writeFile("/opt/Velkor/Sostra/.config", nlohmann::json{{"path", STANDIN_ENGINE_PATH}}.dump());
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("DISPLAY");
    return true;
}

} // namespace benchsupport
