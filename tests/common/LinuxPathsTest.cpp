/*
 * Tests the Linux path helpers against real folders, environment variables and, in child
 * processes, bind mounts and a read-only tmpfs. It covers the temp, user and home folders with
 * their fallbacks, temp file names, the per-application support folder, recursive folder creation,
 * file copying with its error text, the write probe, deletion and the executable's own path.
 * ScopedEnv sets or unsets one variable for a block, and TempDir gives each test a fresh folder.
 * OutputCapture collects what is written to standard error until finish is called.
 */
#include "LinuxPaths.h"

#include "FakeTool.h"
#include "OutputCapture.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a folder counts as a folder here.
bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns the home folder the password database gives the running user, or empty when there is no
// entry or no folder. getHomeDir must fall back to this value.
std::string passwordHome() {
    passwd* entry = getpwuid(getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "";
}

} // namespace

TEST(LinuxPathsTest, EnvironmentFoldersAndFallbacks) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        std::function<std::string()> query;
        std::string expected;
    };
    // An unset HOME and an empty HOME must both fall back to the password entry. The expected
    // texts for those rows are read while the table is built, before any variable is changed.
    const std::vector<Case> cases = {
        {"TMPDIR", std::nullopt, velkor::getTempDir, "/tmp"},
        {"TMPDIR", "/var/scratch", velkor::getTempDir, "/var/scratch"},
        {"USER", std::nullopt, velkor::getUserName, "NO_USER"},
        {"USER", "alice", velkor::getUserName, "alice"},
        {"HOME", "/home/alice", velkor::getHomeDir, "/home/alice"},
        {"HOME", "/home/alice", velkor::getDesktopPath, "/home/alice/Desktop"},
        // Without HOME the password entry of the real user answers.
        {"HOME", std::nullopt, velkor::getHomeDir, passwordHome()},
        {"HOME", "", velkor::getHomeDir, passwordHome()},
    };
    // Without this check, a user with no password entry would make the fallback rows expect an
    // empty text, and they would pass for the wrong reason.
    ASSERT_FALSE(passwordHome().empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value.value_or("<unset>"));
        ScopedEnv env(c.name, c.value);
        EXPECT_EQ(c.query(), c.expected);
    }
}

TEST(LinuxPathsTest, MakeTempPathIsUniqueUnderTempDir) {
    ScopedEnv env("TMPDIR", "/scratch");
    std::string first = velkor::makeTempPath(".wav");
    std::string second = velkor::makeTempPath(".wav");
    // Names sit directly in TMPDIR, start with vkr, carry only digits after that and end with the
    // given suffix.
    EXPECT_TRUE(std::regex_match(first, std::regex("/scratch/vkr[0-9]+\\.wav"))) << first;
    EXPECT_NE(first, second);
}

// With no HOME and no password entry there is no home folder: nothing is
// put at the root of the file system.
TEST(LinuxPathsTest, NoHomeAnywhereGivesEmptyTextsAndNoFolder) {
    TempDir dir;
    EXPECT_IN_CHILD([&] {
        // The replacement password file and a files-only lookup leave the running user without an
        // entry. The working folder moves to a fresh tmpfs, so a relative .config made from an
        // empty home would show up under /mnt, which the last check looks for.
        writeFile(dir / "passwd", "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n");
        writeFile(dir / "nsswitch.conf", "passwd: files\n");
        ASSERT_TRUE(bindMount(dir / "passwd", "/etc/passwd"));
        ASSERT_TRUE(bindMount(dir / "nsswitch.conf", "/etc/nsswitch.conf"));
        ASSERT_TRUE(mountTmpfs("/mnt"));
        ASSERT_EQ(0, chdir("/mnt"));
        for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>("")}) {
            SCOPED_TRACE(home ? "HOME empty" : "HOME unset");
            ScopedEnv env("HOME", home);
            EXPECT_EQ(velkor::getHomeDir(), "");
            EXPECT_EQ(velkor::getDesktopPath(), "");
            // The company name is unique to this process, so a folder left under the root by
            // another run cannot decide the check.
            std::string company = "NoHome" + std::to_string(getpid());
            EXPECT_EQ(velkor::getAppSupportPath(company, "orbitone DXQ"), "");
            EXPECT_FALSE(fs::exists("/.config/" + company));
            EXPECT_FALSE(fs::exists("/mnt/.config"));
        }
    });
}

TEST(LinuxPathsTest, AppSupportPathShortensOnlyTheMakersFullName) {
    TempDir home;
    ScopedEnv env("HOME", home.path());
    struct Case {
        std::string company;
        std::string folder;
    };
    // Only the exact full maker name is shortened. A final period or a change of case gives a
    // different name, which is used unchanged as the folder.
    for (const Case& c : std::vector<Case>{{"Velkoria, Inc", "Velkor"},
                                           {"Velkoria, Inc.", "Velkoria, Inc."},
                                           {"velkoria, inc", "velkoria, inc"},
                                           {"Other Maker", "Other Maker"}}) {
        SCOPED_TRACE(c.company);
        std::string expected = home.path() + "/.config/" + c.folder + "/orbitone DXQ";
        EXPECT_EQ(velkor::getAppSupportPath(c.company, "orbitone DXQ"), expected);
        EXPECT_TRUE(isFolder(expected));
        // A second call finds the folder in place.
        EXPECT_EQ(velkor::getAppSupportPath(c.company, "orbitone DXQ"), expected);
    }
}

