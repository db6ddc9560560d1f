#include "config.h"

#include "Log.h"
#include "SpecialFiles.h"
#include "SyscallDenial.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <signal.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <thread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace velkor;
using testsupport::readFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string kStore = "Velkor/Test Store";

class ConfigStoreTest : public ::testing::Test {
public:
    ConfigStoreTest() : m_home("HOME", m_homeDir.path()) {
        setSystemConfigRootForTests(m_systemDir.path() + "/");
    }
    ~ConfigStoreTest() override { setSystemConfigRootForTests("/opt/"); }

    std::string userFolder() const { return m_homeDir.path() + "/.config/" + kStore; }
    std::string userFile() const { return userFolder() + "/.config"; }
    std::string systemFolder() const { return m_systemDir.path() + "/" + kStore; }
    std::string systemFile() const { return systemFolder() + "/.config"; }

    void writeUserStore(const std::string& content) {
        std::filesystem::create_directories(userFolder());
        writeFile(userFile(), content);
    }
    void writeSystemStore(const std::string& content) {
        std::filesystem::create_directories(systemFolder());
        writeFile(systemFile(), content);
    }

    // Names in the store's folder other than the store itself and its lock file.
    std::vector<std::string> strayFiles(const std::string& folder) const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.path().filename() != ".config" && entry.path().filename() != ".config.lock")
                names.push_back(entry.path().filename().string());
        return names;
    }

    // An empty store folder and nodes folder; the path something is put at:
    // the store's, or nodes/node that the store links to.
    std::string freshNodePlace(bool throughLink) {
        std::filesystem::remove_all(m_homeDir / ".config");
        std::filesystem::remove_all(nodesFolder());
        std::filesystem::create_directories(userFolder());
        std::filesystem::create_directories(nodesFolder());
        return throughLink ? nodesFolder() + "/node" : userFile();
    }
    std::string nodesFolder() const { return m_homeDir / "nodes"; }
    // In a test child: both folders on file systems of their own.
    bool mountNodePlaces() const {
        return testsupport::mountTmpfs(nodesFolder()) && testsupport::mountTmpfs(userFolder());
    }
    // True when the store is still a link to the node (throughLink) and
    // nothing but the store, the node and (locks) their lock files is left
    // beside them: no copy, no temporary file.
    bool onlyStoreAndNode(bool throughLink, bool locks) const {
        if (throughLink && !std::filesystem::is_symlink(userFile())) return false;
        for (const std::string& folder : {userFolder(), nodesFolder()})
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name != ".config" && name != "node" && !(locks && (name == ".config.lock" || name == "node.lock")))
                    return false;
            }
        return true;
    }

    // The store a link (holding linkTo) in fresh folders; dotfiles/orbitone.json
    // holds content (nullopt: missing); dotfiles/link leads to it (secondLink).
    bool linkStoreToDotfiles(const std::optional<std::string>& content, const std::string& linkTo, bool secondLink) {
        const std::string dotfiles = m_homeDir / "dotfiles";
        std::filesystem::remove_all(userFolder());
        std::filesystem::remove_all(dotfiles);
        std::filesystem::create_directories(userFolder());
        std::filesystem::create_directories(dotfiles);
        if (content) writeFile(dotfiles + "/orbitone.json", *content, 0600);
        return (!secondLink || symlink("orbitone.json", (dotfiles + "/link").c_str()) == 0) &&
               symlink(linkTo.c_str(), userFile().c_str()) == 0;
    }

    TempDir m_homeDir;
    TempDir m_systemDir;
    ScopedEnv m_home;
};

TEST_F(ConfigStoreTest, PathsOfBothLevels) {
    EXPECT_EQ(userFile(), getJSONPath(kStore, CONFIG_USER));
    EXPECT_EQ(systemFile(), getJSONPath(kStore, CONFIG_SYSTEM));
    setSystemConfigRootForTests("/opt/");
    EXPECT_EQ("/opt/Velkor/Sostra/.config", getJSONPath("Velkor/Sostra", CONFIG_SYSTEM));
    // HOME set to the empty text counts as no home: never a store at the root.
    ScopedEnv emptyHome("HOME", std::string());
    EXPECT_NE("/.config/" + kStore + "/.config", getJSONPath(kStore, CONFIG_USER));
}

TEST_F(ConfigStoreTest, InvalidLevelUsesAPathRelativeToTheCurrentFolder) {
    const CONFIG_LEVEL invalid = static_cast<CONFIG_LEVEL>(7);
    EXPECT_EQ("Velkor/Sostra/.config", getJSONPath("Velkor/Sostra", invalid));
    TempDir cwd;
    int status = testsupport::runInChild([&] {
        if (chdir(cwd.path().c_str()) != 0) return 10;
        // No folder is created for it.
        if (setConfigString("S", "k", "v", invalid)) return 11;
        if (std::filesystem::exists("S")) return 12;
        std::filesystem::create_directory("S");
        if (!setConfigString("S", "k", "v", invalid)) return 13;
        std::string out;
        if (!getConfigString("S", "k", out, invalid) || out != "v") return 14;
        return 0;
    });
    EXPECT_EQ(0, status);
    EXPECT_EQ(R"({"k":"v"})", readFile(cwd / "S/.config"));
}

