// Playing the instrument: a note from a MIDI keyboard (the stand-in PortMidi
// preloaded into the program) reaches the engine while audio runs on the
// JACK server, and the Audio/MIDI preferences dialog changes the block size.
#include "ProgramSession.h"

#include "LogReader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace programtest {
namespace {

struct TapEvent {
    uint64_t block;
    int status, data1, data2;
};

struct Tap {
    uint64_t blocks = 0;
    int frames = 0;
    std::vector<TapEvent> events;
};

Tap readTap(const std::string& path) {
    Tap tap;
    std::ifstream in(path);
    std::string word;
    in >> word >> tap.blocks >> word >> tap.frames;
    TapEvent e{};
    int offset = 0;
    while (in >> word >> e.block >> e.status >> e.data1 >> e.data2 >> offset) tap.events.push_back(e);
    return tap;
}

TEST(ProgramPlay, AKeyboardNoteReachesTheEngineWhileAudioRuns) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    LaunchOptions options;
    options.standinMidi = true;
    options.midiDevices = "in:orbitone_DXQ MIDI 1";
    ASSERT_TRUE(session.launch(options));
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    ASSERT_TRUE(session.pushMidi("0 90 3c 64"));
    const auto on = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(session.pushMidi("0 80 3c 00"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - on).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(), 0) << session.output();

    const Tap tap = readTap(session.tapPath());
    const TapEvent* noteOn = nullptr;
    const TapEvent* noteOff = nullptr;
    for (const TapEvent& e : tap.events) {
        if (e.status == 0x90 && e.data1 == 0x3c && e.data2 == 0x64) noteOn = &e;
        if ((e.status == 0x80 || (e.status == 0x90 && e.data2 == 0)) && e.data1 == 0x3c) noteOff = &e;
    }
    ASSERT_NE(noteOn, nullptr) << "the note reached the engine";
    ASSERT_NE(noteOff, nullptr);
    EXPECT_EQ(tap.frames, 512);
    // 48000 / 512 = 93.75 blocks a second; generous for a shared machine.
    const double rate = static_cast<double>(noteOff->block - noteOn->block) / seconds;
    EXPECT_GT(rate, 60.0);
    EXPECT_LT(rate, 130.0);

    // The input matched by the product name is kept.
    const nlohmann::json prefs = nlohmann::json::parse(testsupport::readFile(session.prefsPath()), nullptr, false);
    EXPECT_EQ(prefs.value("nbmididevice", 0), 1);
    EXPECT_EQ(prefs.value("mididevice00", std::string()), "orbitone_DXQ MIDI 1(in)");
}

} // namespace
} // namespace programtest

namespace programtest {
namespace {

// The Audio/MIDI preferences dialog, driven from the keyboard.
TEST(ProgramPlay, PreferencesDialogRestartsAudioAtTheChosenBlockSize) {
    ProgramSession session;
    ASSERT_TRUE(session.ready()) << session.error();
    ASSERT_TRUE(session.launch());
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();

    EXPECT_TRUE(chooseBlockSize1024(session, ARTIFACT_DIR)) << "OK closes the dialog";
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(), 0) << session.output();

    const nlohmann::json prefs = nlohmann::json::parse(testsupport::readFile(session.prefsPath()), nullptr, false);
    EXPECT_EQ(prefs.value("buffersize", 0), 1024);
    // Audio ran again after the dialog, at the new size.
    EXPECT_EQ(readTap(session.tapPath()).frames, 1024);
}

} // namespace
} // namespace programtest