TEST(LinuxPathsTest, AppSupportPathFailsWhenTheFolderCannotBeMade) {
    TempDir home;
    ScopedEnv env("HOME", home.path());
    // A plain file named .config stands where the folder must go. The second home repeats this one
    // level deeper with an empty file.
    writeFile(home / ".config", "a file where the folder belongs");
    EXPECT_EQ(velkor::getAppSupportPath("Velkoria, Inc", "orbitone DXQ"), "");
    mkdir((home / "blocked").c_str(), 0755);
    writeFile(home / "blocked/.config", "");
    ScopedEnv env2("HOME", home / "blocked");
    EXPECT_EQ(velkor::getAppSupportPath("Velkoria, Inc", "orbitone DXQ"), "");
}

TEST(LinuxPathsTest, CreateDirectoriesSucceedsOnlyWithAFolderThere) {
    TempDir dir;
    mkdir((dir / "folder").c_str(), 0755);
    writeFile(dir / "file", "x");
    symlink((dir / "folder").c_str(), (dir / "linkToFolder").c_str());
    symlink((dir / "file").c_str(), (dir / "linkToFile").c_str());
    symlink((dir / "missing").c_str(), (dir / "dangling").c_str());
    struct Case {
        std::string path;
        bool ok;
    };
    // A trailing slash, an existing folder and a link to one all count as success. A file, a link
    // to a file, a path below a file, a dangling link and an empty path all fail.
    const std::vector<Case> cases = {
        {dir / "a/b/c", true},      {dir / "trailing/slash/", true}, {dir / "folder", true},
        {dir / "linkToFolder", true}, {dir / "file", false},         {dir / "linkToFile", false},
        {dir / "file/below", false}, {dir / "dangling", false},      {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int result = velkor::createDirectories(c.path);
        if (c.ok) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(isFolder(c.path));
        } else {
            EXPECT_NE(result, 0);
        }
    }
    // Failing on the file must leave its content as it was.
    EXPECT_EQ(readFile(dir / "file"), "x");
}

// Root passes permission checks, so the refusal comes from a read-only mount.
TEST(LinuxPathsTest, RefusingFileSystemGivesFailureNotException) {
    TempDir dir;
    EXPECT_IN_CHILD([&] {
        mkdir((dir / "ro").c_str(), 0755);
        ASSERT_EQ(0, mount("none", (dir / "ro").c_str(), "tmpfs", MS_RDONLY, nullptr));
        EXPECT_NE(velkor::createDirectories(dir / "ro/new/folder"), 0);
        ScopedEnv env("HOME", dir / "ro");
        EXPECT_EQ(velkor::getAppSupportPath("Velkoria, Inc", "orbitone DXQ"), "");
        EXPECT_FALSE(velkor::canWriteToFolder(dir / "ro"));
        OutputCapture err(STDERR_FILENO);
        writeFile(dir / "source", "data");
        // copyFile reports the refusal by returning 1 and printing a message on standard error,
        // rather than by throwing.
        EXPECT_EQ(velkor::copyFile(dir / "source", dir / "ro/target", true), 1);
        // Both files and the reason are named.
        EXPECT_EQ(err.finish(), "Error copying file " + dir / "source" + " to " + dir / "ro/target" +
                                    ": Read-only file system\n");
    });
}

TEST(LinuxPathsTest, CopyFileCases) {
    struct Case {
        const char* name;
        bool sourceExists;
        bool targetExists;
        bool overwrite;
        bool targetInMissingFolder;
        int result;
        std::string targetAfter;
        const char* why; // the reason a failure names
    };
    // Without overwrite, an existing target is kept and the call still returns 0. Every failure
    // returns 1 and names the system's reason.
    const std::vector<Case> cases = {
        {"new target", true, false, false, false, 0, "new", ""},
        {"kept without overwrite", true, true, false, false, 0, "old", ""},
        {"replaced with overwrite", true, true, true, false, 0, "new", ""},
        {"missing source", false, false, true, false, 1, "", "No such file or directory"},
        {"missing target folder", true, false, true, true, 1, "", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.sourceExists) writeFile(dir / "from", "new");
        std::string to = c.targetInMissingFolder ? dir / "nowhere/to" : dir / "to";
        if (c.targetExists) writeFile(to, "old");
        OutputCapture err(STDERR_FILENO);
        EXPECT_EQ(velkor::copyFile(dir / "from", to, c.overwrite), c.result);
        std::string errText = err.finish();
        if (c.result == 0) {
            EXPECT_EQ(errText, "");
        } else {
            EXPECT_EQ(errText, "Error copying file " + dir / "from" + " to " + to + ": " + c.why + "\n");
        }
        // A target that does not exist reads as empty, so the failing rows also prove that nothing
        // was made.
        EXPECT_EQ(fs::exists(to) ? readFile(to) : "", c.targetAfter);
    }
}

TEST(LinuxPathsTest, WriteTestDeleteAndOwnPath) {
    TempDir dir;
    EXPECT_TRUE(velkor::canWriteToFolder(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path())) << "the probe file is removed";
    // An empty path and a missing folder both count as not writable.
    EXPECT_FALSE(velkor::canWriteToFolder(""));
    EXPECT_FALSE(velkor::canWriteToFolder(dir / "missing"));

    writeFile(dir / "doomed", "x");
    EXPECT_TRUE(velkor::deleteFile(dir / "doomed"));
    EXPECT_FALSE(fs::exists(dir / "doomed"));
    // Deleting a file that is already gone reports failure.
    EXPECT_FALSE(velkor::deleteFile(dir / "doomed"));

    // This is the executable's path as the kernel reports it through /proc. The test requires it
    // to be shorter than 256 characters before comparing.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    ASSERT_LT(self.size(), 256u);
    EXPECT_EQ(velkor::getExecutablePath(), self);
}
