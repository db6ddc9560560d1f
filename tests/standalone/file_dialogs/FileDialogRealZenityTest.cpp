// The real zenity on a private X server, driven by xdotool as a user would.
#include "FileDialog.h"

#include "FakeTool.h"
#include "FileDialogTestSupport.h"
#include "TestSupport.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;
using filedialogtest::RecordingManager;

namespace {

using Texts = std::vector<std::string>;

int xdotool(const std::string& arguments) {
    return std::system(("timeout 20 xdotool " + arguments + " >/dev/null 2>&1").c_str());
}

// Waits until the window is shown and has the keyboard focus.
bool focusWindow(const std::string& title) {
    const std::string search = "search --sync --onlyvisible --name '^" + title + "$'";
    if (xdotool(search) != 0) return false;
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (xdotool(search + " windowfocus --sync") == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

} // namespace

TEST(FileDialogRealZenityTest, TypedNameIsSavedWithItsExtensionAndEscapeCancels) {
    if (access("/usr/bin/zenity", X_OK) != 0 || std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zenity or xdotool is not installed";
    Xvfb x;
    ASSERT_TRUE(x.start()) << x.error();
    TempDir home;
    TempDir folder;
    struct Case {
        const char* title;
        bool save;
        const char* typed;  // null: no name typed
        const char* key;
        Texts paths;
    };
    const std::vector<Case> cases = {
        {"Save sostra file", true, "tune", "Return", {folder / "tune.sostra"}},
        {"Load sostra file", false, nullptr, "Escape", {}},
    };
    EXPECT_IN_CHILD(
        [&] {
            x.enter();
            setenv("HOME", home.path().c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
            setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
            for (const Case& c : cases) {
                SCOPED_TRACE(c.title);
                RecordingManager manager;
                Texts delivered{"<no callback>"};
                velkor::DialogClient client{&manager, [&](const Texts& p) { delivered = p; }};
                velkor::openFileDialog(c.title, "sostra", folder.path() + "/", !c.save, &client);
                ASSERT_NE(manager.record, nullptr);
                ASSERT_EQ(manager.record->tool, velkor::DialogToolZenity);
                // Keys typed once the chooser has the focus reach it in order.
                ASSERT_TRUE(focusWindow(c.title));
                if (c.typed) {
                    ASSERT_EQ(xdotool(std::string("type --delay 30 ") + c.typed), 0);
                }
                auto nextKey = std::chrono::steady_clock::now();
                Texts paths;
                ASSERT_TRUE(manager.pollToEnd(paths, [&] {
                    // A key that arrived too early is sent again.
                    if (std::chrono::steady_clock::now() >= nextKey) {
                        xdotool(std::string("key ") + c.key);
                        nextKey += std::chrono::seconds(1);
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }));
                EXPECT_EQ(paths, c.paths);
                EXPECT_EQ(delivered, c.paths);
            }
        },
        false);
    x.stop();
}
