// Two processes of one host (plug-in sandboxes run several) share the log's
// file name: the second writes beside the first instead of truncating it.
#include "ClapTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

namespace claptest {
namespace {


bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Opens a plug-in, logs through it and closes it; the exit code tells.
int runSecondProcess() {
    Session s;
    if (!s.open()) return 2;
    s.host->destroy();
    s.host.reset();
    s.module.reset();
    return 0;
}

TEST(ClapLogSharing, ASecondProcessWritesBesideTheLiveLog) {
    inPreparedChild([&](const Machine& machine) {
        // The second process starts before this one loads the module, so it
        // shares nothing of it.
        int go[2];
        ASSERT_EQ(0, pipe(go));
        const pid_t second = fork();
        ASSERT_GE(second, 0);
        if (second == 0) {
            close(go[1]);
            char byte = 0;
            const bool told = read(go[0], &byte, 1) == 1;
            _exit(told ? runSecondProcess() : 3);
        }
        close(go[0]);

        Session first;
        ASSERT_TRUE(first.open());
        const std::string before = testsupport::readFile(clapLogPath(machine));
        ASSERT_TRUE(contains(before, " opened on: "));

        ASSERT_EQ(1, write(go[1], "x", 1));
        close(go[1]);
        int status = 0;
        ASSERT_EQ(second, waitpid(second, &status, 0));
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(0, WEXITSTATUS(status));

        // The live log lost nothing; the second process closed its own.
        const std::string after = testsupport::readFile(clapLogPath(machine));
        EXPECT_EQ(before, after.substr(0, before.size()));
        const std::string beside = clapLogPath(machine) + ".process-" + std::to_string(second);
        const std::string secondLog = testsupport::readFile(beside);
        EXPECT_TRUE(contains(secondLog, " opened on: ")) << secondLog;
        ASSERT_GE(secondLog.size(), 2u);
        EXPECT_EQ("\n@", secondLog.substr(secondLog.size() - 2));

        first.host->destroy();
        first.host.reset();
        first.module.reset();
        const std::string closed = testsupport::readFile(clapLogPath(machine));
        EXPECT_EQ(before, closed.substr(0, before.size()));
        EXPECT_EQ("\n@", closed.substr(closed.size() - 2));
    });
}

} // namespace
} // namespace claptest
