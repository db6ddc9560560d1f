#include "PluginLog.h"
#include "ProductInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace velkor {
namespace {

TEST(ProductInfoValues, RecordNamesTheProductWithEveryOtherByteZero) {
    const ProductInfo info = makeProductInfo();
    EXPECT_EQ(info.beginMarker, 0x12345678u);
    EXPECT_EQ(info.productCode, fourCharCode("KQT1"));
    EXPECT_EQ(info.createValue1, 0);
    EXPECT_EQ(info.createValue2, 2);
    EXPECT_EQ(info.word20, 1);
    EXPECT_EQ(info.parameterCount, 300);
    EXPECT_EQ(info.hasAudioInput, 0);
    EXPECT_STREQ(info.vendorName, "Velkoria, Inc");
    EXPECT_STREQ(info.productName, "orbitone DXQ");
    EXPECT_EQ(info.multiFlag1, 0);
    EXPECT_EQ(info.multiFlag2, 0);
    EXPECT_EQ(info.multiCreateValue1, 0);
    EXPECT_EQ(info.multiCreateValue2, 32);
    EXPECT_EQ(info.word216, 1);
    EXPECT_EQ(info.endMarker, 0x87654321u);

    // Every byte not set above is zero (names padded with zeros too).
    ProductInfo expected{};
    std::memset(static_cast<void*>(&expected), 0, sizeof expected);
    expected.beginMarker = 0x12345678u;
    expected.productCode = fourCharCode("KQT1");
    expected.createValue2 = 2;
    expected.word20 = 1;
    expected.parameterCount = 300;
    std::strcpy(expected.vendorName, "Velkoria, Inc");
    std::strcpy(expected.productName, "orbitone DXQ");
    expected.multiCreateValue2 = 32;
    expected.word216 = 1;
    expected.endMarker = 0x87654321u;
    EXPECT_EQ(0, std::memcmp(&info, &expected, sizeof info));
}

TEST(PluginLogName, HostProgramBaseNameIsCutAtTheLastDot) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/myhost.bin", "myhost"},
        {"/usr/bin/reaper", "reaper"},
        {"/opt/host.app/bin/host", "host"},
        {"/home/u/bitwig.studio.x86", "bitwig.studio"},
        {"host.exe", "host"},
        {"/usr/bin/.hidden", ""},
        {"", ""},
    };
    for (const auto& [path, base] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(hostProgramBaseName(path), base);
    }
}

TEST(PluginLogName, PathCarriesFormatSuffixHostAndMultiMark) {
    struct Case {
        const char* name;
        int32_t word;
        bool multi1;
        bool multi2;
        std::string expected;
    };
    const std::string folder = "/home/u/.config/Velkor/orbitone DXQ";
    const std::vector<Case> cases = {
        {"VST3", HOST_FORMAT_WORD_VST3, false, false, folder + "/orbitone DXQ_VST3_myhost.log"},
        {"CLAP", HOST_FORMAT_WORD_CLAP, false, false, folder + "/orbitone DXQ_CLAP_myhost.log"},
        {"standalone code", HOST_FORMAT_WORD_STANDALONE, false, false, folder + "/orbitone DXQ_SA_myhost.log"},
        {"test host code", makeHostFormatWord(1, HOST_FORMAT_PTEST), false, false,
         folder + "/orbitone DXQ_PTEST_myhost.log"},
        {"unknown code adds nothing", makeHostFormatWord(2124, 0x1234), false, false,
         folder + "/orbitone DXQ_myhost.log"},
        {"both multi flags", HOST_FORMAT_WORD_CLAP, true, true, folder + "/orbitone DXQ_CLAP_myhost_Multi.log"},
        {"one multi flag is not multi", HOST_FORMAT_WORD_CLAP, true, false, folder + "/orbitone DXQ_CLAP_myhost.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProductInfo info = makeProductInfo();
        info.multiFlag1 = c.multi1;
        info.multiFlag2 = c.multi2;
        EXPECT_EQ(pluginLogPath(folder, info, c.word, "/usr/bin/myhost.bin"), c.expected);
    }
}

} // namespace
} // namespace velkor
