// scripts/register-standin-engine, run in a private mount namespace with a
// tmpfs on /opt so the machine's own /opt is never touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "TestSupport.h"

namespace {

using testsupport::TempDir;

// A prefix laid out as `cmake --install` lays it out.
void makeInstalledPrefix(const std::string& prefix) {
    std::filesystem::create_directories(prefix + "/lib/orbitone-dxq");
    std::filesystem::create_directories(prefix + "/share/orbitone-dxq/engine");
    // Placeholder contents; the test only needs both files to exist where an install would put
    // them.
    testsupport::writeFile(prefix + "/lib/orbitone-dxq/libsostra-standin.so", "ELF");
    testsupport::writeFile(prefix + "/share/orbitone-dxq/engine/Product.xml", "<Product/>");
}

// Single-quotes a string for the shell, turning each embedded quote into '\'' (close, escaped
// quote, reopen), so a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs `steps` (shell) with a fresh tmpfs on /opt, then copies /opt/Velkor
// to results/opt; answers the shell's exit status.
int inPrivateOpt(const TempDir& results, const std::string& steps) {
    // Without set -e, a failing step does not stop the script, and the exit status is that of the
    // final mkdir and cp. This is why each run of the script writes its own status to a file.
    const std::string script = "set -u\n" + steps + "\nmkdir -p " + quoted(results / "opt") +
                               " && cp -a /opt/. " + quoted(results / "opt") + "\n";
    return testsupport::runInChild(
        [&] {
            // 90 means the tmpfs could not be mounted, and 91 means the shell did not exit
            // normally.
            if (!testsupport::mountTmpfs("/opt")) return 90;
            const int status = std::system(("/bin/sh -c " + quoted(script)).c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : 91;
        },
        true);
}

std::string run(const std::string& prefix, const std::string& outFile) {
    // Output and errors go to outFile, and the script's exit status is appended to outFile.rc,
    // followed by a newline.
    return quoted(REGISTER_STANDIN_SCRIPT) + " " + quoted(prefix) + " > " + quoted(outFile) + " 2>&1; echo $? >> " +
           quoted(outFile + ".rc");
}

TEST(RegisterScript, WritesBothStoresOnceAndThenLeavesThemAlone) {
    // The second name holds spaces, single and double quotes and a backslash, which tests quoting
    // through two shell layers and the escaping inside the JSON that is written.
    for (const std::string name : {"prefix", "odd \"pre'fix\" \\ name"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string prefix = dir / name;
        makeInstalledPrefix(prefix);
        const std::string steps = run(prefix, dir / "first") + "\n" + run(prefix, dir / "second");
        ASSERT_EQ(inPrivateOpt(dir, steps), 0);

        EXPECT_EQ(testsupport::readFile(dir / "first.rc"), "0\n");
        EXPECT_EQ(testsupport::readFile(dir / "second.rc"), "0\n");
        const std::string engine = testsupport::readFile(dir / "opt/Velkor/Sostra/.config");
        const std::string product = testsupport::readFile(dir / "opt/Velkor/orbitone DXQ/.config");
        const nlohmann::json engineJson = nlohmann::json::parse(engine, nullptr, false);
        const nlohmann::json productJson = nlohmann::json::parse(product, nullptr, false);
        ASSERT_FALSE(engineJson.is_discarded()) << engine;
        ASSERT_FALSE(productJson.is_discarded()) << product;
        // Each store must be byte-for-byte the compact dump of its own parse: no spaces and no
        // trailing newline.
        EXPECT_EQ(engine, engineJson.dump()) << "compact, no final newline";
        EXPECT_EQ(product, productJson.dump());
        EXPECT_EQ(engineJson, nlohmann::json({{"path", prefix + "/lib/orbitone-dxq/libsostra-standin.so"}}));
        EXPECT_EQ(productJson, nlohmann::json({{"base_dir", prefix + "/share/orbitone-dxq/engine"}}));

        const std::string second = testsupport::readFile(dir / "second");
        // The second run still exits 0, but it reports each existing store instead of rewriting
        // it.
        EXPECT_NE(second.find("/opt/Velkor/Sostra/.config already exists"), std::string::npos) << second;
        EXPECT_NE(second.find("/opt/Velkor/orbitone DXQ/.config already exists"), std::string::npos) << second;
    }
}

TEST(RegisterScript, AnEngineAlreadyConfiguredStaysAndTheMissingStoreIsAdded) {
    TempDir dir;
    const std::string prefix = dir / "usr";
    makeInstalledPrefix(prefix);
    const std::string existing = R"({"path":"/somewhere/else.so","x":1})";
    // printf %s writes the text with no trailing newline, so the byte comparison below sees any
    // change to the file.
    const std::string steps = "mkdir -p /opt/Velkor/Sostra && printf %s " + quoted(existing) +
                              " > /opt/Velkor/Sostra/.config\n" + run(prefix, dir / "out");
    ASSERT_EQ(inPrivateOpt(dir, steps), 0);
    EXPECT_EQ(testsupport::readFile(dir / "out.rc"), "0\n");
    // The existing engine store, extra key included, must be left byte-identical while the product
    // store is still created.
    EXPECT_EQ(testsupport::readFile(dir / "opt/Velkor/Sostra/.config"), existing);
    EXPECT_EQ(testsupport::readFile(dir / "opt/Velkor/orbitone DXQ/.config"),
              R"({"base_dir":")" + prefix + R"(/share/orbitone-dxq/engine"})");
}

TEST(RegisterScript, WithoutAnInstalledEngineNothingIsWritten) {
    struct Case {
        const char* name;
        const char* removed;   // part of the installed prefix taken away
    };
    for (const Case& c : {Case{"no library", "lib"}, Case{"no data folder", "share"}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string prefix = dir / "usr";
        makeInstalledPrefix(prefix);
        std::filesystem::remove_all(prefix + "/" + c.removed);
        // The outer status is still 0 because it only reflects the final copy; the script's own
        // failure shows in out.rc.
        ASSERT_EQ(inPrivateOpt(dir, run(prefix, dir / "out")), 0);
        EXPECT_NE(testsupport::readFile(dir / "out.rc"), "0\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "opt/Velkor"));
    }
    TempDir dir;
    // Called with no prefix at all, the script must exit with status 2.
    ASSERT_EQ(inPrivateOpt(dir, quoted(REGISTER_STANDIN_SCRIPT) + " > /dev/null 2>&1; echo $? > " + quoted(dir / "rc")), 0);
    EXPECT_EQ(testsupport::readFile(dir / "rc"), "2\n") << "no prefix: usage";
}

} // namespace
