/*
 * Tests Instance's lifecycle: getDSPInfo is null until init, which sets 44100 Hz and 512 frames,
 * and resetStaticDSP replaces the settings while keeping offline mode. A ConsoleLogger writes to a
 * temporary file, and the first test reads the info lines back to check that each call logs entry
 * and exit lines tagged with the instance's address. The second test checks that idle listeners
 * reach the instance's generators only after init.
 */
#include "DSPInfo.h"
#include "Instance.h"
#include "Log.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace velkor;

namespace {

using testsupport::TempDir;

// The messages of the "I:" lines ("I:cpu:thread:clock:message") of a log.
std::vector<std::string> infoMessages(const std::string& path) {
    std::vector<std::string> messages;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("I:", 0) != 0) continue;
        size_t at = 0;
        // Skips the first four colons, after level, cpu, thread and clock; a message keeps any
        // colons of its own, and a line with fewer than four colons is dropped.
        for (int colon = 0; colon < 4 && at != std::string::npos; ++colon) at = line.find(':', at + 1);
        if (at != std::string::npos) messages.push_back(line.substr(at + 1));
    }
    return messages;
}

std::string hexAddress(const void* p) {
    std::ostringstream os;
    // Lower-case hex digits without a prefix; the expected lines add 0x themselves.
    os << std::hex << reinterpret_cast<uintptr_t>(p);
    return os.str();
}

struct CountingListener : NonGUIIdleListener, GUIIdleListener {
    void onNonGUIIdle() override { ++nonGuiCalls; }
    void onGUIIdle(double) override {}
    int nonGuiCalls = 0;
};

} // namespace

TEST(Instance, LifecycleSettingsAndLogLines) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string logPath = dir.path() + "/instance.log";
    std::string address;
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(logPath));
        {
            Instance instance;
            address = hexAddress(&instance);
            EXPECT_EQ(instance.getDSPInfo(), nullptr);

            instance.init();
            ASSERT_NE(instance.getDSPInfo(), nullptr);
            EXPECT_EQ(instance.getDSPInfo()->sampleRateInt(), 44100u);
            EXPECT_EQ(instance.getDSPInfo()->blockSize(), 512u);
            EXPECT_FALSE(instance.getDSPInfo()->isOffline());

            instance.setOffline(true);
            EXPECT_TRUE(instance.getDSPInfo()->isOffline());

            instance.resetStaticDSP(96000, 128);
            EXPECT_EQ(instance.getDSPInfo()->sampleRateInt(), 96000u);
            EXPECT_EQ(instance.getDSPInfo()->blockSize(), 128u);
            EXPECT_TRUE(instance.getDSPInfo()->isOffline()) << "a settings change keeps offline mode";
            instance.setOffline(false);

            // A rate or block size the audio device cannot give falls back.
            instance.resetStaticDSP(12345, 0);
            // 12345 Hz and 0 frames become 44100 and 512, while the log still records the
            // requested values.
            EXPECT_EQ(instance.getDSPInfo()->sampleRateInt(), 44100u);
            EXPECT_EQ(instance.getDSPInfo()->blockSize(), 512u);
        }
    }

    const std::vector<std::string> expected = {
        "Instance::init() 0x" + address + " in",
        "Instance::init() 0x" + address + " out",
        "Instance::resetStaticDSP() 0x" + address + " in",
        "with 96000, 128",
        "Instance::resetStaticDSP() 0x" + address + " out",
        "Instance::resetStaticDSP() 0x" + address + " in",
        "with 12345, 0",
        "Instance::resetStaticDSP() 0x" + address + " out",
        "Instance::dtor() 0x" + address + " in",
        "Instance::dtor() 0x" + address + " out",
    };
    std::vector<std::string> ours;
    // Only Instance entry and exit lines and the "with" lines are compared, so other info lines
    // don't matter; setOffline and getDSPInfo add none of these.
    for (const std::string& message : infoMessages(logPath))
        if (message.rfind("Instance::", 0) == 0 || message.rfind("with ", 0) == 0) ours.push_back(message);
    EXPECT_EQ(ours, expected);
}

TEST(Instance, ForwardsListenersToItsGenerators) {
    Instance instance;
    CountingListener listener;
    // Before init there are no generators: nothing happens.
    instance.addNonGUIIdleListener(&listener);
    // Before init the add is dropped, so removing finds nothing.
    EXPECT_FALSE(instance.removeNonGUIIdleListener(&listener));
    instance.idleNonGUI();
    instance.idleGUI();
    EXPECT_EQ(listener.nonGuiCalls, 0);

    instance.init();
    instance.addNonGUIIdleListener(&listener);
    // Added twice after init, the listener is called twice per idle; one remove leaves one call,
    // so the count goes 2, then 3.
    instance.addNonGUIIdleListener(&listener);
    instance.idleNonGUI();
    EXPECT_EQ(listener.nonGuiCalls, 2);
    EXPECT_TRUE(instance.removeNonGUIIdleListener(&listener));
    instance.idleNonGUI();
    EXPECT_EQ(listener.nonGuiCalls, 3);

    instance.addGUIIdleListener(&listener);
    // A GUI listener is removable once; a second remove returns false.
    EXPECT_TRUE(instance.removeGUIIdleListener(&listener));
    EXPECT_FALSE(instance.removeGUIIdleListener(&listener));
}