TEST_F(ConfigStoreTest, SettersCreateTheUserStoreAndWriteItCompactlyInKeyOrder) {
    ASSERT_FALSE(std::filesystem::exists(m_homeDir / ".config"));
    ASSERT_TRUE(setConfigString(kStore, "key", "value", CONFIG_USER));
    EXPECT_EQ(R"({"key":"value"})", readFile(userFile()));

    ASSERT_TRUE(setConfigInt(kStore, "b", -5, CONFIG_USER));
    ASSERT_TRUE(setConfigString(kStore, "\xC3\xA9t\xC3\xA9", "caf\xC3\xA9 \"q\"", CONFIG_USER));
    ASSERT_TRUE(setConfigInt(kStore, "B", 2147483647, CONFIG_USER));
    ASSERT_TRUE(setConfigString(kStore, "a", "", CONFIG_USER));
    ASSERT_TRUE(setConfigInt(kStore, "key", 3, CONFIG_USER)); // replaces a string
    EXPECT_EQ("{\"B\":2147483647,\"a\":\"\",\"b\":-5,\"key\":3,\"\xC3\xA9t\xC3\xA9\":\"caf\xC3\xA9 \\\"q\\\"\"}",
              readFile(userFile()));
    EXPECT_TRUE(strayFiles(userFolder()).empty());

    std::string text;
    int number = 0;
    EXPECT_TRUE(getConfigString(kStore, "\xC3\xA9t\xC3\xA9", text, CONFIG_USER));
    EXPECT_EQ("caf\xC3\xA9 \"q\"", text);
    EXPECT_TRUE(getConfigInt(kStore, "B", number, CONFIG_USER));
    EXPECT_EQ(2147483647, number);

    // A rewrite keeps the store's permissions.
    chmod(userFile().c_str(), 0640);
    ASSERT_TRUE(setConfigInt(kStore, "b", 1, CONFIG_USER));
    struct stat st {};
    ASSERT_EQ(0, stat(userFile().c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
}

TEST_F(ConfigStoreTest, SystemStoreIsReadAndWrittenButItsFolderNeverCreated) {
    EXPECT_FALSE(setConfigString(kStore, "path", "/x/engine.so", CONFIG_SYSTEM));
    EXPECT_FALSE(std::filesystem::exists(systemFolder()));

    writeSystemStore(R"({"path":"/usr/lib/engine.so"})");
    std::string out;
    EXPECT_TRUE(getConfigString(kStore, "path", out, CONFIG_SYSTEM));
    EXPECT_EQ("/usr/lib/engine.so", out);
    EXPECT_FALSE(getConfigString(kStore, "path", out, CONFIG_USER));
    ASSERT_TRUE(setConfigString(kStore, "base_dir", "/data", CONFIG_SYSTEM));
    EXPECT_EQ(R"({"base_dir":"/data","path":"/usr/lib/engine.so"})", readFile(systemFile()));
    EXPECT_TRUE(strayFiles(systemFolder()).empty());
}

TEST_F(ConfigStoreTest, GetConfigIntConvertsOnlyNumbersAndBooleans) {
    // An integer no int holds is a value of the wrong type, not its low bits
    // (a "samplerate" of 2^63 would read as 0).
    writeUserStore(R"({"true":true,"false":false,"neg":-7,"wrap":4294967297,"negwrap":-4294967297,)"
                   R"("umax":18446744073709551615,"frac":3.9,"negfrac":-3.9,"exp":2e3,"huge":1e300,)"
                   R"("max":2147483647,"min":-2147483648,"over":2147483648,"under":-2147483649,)"
                   R"("twoTo63":9223372036854775808,"twoTo32":4294967296,"fracover":3e9,"fracmax":2147483647.9,)"
                   R"("text":"5","null":null,"object":{"a":1},"array":[1],"":4})");
    const struct {
        const char* key;
        std::optional<int> expected;
    } cases[] = {
        {"true", 1},       {"false", 0},         {"neg", -7},           {"wrap", std::nullopt},
        {"negwrap", std::nullopt}, {"umax", std::nullopt}, {"frac", 3},  {"negfrac", -3},
        {"exp", 2000},     {"huge", std::nullopt}, {"max", 2147483647}, {"min", -2147483647 - 1},
        {"over", std::nullopt}, {"under", std::nullopt}, {"twoTo63", std::nullopt}, {"twoTo32", std::nullopt},
        {"fracover", std::nullopt}, {"fracmax", 2147483647},
        {"text", std::nullopt}, {"null", std::nullopt},
        {"object", std::nullopt}, {"array", std::nullopt}, {"absent", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        int out = 12345;
        EXPECT_EQ(c.expected.has_value(), getConfigInt(kStore, c.key, out, CONFIG_USER));
        EXPECT_EQ(c.expected.value_or(12345), out);
    }
}

TEST_F(ConfigStoreTest, GetConfigStringGivesTextsAndNullAsEmpty) {
    writeUserStore(R"({"s":"hello","empty":"","null":null,"n":5,"b":true,"o":{},"a":["x"]})");
    const struct {
        const char* key;
        std::optional<std::string> expected;
    } cases[] = {
        {"s", "hello"},          {"empty", ""},           {"null", ""},
        {"n", std::nullopt},     {"b", std::nullopt},     {"o", std::nullopt},
        {"a", std::nullopt},     {"absent", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::string out = "unchanged";
        EXPECT_EQ(c.expected.has_value(), getConfigString(kStore, c.key, out, CONFIG_USER));
        EXPECT_EQ(c.expected.value_or("unchanged"), out);
    }
}

TEST_F(ConfigStoreTest, ContentOtherThanANonEmptyObjectCountsAsAnEmptyStore) {
    const std::optional<std::string> contents[] = {std::nullopt, std::string(), "{}", "[1,2]", "5", "\"s\"", "null",
                                                   " { } "};
    for (const auto& content : contents) {
        SCOPED_TRACE(content.value_or("<missing>"));
        std::filesystem::remove_all(m_homeDir / ".config");
        if (content) writeUserStore(*content);
        std::string text = "unchanged";
        int number = 99;
        std::vector<std::string> keys;
        EXPECT_FALSE(getConfigString(kStore, "k", text, CONFIG_USER));
        EXPECT_FALSE(getConfigInt(kStore, "k", number, CONFIG_USER));
        EXPECT_FALSE(removeConfigKey(kStore, "k", CONFIG_USER));
        EXPECT_FALSE(listConfigKeys(kStore, "k", keys, CONFIG_USER));
        EXPECT_EQ("unchanged", text);
        EXPECT_EQ(99, number);
        EXPECT_TRUE(keys.empty());

        ASSERT_TRUE(setConfigString(kStore, "k", "v", CONFIG_USER));
        EXPECT_EQ(R"({"k":"v"})", readFile(userFile()));
    }
}

// Stores that hold no readable object: the damaged file is kept beside the
// store under a dated name and the next change starts a new store, so later
// changes are not lost for good.
TEST_F(ConfigStoreTest, DamagedStoreIsKeptAsADatedCopyAndReplacedByTheNextChange) {
    const std::string nested(70000, '[');
    const std::string utf16("\xFF\xFE{\0\"\0a\0\"\0:\0\x31\0}\0", 16);
    const struct {
        const char* label;
        std::string content;
    } cases[] = {
        {"syntax error", "{not json"},
        {"trailing comma", R"({"a":1,})"},
        {"trailing garbage", R"({"a":1} trailing)"},
        {"line comment", "// c\n{\"a\":1}"},
        {"block comment", R"({"a":1 /* c */})"},
        {"bad escape", "{\"a\":\"\\x\"}"},
        {"blank", " "},
        {"truncated", R"({"a":1,"samplerate":480)"},
        {"NUL bytes", std::string("{\"a\":\0\0\0}", 9)},
        {"NUL in a text", std::string("{\"a\":\"x\0y\"}", 11)},
        {"non-UTF-8 byte in a value", "{\"a\":\"caf\xE9\"}"},
        {"UTF-16", utf16},
        {"70000 nested arrays under a key", "{\"deep\":" + nested + std::string(70000, ']') + "}"},
        {"70000 nested arrays, cut short", nested},
        {"33 nested objects", [] {
             std::string text;
             for (int i = 0; i < 33; ++i) text += "{\"k\":";
             return text + "1" + std::string(33, '}');
         }()},
        {"larger than a store may be", "{\"a\":1" + std::string(2 << 20, ' ') + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(userFolder());
        writeUserStore(c.content);
        std::string text = "unchanged";
        int number = 99;
        std::vector<std::string> keys;
        EXPECT_FALSE(getConfigString(kStore, "a", text, CONFIG_USER));
        EXPECT_FALSE(getConfigInt(kStore, "a", number, CONFIG_USER));
        EXPECT_FALSE(getConfigString(kStore, std::vector<std::string>{"deep"}, text, CONFIG_USER));
        EXPECT_FALSE(listConfigKeys(kStore, "a", keys, CONFIG_USER));
        EXPECT_FALSE(removeConfigKey(kStore, "a", CONFIG_USER));
        EXPECT_EQ("unchanged", text);
        EXPECT_EQ(99, number);
        EXPECT_TRUE(keys.empty());
        // A refused value changes nothing, not even the damaged file.
        EXPECT_FALSE(setConfigString(kStore, "a", "\xFF", CONFIG_USER));
        EXPECT_EQ(c.content, readFile(userFile()));
        EXPECT_TRUE(strayFiles(userFolder()).empty());

        ASSERT_TRUE(setConfigInt(kStore, "samplerate", 44100, CONFIG_USER));
        ASSERT_TRUE(setConfigString(kStore, "audiodevice", "system", CONFIG_USER));
        EXPECT_EQ(R"({"audiodevice":"system","samplerate":44100})", readFile(userFile()));
        const std::vector<std::string> copies = strayFiles(userFolder());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(copies[0].rfind(".config_", 0), 0u) << copies[0];
        EXPECT_EQ(copies[0].find(':'), std::string::npos) << copies[0];
        EXPECT_EQ(c.content, readFile(userFolder() + "/" + copies[0]));
    }

    // A second damage in the same second keeps both copies; the key-path
    // setter and the system level keep theirs too.
    writeUserStore("{second");
    ASSERT_TRUE(setConfigString(kStore, std::vector<std::string>{"p", "q"}, "v", CONFIG_USER));
    EXPECT_EQ(R"({"p":{"q":"v"}})", readFile(userFile()));
    EXPECT_EQ(strayFiles(userFolder()).size(), 2u);
    writeSystemStore("{system");
    ASSERT_TRUE(setConfigString(kStore, "path", "/e.so", CONFIG_SYSTEM));
    EXPECT_EQ(R"({"path":"/e.so"})", readFile(systemFile()));
    ASSERT_EQ(strayFiles(systemFolder()).size(), 1u);
    EXPECT_EQ("{system", readFile(systemFolder() + "/" + strayFiles(systemFolder())[0]));
}

// Nesting up to the key-path setter's bound reads back; deeper is refused
// when written, so no store it writes is ever refused when read.
TEST_F(ConfigStoreTest, KeyPathsStayWithinTheNestingAStoreMayHave) {
    const std::vector<std::string> deepest(31, "k");
    ASSERT_TRUE(setConfigString(kStore, deepest, "v", CONFIG_USER));
    std::string out;
    EXPECT_TRUE(getConfigString(kStore, deepest, out, CONFIG_USER));
    EXPECT_EQ("v", out);
    ASSERT_TRUE(setConfigInt(kStore, "flat", 1, CONFIG_USER));
    EXPECT_TRUE(strayFiles(userFolder()).empty());

    const std::string before = readFile(userFile());
    EXPECT_FALSE(setConfigString(kStore, std::vector<std::string>(32, "k"), "v", CONFIG_USER));
    EXPECT_FALSE(setConfigString(kStore, std::vector<std::string>(70000, "k"), "v", CONFIG_USER));
    EXPECT_EQ(before, readFile(userFile()));
}

TEST_F(ConfigStoreTest, RemovingTheLastMemberLeavesAnEmptyObject) {
    writeUserStore(R"({"keep":1,"drop":"x"})");
    EXPECT_FALSE(removeConfigKey(kStore, "absent", CONFIG_USER));
    EXPECT_FALSE(removeConfigKey(kStore, "", CONFIG_USER));
    EXPECT_EQ(R"({"keep":1,"drop":"x"})", readFile(userFile()));

    ASSERT_TRUE(removeConfigKey(kStore, "drop", CONFIG_USER));
    EXPECT_EQ(R"({"keep":1})", readFile(userFile()));
    ASSERT_TRUE(removeConfigKey(kStore, "keep", CONFIG_USER));
    EXPECT_EQ("{}", readFile(userFile()));

    int out = 0;
    std::vector<std::string> keys;
    EXPECT_FALSE(getConfigInt(kStore, "keep", out, CONFIG_USER));
    EXPECT_FALSE(removeConfigKey(kStore, "keep", CONFIG_USER));
    EXPECT_FALSE(listConfigKeys(kStore, "keep", keys, CONFIG_USER));
    EXPECT_EQ("{}", readFile(userFile()));
}

TEST_F(ConfigStoreTest, EmptyKeysAreRefusedBeforeAnyFileAccess) {
    EXPECT_FALSE(setConfigString(kStore, "", "v", CONFIG_USER));
    EXPECT_FALSE(setConfigInt(kStore, "", 1, CONFIG_USER));
    EXPECT_FALSE(setConfigString(kStore, std::vector<std::string>{}, "v", CONFIG_USER));
    EXPECT_FALSE(std::filesystem::exists(m_homeDir / ".config"));
}

TEST_F(ConfigStoreTest, ListConfigKeysAppendsNamesIndexesOrOneEmptyText) {
    writeUserStore(R"({"obj":{"b":1,"a":2,"B":3},"arr":[7,"x",null],"s":"x","n":5,"f":1.5,"bool":true,)"
                   R"("nul":null,"emptyobj":{}})");
    const struct {
        const char* key;
        std::vector<std::string> appended;
    } cases[] = {
        {"obj", {"B", "a", "b"}}, {"arr", {"0", "1", "2"}}, {"s", {""}},    {"n", {""}},      {"f", {""}},
        {"bool", {""}},           {"nul", {}},              {"absent", {}}, {"emptyobj", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<std::string> keys = {"pre"};
        EXPECT_TRUE(listConfigKeys(kStore, c.key, keys, CONFIG_USER));
        std::vector<std::string> expected = {"pre"};
        expected.insert(expected.end(), c.appended.begin(), c.appended.end());
        EXPECT_EQ(expected, keys);

        std::vector<std::string> viaNames;
        EXPECT_TRUE(listConfigKeys(kStore, std::vector<std::string>{c.key}, viaNames, CONFIG_USER));
        EXPECT_EQ(c.appended, viaNames);
    }
}

TEST_F(ConfigStoreTest, MergedListTakesSystemNamesThenNewUserNames) {
    std::vector<std::string> keys;
    EXPECT_FALSE(listConfigKeys(kStore, "k", keys));

    writeUserStore(R"({"k":{"b":1,"c":1,"c2":1}})");
    EXPECT_TRUE(listConfigKeys(kStore, "k", keys));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "c2"}), keys);

    writeSystemStore(R"({"k":{"a":1,"b":1}})");
    keys = {"c"};
    EXPECT_TRUE(listConfigKeys(kStore, "k", keys));
    EXPECT_EQ((std::vector<std::string>{"c", "a", "b", "c2"}), keys);

    std::filesystem::remove_all(m_homeDir / ".config");
    keys.clear();
    EXPECT_TRUE(listConfigKeys(kStore, "k", keys));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), keys);
}

TEST_F(ConfigStoreTest, UnsupportedListFormsReportOnStandardError) {
    writeUserStore(R"({"k":{"a":1}})");
    std::vector<std::string> keys;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(listConfigKeys(kStore, std::vector<std::string>{"k", "j"}, keys, CONFIG_SYSTEM));
    EXPECT_FALSE(listConfigKeys(kStore, std::vector<std::string>{}, keys, CONFIG_USER));
    EXPECT_FALSE(listConfigStringKeys(kStore, "k", keys, CONFIG_USER));
    EXPECT_EQ("NOT IMPLEMENTED listConfigKeys(" + kStore + ", keyNames, keys, level:1\n" +
                  "NOT IMPLEMENTED listConfigKeys(" + kStore + ", keyNames, keys, level:0\n" +
                  "NOT IMPLEMENTED! listConfigStringKeys(" + kStore + ", k, level:0\n",
              ::testing::internal::GetCapturedStderr());
    EXPECT_TRUE(keys.empty());
}

TEST_F(ConfigStoreTest, KeyPathsWalkNestedObjects) {
    using Path = std::vector<std::string>;
    writeUserStore(R"({"a":{"x":1},"s":"top","z":2})");
    ASSERT_TRUE(setConfigString(kStore, Path{"a", "b", "c"}, "deep", CONFIG_USER));
    ASSERT_TRUE(setConfigString(kStore, Path{"s", "t"}, "was text", CONFIG_USER));
    ASSERT_TRUE(setConfigString(kStore, Path{"single"}, "one", CONFIG_USER));
    EXPECT_EQ(R"({"a":{"b":{"c":"deep"},"x":1},"s":{"t":"was text"},"single":"one","z":2})", readFile(userFile()));

    writeUserStore(R"({"a":{"b":{"c":"deep","n":null,"i":3}},"s":"top"})");
    const struct {
        Path path;
        std::optional<std::string> expected;
    } cases[] = {
        {{"a", "b", "c"}, "deep"},     {{"a", "b", "n"}, ""},         {{"s"}, "top"},
        {{"a", "b", "i"}, std::nullopt}, {{"a", "b"}, std::nullopt},   {{"s", "x"}, std::nullopt},
        {{"a", "q", "c"}, std::nullopt}, {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.path));
        std::string out = "unchanged";
        EXPECT_EQ(c.expected.has_value(), getConfigString(kStore, c.path, out, CONFIG_USER));
        EXPECT_EQ(c.expected.value_or("unchanged"), out);
    }
}

