// The two walks over dangling links, the store's link resolution and a file
// made through a link, follow the same hops and stop at the same bound.
#include "LinkTarget.h"
#include "PlatformTools.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

using namespace velkor;
using testsupport::TempDir;

namespace {

// A chain of `links` links from dir/link0 (relative and absolute hops in
// turn) that ends at dir/sub/target, which does not exist.
std::string makeChain(const TempDir& dir, int links) {
    std::filesystem::create_directories(dir / "sub");
    for (int i = 0; i < links; ++i) {
        const std::string next = i + 1 < links ? "link" + std::to_string(i + 1) : "sub/target";
        const std::string named = i % 2 ? dir / next : next;
        std::filesystem::create_symlink(named, dir / ("link" + std::to_string(i)));
    }
    return dir / "link0";
}

} // namespace

TEST(LinkTargetTest, OneHopIsTakenFromTheLinksFolder) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_symlink("target", dir / "sub/relative");
    std::filesystem::create_symlink("/elsewhere/target", dir / "absolute");
    struct Case {
        std::string path;
        bool link;
        std::string next;
    };
    const Case cases[] = {{dir / "sub/relative", true, dir / "sub/target"},
                          {dir / "absolute", true, "/elsewhere/target"},
                          {dir / "sub", false, ""},
                          {dir / "missing", false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string next;
        EXPECT_EQ(nextLinkHop(c.path, next), c.link);
        EXPECT_EQ(next, c.next);
    }
    // A link in the working folder, named without a folder.
    const std::string before = std::filesystem::current_path();
    ASSERT_EQ(::chdir((dir / "sub").c_str()), 0);
    std::string next;
    EXPECT_TRUE(nextLinkHop("relative", next));
    EXPECT_EQ(next, "target");
    ASSERT_EQ(::chdir(before.c_str()), 0);
}

TEST(LinkTargetTest, DanglingChainsAreFollowedUpToTheBound) {
    for (const int links : {1, 2, kMaxLinkHops - 1, kMaxLinkHops, kMaxLinkHops + 1}) {
        SCOPED_TRACE(links);
        TempDir dir;
        const std::string start = makeChain(dir, links);
        const bool followed = links <= kMaxLinkHops;

        std::string target;
        EXPECT_EQ(linkTarget(start, target), followed);
        EXPECT_EQ(target, followed ? std::filesystem::canonical(dir.path()).string() + "/sub/target" : "");

        bool created = false;
        std::string createdPath;
        const int fd = openRegularFileForWriting(start, &created, &createdPath);
        EXPECT_EQ(fd >= 0, followed);
        if (fd >= 0) ::close(fd);
        EXPECT_EQ(created, followed);
        EXPECT_EQ(createdPath, followed ? dir / "sub/target" : "");
        EXPECT_EQ(std::filesystem::exists(dir / "sub/target"), followed);
    }
}
