// Loading and unloading a module, the factory and its class records.
#include "HostFixtureAccess.h"

#include <cstring>

namespace vst3host::selftest {
namespace {

using namespace Steinberg;

// The bundle, the bundle with a trailing slash, and the bare library must all resolve to the same
// library path. A new fixture is created in each round, so counters start from zero.
TEST(Vst3HostModule, LoadsBundleOrLibraryEntersModuleAndHandsHostContext) {
    for (const std::string& path : {kFixtureBundle, kFixtureBundle + "/", kFixtureLibrary}) {
        SCOPED_TRACE(path);
        FixtureModule fixture;
        ASSERT_TRUE(fixture.ok());
        {
            TestHost host;
            ASSERT_TRUE(host.load(path)) << host.error();
            EXPECT_EQ(kFixtureLibrary, host.modulePath());
            EXPECT_EQ(1, fixture->moduleEntryCalls);
            // dlopen of an already mapped file returns the same handle, so the host's handle, the
            // fixture's handle and the one passed to ModuleEntry all match.
            EXPECT_EQ(host.library(), fixture->entryHandle);
            EXPECT_EQ(fixture.library(), fixture->entryHandle);  // the same mapping
            // setHostContext was given an object that answers as IHostApplication.
            EXPECT_EQ(1, fixture->hostContextIsApp);
            EXPECT_EQ(1, fixture->liveObjects);  // the factory

            // A second call returns the same factory. Resetting drops the extra reference before
            // unload, so the live object count can reach zero.
            IPtr<IPluginFactory> again = host.callGetPluginFactory();
            EXPECT_EQ(host.factory(), again.get());
            again.reset();

            EXPECT_TRUE(host.unload());
            EXPECT_FALSE(host.loaded());
            EXPECT_EQ(1, fixture->moduleExitCalls);
            // The factory is released before ModuleExit runs, which leaves no live objects at
            // exit.
            EXPECT_EQ(0, fixture->liveObjects);  // factory released before ModuleExit
            EXPECT_FALSE(host.unload());         // nothing loaded any more
        }
        // unload cleared the library pointer, so the destructor does not call ModuleExit a second
        // time.
        EXPECT_EQ(1, fixture->moduleExitCalls);  // the destructor does not exit twice
    }
}

TEST(Vst3HostModule, RefusesMissingLibraryAndFailedEntry) {
    FixtureModule fixture;
    ASSERT_TRUE(fixture.ok());
    TestHost host;
    // A path that does not exist is passed to dlopen unchanged, and dlopen's failure text is
    // reported.
    EXPECT_FALSE(host.load("/nonexistent/Nothing.vst3"));
    EXPECT_NE(std::string::npos, host.error().find("dlopen failed")) << host.error();

    // When ModuleEntry answers false the library is closed and no factory is requested.
    fixture->failEntry = 1;
    EXPECT_FALSE(host.load(kFixtureBundle));
    EXPECT_EQ("ModuleEntry answered false", host.error());
    EXPECT_FALSE(host.loaded());
    EXPECT_EQ(0, fixture->liveObjects);  // no factory was asked for

    fixture->failEntry = 0;
    EXPECT_TRUE(host.load(kFixtureBundle)) << host.error();
    // A second load is refused while a module is loaded, even for the same bundle.
    EXPECT_FALSE(host.load(kFixtureBundle));  // one module per host
}

TEST(Vst3HostModule, ListsFactoryInfoAndEveryClassRecord) {
    FixtureModule fixture;
    TestHost host;
    ASSERT_TRUE(host.load(kFixtureBundle)) << host.error();

    PFactoryInfo info;
    ASSERT_EQ(kResultOk, host.factoryInfo(info));
    EXPECT_STREQ("Fixture Vendor", info.vendor);
    EXPECT_EQ(PFactoryInfo::kUnicode, info.flags);

    const std::vector<ClassRecord> classes = host.classes();
    // The fixture exports two classes: index 0 is the processor and index 1 is the controller.
    ASSERT_EQ(2u, classes.size());
    EXPECT_EQ(kFixtureProcessor, classes[0].cid());
    EXPECT_EQ("Audio Module Class", classes[0].category());
    EXPECT_EQ("Fixture", classes[0].name());
    ASSERT_TRUE(classes[0].hasInfo2);
    EXPECT_STREQ("Instrument", classes[0].info2.subCategories);
    EXPECT_STREQ("1.0", classes[0].info2.version);
    ASSERT_TRUE(classes[0].hasInfoW);
    EXPECT_EQ("Fixture", toUtf8(classes[0].infoW.name));
    EXPECT_EQ(kFixtureController, classes[1].cid());
    EXPECT_EQ("Fixture Controller", toUtf8(classes[1].infoW.name));

    // Objects by class id, and an unknown id.
    IPtr<Vst::IEditController> controller = host.createObject<Vst::IEditController>(kFixtureController);
    EXPECT_TRUE(controller);
    // An unknown class id returns null, and the controller class does not provide IAudioProcessor.
    EXPECT_FALSE(host.createObject<Vst::IEditController>(FUID(1, 2, 3, 4)));
    EXPECT_FALSE(host.createObject<Vst::IAudioProcessor>(kFixtureController));
}

TEST(Vst3HostModule, TextConversionsRoundTripAndReplaceMalformedInput) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // The cases span characters of one to four UTF-8 bytes; the last one becomes a surrogate pair
    // in UTF-16.
    const Case cases[] = {
        {"Reason", u"Reason"},
        {"Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x8E\xB9", u"\U0001F3B9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(c.utf16, toUtf16(c.utf8));
        EXPECT_EQ(c.utf8, toUtf8(c.utf16));
    }
    // Malformed input becomes U+FFFD: a truncated sequence gives one, an encoded surrogate gives
    // one per byte, and an unpaired UTF-16 surrogate gives the three-byte UTF-8 replacement.
    EXPECT_EQ(u"a\uFFFDb", toUtf16("a\xC3" "b"));      // cut sequence
    EXPECT_EQ(u"\uFFFD\uFFFD\uFFFD", toUtf16("\xED\xA0\x80"));  // encoded surrogate, byte by byte
    EXPECT_EQ("x\xEF\xBF\xBDy", toUtf8(std::u16string(u"x\xD800y")));  // unpaired surrogate
    const char16_t text[] = u"abcdef";
    // maxUnits stops the conversion after three units even though the array holds more text.
    EXPECT_EQ("abc", toUtf8(text, 3));
}

} // namespace
} // namespace vst3host::selftest
