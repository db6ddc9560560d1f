// A file dialog manager that records what it is asked and keeps the record,
// and a poll loop standing in for the manager's timer.
#pragma once

#include "FileDialog.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace filedialogtest {

struct RecordingManager : velkor::VFileDialogManager {
    struct Ask {
        std::string title;
        std::string detail;
        std::string startPath;
        bool forOpen;
    };
    bool allow = true;
    std::vector<Ask> asks;
    velkor::FileDialogProcess* record = nullptr;
    velkor::DialogCallback* callback = nullptr;
    int opened = 0;

    bool canOpenDialog(const char* title, const char* detail, const char* startPath, bool forOpen,
                       void*) override {
        asks.push_back({title ? title : "<null>", detail ? detail : "<null>", startPath ? startPath : "<null>",
                        forOpen});
        return allow;
    }
    void dialogOpened(void* r, velkor::DialogCallback* cb) override {
        record = static_cast<velkor::FileDialogProcess*>(r);
        callback = cb;
        ++opened;
    }
    void dialogClosed() override {}

    // The manager's timer: polls until the dialog ends, then hands the paths
    // to the callback. between runs before every poll that still found the
    // dialog open. False on time-out (the record is then left alone).
    template <class Between>
    bool pollToEnd(std::vector<std::string>& paths, Between between, int timeoutMs = 20000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        paths = {"<not delivered>"};
        while (record->poll(paths) == 1) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            between();
        }
        record = nullptr;
        if (callback && *callback) (*callback)(paths);
        dialogClosed();
        return true;
    }
    bool pollToEnd(std::vector<std::string>& paths) {
        return pollToEnd(paths, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
    }
};

} // namespace filedialogtest