TEST_F(ConfigStoreTest, RefusedValueLeavesTheStoreAsItWas) {
    writeUserStore(R"({"k":"old"})");
    EXPECT_FALSE(setConfigString(kStore, "k", "bad \xFF utf-8", CONFIG_USER));
    EXPECT_FALSE(setConfigString(kStore, "bad key \xC3", "v", CONFIG_USER));
    EXPECT_FALSE(setConfigString(kStore, std::vector<std::string>{"p", "\xFE"}, "v", CONFIG_USER));
    EXPECT_EQ(R"({"k":"old"})", readFile(userFile()));
    EXPECT_TRUE(strayFiles(userFolder()).empty());

    // On a missing store nothing is created either.
    std::filesystem::remove_all(m_homeDir / ".config");
    EXPECT_FALSE(setConfigString(kStore, "k", "\xFF", CONFIG_USER));
    EXPECT_FALSE(std::filesystem::exists(userFolder()));
}

TEST_F(ConfigStoreTest, SettersReportStoresThatCannotBeWritten) {
    const struct {
        const char* label;
        std::function<void(ConfigStoreTest&)> prepare;
        CONFIG_LEVEL level;
    } cases[] = {
        {"system folder missing", [](ConfigStoreTest&) {}, CONFIG_SYSTEM},
        {"home is a file",
         [](ConfigStoreTest& t) {
             std::filesystem::remove_all(t.m_homeDir.path());
             writeFile(t.m_homeDir.path(), "not a folder");
         },
         CONFIG_USER},
        {"store folder is a file",
         [](ConfigStoreTest& t) {
             std::filesystem::create_directories(t.m_homeDir / ".config/Velkor");
             writeFile(t.userFolder(), "not a folder");
         },
         CONFIG_USER},
        {"store file is a folder",
         [](ConfigStoreTest& t) { std::filesystem::create_directories(t.userFile()); }, CONFIG_USER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(m_homeDir.path());
        std::filesystem::create_directories(m_homeDir.path());
        c.prepare(*this);
        EXPECT_FALSE(setConfigString(kStore, "k", "v", c.level));
        EXPECT_FALSE(setConfigInt(kStore, "k", 1, c.level));
        EXPECT_FALSE(setConfigString(kStore, std::vector<std::string>{"k", "j"}, "v", c.level));
        std::string out;
        EXPECT_FALSE(getConfigString(kStore, "k", out, c.level));
    }
    std::filesystem::remove_all(m_homeDir.path());
    std::filesystem::create_directories(m_homeDir.path());
}

// A write cut short by the file-size limit: handled as a failure (signal
// ignored) or killing the process in the middle (default action).
TEST_F(ConfigStoreTest, AnInterruptedWriteNeverLeavesABrokenStore) {
    const std::string original = R"({"a":"first","z":1})";
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "process killed while writing" : "write refused");
        writeUserStore(original);
        const std::string big(64 * 1024, 'x');
        TempDir logDir;
        const std::string logPath = logDir / "store.log";
        int status = testsupport::runInChild([&] {
            ConsoleLogger logger;
            if (!logger.open(logPath)) return 12;
            signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            struct rlimit limit {4096, 4096};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
            return setConfigString(kStore, "big", big, CONFIG_USER) ? 11 : 0;
        });
        EXPECT_EQ(killed ? 128 + SIGXFSZ : 0, status);

        EXPECT_EQ(original, readFile(userFile()));
        if (!killed) {
            EXPECT_TRUE(strayFiles(userFolder()).empty());
            // A failed save is told.
            const std::string log = readFile(logPath);
            EXPECT_NE(std::string::npos, log.find("E:")) << log;
            EXPECT_NE(std::string::npos, log.find(userFile() + " could not be saved: File too large")) << log;
        }
        ASSERT_TRUE(setConfigString(kStore, "big", big, CONFIG_USER));
        std::string out;
        EXPECT_TRUE(getConfigString(kStore, "big", out, CONFIG_USER));
        EXPECT_EQ(big, out);
        std::filesystem::remove_all(userFolder());
    }
}

