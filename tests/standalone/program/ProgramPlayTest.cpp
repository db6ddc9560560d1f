// Playing the instrument: a note from a MIDI keyboard (the stand-in PortMidi
// preloaded into the program) reaches the engine while audio runs on the
// JACK server, and the Audio/MIDI preferences dialog changes the block size.
#include "ProgramSession.h"

#include "LogReader.h"
#include "Threads.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace programtest {
namespace {

// Only bounds a failure.
constexpr int kPlayWaitMs = 60000;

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
    options.liveTap = true;
    ASSERT_TRUE(session.launch(options));
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();
    // The input is open and audio runs.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return session.output().find("Pm_OpenInput on 0: 0") != std::string::npos; }, kPlayWaitMs))
        << session.output();
    ASSERT_TRUE(testsupport::eventually([&] { return session.liveTap().blocks > 0; }, kPlayWaitMs));

    // Each message is pushed once the one before has reached the engine, and
    // the note is held for a count of blocks, however slowly they come.
    constexpr uint64_t kHeldBlocks = 10;
    const uint64_t before = session.liveTap().events;
    ASSERT_TRUE(session.pushMidi("0 90 3c 64"));
    ASSERT_TRUE(testsupport::eventually([&] { return session.liveTap().events > before; }, kPlayWaitMs))
        << "the note-on reached the engine";
    const uint64_t onBlocks = session.liveTap().blocks;
    ASSERT_TRUE(testsupport::eventually([&] { return session.liveTap().blocks >= onBlocks + kHeldBlocks; }, kPlayWaitMs));
    const uint64_t held = session.liveTap().events;
    ASSERT_TRUE(session.pushMidi("0 80 3c 00"));
    ASSERT_TRUE(testsupport::eventually([&] { return session.liveTap().events > held; }, kPlayWaitMs))
        << "the note-off reached the engine";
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
    // Audio ran on between the two: the note-off came blocks after the note-on.
    EXPECT_GE(noteOff->block, noteOn->block + kHeldBlocks);
    EXPECT_GT(tap.blocks, noteOff->block);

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
    LaunchOptions options;
    options.liveTap = true;
    ASSERT_TRUE(session.launch(options));
    ASSERT_FALSE(session.findWindow(kWindowTitle).empty()) << session.output();

    EXPECT_TRUE(chooseBlockSize1024(session, ARTIFACT_DIR)) << "OK closes the dialog";
    // Audio runs again, at the new size.
    EXPECT_TRUE(testsupport::eventually([&] { return session.liveTap().frames == 1024; }, kPlayWaitMs));
    session.activate("Application.Quit");
    ASSERT_EQ(session.waitExit(), 0) << session.output();

    const nlohmann::json prefs = nlohmann::json::parse(testsupport::readFile(session.prefsPath()), nullptr, false);
    EXPECT_EQ(prefs.value("buffersize", 0), 1024);
    // Audio ran again after the dialog, at the new size.
    EXPECT_EQ(readTap(session.tapPath()).frames, 1024);
}

} // namespace
} // namespace programtest
