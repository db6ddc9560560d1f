// Seeded random call sequences through the entry, from initialisation to
// shut-down, as the libFuzzer target runs them: no crash, and after each
// shut-down no thread left and nothing in HOME or TMPDIR beyond what a plain
// run leaves. Main thread of a forked child.
#include "EntrySequence.h"

#include "PortMidiStandin.h"
#include "TestSupport.h"
#include "FakeTool.h"
#include "Threads.h"

#include <gtest/gtest.h>

#include <random>

namespace {


TEST(EngineManagerEntryFuzz, RandomSequencesLeaveNothingBehind) {
    EXPECT_IN_CHILD([] {
        const entryfuzz::Folders folders = entryfuzz::prepare();
        pmStandinReset();
        EXPECT_GE(pmStandinAddDevice("Keys", 1), 0);
        EXPECT_GE(pmStandinAddDevice("Synth", 0), 0);
        const int threads = entryfuzz::threadCount();
        const uint8_t plain[] = {1};
        entryfuzz::runSequence(folders, plain, sizeof plain);
        const std::set<std::string> baseline = entryfuzz::leftovers(folders);

        std::mt19937 random(20261214);
        for (int run = 0; run < 100; ++run) {
            std::vector<uint8_t> bytes(1 + random() % 160);
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
            entryfuzz::runSequence(folders, bytes.data(), bytes.size());
            ASSERT_TRUE(testsupport::eventually([&] { return entryfuzz::threadCount() <= threads; }))
                << "run " << run << ": " << entryfuzz::threadCount() << " threads, " << threads << " before";
            for (const std::string& p : entryfuzz::leftovers(folders))
                ASSERT_TRUE(baseline.count(p)) << "run " << run << " left " << p;
        }
        std::error_code ec;
        std::filesystem::remove_all(folders.root, ec);
    });
}

} // namespace