TEST_F(ConfigStoreTest, ReadersNeverSeeAHalfWrittenStore) {
    writeUserStore(R"({"k":"start"})");
    const std::string longValue(20000, 'L');
    int writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        bool ok = true;
        for (int i = 0; i < 300; ++i) ok = setConfigString(kStore, "k", i % 2 ? longValue : "short", CONFIG_USER) && ok;
        _exit(ok ? 0 : 1);
    }
    // Read for as long as the writer runs.
    int failures = 0;
    int status = 0;
    int reads = 0;
    while (waitpid(writer, &status, WNOHANG) == 0 || reads < 50) {
        std::string out;
        if (!getConfigString(kStore, "k", out, CONFIG_USER) ||
            (out != "start" && out != "short" && out != longValue))
            ++failures;
        ++reads;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(0, failures);
    EXPECT_TRUE(strayFiles(userFolder()).empty());
}

// Whether this process's user namespace maps more than one user id: a user's
// test run is root in a namespace that maps only that user.
bool otherUserIdsMapped() {
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 0, outside = 0, count = 0, total = 0;
    while (map >> inside >> outside >> count) total += count;
    return total > 1;
}

TEST_F(ConfigStoreTest, WithoutAHomeFolderUserStoresAreRefused) {
    if (!otherUserIdsMapped()) GTEST_SKIP() << "no user id without an account can be taken in this user namespace";
    const uid_t unknownUid = 0x6b7a1;
    int status = testsupport::runInChild([&] {
        if (getpwuid(unknownUid)) return 20;
        unsetenv("HOME");
        if (setgid(unknownUid) != 0 || setuid(unknownUid) != 0) return 21;
        if (!getJSONPath(kStore, CONFIG_USER).empty()) return 1;
        if (setConfigString(kStore, "k", "v", CONFIG_USER)) return 2;
        if (setConfigInt(kStore, "k", 1, CONFIG_USER)) return 3;
        std::string out;
        if (getConfigString(kStore, "k", out, CONFIG_USER)) return 4;
        std::vector<std::string> keys;
        if (listConfigKeys(kStore, "k", keys, CONFIG_USER)) return 5;
        return 0;
    });
    EXPECT_EQ(0, status);
}

// Takes from this process the capabilities that let root open any file, so
// permissions hold for it as for a user. For a forked test child.
bool dropFileAccessOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        data[CAP_TO_INDEX(capability)].permitted &= ~CAP_TO_MASK(capability);
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// The log a forked test child writes: the lines of a store's refusals.
std::string logOf(const TempDir& dir) { return readFile(dir / "store.log"); }

