// The module as a host first sees it: its exports, the factory and its
// class records, instance creation, and the compatibility text.
#include "ProcessorTestSupport.h"

#include "PluginCompatibility.h"
#include "vst3abi/IEditController.h"
#include "vst3abi/IPluginCompatibility.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The old id appears twice in the Old list on purpose. kNewId is the same value as the audio class
// id checked below.
const std::string kOldId = "5653544B5154316F726269746F6E6520";
const std::string kNewId = "5C5CA79682FC437AB6539BA224BAB340";
// The module's output is compared byte for byte, so every space and newline here must match,
// including the space before the colon after Old.
const std::string kCompatibilityText = "[\n"
                                       "    {\n"
                                       "        \"New\": \"" + kNewId + "\",\n"
                                       "        \"Old\" : [\n"
                                       "          \"" + kOldId + "\",\n"
                                       "          \"" + kOldId + "\"\n"
                                       "        ]\n"
                                       "    }\n"
                                       "]\n";

TEST(Factory, ExportsOnlyItsThreeEntryPoints) {
    // nm prints each defined dynamic symbol as address, type letter and name. Each line is trimmed
    // of its newline and only the text after its last space is kept, so only names enter the set.
    FILE* pipe = popen(("nm -D --defined-only '" + kModulePath + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        names.insert(text.substr(text.rfind(' ') + 1));
    }
    EXPECT_EQ(0, pclose(pipe));
    EXPECT_EQ((std::set<std::string>{"GetPluginFactory", "ModuleEntry", "ModuleExit"}), names);
    EXPECT_EQ(kBundlePath + "/Contents/x86_64-linux/orbitone-DXQ.so", kModulePath);
}

TEST(Factory, DescribesItselfAndItsThreeClassesInOrder) {
    vst3host::TestHost host;
    ASSERT_TRUE(host.load(kBundlePath)) << host.error();

    PFactoryInfo info{};
    ASSERT_EQ(kResultOk, host.factoryInfo(info));
    EXPECT_STREQ("Velkoria, Inc", info.vendor);
    EXPECT_NE(0u, std::strlen(info.url));
    EXPECT_NE(0u, std::strlen(info.email));
    EXPECT_EQ(PFactoryInfo::kUnicode, info.flags);

    struct Expected {
        FUID cid;
        const char* category;
        const char* name;
        uint32 flags;
        const char* subCategories;
    };
    // Classes are expected in this order: processor, controller, compatibility. Only the
    // compatibility class carries flags 1; the other two carry 0.
    const Expected expected[] = {
        {FUID(0x5C5CA796, 0x82FC437A, 0xB6539BA2, 0x24BAB340), "Audio Module Class", "orbitone DXQ", 0,
         "Instrument|Synth"},
        {FUID(0x3B57678B, 0x49484734, 0xA76756FC, 0xF0F5EDA1), "Component Controller Class",
         "orbitone DXQController", 0, ""},
        {FUID(0x110132BA, 0xA42342B5, 0xA4DDD983, 0xBE57D55A), "Plugin Compatibility Class", "orbitone DXQ", 1, ""},
    };
    const std::vector<vst3host::ClassRecord> classes = host.classes();
    ASSERT_EQ(3u, classes.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const vst3host::ClassRecord& c = classes[i];
        const Expected& e = expected[i];
        EXPECT_EQ(e.cid, c.cid());
        EXPECT_EQ(PClassInfo::kManyInstances, c.info.cardinality);
        EXPECT_EQ(e.category, c.category());
        EXPECT_EQ(e.name, c.name());
        ASSERT_TRUE(c.hasInfo2);
        EXPECT_EQ(e.flags, c.info2.classFlags);
        EXPECT_STREQ(e.subCategories, c.info2.subCategories);
        EXPECT_STREQ("", c.info2.vendor);
        EXPECT_STREQ("2.1.2.3", c.info2.version);
        EXPECT_STREQ("VST 3.7.9", c.info2.sdkVersion);
        ASSERT_TRUE(c.hasInfoW);
        // The wide record must carry the same text as the narrow one, read from its 64-character
        // fields.
        EXPECT_EQ(e.name, vst3host::toUtf8(c.infoW.name, 64));
        EXPECT_EQ("2.1.2.3", vst3host::toUtf8(c.infoW.version, 64));
        EXPECT_EQ("VST 3.7.9", vst3host::toUtf8(c.infoW.sdkVersion, 64));
    }

    // A second call hands out the same factory.
    IPtr<IPluginFactory> again = host.callGetPluginFactory();
    EXPECT_EQ(host.factory(), again.get());

    // Each class is made as its own interface; an unknown class is not.
    EXPECT_TRUE(host.createObject<IComponent>(expected[0].cid));
    EXPECT_TRUE(host.createObject<IAudioProcessor>(expected[0].cid));
    EXPECT_TRUE(host.createObject<IEditController>(expected[1].cid));
    EXPECT_TRUE(host.createObject<IPluginCompatibility>(expected[2].cid));
    EXPECT_FALSE(host.createObject<IComponent>(FUID(1, 2, 3, 4)));
    // A known class id still yields no interface that class lacks: the processor id gives no
    // controller.
    EXPECT_FALSE(host.createObject<IEditController>(expected[0].cid));
}

// The host part of an address: between "://" (or "@" of a mail address)
// and the next '/'.
std::string hostOf(const std::string& address) {
    size_t start = address.find("://");
    start = start == std::string::npos ? address.find('@') : start + 2;
    if (start == std::string::npos) return {};
    ++start;
    return address.substr(start, address.find('/', start) - start);
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Factory, AddressesAreTheProductsUnderTheReservedExampleDomain) {
    vst3host::TestHost host;
    ASSERT_TRUE(host.load(kBundlePath)) << host.error();
    PFactoryInfo info{};
    ASSERT_EQ(kResultOk, host.factoryInfo(info));
    EXPECT_STREQ(velkor::kVendorUrl, info.url);
    EXPECT_STREQ(velkor::kSupportEmail, info.email);
    EXPECT_TRUE(endsWith(hostOf(info.url), ".example")) << info.url;
    EXPECT_TRUE(endsWith(hostOf(info.email), ".example")) << info.email;
}

TEST(Factory, CompatibilityTextIsValidJsonNamingTheOldIdTwice) {
    vst3host::TestHost host;
    ASSERT_TRUE(host.load(kBundlePath)) << host.error();
    IPtr<IPluginCompatibility> compatibility =
        host.createObject<IPluginCompatibility>(velkor::PluginCompatibilityUID);
    ASSERT_TRUE(compatibility);

    vst3host::MemoryStream stream;
    ASSERT_EQ(kResultOk, compatibility->getCompatibilityJSON(&stream));
    EXPECT_EQ(kCompatibilityText, stream.text());
    // The whole 186-byte text goes out in a single write call when the stream accepts it all.
    EXPECT_EQ(186u, stream.bytes().size());
    EXPECT_EQ(1, stream.writeCalls());

    const nlohmann::json json = nlohmann::json::parse(stream.text());
    EXPECT_EQ(nlohmann::json::parse(R"([{"New": ")" + kNewId + R"(", "Old": [")" + kOldId + R"(", ")" + kOldId +
                                    R"("]}])"),
              json);

    // A stream taking a few bytes a call still gets the whole text; a full
    // one is not a success.
    vst3host::MemoryStream chunked;
    // When the stream accepts only 7 bytes per call, the object must keep writing until the whole
    // text is out.
    chunked.setWriteChunk(7);
    EXPECT_EQ(kResultOk, compatibility->getCompatibilityJSON(&chunked));
    EXPECT_EQ(kCompatibilityText, chunked.text());
    vst3host::MemoryStream full;
    // 100 bytes is less than the 186 needed, so the write cannot finish and must not report
    // success.
    full.setCapacity(100);
    EXPECT_NE(kResultOk, compatibility->getCompatibilityJSON(&full));
    EXPECT_EQ(kInvalidArgument, compatibility->getCompatibilityJSON(nullptr));
}

} // namespace
} // namespace vst3test
