// Files that are not what they claim, met by the whole program: damaged or
// special preference stores, a special file on the command line, a state
// file far larger than any state.
#include "ProgramSession.h"

#include "LogReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace programtest {
namespace {

// Whether the program's log holds the line, waiting up to timeoutMs.
bool waitForLogLine(const ProgramSession& session, const testsupport::LogLine& line, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (testsupport::count(testsupport::readLog(session.logPath()), line) > 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The process's peak resident memory in bytes, 0 when unknown.
uint64_t peakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmHWM:") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    return 0;
}

// Copies of the store kept in the preferences folder (".config_<date>").
std::vector<std::string> keptCopies(const ProgramSession& session) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(session.prefsPath()).parent_path()))
        if (entry.path().filename().string().rfind(".config_", 0) == 0) names.push_back(entry.path().string());
    return names;
}

// A store the program cannot read never stops it, and never stops saving:
// the damaged file is kept beside the store and the user's choice of this
// run is what the store holds after quitting.
TEST(ProgramHostileFiles, DamagedPreferencesAreKeptAsideAndTheNewChoiceIsSaved) {
    const std::string nested(70000, '[');
    const struct {
        const char* label;
        std::string content;
    } cases[] = {
        {"70000 nested arrays", R"({"firstUse":0,"deep":)" + nested + std::string(70000, ']') + "}"},
        {"truncated", R"({"buffersize":256,"firstUse":0,"sampler)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramSession session;
        ASSERT_TRUE(session.ready()) << session.error();
        std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
        testsupport::writeFile(session.prefsPath(), c.content);

        ASSERT_TRUE(session.launch());
        ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
        EXPECT_TRUE(chooseBlockSize1024(session)) << "OK closes the dialog";
        session.activate("Application.Quit");
        ASSERT_EQ(session.waitExit(), 0) << session.output();

        const nlohmann::json prefs =
            nlohmann::json::parse(testsupport::readFile(session.prefsPath()), nullptr, false);
        ASSERT_TRUE(prefs.is_object()) << testsupport::readFile(session.prefsPath()).substr(0, 200);
        EXPECT_EQ(prefs.value("buffersize", 0), 1024);
        EXPECT_EQ(prefs.value("firstUse", 1), 0);
        const std::vector<std::string> copies = keptCopies(session);
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(testsupport::readFile(copies[0]), c.content);
        const auto lines = testsupport::readLog(session.logPath());
        EXPECT_EQ(testsupport::count(lines, testsupport::warning("unreadable settings store " + session.prefsPath() +
                                                                 " kept as " + copies[0])),
                  1u);
    }
}

// A FIFO in the preferences' place is no store: the program runs and quits
// as ever, the FIFO is never moved or replaced, and the refused saves are
// told in the log.
TEST(ProgramHostileFiles, AFIFOInThePreferencesPlaceIsLeftAlone) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    std::filesystem::create_directories(std::filesystem::path(session.prefsPath()).parent_path());
    ASSERT_EQ(::mkfifo(session.prefsPath().c_str(), 0644), 0);

    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    EXPECT_TRUE(chooseBlockSize1024(session)) << "OK closes the dialog";
    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(), 0) << session.output();

    EXPECT_TRUE(std::filesystem::is_fifo(session.prefsPath()));
    EXPECT_TRUE(keptCopies(session).empty());
    const auto lines = testsupport::readLog(session.logPath());
    EXPECT_GE(testsupport::count(lines, testsupport::error("settings store " + session.prefsPath() +
                                                            " is not a regular file: left as it is, nothing saved")),
              1u);
}

// A FIFO that is no state file, named on the command line, is refused
// instead of being handed to the engine, whose open would wait for a writer.
TEST(ProgramHostileFiles, ASpecialFileOnTheCommandLineIsRefused) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    const std::string fifo = session.scratch("song.mid");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    LaunchOptions options;
    options.args = {fifo};
    ASSERT_TRUE(session.launch(options));
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    EXPECT_TRUE(waitForLogLine(session, testsupport::error("file " + fifo + " is not a regular file")));
    session.activate("Application.Quit");
    EXPECT_EQ(session.waitExit(), 0) << session.output();
}

// File > Open of a 2 GiB file stops at the engine's largest state, before
// reading: the program's peak memory hardly moves.
TEST(ProgramHostileFiles, OpeningAHugeStateFileIsRefusedWithoutReadingIt) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    testsupport::TempDir files;
    const std::string huge = files / "huge.sostra";
    testsupport::writeFile(huge, "");
    std::filesystem::resize_file(huge, (uint64_t{2} << 30) - 1);  // sparse: no disk used

    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    const uint64_t before = peakResidentBytes(session.pid());
    ASSERT_GT(before, 0u);
    ASSERT_TRUE(answerDialog(session, "File.Open", "Load sostra file", huge));
    if (!waitForLogLine(session, testsupport::error("load chunk cannot read file : " + huge))) {
        session.tool({"import", "-window", "root", ARTIFACT_DIR "/huge-open-failed.png"});
        ADD_FAILURE() << "no refusal in the log:\n" << testsupport::readFile(session.logPath());
    }
    const uint64_t after = peakResidentBytes(session.pid());
    EXPECT_LT(after, before + (uint64_t{50} << 20)) << "peak resident memory before " << before << ", after " << after;
    session.activate("Application.Quit");
    EXPECT_EQ(session.waitExit(), 0) << session.output();
}

} // namespace
} // namespace programtest
