// What the wrapper tests share: a private machine per child process (system
// stores on a tmpfs /opt, a temporary HOME, a recording zenity, no display),
// the stand-in engine's test control, and readers for the log and the boxes.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "FakeTool.h"
#include "MessageBox.h"
#include "OutputCapture.h"
#include "ProductInfo.h"
#include "SostraInterface.h"
#include "StandinControl.h"
#include "TestControl.h"
#include "TestSupport.h"
#include "ZUNOWrapper.h"

namespace bridgetest {

using namespace velkor;

inline const std::string kEnginePath = STANDIN_ENGINE_PATH;
inline const std::string kDataDir = STANDIN_ENGINE_DATA_DIR;
inline const std::string kHostBaseName = "engine_bridge_tests";
inline const std::string kBoxTitle = "Velkoria, Inc orbitone DXQ";

// The stand-in's test control, reached through dlsym.
struct Standin : testsupport::StandinControl {
    // flags RTLD_NOLOAD: only when something in the process mapped it already.
    static Standin open(int flags) { return {bind(dlopen(kEnginePath.c_str(), RTLD_NOW | flags))}; }
    // The copy the wrapper mapped; the test takes a reference of its own.
    static Standin attach() { return open(RTLD_NOLOAD); }
    // Maps it before any wrapper does (to inject failures ahead of a load).
    static Standin load() { return open(0); }
    static bool isMapped() {
        void* h = dlopen(kEnginePath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h) dlclose(h);
        return h != nullptr;
    }
};

// A machine of one test: HOME, the recording zenity, the product's data.
struct Machine {
    testsupport::TempDir home;
    testsupport::FakeTool zenity;

