// State files as a user handles them: Save as and Open through the real
// zenity (a typed name and Return), Save as default loaded at the next
// start, and a state file named on the command line.
#include "ProgramSession.h"

#include "ParameterLayout.h"
#include "StateBlock.h"
#include "Threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace programtest {
namespace {

// Waits until the file exists with a size that holds still.
std::string waitForFile(const std::string& path, int timeoutMs = 15000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string last;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path)) {
            const std::string now = testsupport::readFile(path);
            if (!now.empty() && now == last) return now;
            last = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return last;
}

std::string saveAs(ProgramSession& session, const std::string& path) {
    if (!answerDialog(session, "File.Saveas", "Save sostra file", path)) return {};
    return waitForFile(path);
}

void quit(ProgramSession& session) {
    session.activate("Application.Quit");
    EXPECT_EQ(session.waitExit(), 0) << session.output();
}

// The engine's own block with other values: what a user's saved sound is.
std::string changedBlock(const std::string& block) {
    float values[sostra::kParameterCount] = {};
    if (sostra::readState(block.data(), block.size(), values) != sostra::StateError::None) return {};
    values[sostra::kMainPan] = values[sostra::kMainPan] == 0.25f ? 0.5f : 0.25f;
    std::vector<uint8_t> out;
    sostra::writeState(out, values, block.size());
    return std::string(out.begin(), out.end());
}

TEST(ProgramStateFiles, SaveOpenDefaultAndCommandLineMoveTheEnginesBlock) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    testsupport::TempDir files;

    // The engine's initial block, through Save as.
    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    const std::string initial = saveAs(session, files / "initial.sostra");
    ASSERT_FALSE(initial.empty()) << "Save as wrote nothing";
    quit(session);

    const std::string sound = changedBlock(initial);
    ASSERT_FALSE(sound.empty()) << "the saved file is the engine's block";
    const std::string soundPath = files.file("sound.sostra", sound);

    // A state file on the command line is loaded; Save as default keeps it.
    LaunchOptions withFile;
    withFile.args = {soundPath};
    ASSERT_TRUE(session.launch(withFile));
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    EXPECT_EQ(saveAs(session, files / "from-command-line.sostra"), sound);
    session.activate("File.Saveasdefault");
    EXPECT_EQ(waitForFile(session.userFolder() + "/default.sostra"), sound);
    quit(session);

    // The default is loaded at the next start.
    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    EXPECT_EQ(saveAs(session, files / "from-default.sostra"), sound);
    quit(session);

    // Open loads a chosen file.
    std::filesystem::remove(session.userFolder() + "/default.sostra");
    LaunchOptions live;
    live.liveTap = true;
    ASSERT_TRUE(session.launch(live));
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    ASSERT_TRUE(testsupport::eventually([&] { return session.liveTap().blocks > 0; }, 60000));
    const uint64_t statesBefore = session.liveTap().statesSet;
    ASSERT_TRUE(answerDialog(session, "File.Open", "Load sostra file", soundPath));
    // The dialog is polled once a second; then the file's block reaches the engine.
    EXPECT_TRUE(testsupport::eventually([&] { return session.liveTap().statesSet > statesBefore; }, 60000));
    EXPECT_EQ(saveAs(session, files / "after-open.sostra"), sound);
    quit(session);
}

} // namespace
} // namespace programtest
