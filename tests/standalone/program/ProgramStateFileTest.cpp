// State files as a user handles them: Save as and Open through the real
// zenity (a typed name and Return), Save as default loaded at the next
// start, a state file named on the command line, and files the engine
// refuses, told in a box.
#include "ProgramSession.h"

#include "ParameterLayout.h"
#include "StateBlock.h"
#include "Threads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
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

constexpr const char* kRefused = "The instrument does not take this file.";

// The information box the program shows for a file it could not load or save.
std::vector<std::string> fileBox(const std::string& path, const std::string& what, const std::string& reason) {
    return {"/usr/bin/zenity", "--info", "--modal", "--no-markup",
            "--text=\"" + path + "\" could not be " + what + ".\n" + reason, "--title=orbitone DXQ",
            "--timeout=5"};
}

std::vector<std::string> notLoadedBox(const std::string& path, const std::string& reason = kRefused) {
    return fileBox(path, "loaded", reason);
}

bool waitForBox(const ProgramSession& session, const std::vector<std::string>& box, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        for (const auto& shown : session.boxes())
            if (shown == box) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

ino_t inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The pan of the sound Save as default writes now: it replaces the file,
// so a new file stands for the new write.
float savedDefaultPan(ProgramSession& session) {
    const std::string path = session.userFolder() + "/default.sostra";
    const ino_t before = inode(path);
    session.activate("File.Saveasdefault");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (inode(path) == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string block = testsupport::readFile(path);
    float values[sostra::kParameterCount] = {};
    if (sostra::readState(block.data(), block.size(), values) != sostra::StateError::None) return -1.0f;
    return values[sostra::kMainPan];
}

// A file named on the command line that the engine refuses (a MIDI file, a
// damaged state file) or that is not there (a typo) is told in a box naming the file, and the user's
// default is loaded, as a start without one does. (File > Open's refusals:
// the application model's tests.)
TEST(ProgramStateFiles, RefusedCommandLineFilesAreToldAndTheDefaultIsLoaded) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    testsupport::TempDir files;
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");

    constexpr float kDefaultPan = 0.125f;
    float values[sostra::kParameterCount] = {};
    values[sostra::kMainPan] = kDefaultPan;
    std::vector<uint8_t> block;
    sostra::writeState(block, values, sostra::kStateDefaultSize);
    std::filesystem::create_directories(session.userFolder());
    testsupport::writeFile(session.userFolder() + "/default.sostra", std::string(block.begin(), block.end()));

    // A Standard MIDI File with one empty track.
    const std::string midi = files.file("song.mid", std::string("MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\4\0\xff\x2f\0", 26));
    const std::string damaged = files.file("damaged.sostra", "not a state block");
    struct Case {
        std::string file;
        const char* reason;
    };
    const Case cases[] = {
        {midi, kRefused},
        {damaged, kRefused},
        {files / "a typo.sostra", "The file does not exist."},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file);
        session.clearBoxes();
        LaunchOptions options;
        options.args = {file};
        ASSERT_TRUE(session.launch(options));
        ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
        EXPECT_TRUE(waitForBox(session, notLoadedBox(file, reason)));
        EXPECT_EQ(savedDefaultPan(session), kDefaultPan) << "the user's default is loaded instead";
        quit(session);
    }
}

// A Save as into a full folder and a Save as default onto a folder that sits
// at the default file's path write nothing and are told in a box naming the
// file and the system's reason; the dialogs keep starting in the folder of
// the last file saved.
TEST(ProgramStateFiles, FailedSavesAreToldAndKeepTheLastFolder) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    testsupport::TempDir files;
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    testsupport::writeFile(session.prefsPath(), R"({"firstUse":0})");
    const std::string saved = files / "saved";
    const std::string full = files / "full";
    std::filesystem::create_directories(saved);
    std::filesystem::create_directories(full);
    const std::string defaultPath = session.userFolder() + "/default.sostra";
    std::filesystem::create_directories(defaultPath);

    LaunchOptions options;
    options.fullFolder = full;
    ASSERT_TRUE(session.launch(options));
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    ASSERT_FALSE(saveAs(session, saved + "/kept.sostra").empty());

    const std::string lost = full + "/lost.sostra";
    ASSERT_TRUE(answerDialog(session, "File.Saveas", "Save sostra file", lost));
    EXPECT_TRUE(waitForBox(session, fileBox(lost, "saved", "The file cannot be written: No space left on device.")));
    session.activate("File.Saveasdefault");
    EXPECT_TRUE(waitForBox(session, fileBox(defaultPath, "saved", "The file cannot be written: Is a directory.")));
    quit(session);

    const nlohmann::json prefs = nlohmann::json::parse(testsupport::readFile(session.prefsPath()), nullptr, false);
    ASSERT_TRUE(prefs.is_object());
    EXPECT_EQ(prefs.value("lastPath", ""), saved + "/");
    EXPECT_TRUE(std::filesystem::is_directory(defaultPath));
}

// A box that must wait for the one on screen is still shown when the program
// quits first: here a failed Save as default behind the first-use box.
TEST(ProgramStateFiles, ABoxWaitingAtQuitIsStillShown) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    const std::string defaultPath = session.userFolder() + "/default.sostra";
    std::filesystem::create_directories(defaultPath);
    session.holdBoxes(true);
    const std::vector<std::string> failed =
        fileBox(defaultPath, "saved", "The file cannot be written: Is a directory.");
    const auto shown = [&](const std::vector<std::string>& box) {
        const auto boxes = session.boxes();
        return std::find(boxes.begin(), boxes.end(), box) != boxes.end();
    };

    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    ASSERT_TRUE(testsupport::eventually([&] { return !session.boxes().empty(); })) << "the first-use box is up";
    session.activate("File.Saveasdefault");
    ASSERT_TRUE(testsupport::eventually([&] {
        return testsupport::readFile(session.logPath()).find("failed to save chunk to") != std::string::npos;
    }));
    EXPECT_FALSE(shown(failed)) << "it waits for the box on screen";
    session.activate("Application.Quit");
    EXPECT_EQ(session.waitExit(), 0) << session.output();
    EXPECT_TRUE(waitForBox(session, failed));
    session.holdBoxes(false);
}

} // namespace
} // namespace programtest
