// Programs the test support starts: their environment, output files, a
// setup step in the child and programs that cannot be run.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace testsupport {
namespace {

// The child's exit status (128 + signal when one ended it), or -1 when it
// outlived the time-out (then killed).
int finish(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(const std::vector<std::string>& argv, const SpawnOptions& options) { return finish(spawn(argv, options)); }

// Standard output and error in one file keep every line in the order
// written, whichever stream wrote it; separate files get their own.
TEST(Spawn, OutputFiles) {
    TempDir dir;
    const std::string script = "echo err1 >&2; echo out1; echo err2 >&2; echo out2";
    struct Case {
        const char* name;
        bool oneFile;
        bool truncate;
        std::string out;  // expected; for separate files, the output file's
        std::string err;
    };
    const Case cases[] = {
        {"one file, emptied", true, true, "err1\nout1\nerr2\nout2\n", ""},
        {"one file, appended", true, false, "before\nerr1\nout1\nerr2\nout2\n", ""},
        {"two files, emptied", false, true, "out1\nout2\n", "err1\nerr2\n"},
        {"two files, appended", false, false, "before\nout1\nout2\n", "before\nerr1\nerr2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SpawnOptions options;
        options.out = dir / "out";
        options.err = c.oneFile ? options.out : dir / "err";
        options.truncate = c.truncate;
        // Longer than what is written: an emptied file shows no trace of it.
        writeFile(options.out, "before\n");
        writeFile(options.err, "before\n");
        ASSERT_EQ(0, run({"sh", "-c", script}, options));
        EXPECT_EQ(c.out, readFile(options.out));
        if (!c.oneFile) {
            EXPECT_EQ(c.err, readFile(options.err));
        }
    }
}

TEST(Spawn, Environment) {
    TempDir dir;
    ScopedEnv kept("SPAWN_TEST_KEPT", "kept");
    ScopedEnv replaced("SPAWN_TEST_REPLACED", "old");
    ScopedEnv removed("SPAWN_TEST_REMOVED", "removed");
    SpawnOptions options;
    options.out = dir / "env";
    options.truncate = true;

    // This process's own when none is given.
    ASSERT_EQ(0, run({"/usr/bin/env"}, options));
    EXPECT_NE(std::string::npos, readFile(options.out).find("\nSPAWN_TEST_KEPT=kept\n"));

    // Exactly the entries given.
    options.env = std::vector<std::string>{"A=1", "B=two words"};
    ASSERT_EQ(0, run({"/usr/bin/env"}, options));
    EXPECT_EQ("A=1\nB=two words\n", readFile(options.out));

    // Changes over this process's own, in order: set, replaced, removed.
    options.env = environmentWith({{"SPAWN_TEST_REPLACED", "new"},
                                   {"SPAWN_TEST_REMOVED", std::nullopt},
                                   {"SPAWN_TEST_ADDED", "first"},
                                   {"SPAWN_TEST_ADDED", "second"}});
    ASSERT_EQ(0, run({"/usr/bin/env"}, options));
    const std::string env = "\n" + readFile(options.out);
    EXPECT_NE(std::string::npos, env.find("\nSPAWN_TEST_KEPT=kept\n"));
    EXPECT_NE(std::string::npos, env.find("\nSPAWN_TEST_REPLACED=new\n"));
    EXPECT_EQ(std::string::npos, env.find("SPAWN_TEST_REPLACED=old"));
    EXPECT_EQ(std::string::npos, env.find("SPAWN_TEST_REMOVED"));
    EXPECT_NE(std::string::npos, env.find("\nSPAWN_TEST_ADDED=second\n"));
    EXPECT_EQ(std::string::npos, env.find("SPAWN_TEST_ADDED=first"));
}

// A program is found as execvp finds it; one that cannot be run ends with
// 127, and a setup step that fails ends the child with its status.
TEST(Spawn, ProgramsAndSetup) {
    TempDir dir;
    writeFile(dir / "script", "#!/bin/sh\nexit 7\n", 0755);
    writeFile(dir / "notExecutable", "#!/bin/sh\nexit 0\n", 0644);
    std::filesystem::create_directories(dir / "folder/script");
    ScopedEnv path("PATH", dir.path() + "/folder:" + dir.path() + ":/usr/bin:/bin");
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        int status;
    };
    const Case cases[] = {
        {"in PATH, past a folder of that name", {"script"}, 7},
        {"a path", {dir / "script"}, 7},
        {"a system program", {"sh", "-c", "exit 3"}, 3},
        {"missing", {"no-such-program-here"}, 127},
        {"not executable", {"notExecutable"}, 127},
        {"a folder", {"folder"}, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, run(c.argv, {}));
    }

    SpawnOptions failing;
    failing.prepare = [] { return 42; };
    EXPECT_EQ(42, run({"sh", "-c", "exit 0"}, failing));

    // A mount made in a private namespace stays in the child.
    const std::string target = dir / "folder";
    const std::string marker = target + "/marker";
    SpawnOptions mounting;
    mounting.privateMounts = true;
    mounting.prepare = [&] { return mountTmpfs(target) ? 0 : 99; };
    EXPECT_EQ(0, run({"sh", "-c", "touch \"$0\" && test -e \"$0\"", marker}, mounting));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The descriptor kept reaches the program; the test's other close-on-exec
// descriptors do not.
TEST(Spawn, KeptDescriptor) {
    int kept[2], other[2];
    ASSERT_EQ(0, pipe2(kept, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(other, O_CLOEXEC));
    SpawnOptions options;
    options.keepOpen = kept[1];
    const std::string script = "echo kept >&" + std::to_string(kept[1]) + "; echo other >&" + std::to_string(other[1]);
    const pid_t pid = spawn({"sh", "-c", script}, options);
    close(kept[1]);
    close(other[1]);
    EXPECT_NE(0, finish(pid)) << "the other descriptor is closed in the program";
    char buf[16] = {};
    EXPECT_EQ(5, read(kept[0], buf, sizeof buf));
    EXPECT_STREQ("kept\n", buf);
    EXPECT_EQ(0, read(other[0], buf, sizeof buf));
    close(kept[0]);
    close(other[0]);
}

} // namespace
} // namespace testsupport
