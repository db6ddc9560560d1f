// The class factory, the module entry counting and the timer factory hook.
#include "LayerTestHost.h"

#include "vst3abi/IPluginCompatibility.h"
#include "vst3base/FObject.h"
#include "vst3base/ModuleMain.h"
#include "vst3base/PluginFactory.h"
#include "vst3base/Timer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace layertest;

namespace {

// Counts live Compat objects. The constructor adds one and the destructor takes one away, so a
// test can see when an instance made by the factory has been destroyed.
int g_alive = 0;

// The smallest class the factory can create: it offers one interface, and its one method does
// nothing but return kResultOk.
class Compat : public FObject, public IPluginCompatibility {
public:
    Compat() { ++g_alive; }
    ~Compat() override { --g_alive; }
    tresult PLUGIN_API getCompatibilityJSON(IBStream*) override { return kResultOk; }
    VST3_QUERY_INTERFACES(FObject, IPluginCompatibility)
    VST3_REFCOUNT_METHODS(FObject)

    static FUnknown* create(void*) { return static_cast<IPluginCompatibility*>(new Compat); }
};

// A creation function that yields no object, so the tests can see how createInstance reports a
// class whose creator fails.
FUnknown* createNothing(void*)
{
    return nullptr;
}

// Three fixed class ids. kThird is registered only in the first test, so in the creation test it
// stands for an id the factory does not know.
const FUID kFirst(0x5C5CA796, 0x82FC437A, 0xB6539BA2, 0x24BAB340);
const FUID kSecond(0x110132BA, 0xA42342B5, 0xA4DDD983, 0xBE57D55A);
const FUID kThird(0x3B57678B, 0x49484734, 0xA76756FC, 0xF0F5EDA1);

// Builds an extended class record in the compatibility category with fixed version strings. The
// record is zeroed first, so a later byte-wise memcmp against a record read back from the factory
// also covers the bytes after each terminator. The name and subCategories must fit their fixed
// arrays, because strcpy does not check.
PClassInfo2 classInfo(const FUID& cid, const char* name, uint32 flags, const char* subCategories)
{
    PClassInfo2 info{};
    cid.toTUID(info.cid);
    info.cardinality = PClassInfo::kManyInstances;
    std::strcpy(info.category, kPluginCompatibilityClass);
    std::strcpy(info.name, name);
    info.classFlags = flags;
    std::strcpy(info.subCategories, subCategories);
    std::strcpy(info.version, "2.1.2.3");
    std::strcpy(info.sdkVersion, "VST 3.7.9");
    return info;
}

// Installs a fresh factory as the global one before each test. The fixture keeps only a raw
// pointer and takes no reference of its own.
class Factory : public testing::Test {
protected:
    void SetUp() override
    {
        PFactoryInfo info{};
        std::strcpy(info.vendor, "Velkoria, Inc");
        info.flags = PFactoryInfo::kUnicode;
        factory = new CPluginFactory(info);
        gPluginFactory = factory;
    }
    void TearDown() override
    {
        // A test may already have released the factory itself, which leaves the global null, so
        // release only when it is set. The expectation after it requires that destroying the
        // factory clears the global.
        if (gPluginFactory)
            gPluginFactory->release();
        EXPECT_EQ(gPluginFactory, nullptr);
    }
    CPluginFactory* factory = nullptr;
};

// Registers two classes from extended records and one from a UTF-16 record, then reads each back
// in the short, extended and UTF-16 record forms.
TEST_F(Factory, DescribesItsClassesInEveryRecordForm)
{
    const PClassInfo2 first = classInfo(kFirst, "orbitone DXQ", 0, "Instrument|Synth");
    const PClassInfo2 second = classInfo(kSecond, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x8E\xB9", kDistributable, "");
    ASSERT_TRUE(factory->registerClass(&first, Compat::create));
    ASSERT_TRUE(factory->registerClass(&second, Compat::create));
    EXPECT_FALSE(factory->registerClass(&first, Compat::create));  // same class id
    // A null record is refused. The cast selects the extended-record overload of registerClass.
    EXPECT_FALSE(factory->registerClass(static_cast<const PClassInfo2*>(nullptr), Compat::create));
    PClassInfoW wide{};
    kThird.toTUID(wide.cid);
    wide.cardinality = 1;
    std::strcpy(wide.category, "Component Controller Class");
    // Copying with sizeof of the literal also copies its terminator into the zeroed wide fields.
    std::memcpy(wide.name, u"\u00C9diteur", sizeof(u"\u00C9diteur"));
    std::memcpy(wide.version, u"1.0", sizeof(u"1.0"));
    ASSERT_TRUE(factory->registerClass(&wide, Compat::create));

    // Indices follow registration order (0 is kFirst, 1 is kSecond, 2 is kThird), as the reads
    // below rely on.
    IPluginFactory3* f3 = factory;
    EXPECT_EQ(f3->countClasses(), 3);
    EXPECT_TRUE(factory->isClassRegistered(kThird));
    PFactoryInfo fi{};
    ASSERT_EQ(f3->getFactoryInfo(&fi), kResultOk);
    EXPECT_STREQ(fi.vendor, "Velkoria, Inc");
    // 0x10 is the value that the kUnicode flag set in SetUp reads back as.
    EXPECT_EQ(fi.flags, 0x10);

    PClassInfo info{};
    ASSERT_EQ(f3->getClassInfo(0, &info), kResultOk);
    EXPECT_TRUE(kFirst == info.cid);
    // kManyInstances, set by classInfo, reads back as the largest int32.
    EXPECT_EQ(info.cardinality, 0x7FFFFFFF);
    EXPECT_STREQ(info.name, "orbitone DXQ");
    PClassInfo2 info2{};
    ASSERT_EQ(f3->getClassInfo2(0, &info2), kResultOk);
    // The extended record comes back byte for byte as it was registered, which holds only because
    // classInfo zeroed it.
    EXPECT_EQ(0, std::memcmp(&info2, &first, sizeof(info2)));
    PClassInfoW infoW{};
    // Index 1 was registered from UTF-8 text. The Unicode record carries its strings as UTF-16,
    // where the four-byte character becomes a surrogate pair, while the category stays narrow.
    ASSERT_EQ(f3->getClassInfoUnicode(1, &infoW), kResultOk);
    EXPECT_EQ(std::u16string(infoW.name), u"Gr\u00FC\u00DFe \U0001F3B9");
    EXPECT_EQ(infoW.classFlags, uint32(kDistributable));
    EXPECT_EQ(std::u16string(infoW.sdkVersion), u"VST 3.7.9");
    EXPECT_STREQ(infoW.category, kPluginCompatibilityClass);

    // A class registered in UTF-16 reads back in UTF-8.
    ASSERT_EQ(f3->getClassInfo2(2, &info2), kResultOk);
    // Index 2 came from the wide record. Its name converts to UTF-8, with the accented capital
    // taking two bytes.
    EXPECT_STREQ(info2.name, "\xC3\x89" "diteur");
    EXPECT_STREQ(info2.version, "1.0");
    EXPECT_EQ(info2.cardinality, 1);

    // The short record is cleared before it is filled: nothing of a
    // host's earlier content stays behind the copied text.
    std::memset(&info, 0x5A, sizeof(info));
    // The 0x5A fill stands for a host's stale bytes. The expected record copies only the short
    // record's fields and is zeroed everywhere else, so any 0x5A left after a terminator fails the
    // memcmp.
    ASSERT_EQ(f3->getClassInfo(0, &info), kResultOk);
    PClassInfo expected{};
    std::memcpy(expected.cid, first.cid, sizeof(TUID));
    expected.cardinality = first.cardinality;
    std::memcpy(expected.category, first.category, sizeof(expected.category));
    std::memcpy(expected.name, first.name, sizeof(expected.name));
    EXPECT_EQ(0, std::memcmp(&info, &expected, sizeof(info)));

    // Out of range, and no record: refused, and a host's record untouched.
    for (int32 bad : {-1, 3, std::numeric_limits<int32>::min(), std::numeric_limits<int32>::max()}) {
        // Index 3 equals countClasses, one past the end. The int32 extremes test both ends of the
        // range check.
        SCOPED_TRACE(bad);
        std::memset(&info, 0x5A, sizeof(info));
        std::memset(&info2, 0x5A, sizeof(info2));
        std::memset(&infoW, 0x5A, sizeof(infoW));
        // These copies of the filled records let the checks below prove that a refused call wrote
        // nothing.
        const PClassInfo infoBefore = info;
        const PClassInfo2 info2Before = info2;
        const PClassInfoW infoWBefore = infoW;
        EXPECT_EQ(f3->getClassInfo(bad, &info), kInvalidArgument);
        EXPECT_EQ(f3->getClassInfo2(bad, &info2), kInvalidArgument);
        EXPECT_EQ(f3->getClassInfoUnicode(bad, &infoW), kInvalidArgument);
        EXPECT_EQ(0, std::memcmp(&info, &infoBefore, sizeof(info)));
        EXPECT_EQ(0, std::memcmp(&info2, &info2Before, sizeof(info2)));
        EXPECT_EQ(0, std::memcmp(&infoW, &infoWBefore, sizeof(infoW)));
    }
    // A null record is refused both at the valid index 0 and at 3, where the index is out of range
    // as well.
    for (int32 index : {0, 3}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(f3->getClassInfo(index, nullptr), kInvalidArgument);
        EXPECT_EQ(f3->getClassInfo2(index, nullptr), kInvalidArgument);
        EXPECT_EQ(f3->getClassInfoUnicode(index, nullptr), kInvalidArgument);
    }
}

TEST_F(Factory, CreatesInstancesByClassIdAndDropsUnwantedOnes)
{
    const PClassInfo2 first = classInfo(kFirst, "Compat", 0, "");
    const PClassInfo2 broken = classInfo(kSecond, "Broken", 0, "");
    ASSERT_TRUE(factory->registerClass(&first, Compat::create));
    ASSERT_TRUE(factory->registerClass(&broken, createNothing));

    void* obj = nullptr;
    // The factory runs Compat::create and then asks the new object for the requested interface.
    // The pointer handed back carries the only reference, so g_alive becomes 1.
    ASSERT_EQ(factory->createInstance(kFirst.toTUID(), IPluginCompatibility::iid, &obj), kResultOk);
    auto* compat = static_cast<IPluginCompatibility*>(obj);
    EXPECT_EQ(g_alive, 1);
    EXPECT_EQ(compat->getCompatibilityJSON(nullptr), kResultOk);
    EXPECT_EQ(compat->release(), 0u);  // the caller held the only reference
    EXPECT_EQ(g_alive, 0);

    // obj is made non-null first, so the check below proves that a failed call clears the out
    // pointer.
    obj = reinterpret_cast<void*>(1);
    // Compat does not offer IBStream. The object is made, the query fails, and the object is
    // destroyed again, which leaves g_alive at 0.
    EXPECT_EQ(factory->createInstance(kFirst.toTUID(), IBStream::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(g_alive, 0);  // made and released again
    // An id that is not registered also reports kNoInterface.
    EXPECT_EQ(factory->createInstance(kThird.toTUID(), FUnknown::iid, &obj), kNoInterface);
    // A creator that returns null is reported as kOutOfMemory.
    EXPECT_EQ(factory->createInstance(kSecond.toTUID(), FUnknown::iid, &obj), kOutOfMemory);
    // A null out pointer and a null class id are both rejected as invalid arguments.
    EXPECT_EQ(factory->createInstance(kFirst.toTUID(), FUnknown::iid, nullptr), kInvalidArgument);
    EXPECT_EQ(factory->createInstance(nullptr, FUnknown::iid, &obj), kInvalidArgument);
}

TEST_F(Factory, AnswersAllThreeFactoryInterfacesAndKeepsTheHostContext)
{
    FUnknown* unknown = factory;
    for (const int8* iid : {IPluginFactory::iid, IPluginFactory2::iid, IPluginFactory3::iid, FUnknown::iid}) {
        void* obj = nullptr;
        ASSERT_EQ(unknown->queryInterface(iid, &obj), kResultOk);
        // Each of the four iids yields the same pointer, the IPluginFactory3 base. Each query adds
        // a reference, which the release drops again.
        EXPECT_EQ(obj, static_cast<void*>(static_cast<IPluginFactory3*>(factory)));
        static_cast<FUnknown*>(obj)->release();
    }
    // owned takes over the initial reference, so the host starts at a count of 1, and
    // setHostContext adds the second.
    IPtr<HostApplication> host = owned(new HostApplication);
    ASSERT_EQ(factory->setHostContext(host), kResultOk);
    EXPECT_EQ(factory->getHostContext(), static_cast<FUnknown*>(host.get()));
    EXPECT_EQ(host->refCount(), 2u);
    factory->release();  // the last reference: the factory goes, with its hold on the host
    EXPECT_EQ(gPluginFactory, nullptr);
    EXPECT_EQ(host->refCount(), 1u);
}

// Counters for the init and deinit callbacks handed to moduleEntry and moduleExit. The module test
// expects them to start at zero.
int g_inits = 0;
int g_deinits = 0;
bool countInit()
{
    ++g_inits;
    return true;
}
bool countDeinit()
{
    ++g_deinits;
    return true;
}
// An init callback that fails, used to check a refused start.
bool refuse()
{
    return false;
}

TEST(ModuleMain, FirstEntryStartsAndLastExitEnds)
{
    int handle = 0;
    // An exit with no matching entry is refused and does not run the callback.
    EXPECT_FALSE(moduleExit(countDeinit));  // no entry yet
    EXPECT_TRUE(moduleEntry(&handle, countInit));
    // Entries nest: only the first one runs init, and later ones only raise the count.
    EXPECT_TRUE(moduleEntry(&handle, countInit));
    EXPECT_EQ(g_inits, 1);
    EXPECT_EQ(getModuleHandle(), &handle);
    // Exits lower the count. Only the exit matching the first entry runs deinit and clears the
    // module handle.
    EXPECT_TRUE(moduleExit(countDeinit));
    EXPECT_EQ(g_deinits, 0);
    EXPECT_TRUE(moduleExit(countDeinit));
    EXPECT_EQ(g_deinits, 1);
    EXPECT_EQ(getModuleHandle(), nullptr);
    EXPECT_FALSE(moduleExit(countDeinit));
    EXPECT_EQ(g_deinits, 1);

    // A refused start counts as no entry.
    EXPECT_FALSE(moduleEntry(&handle, refuse));
    // After the refused entry the count is still zero, so exit fails. The next entry runs init
    // again, taking g_inits to 2.
    EXPECT_FALSE(moduleExit(countDeinit));
    EXPECT_TRUE(moduleEntry(&handle, countInit));
    EXPECT_EQ(g_inits, 2);
    EXPECT_TRUE(moduleExit(countDeinit));
}

// A callback that ignores ticks. The test needs only a non-null callback.
class Tick : public ITimerCallback {
public:
    void onTimer(Timer*) override {}
};

// A Timer that records the period it was made with, so the test can see what the injected function
// received.
class FakeTimer : public Timer {
public:
    explicit FakeTimer(uint32 ms) : period(ms) {}
    void stop() override {}
    uint32 period;
};

TEST(Timer, CreatesNothingUntilAFactoryIsInjected)
{
    Tick tick;
    // With no creation function injected, Timer::create returns no timer.
    EXPECT_EQ(Timer::create(&tick, 16), nullptr);
    // InjectCreateTimerFunction returns the function it replaces. Null here shows that none was
    // set before.
    const CreateTimerFunc previous =
        InjectCreateTimerFunction([](ITimerCallback*, uint32 ms) -> Timer* { return new FakeTimer(ms); });
    EXPECT_EQ(previous, nullptr);
    Timer* timer = Timer::create(&tick, 16);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(static_cast<FakeTimer*>(timer)->period, 16u);
    timer->release();
    // A null callback gets no timer even while a creation function is injected.
    EXPECT_EQ(Timer::create(nullptr, 16), nullptr);
    // Injecting null returns the lambda and removes it, after which create again returns nothing.
    EXPECT_NE(InjectCreateTimerFunction(nullptr), nullptr);
    EXPECT_EQ(Timer::create(&tick, 16), nullptr);
}

} // namespace
