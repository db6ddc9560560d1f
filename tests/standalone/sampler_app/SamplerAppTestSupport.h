// What the application model's tests share: the engine manager's machine
// (a child with private mounts, temporary HOME, ALSA null PCMs, stand-in
// PortMidi devices and engine, recording zenity), runs of the application in
// grandchildren so the HOME outlives each run, the preferences store read and
// written as JSON, the message boxes the fake zenity recorded, and a file
// dialog manager that answers with a chosen path.
#pragma once

#include "EngineManagerTestSupport.h"

#include "FileDialog.h"
#include "SamplerApplication.h"
#include "config.h"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace satest {

using emtest::op;
using emtest::Rig;
using testsupport::error;
using testsupport::info;
using testsupport::LogLine;
using testsupport::warning;
using velkor::samplerapp::SamplerApplication;

inline const std::string kStoreName = "Velkor/orbitone DXQSA";
inline const std::string kProduct = "orbitone DXQ";
inline const std::string kFirstUseText =
    "This is the first time you are running this application. Please go to Preferences to set your Audio and "
    "MIDI devices.";
inline const std::string kAudioListingText =
    "Last audio devices listing failed or is not finished yet.\nPlease update your drivers or try removing some "
    "audio devices.";
inline const std::string kMIDIListingText =
    "Last MIDI devices listing failed or is not finished yet.\nPlease update your drivers or try removing some "
    "MIDI devices.";

using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// The preferences store as a JSON object (empty when there is no file).
inline nlohmann::json store() {
    const std::string path = velkor::getJSONPath(kStoreName, velkor::CONFIG_USER);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return nlohmann::json::object();
    return nlohmann::json::parse(testsupport::readFile(path), nullptr, false);
}
inline void setStore(const nlohmann::json& content) {
    const std::string path = velkor::getJSONPath(kStoreName, velkor::CONFIG_USER);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    testsupport::writeFile(path, content.dump());
}

// Runs the GLib main loop until the application has no message box left.
inline bool drainBoxes(SamplerApplication& app, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (app.pendingBoxes() > 0 && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return app.pendingBoxes() == 0;
}

// Failed assertions so far in this process (the runs below count their own).
inline int& failedParts() {
    static int n = 0;
    return n;
}
struct FailureCounter : ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        if (r.failed()) ++failedParts();
    }
};
inline void countFailures() {
    static const bool installed = [] {
        ::testing::UnitTest::GetInstance()->listeners().Append(new FailureCounter);
        return true;
    }();
    (void)installed;
}

// One run of the program in a grandchild: start, the boxes shown, then
// `during` while it runs, then quit. The machine (HOME, stores) stays. The
// run fails only for failures of its own.
inline void runApp(const std::function<void(SamplerApplication&)>& during = {}) {
    countFailures();
    EXPECT_EQ(0, testsupport::runInChild([&] {
        const int before = failedParts();
        {
            SamplerApplication app;
            app.start();
            EXPECT_TRUE(drainBoxes(app));
            if (during) during(app);
            app.stop();
        }
        return failedParts() == before ? 0 : 1;
    })) << "the run failed";
}

// A value seen inside a run, handed out to the test's child through HOME.
inline std::string keptPath(const std::string& key) { return std::string(getenv("HOME")) + "/kept-" + key; }
inline void keep(const std::string& key, const std::string& value) { testsupport::writeFile(keptPath(key), value); }
inline std::string kept(const std::string& key) { return testsupport::readFile(keptPath(key)); }

// The log lines of whole runs (each run's engine manager starts the log
// afresh).
inline std::vector<LogLine> linesOfRuns(Rig& rig, const std::function<void()>& fn) {
    unlink(rig.logPath().c_str());
    fn();
    std::vector<LogLine> lines;
    for (const LogLine& l : rig.lines())
        if (l.message.rfind("Streamer::", 0) != 0) lines.push_back(l);
    return lines;
}

// The log lines one call of fn adds, inside a run.
inline std::vector<LogLine> linesOf(Rig& rig, const std::function<void()>& fn) {
    std::error_code ec;
    const size_t before = std::filesystem::exists(rig.logPath(), ec) ? rig.lines().size() : 0;
    fn();
    const auto all = rig.lines();
    std::vector<LogLine> added;
    for (size_t i = before; i < all.size(); ++i)
        if (all[i].message.rfind("Streamer::", 0) != 0) added.push_back(all[i]);
    return added;
}

struct Box {
    std::string title;
    std::string text;
    bool operator==(const Box& o) const { return title == o.title && text == o.text; }
};
inline std::ostream& operator<<(std::ostream& os, const Box& b) { return os << b.title << " / " << b.text; }

// The info boxes zenity was started for, in order.
inline std::vector<Box> boxes(const testsupport::FakeTool& zenity) {
    std::vector<Box> shown;
    for (const auto& run : zenity.runs()) {
        if (run.args.size() < 2 || run.args[1] != "--info") continue;
        Box box;
        for (const std::string& a : run.args) {
            if (a.rfind("--title=", 0) == 0) box.title = a.substr(8);
            if (a.rfind("--text=", 0) == 0) box.text = a.substr(7);
        }
        shown.push_back(box);
    }
    return shown;
}

inline Pairs usedInputs() {
    Pairs used;
    EXPECT_EQ(op(VE_ENGINE_MIDIDEVICE_GETUSED, &used, nullptr, 0), 0);
    return used;
}

inline int32_t currentAudioDevice() {
    int32_t id = -2;
    EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_GET, &id), 0);
    return id;
}

// A file dialog manager that takes one dialog at a time and, when told,
// ends its child and completes it with the chosen paths.
class AnsweringDialogs final : public velkor::VFileDialogManager {
public:
    struct Asked {
        std::string title;
        std::string filter;
        std::string startPath;
        bool forOpen = false;
        bool operator==(const Asked& o) const {
            return title == o.title && filter == o.filter && startPath == o.startPath && forOpen == o.forOpen;
        }
    };

    bool canOpenDialog(const char* title, const char* detail, const char* startPath, bool forOpen, void*) override {
        asked.push_back({title ? title : "", detail ? detail : "", startPath ? startPath : "", forOpen});
        return m_record == nullptr;
    }
    void dialogOpened(void* record, velkor::DialogCallback* callback) override {
        m_record = static_cast<velkor::FileDialogProcess*>(record);
        m_callback = callback;
    }
    void dialogClosed() override {
        m_record = nullptr;
        m_callback = nullptr;
    }
    bool pending() const { return m_record != nullptr; }

    void complete(const std::vector<std::string>& paths) {
        velkor::FileDialogProcess* record = m_record;
        velkor::DialogCallback* callback = m_callback;
        m_record = nullptr;
        m_callback = nullptr;
        ASSERT_NE(record, nullptr) << "no dialog is open";
        record->stop();
        delete record;
        if (callback && *callback) (*callback)(paths);
    }

    std::vector<Asked> asked;

private:
    velkor::FileDialogProcess* m_record = nullptr;
    velkor::DialogCallback* m_callback = nullptr;
};

inline std::ostream& operator<<(std::ostream& os, const AnsweringDialogs::Asked& a) {
    return os << a.title << " [" << a.filter << "] at \"" << a.startPath << "\"" << (a.forOpen ? " open" : " save");
}

} // namespace satest