    std::string productFolder() const { return home.path() + "/.config/Velkor/orbitone DXQ"; }
    // The log of one flavour (suffix "_VST3", "_CLAP", ...) in one host program.
    std::string logPath(const std::string& suffix, const std::string& program = kHostBaseName) const {
        return productFolder() + "/orbitone DXQ" + suffix + "_" + program + ".log";
    }
    std::vector<std::string> productFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(productFolder(), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

struct Stores {
    std::optional<std::string> baseDir = kDataDir;     // nullopt: no "base_dir" key
    std::optional<std::string> enginePath = kEnginePath; // nullopt: no "path" key
};

inline void writeStore(const std::string& folder, const nlohmann::json& content) {
    std::filesystem::create_directories(folder);
    testsupport::writeFile(folder + "/.config", content.dump());
}

// Inside a child with private mounts: system stores, HOME, zenity, no display.
inline void prepare(Machine& machine, const Stores& stores = {}) {
    ASSERT_TRUE(testsupport::mountTmpfs("/opt"));
    nlohmann::json product = nlohmann::json::object();
    if (stores.baseDir) product["base_dir"] = *stores.baseDir;
    writeStore("/opt/Velkor/orbitone DXQ", product);
    nlohmann::json engine = nlohmann::json::object();
    if (stores.enginePath) engine["path"] = *stores.enginePath;
    writeStore("/opt/Velkor/Sostra", engine);
    setenv("HOME", machine.home.path().c_str(), 1);
    unsetenv("DISPLAY");
    ASSERT_TRUE(machine.zenity.installAs("zenity"));
}

// Runs body in a forked child on a private machine of its own, prepared
// with stores; body(machine) where it reads the machine. A failed prepare
// fails the test with its own message and body does not run.
template <class Body>
void inPreparedChild(Body&& body, const Stores& stores = {}) {
    Machine machine;
    EXPECT_IN_CHILD([&] {
        prepare(machine, stores);
        if (::testing::Test::HasFatalFailure()) return;
        if constexpr (std::is_invocable_v<Body&, Machine&>) body(machine);
        else body();
    });
}

// body(session), or body(session, machine) where it reads the machine too.
template <class Body, class S>
void withSession(Body& body, S& session, Machine& machine) {
    if constexpr (std::is_invocable_v<Body&, S&>) body(session);
    else body(session, machine);
}

// A detached message box runs on after the process that showed it. One more
// box, on the console, stops and reaps the last one, so nothing writes into
// the machine's folders once the test is over.
inline void settleBoxes(Machine& machine) {
    ASSERT_TRUE(machine.zenity.disable("zenity"));
    ASSERT_TRUE(machine.zenity.disable("kdialog"));
    testsupport::OutputCapture out(STDOUT_FILENO);
    showInfoBox(nullptr, "", "");
}

// --- log ---------------------------------------------------------------------------

struct LogLine {
    std::string level;    // "I:", "W:", "E:"; "" for anything else
    std::string message;
    bool operator==(const LogLine& o) const { return level == o.level && message == o.message; }
};

inline std::ostream& operator<<(std::ostream& os, const LogLine& l) { return os << l.level << l.message; }

// Lines as written: prefix, CPU, thread, ticks, message.
inline std::vector<LogLine> readLog(const std::string& path) {
    std::vector<LogLine> lines;
    std::istringstream in(testsupport::readFile(path));
    for (std::string line; std::getline(in, line);) {
        LogLine l;
        if (line.size() > 2 && (line.rfind("I:", 0) == 0 || line.rfind("W:", 0) == 0 || line.rfind("E:", 0) == 0)) {
            size_t pos = 2;
            for (int field = 0; field < 3 && pos != std::string::npos; ++field) {
                pos = line.find(':', pos);
                if (pos != std::string::npos) ++pos;
            }
            if (pos != std::string::npos) {
                l.level = line.substr(0, 2);
                l.message = line.substr(pos);
                lines.push_back(l);
                continue;
            }
        }
        l.message = line;
        lines.push_back(l);
    }
    return lines;
}

// The lines from the first one whose message starts with prefix.
inline std::vector<LogLine> linesFrom(const std::vector<LogLine>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].message.rfind(prefix, 0) == 0) return {lines.begin() + static_cast<long>(i), lines.end()};
    return {};
}

// Lines whose message starts with prefix; of one level ("E:" ...) when given.
inline size_t countMessages(const std::vector<LogLine>& lines, const std::string& prefix,
                            const std::string& level = "") {
    size_t n = 0;
    for (const LogLine& l : lines)
        if (l.message.rfind(prefix, 0) == 0 && (level.empty() || l.level == level)) ++n;
    return n;
}

inline bool hasLine(const std::vector<LogLine>& lines, const LogLine& wanted) {
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// --- boxes ---------------------------------------------------------------------------

struct Box {
    std::string title;
    std::string text;
    bool operator==(const Box& o) const { return title == o.title && text == o.text; }
};

inline std::ostream& operator<<(std::ostream& os, const Box& b) { return os << "[" << b.title << "|" << b.text << "]"; }

// The boxes in the zenity command lines a message box echoes before it starts.
inline std::vector<Box> boxesIn(const std::string& echoed) {
    std::vector<Box> boxes;
    std::istringstream in(echoed);
    for (std::string line; std::getline(in, line);) {
        if (line == "/usr/bin/zenity") boxes.emplace_back();
        else if (boxes.empty()) continue;
        else if (line.rfind("--text=", 0) == 0) boxes.back().text = line.substr(7);
        else if (line.rfind("--title=", 0) == 0) boxes.back().title = line.substr(8);
    }
    return boxes;
}

// --- host callback ---------------------------------------------------------------------

struct CallbackCall {
    uint32_t id;
    int32_t a;
    int32_t b;
    int32_t c;
    float value;
};

struct CallbackRecorder {
    std::mutex mutex;
    std::vector<CallbackCall> calls;

    static int32_t callback(uint32_t id, void*, void*, int32_t a, int32_t b, int32_t c, float value, void* user) {
        auto* self = static_cast<CallbackRecorder*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->calls.push_back({id, a, b, c, value});
        return HOST_HANDLED;
    }
    std::vector<CallbackCall> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(calls, {});
    }
};

inline const ProductInfo& productInfo() {
    static const ProductInfo info = makeProductInfo();
    return info;
}

// A CLAP-flavoured wrapper, loaded; with a recorder its callback is preset.
inline std::unique_ptr<ZUNOWrapper> loadWrapper(CallbackRecorder* recorder = nullptr,
                                                int32_t hostFormatWord = HOST_FORMAT_WORD_CLAP) {
    auto wrapper = std::make_unique<ZUNOWrapper>(hostFormatWord, ENGINE_PARAMETER_COUNT);
    if (recorder) wrapper->setHostCallback(&CallbackRecorder::callback, recorder, HOST_CALLBACK_FLAGS_CONTROLLER);
    EXPECT_TRUE(wrapper->init_internal(44100, 1024, &productInfo(), false));
    return wrapper;
}

} // namespace bridgetest