std::string linkText(const std::string& path) {
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

// Names in folder that start with prefix, sorted.
std::vector<std::string> namesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A store that is there but cannot be opened holds settings no one can see:
// only a missing store is missing. Every change is refused, the file is left
// as it is and the log says why.
TEST_F(ConfigStoreTest, AStoreThatCannotBeOpenedIsNeverReplaced) {
    const std::string preferences =
        R"({"audiodevice":"system","audiodeviceapi":12,"buffersize":256,"firstUse":0,"nbmididevice":0,"samplerate":44100})";
    const struct {
        const char* label;
        std::function<void(ConfigStoreTest&)> prepare;
        bool asUser; // without root's right to open any file
        const char* why;
    } cases[] = {
        {"no permission",
         [&](ConfigStoreTest& t) {
             t.writeUserStore(preferences);
             ASSERT_EQ(0, chmod(t.userFile().c_str(), 0));
         },
         true, "Permission denied"},
        {"a link to itself",
         [](ConfigStoreTest& t) {
             std::filesystem::create_directories(t.userFolder());
             ASSERT_EQ(0, symlink(".config", t.userFile().c_str()));
         },
         false, "Too many levels of symbolic links"},
        {"two links to each other",
         [](ConfigStoreTest& t) {
             std::filesystem::create_directories(t.userFolder());
             ASSERT_EQ(0, symlink("other", t.userFile().c_str()));
             ASSERT_EQ(0, symlink(".config", (t.userFolder() + "/other").c_str()));
         },
         false, "Too many levels of symbolic links"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(userFolder());
        c.prepare(*this);
        const std::string link = linkText(userFile());
        TempDir logDir;
        const std::string logPath = logDir / "store.log";
        const int status = testsupport::runInChild([&] {
            if (c.asUser) {
                if (!dropFileAccessOverride()) return 20;
                // The user's situation is reproduced: the store cannot be opened.
                const int fd = ::open(userFile().c_str(), O_RDONLY);
                if (fd >= 0 || errno != EACCES) return 21;
            }
            ConsoleLogger logger;
            if (!logger.open(logPath)) return 22;
            if (setConfigInt(kStore, "firstUse", 0, CONFIG_USER)) return 1;
            if (setConfigString(kStore, "audiodevice", "other", CONFIG_USER)) return 2;
            if (setConfigString(kStore, std::vector<std::string>{"p", "q"}, "v", CONFIG_USER)) return 3;
            if (removeConfigKey(kStore, "samplerate", CONFIG_USER)) return 4;
            int number = 99;
            if (getConfigInt(kStore, "samplerate", number, CONFIG_USER) || number != 99) return 5;
            return 0;
        });
        EXPECT_EQ(0, status);
        if (c.asUser) {
            EXPECT_EQ(preferences, readFile(userFile()));
            EXPECT_EQ(0u, modeOf(userFile()));
        } else {
            EXPECT_TRUE(std::filesystem::is_symlink(userFile()));
            EXPECT_EQ(link, linkText(userFile()));
        }
        EXPECT_TRUE(namesStartingWith(userFolder(), ".config_").empty());
        EXPECT_TRUE(namesStartingWith(userFolder(), ".config.tmp").empty());
        const std::string log = readFile(logPath);
        EXPECT_NE(std::string::npos, log.find("E:")) << log;
        EXPECT_NE(std::string::npos, log.find(userFile() + " cannot be read (" + c.why + ")")) << log;
    }
}

// A store kept in a dotfiles folder through a link: a change rewrites the
// file the link leads to, keeps its permissions and leaves the link alone.
TEST_F(ConfigStoreTest, ALinkedStoreIsSavedThroughToItsTarget) {
    const std::string dotfiles = m_homeDir / "dotfiles";
    const std::string target = dotfiles + "/orbitone.json";
    const struct {
        const char* label;
        std::optional<std::string> content; // of the target; nullopt: missing
        std::string linkTo;                 // what the store's link holds
        bool throughSecondLink;             // the store links to a link in dotfiles
        std::string expected;
    } cases[] = {
        {"absolute link", R"({"a":1})", target, false, R"({"a":1,"k":5})"},
        {"relative link", R"({"a":1})", "../../../dotfiles/orbitone.json", false, R"({"a":1,"k":5})"},
        {"two links", R"({"a":1})", dotfiles + "/link", true, R"({"a":1,"k":5})"},
        {"dangling link", std::nullopt, target, false, R"({"k":5})"},
        {"dangling relative link through a second link", std::nullopt, "../../../dotfiles/link", true, R"({"k":5})"},
        {"damaged target", "{broken", target, false, R"({"k":5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(linkStoreToDotfiles(c.content, c.linkTo, c.throughSecondLink));

        ASSERT_TRUE(setConfigInt(kStore, "k", 5, CONFIG_USER));
        EXPECT_EQ(c.linkTo, linkText(userFile()));
        EXPECT_EQ(c.expected, readFile(target));
        if (c.content) {
            EXPECT_EQ(0600u, modeOf(target));
        }
        int number = 0;
        EXPECT_TRUE(getConfigInt(kStore, "k", number, CONFIG_USER));
        EXPECT_EQ(5, number);
        EXPECT_TRUE(strayFiles(userFolder()).empty());

        // Beside the target: the damaged content kept, nothing else left.
        const std::vector<std::string> copies = namesStartingWith(dotfiles, "orbitone.json_");
        if (c.content && *c.content == "{broken") {
            ASSERT_EQ(1u, copies.size());
            EXPECT_EQ("{broken", readFile(dotfiles + "/" + copies[0]));
        } else {
            EXPECT_TRUE(copies.empty());
        }
        EXPECT_TRUE(namesStartingWith(dotfiles, "orbitone.json.tmp").empty());
    }
}

// Links that lead to no file a store can be: the change is refused and
// told; the links stay as they are and nothing is made.
TEST_F(ConfigStoreTest, ALinkThatLeadsNowhereRefusesTheChange) {
    const std::string kLoopTold = std::string(" cannot be read (") + std::strerror(ELOOP) + ")";
    const std::string kNowhereTold = " is a link that leads nowhere usable";
    const std::string dotfiles = m_homeDir / "dotfiles";
    const struct {
        const char* label;
        std::string linkTo;
        const char* second; // what dotfiles/link holds; null: no such link
        std::string told;
    } cases[] = {
        {"link to itself", ".config", nullptr, kLoopTold},
        {"two links in a loop", "../../../dotfiles/link", "../.config/Velkor/Test Store/.config", kLoopTold},
        {"dangling link into a missing folder", "../../../dotfiles/missing/orbitone.json", nullptr, kNowhereTold},
        {"dangling link through a link into a missing folder", "../../../dotfiles/link", "missing/orbitone.json",
         kNowhereTold},
        {"dangling link to a folder's name", "../../../dotfiles/missing/", nullptr, kNowhereTold},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(linkStoreToDotfiles(std::nullopt, c.linkTo, false));
        if (c.second) ASSERT_EQ(0, symlink(c.second, (dotfiles + "/link").c_str()));
        TempDir logDir;
        const int status = testsupport::runInChild([&] {
            ConsoleLogger logger;
            if (!logger.open(logDir / "store.log")) return 20;
            return setConfigInt(kStore, "k", 5, CONFIG_USER) ? 1 : 0;
        });
        EXPECT_EQ(0, status);
        EXPECT_EQ(c.linkTo, linkText(userFile()));
        EXPECT_TRUE(strayFiles(userFolder()).empty());
        EXPECT_EQ(c.second ? 1u : 0u, namesStartingWith(dotfiles, "").size());
        const std::string log = logOf(logDir);
        EXPECT_NE(std::string::npos, log.find("E:")) << log;
        EXPECT_NE(std::string::npos, log.find(userFile() + c.told + ": left as it is, nothing saved")) << log;
    }
}

// The path a trapped readlink makes a file at once it has found it missing:
// another writer saving the store just after its link was found dangling.
const char* g_madeOnMiss = nullptr;

void makeFileOnMiss(int, siginfo_t*, void* context) {
#if defined(__x86_64__)
    const int savedErrno = errno;
    greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    long result = syscall(SYS_readlinkat, AT_FDCWD, reinterpret_cast<const char*>(regs[REG_RDI]),
                          reinterpret_cast<char*>(regs[REG_RSI]), static_cast<size_t>(regs[REG_RDX]));
    if (result < 0) result = -errno;
    if (result == -ENOENT && g_madeOnMiss && std::strcmp(g_madeOnMiss, reinterpret_cast<const char*>(regs[REG_RDI])) == 0) {
        const int fd = ::open(g_madeOnMiss, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0 && ::write(fd, "{\"a\":1}", 7) == 7) ::close(fd);
        g_madeOnMiss = nullptr;
    }
    regs[REG_RAX] = result;
    errno = savedErrno;
#else
    (void)context;
#endif
}

// A dangling link whose target is made while the link is followed: the
// change is saved in the file made.
TEST_F(ConfigStoreTest, ALinkWhoseTargetIsMadeMeanwhileIsSavedThrough) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the trapped call's answer is set for x86-64 only";
#endif
    const std::string dotfiles = m_homeDir / "dotfiles";
    const std::string target = dotfiles + "/orbitone.json";
    const struct {
        const char* label;
        std::string linkTo;
        bool throughSecondLink; // dotfiles/link leads to the target
    } cases[] = {
        {"absolute link", target, false},
        {"relative link", "../../../dotfiles/orbitone.json", false},
        {"relative link through a second link", "../../../dotfiles/link", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(linkStoreToDotfiles(std::nullopt, c.linkTo, c.throughSecondLink));
        const int status = testsupport::runInChild([&] {
            // The target as the link leads to it, as the resolution asks for it.
            const std::string asked = c.throughSecondLink ? dotfiles + "/orbitone.json" : target;
            g_madeOnMiss = asked.c_str();
            if (!testsupport::trapSyscall(__NR_readlink, makeFileOnMiss)) return 20;
            const bool saved = setConfigInt(kStore, "k", 5, CONFIG_USER);
            if (g_madeOnMiss) return 22;
            return saved ? 0 : 1;
        });
        EXPECT_EQ(0, status);
        EXPECT_EQ(R"({"a":1,"k":5})", readFile(target));
        EXPECT_TRUE(std::filesystem::is_symlink(userFile()));
    }
}

// Starts with a freshly damaged store keep the newest few copies; older
// copies go, files that are not such copies stay.
TEST_F(ConfigStoreTest, OnlyTheNewestCopiesOfDamagedStoresAreKept) {
    std::filesystem::create_directories(userFolder());
    const std::vector<std::string> older = {".config_Mon Jan  7 10_00_00 2019", ".config_Tue Jan  7 10_00_00 2020_4",
                                            ".config_Wed Dec 31 23_59_59 2025"};
    const std::vector<std::string> foreign = {".config_notes", ".config_Mon Jan  7 10_00_00 2019.bak",
                                              ".config_Mon Jan 07 10_00_00 2019", ".config_Mon Jan  7 10_00_00 2019_0"};
    for (const std::string& name : older) writeFile(userFolder() + "/" + name, "{older");
    for (const std::string& name : foreign) writeFile(userFolder() + "/" + name, "not a copy");

    for (int start = 0; start < 5; ++start) {
        writeUserStore("{damaged " + std::to_string(start));
        ASSERT_TRUE(setConfigInt(kStore, "firstUse", 0, CONFIG_USER));
        EXPECT_EQ(R"({"firstUse":0})", readFile(userFile()));
    }

    std::vector<std::string> kept;
    for (const std::string& name : namesStartingWith(userFolder(), ".config_"))
        if (std::find(foreign.begin(), foreign.end(), name) == foreign.end()) kept.push_back(readFile(userFolder() + "/" + name));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ((std::vector<std::string>{"{damaged 2", "{damaged 3", "{damaged 4"}), kept);
    for (const std::string& name : foreign) EXPECT_EQ("not a copy", readFile(userFolder() + "/" + name)) << name;
}

// On a full disk no change can be saved: the damaged store is kept aside
// once, not once per change.
TEST_F(ConfigStoreTest, ADamagedStoreIsKeptAsideOnceWhenChangesCannotBeSaved) {
    std::filesystem::create_directories(userFolder());
    const int status = testsupport::runInChild(
        [&] {
            if (!testsupport::mountTmpfs(userFolder(), "size=64k")) return 20;
            writeUserStore("{damaged");
            // Fill the file system.
            const int filler = ::open((userFolder() + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (filler < 0) return 21;
            const std::string block(4096, 'f');
            while (::write(filler, block.data(), block.size()) > 0) {
            }
            if (errno != ENOSPC) return 22;
            ::close(filler);

            for (const char* key : {"audiodevice", "samplerate", "buffersize", "firstUse"})
                if (setConfigInt(kStore, key, 1, CONFIG_USER)) return 1;
            if (readFile(userFile()) != "{damaged") return 2;
            if (namesStartingWith(userFolder(), ".config_").size() != 1) return 3;
            if (!namesStartingWith(userFolder(), ".config.tmp").empty()) return 4;

            ::unlink((userFolder() + "/filler").c_str());
            if (!setConfigInt(kStore, "firstUse", 0, CONFIG_USER)) return 5;
            if (readFile(userFile()) != R"({"firstUse":0})") return 6;
            const std::vector<std::string> copies = namesStartingWith(userFolder(), ".config_");
            if (copies.size() != 1) return 7;
            return readFile(userFolder() + "/" + copies[0]) == "{damaged" ? 0 : 8;
        },
        true);
    EXPECT_EQ(0, status);
}


// Two writers changing one store at once, each its own keys many times:
// every change answered true is in the store afterwards.
TEST_F(ConfigStoreTest, ChangesMadeAtOnceAreAllKept) {
    constexpr int kKeys = 300;
    const std::string otherStore = "Velkor/Other Store";
    const std::string dotfiles = m_homeDir / "dotfiles";
    const struct {
        const char* label;
        bool processes;    // else two threads of this process
        bool throughLinks; // two stores whose files link to one file
        bool toTheStore;   // the second store's file links to the first store's file
    } cases[] = {
        {"two processes, one store", true, false, false},
        {"two processes, two stores linked to one file", true, true, false},
        {"two processes, a store and a link to it", true, false, true},
        {"two threads, one store", false, false, false},
        {"two threads, a store and a link to it", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(m_homeDir / ".config");
        std::filesystem::remove_all(dotfiles);
        std::filesystem::create_directories(dotfiles);
        std::string secondStore = kStore;
        if (c.throughLinks) {
            secondStore = otherStore;
            const std::string otherFolder = m_homeDir / (".config/" + otherStore);
            std::filesystem::create_directories(userFolder());
            std::filesystem::create_directories(otherFolder);
            ASSERT_EQ(0, symlink((dotfiles + "/prefs.json").c_str(), userFile().c_str()));
            ASSERT_EQ(0, symlink("../../../dotfiles/prefs.json", (otherFolder + "/.config").c_str()));
        }
        if (c.toTheStore) {
            secondStore = otherStore;
            const std::string otherFolder = m_homeDir / (".config/" + otherStore);
            std::filesystem::create_directories(userFolder());
            std::filesystem::create_directories(otherFolder);
            ASSERT_EQ(0, symlink(("../../" + kStore + "/.config").c_str(), (otherFolder + "/.config").c_str()));
        }
        const auto writeKeys = [&](const std::string& store, const std::string& prefix) {
            int failures = 0;
            for (int i = 0; i < kKeys; ++i)
                if (!setConfigInt(store, prefix + std::to_string(i), i, CONFIG_USER)) ++failures;
            return failures;
        };
        if (c.processes) {
            // Both start when the pipe closes.
            int go[2];
            ASSERT_EQ(0, pipe(go));
            std::fflush(nullptr);
            pid_t writers[2];
            for (int w = 0; w < 2; ++w) {
                writers[w] = fork();
                ASSERT_GE(writers[w], 0);
                if (writers[w] == 0) {
                    close(go[1]);
                    char byte;
                    (void)!read(go[0], &byte, 1);
                    _exit(writeKeys(w == 0 ? kStore : secondStore, w == 0 ? "a" : "b") == 0 ? 0 : 1);
                }
            }
            close(go[0]);
            close(go[1]);
            for (pid_t writer : writers) {
                int status = 0;
                ASSERT_EQ(writer, waitpid(writer, &status, 0));
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a change answered false";
            }
        } else {
            std::atomic<int> failures{0};
            std::atomic<bool> go{false};
            std::vector<std::thread> threads;
            for (const char* prefix : {"a", "b"})
                threads.emplace_back([&, prefix] {
                    while (!go) std::this_thread::yield();
                    failures += writeKeys(prefix[0] == 'a' ? kStore : secondStore, prefix);
                });
            go = true;
            for (std::thread& thread : threads) thread.join();
            EXPECT_EQ(0, failures.load());
        }
        int kept = 0;
        for (const char* prefix : {"a", "b"})
            for (int i = 0; i < kKeys; ++i) {
                int value = -1;
                if (getConfigInt(kStore, prefix + std::to_string(i), value, CONFIG_USER) && value == i) ++kept;
            }
        EXPECT_EQ(2 * kKeys, kept);
    }
}

// Holds a store's lock as a change in another process would.
int holdLock(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Watches path for opens, for opened.
int watchOpens(const std::string& path) {
    const int watch = inotify_init1(IN_CLOEXEC);
    if (watch >= 0 && inotify_add_watch(watch, path.c_str(), IN_OPEN) < 0) {
        ::close(watch);
        return -1;
    }
    return watch;
}

// True once the watched file has been opened (waited for a generous
// minute); closes the watch.
bool opened(int watch) {
    pollfd ready{watch, POLLIN, 0};
    const bool seen = watch >= 0 && poll(&ready, 1, 60000) == 1;
    if (watch >= 0) ::close(watch);
    return seen;
}

// A forked child that sets key to value in the user store and exits 0 when
// that answered true. held is closed there first: a lock held through it
// stays with this process alone.
pid_t setInChild(const char* key, int value, int held) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        ::close(held);
        _exit(setConfigInt(kStore, key, value, CONFIG_USER) ? 0 : 1);
    }
    return child;
}

int exitStatus(pid_t child) {
    int status = 0;
    if (child <= 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A change waits for the lock a bounded time: held past the bound, the
// change is refused and told; released meanwhile, it goes through; a lock
// file whose holder was killed holds nothing.
TEST_F(ConfigStoreTest, AChangeWaitsForTheStoresLockBoundedly) {
    writeUserStore(R"({"a":1})");
    const std::string lockPath = userFile() + ".lock";
    {
        SCOPED_TRACE("held past the bound");
        const int held = holdLock(lockPath);
        ASSERT_GE(held, 0);
        TempDir logDir;
        const int status = testsupport::runInChild([&] {
            ConsoleLogger logger;
            if (!logger.open(logDir / "store.log")) return 20;
            return setConfigInt(kStore, "b", 2, CONFIG_USER) ? 1 : 0;
        });
        ::close(held);
        EXPECT_EQ(0, status);
        EXPECT_EQ(R"({"a":1})", readFile(userFile()));
        const std::string log = logOf(logDir);
        EXPECT_NE(std::string::npos, log.find("E:")) << log;
        EXPECT_NE(std::string::npos,
                  log.find(userFile() + " cannot be locked (" + lockPath + ": held by another process for over 5 s)"))
            << log;
    }
    {
        SCOPED_TRACE("released while the change waits");
        const int held = holdLock(lockPath);
        ASSERT_GE(held, 0);
        const int opens = watchOpens(lockPath);
        const pid_t child = setInChild("c", 3, held);
        // Once the child has opened the lock file it waits for the lock.
        EXPECT_TRUE(opened(opens));
        ::close(held);
        EXPECT_EQ(0, exitStatus(child));
        EXPECT_EQ(R"({"a":1,"c":3})", readFile(userFile()));
    }
    {
        SCOPED_TRACE("lock file replaced while the change waits");
        // The change waits for the lock of the file at the name, not of the
        // one it opened first.
        const int first = holdLock(lockPath);
        ASSERT_GE(first, 0);
        const int opens = watchOpens(lockPath);
        const pid_t child = setInChild("e", 5, first);
        EXPECT_TRUE(opened(opens));
        ASSERT_EQ(0, ::unlink(lockPath.c_str()));
        const int second = holdLock(lockPath);
        ASSERT_GE(second, 0);
        const int reopens = watchOpens(lockPath);
        ::close(first);
        // The child has taken the first file's lock and opened the second.
        EXPECT_TRUE(opened(reopens));
        EXPECT_EQ(R"({"a":1,"c":3})", readFile(userFile()));
        ::close(second);
        EXPECT_EQ(0, exitStatus(child));
        EXPECT_EQ(R"({"a":1,"c":3,"e":5})", readFile(userFile()));
    }
    {
        SCOPED_TRACE("holder killed");
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        std::fflush(nullptr);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            if (holdLock(lockPath) < 0) _exit(1);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char byte = 0;
        ASSERT_EQ(1, read(ready[0], &byte, 1));
        close(ready[0]);
        close(ready[1]);
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        EXPECT_TRUE(std::filesystem::exists(lockPath));
        EXPECT_TRUE(setConfigInt(kStore, "d", 4, CONFIG_USER));
        EXPECT_EQ(R"({"a":1,"c":3,"d":4,"e":5})", readFile(userFile()));
    }
}

// What another change does on a trapped close of the store read under the
// lock: the lock file is removed (and made again), then that change saves.
struct LockLoss {
    const char* store = nullptr;
    const char* lock = nullptr;
    bool madeAgain = false;
    bool everyTurn = false;
    int storeCloses = 0;
    int changes = 0;
};
LockLoss g_lockLoss;

void loseLockOnStoreClose(int, siginfo_t*, void* context) {
#if defined(__x86_64__)
    const int savedErrno = errno;
    greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const int fd = static_cast<int>(regs[REG_RDI]);
    char self[64], name[4096];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(self, name, sizeof name - 1);
    LockLoss& l = g_lockLoss;
    if (n > 0 && static_cast<size_t>(n) == std::strlen(l.store) && std::memcmp(name, l.store, n) == 0 &&
        ++l.storeCloses >= 2 && (l.everyTurn || l.storeCloses == 2)) {
        ::unlink(l.lock);
        if (l.madeAgain) syscall(SYS_close_range, ::open(l.lock, O_RDONLY | O_CREAT | O_CLOEXEC, 0644), ~0u, 0);
        char text[32];
        const int size = std::snprintf(text, sizeof text, "{\"a\":1,\"b\":%d}", ++l.changes);
        char temp[4200];
        std::snprintf(temp, sizeof temp, "%s.other", l.store);
        const int out = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0 && ::write(out, text, size) == size) ::rename(temp, l.store);
        syscall(SYS_close_range, out, out, 0);
    }
    regs[REG_RAX] = syscall(SYS_close_range, fd, fd, 0) == 0 ? 0 : -errno;
    errno = savedErrno;
#else
    (void)context;
#endif
}

// The lock file removed (or replaced) while a change holds it: another
// change may have run meanwhile, so the lock is taken again at its name and
// the store read again before the save; both changes are kept. Lost at every
// turn, the change is refused after a few and told.
TEST_F(ConfigStoreTest, ALockFileRemovedWhileHeldIsTakenAgain) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the trapped call's answer is set for x86-64 only";
#endif
    const std::string lockPath = userFile() + ".lock";
    const struct {
        const char* label;
        bool madeAgain;
        bool everyTurn;
        bool saved;
    } cases[] = {
        {"removed", false, false, true},
        {"removed and made again", true, false, true},
        {"removed at every turn", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(userFolder());
        writeUserStore(R"({"a":1})");
        TempDir logDir;
        const int status = testsupport::runInChild([&] {
            // Made before the logger: the logger's close at the end is trapped too.
            const std::string store = userFile();
            ConsoleLogger logger;
            if (!logger.open(logDir / "store.log")) return 20;
            g_lockLoss = LockLoss{store.c_str(), lockPath.c_str(), c.madeAgain, c.everyTurn};
            if (!testsupport::trapSyscall(__NR_close, loseLockOnStoreClose)) return 21;
            const bool saved = setConfigInt(kStore, "k", 5, CONFIG_USER);
            if (g_lockLoss.changes == 0) return 22;
            return saved == c.saved ? 0 : 1;
        });
        EXPECT_EQ(0, status);
        const std::string content = readFile(userFile());
        if (c.saved) {
            EXPECT_EQ(R"({"a":1,"b":1,"k":5})", content);
        } else {
            EXPECT_EQ(std::string::npos, content.find("\"k\"")) << content;
            const std::string log = logOf(logDir);
            EXPECT_NE(std::string::npos, log.find("E:")) << log;
            EXPECT_NE(std::string::npos, log.find(userFile() + " cannot be locked (" + lockPath)) << log;
        }
    }
}

void killOnFsync(int, siginfo_t*, void*) { ::kill(::getpid(), SIGKILL); }

// A change killed after writing its temporary file and before the replace:
// the next change, under the lock, removes what it left.
TEST_F(ConfigStoreTest, WhatAKilledChangeLeftIsRemovedByTheNext) {
    writeUserStore(R"({"a":1})");
    const std::string other = userFolder() + "/.config.tmp.notes";
    const std::string live = userFile() + ".tmp." + std::to_string(getpid()) + ".999999";
    writeFile(other, "not ours");
    writeFile(live, "a live writer's");
    const int status = testsupport::runInChild([&] {
        if (!testsupport::trapSyscall(__NR_fsync, killOnFsync)) return 20;
        return setConfigInt(kStore, "b", 2, CONFIG_USER) ? 1 : 0;
    });
    ASSERT_EQ(128 + SIGKILL, status);
    ASSERT_EQ(3u, strayFiles(userFolder()).size());
    EXPECT_EQ(R"({"a":1})", readFile(userFile()));
    ASSERT_TRUE(setConfigInt(kStore, "c", 3, CONFIG_USER));
    EXPECT_EQ(R"({"a":1,"c":3})", readFile(userFile()));
    // Only files of that name whose process is gone.
    std::vector<std::string> left = strayFiles(userFolder());
    std::sort(left.begin(), left.end());
    EXPECT_EQ((std::vector<std::string>{".config.tmp." + std::to_string(getpid()) + ".999999", ".config.tmp.notes"}), left);
}

// Something other than a file in the lock file's place refuses the change
// at once: nothing is waited for, nothing written.
TEST_F(ConfigStoreTest, ALockFileThatIsNoFileRefusesTheChange) {
    const struct {
        const char* label;
        std::function<int(const std::string&)> make;
    } cases[] = {
        {"FIFO", [](const std::string& path) { return ::mkfifo(path.c_str(), 0644); }},
        {"folder", [](const std::string& path) { return ::mkdir(path.c_str(), 0755); }},
        {"link", [this](const std::string& path) {
             writeFile(m_homeDir / "elsewhere", "");
             return ::symlink((m_homeDir / "elsewhere").c_str(), path.c_str());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(userFolder());
        writeUserStore(R"({"a":1})");
        const std::string lockPath = userFile() + ".lock";
        ASSERT_EQ(0, c.make(lockPath));
        TempDir logDir;
        const int status = testsupport::runInChild([&] {
            ConsoleLogger logger;
            if (!logger.open(logDir / "store.log")) return 20;
            bool set = true;
            if (!testsupport::answersWithin([&] { set = setConfigInt(kStore, "b", 2, CONFIG_USER); }, lockPath))
                return 2;
            return set ? 1 : 0;
        });
        EXPECT_EQ(0, status);
        EXPECT_EQ(R"({"a":1})", readFile(userFile()));
        const std::string log = logOf(logDir);
        EXPECT_NE(std::string::npos, log.find(userFile() + " cannot be locked (" + lockPath)) << log;
    }
}

// A folder that cannot be written (a read-only mount): the store is read as
// ever; a change is refused and told, whether the lock file cannot be made
// or the store cannot be replaced; a link to a store there likewise.
TEST_F(ConfigStoreTest, AStoreInAReadOnlyFolderIsReadAndChangesAreTold) {
    const std::string readOnly = m_homeDir / "read-only";
    const struct {
        const char* label;
        bool lockFileThere;
        bool throughLink;
        const char* told; // after the store's path
    } cases[] = {
        {"no lock file", false, false, " cannot be locked ("},
        {"a lock file", true, false, " could not be saved: Read-only file system"},
        {"a link to a store there, no lock file", false, true, " cannot be locked ("},
        {"a link to a store there, a lock file", true, true, " could not be saved: Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(m_homeDir / ".config");
        std::filesystem::remove_all(readOnly);
        std::filesystem::create_directories(readOnly);
        std::filesystem::create_directories(userFolder());
        const std::string folder = c.throughLink ? readOnly : userFolder();
        const std::string store = c.throughLink ? readOnly + "/prefs.json" : userFile();
        TempDir logDir;
        const int status = testsupport::runInChild(
            [&] {
                if (!testsupport::mountTmpfs(folder)) return 20;
                writeFile(store, R"({"a":1})");
                if (c.lockFileThere) writeFile(store + ".lock", "");
                if (c.throughLink && symlink(store.c_str(), userFile().c_str()) != 0) return 21;
                if (mount("none", folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 22;
                ConsoleLogger logger;
                if (!logger.open(logDir / "store.log")) return 23;
                int value = 0;
                if (!getConfigInt(kStore, "a", value, CONFIG_USER) || value != 1) return 1;
                if (setConfigInt(kStore, "b", 2, CONFIG_USER)) return 2;
                if (removeConfigKey(kStore, "a", CONFIG_USER)) return 3;
                if (readFile(store) != R"({"a":1})") return 4;
                return 0;
            },
            true);
        EXPECT_EQ(0, status);
        const std::string log = logOf(logDir);
        EXPECT_NE(std::string::npos, log.find("E:")) << log;
        const std::string target = c.throughLink ? readOnly + "/prefs.json" : userFile();
        EXPECT_NE(std::string::npos, log.find(target + c.told)) << log;
    }
}

// The refusal of a change for what is at the store's place, in the log.
void expectNotARegularFileTold(const std::string& log) {
    EXPECT_NE(std::string::npos, log.find("E:")) << log;
    EXPECT_NE(std::string::npos, log.find(" is not a regular file: left as it is, nothing saved")) << log;
}

// A FIFO, a device node or a folder in the store's place, or where its link
// leads, is no store: never moved, replaced or written; every change is
// refused at once and told.
TEST_F(ConfigStoreTest, SomethingOtherThanAFileInTheStoresPlaceIsLeftAlone) {
    for (const testsupport::SpecialCase& c : testsupport::specialFileCases()) {
        SCOPED_TRACE(c.label);
        const std::string node = freshNodePlace(c.throughLink);
        TempDir logDir;
        const int status = testsupport::runInChild(
            [&] {
                if (!mountNodePlaces()) return 20;
                if (const int made = testsupport::makeSpecialFile(node, c.kind)) return made < 0 ? 21 : made;
                if (c.throughLink && symlink(node.c_str(), userFile().c_str()) != 0) return 22;
                struct stat before {};
                if (::lstat(node.c_str(), &before) != 0) return 23;
                ConsoleLogger logger;
                if (!logger.open(logDir / "store.log")) return 24;

                int value = 99;
                bool answered[5] = {true, true, true, true, true};
                const bool inTime = testsupport::answersWithin(
                    [&] {
                        answered[0] = getConfigInt(kStore, "a", value, CONFIG_USER);
                        answered[1] = setConfigInt(kStore, "a", 2, CONFIG_USER);
                        answered[2] = setConfigString(kStore, std::vector<std::string>{"p", "q"}, "v", CONFIG_USER);
                        answered[3] = removeConfigKey(kStore, "a", CONFIG_USER);
                        answered[4] = setConfigString(kStore, "b", "w", CONFIG_USER);
                    },
                    node);
                if (!inTime) return 1;
                for (int i = 0; i < 5; ++i)
                    if (answered[i]) return 2 + i;
                if (value != 99) return 8;
                if (!testsupport::sameFile(node, before)) return 9;
                return onlyStoreAndNode(c.throughLink, false) ? 0 : 10;
            },
            true);
        if (status == testsupport::kNoDeviceNodes) {
            std::cout << "[ SKIPPED  ] " << c.label << ": no device node can be made here\n";
            continue;
        }
        EXPECT_EQ(0, status);
        expectNotARegularFileTold(logOf(logDir));
    }
}

// A store whose read fails after a good open (a kernel attribute file that
// refuses to be read, mounted in the store's place): what it holds is
// unknown, so it is taken neither as empty nor as damaged. It is left as it
// is and every change is refused and told.
TEST_F(ConfigStoreTest, AStoreWhoseReadFailsIsLeftAsItIs) {
    const int readError = testsupport::unreadableFileError();
    if (readError == 0) GTEST_SKIP() << testsupport::kUnreadableFile << " is not a file whose read fails here";
    const std::string refusing = testsupport::kUnreadableFile;
    writeUserStore(R"({"a":1})");
    TempDir logDir;
    const int status = testsupport::runInChild(
        [&] {
            if (!testsupport::bindMount(refusing, userFile())) return 20;
            ConsoleLogger logger;
            if (!logger.open(logDir / "store.log")) return 21;
            int value = 99;
            if (getConfigInt(kStore, "a", value, CONFIG_USER) || value != 99) return 1;
            if (setConfigInt(kStore, "b", 2, CONFIG_USER)) return 2;
            if (setConfigString(kStore, std::vector<std::string>{"p", "q"}, "v", CONFIG_USER)) return 3;
            if (removeConfigKey(kStore, "a", CONFIG_USER)) return 4;
            return 0;
        },
        true);
    EXPECT_EQ(0, status);
    EXPECT_EQ(R"({"a":1})", readFile(userFile()));
    EXPECT_TRUE(strayFiles(userFolder()).empty());
    const std::string log = logOf(logDir);
    EXPECT_NE(std::string::npos, log.find("E:")) << log;
    EXPECT_NE(std::string::npos,
              log.find(userFile() + " cannot be read (" + std::strerror(readError) + "): left as it is, nothing saved"))
        << log;
}

// What a trapped fsync puts at the store's place: between the store's read
// and its replacement, under the store's lock.
struct Swap {
    const char* node = nullptr;
    int kind = -1; // a testsupport::SpecialKind; -1: a regular file
    bool done = false;
};
Swap g_swap;

void swapOnFsync(int, siginfo_t*, void* context) {
    if (!g_swap.done) {
        g_swap.done = true;
        ::unlink(g_swap.node);
        if (g_swap.kind < 0) {
            const int fd = ::open(g_swap.node, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0 && ::write(fd, "{\"other\":1}", 11) == 11) ::close(fd);
        } else {
            testsupport::makeSpecialFile(g_swap.node, static_cast<testsupport::SpecialKind>(g_swap.kind));
        }
    }
#if defined(__x86_64__)
    static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = 0; // the sync succeeds
#else
    (void)context;
#endif
}

// The store (or its link's target) replaced by something other than a
// regular file after it was read and before the change is saved: what took
// its place stays, the change is refused and told. A regular file put there
// is replaced as usual.
TEST_F(ConfigStoreTest, WhatTakesTheStoresPlaceDuringAChangeIsNotReplacedUnlessAFile) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the trapped call's answer is set for x86-64 only";
#endif
    using testsupport::SpecialKind;
    const struct {
        const char* label;
        int kind;         // -1: a regular file
        bool throughLink; // the store links to nodes/node
        bool storeThere;  // a store was read before
    } cases[] = {
        {"FIFO", static_cast<int>(SpecialKind::Fifo), false, true},
        {"FIFO where no store was", static_cast<int>(SpecialKind::Fifo), false, false},
        {"FIFO at the link's target", static_cast<int>(SpecialKind::Fifo), true, true},
        {"device node", static_cast<int>(SpecialKind::Device), false, true},
        {"folder", static_cast<int>(SpecialKind::Folder), false, true},
        {"folder where no store was", static_cast<int>(SpecialKind::Folder), false, false},
        {"regular file", -1, false, true},
        {"regular file at the link's target", -1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string node = freshNodePlace(c.throughLink);
        TempDir logDir;
        const int status = testsupport::runInChild(
            [&] {
                if (!mountNodePlaces()) return 20;
                if (c.storeThere) writeFile(node, R"({"a":1})");
                if (c.throughLink && symlink(node.c_str(), userFile().c_str()) != 0) return 22;
                ConsoleLogger logger;
                if (!logger.open(logDir / "store.log")) return 24;
                g_swap = Swap{node.c_str(), c.kind, false};
                if (!testsupport::trapSyscall(__NR_fsync, swapOnFsync)) return 25;

                const bool saved = setConfigInt(kStore, "k", 5, CONFIG_USER);
                if (!g_swap.done) return 27;
                struct stat st {};
                if (::lstat(node.c_str(), &st) != 0) return 28;
                if (c.kind < 0) {
                    if (!saved) return 1;
                    if (readFile(node) != R"({"a":1,"k":5})") return 2;
                } else {
                    if (saved) return 3;
                    const mode_t expected = c.kind == static_cast<int>(SpecialKind::Fifo)     ? S_IFIFO
                                            : c.kind == static_cast<int>(SpecialKind::Folder) ? S_IFDIR
                                                                                              : S_IFCHR;
                    if ((st.st_mode & S_IFMT) != expected) return 4;
                }
                return onlyStoreAndNode(c.throughLink, true) ? 0 : 5;
            },
            true);
        if (status == testsupport::kNoDeviceNodes) {
            std::cout << "[ SKIPPED  ] " << c.label << ": no device node can be made here\n";
            continue;
        }
        EXPECT_EQ(0, status);
        if (c.kind >= 0) expectNotARegularFileTold(logOf(logDir));
    }
}

} // namespace
