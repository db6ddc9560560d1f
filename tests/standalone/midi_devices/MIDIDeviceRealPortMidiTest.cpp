// The worker on the system's PortMidi, which lists no device on a machine
// without MIDI hardware and refuses to open device 0.
#include "MIDIDeviceFactory.h"
#include "MIDIDeviceRegistry.h"
#include "OutputCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>

// The system's PortMidi keeps its default device names for the process.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libportmidi.so\n";
}

namespace {

using velkor::MIDIDevice::Factory;

TEST(MIDIDeviceRealPortMidi, ListsNothingAndRefusesToOpen) {
    // A sound-server client that ALSA may load keeps its runtime folder here,
    // not in /tmp.
    testsupport::TempDir runtime;
    testsupport::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.path());
    Factory* factory = Factory::instance();
    ASSERT_NE(factory, nullptr);
    ASSERT_TRUE(factory->enumerate());
    if (!factory->devices().empty()) GTEST_SKIP() << "this machine has MIDI devices";
    EXPECT_TRUE(factory->inputNames().empty());
    EXPECT_TRUE(factory->outputNames().empty());

    testsupport::OutputCapture console(STDOUT_FILENO);
    EXPECT_FALSE(factory->openInput(0));
    EXPECT_EQ(console.finish(), "Pm_OpenInput on 0: -9999\n");
    EXPECT_FALSE(factory->isInputOpen(0));
    velkor::MIDIDevice::pollInput();

    std::vector<int32_t> ids;
    MIDIDeviceRegistry::listDeviceIds(ids);
    EXPECT_TRUE(ids.empty());
    auto shutdown = std::async(std::launch::async, [] { return MIDIDeviceRegistry::shutdown(); });
    ASSERT_EQ(shutdown.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(shutdown.get());
}

} // namespace
