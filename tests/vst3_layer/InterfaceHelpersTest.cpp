// The class id value type, interface pointers and the queryInterface walk.
#include "vst3abi/FUnknownImpl.h"
#include "vst3abi/IPluginFactory.h"
#include "vst3abi/IPlugView.h"

#include <gtest/gtest.h>

using namespace Steinberg;

namespace {

// An FUID prints as 32 upper-case hex digits, word by word in order, and parses such text back.
TEST(Fuid, PrintsAndParsesTheFourWordsAsHexDigits)
{
    const FUID id(0x5C5CA796, 0x82FC437A, 0xB6539BA2, 0x24BAB340);
    EXPECT_EQ(id.toString(), "5C5CA79682FC437AB6539BA224BAB340");
    EXPECT_EQ(id.getLong1(), 0x5C5CA796u);
    EXPECT_EQ(id.getLong4(), 0x24BAB340u);

    FUID parsed;
    // Lower-case digits are accepted.
    ASSERT_TRUE(parsed.fromString("5c5ca79682fc437ab6539ba224bab340"));
    EXPECT_EQ(parsed, id);
    EXPECT_TRUE(id == id.toTUID());
    EXPECT_TRUE(id.isValid());
    // A default-constructed FUID is not valid.
    EXPECT_FALSE(FUID().isValid());

    // Refused: null, empty, 31 digits, 33 digits, a non-hex character, and the braced and
    // hyphenated form.
    const char* bad[] = {nullptr, "", "5C5CA79682FC437AB6539BA224BAB34", "5C5CA79682FC437AB6539BA224BAB3400",
                         "5C5CA79682FC437AB6539BA224BAB34G", "{5C5CA796-82FC-437A-B653-9BA224BAB340}"};
    for (const char* text : bad) {
        SCOPED_TRACE(text ? text : "null");
        FUID kept = id;
        EXPECT_FALSE(kept.fromString(text));
        // A failed parse leaves the previous value untouched.
        EXPECT_EQ(kept, id);  // unchanged
    }
}

// Two interfaces with a parent chain, to check pointer adjustment.
class Multi : public RefCounted<IPluginFactory2, IPlugFrame> {
public:
    // destroyed must not be null; the destructor increments it.
    explicit Multi(int* destroyed) : m_destroyed(destroyed) {}
    ~Multi() override { ++*m_destroyed; }
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo*) override { return kResultOk; }
    int32 PLUGIN_API countClasses() override { return 7; }
    tresult PLUGIN_API getClassInfo(int32, PClassInfo*) override { return kResultOk; }
    tresult PLUGIN_API createInstance(FIDString, FIDString, void**) override { return kResultOk; }
    tresult PLUGIN_API getClassInfo2(int32, PClassInfo2*) override { return kResultOk; }
    tresult PLUGIN_API resizeView(IPlugView*, ViewRect*) override { return kResultTrue; }

private:
    int* m_destroyed;
};

// queryInterface must return the address of the matching base subobject, so its vtable works, and
// it must answer parent interfaces through either base.
TEST(RefCountedObject, AnswersItsInterfacesAndParentsWithAdjustedPointers)
{
    int destroyed = 0;
    auto* object = new Multi(&destroyed);
    FUnknown* asUnknown = static_cast<IPluginFactory2*>(object);

    void* obj = nullptr;
    ASSERT_EQ(asUnknown->queryInterface(IPlugFrame::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IPlugFrame*>(object));
    // The IPlugFrame subobject sits at a different address from the first base, so the answer has
    // been adjusted.
    EXPECT_NE(obj, static_cast<void*>(static_cast<IPluginFactory2*>(object)));
    EXPECT_EQ(static_cast<IPlugFrame*>(obj)->resizeView(nullptr, nullptr), kResultTrue);
    static_cast<IPlugFrame*>(obj)->release();

    // The parent interface, asked through the second base's vtable.
    IPlugFrame* frame = object;
    // IPluginFactory is found as a parent of IPluginFactory2 even when asked through the
    // IPlugFrame base.
    ASSERT_EQ(frame->queryInterface(IPluginFactory::iid, &obj), kResultOk);
    EXPECT_EQ(static_cast<IPluginFactory*>(obj)->countClasses(), 7);
    static_cast<IPluginFactory*>(obj)->release();

    ASSERT_EQ(frame->queryInterface(FUnknown::iid, &obj), kResultOk);
    // FUnknown is always answered with the first base's address, so the object has one identity.
    EXPECT_EQ(obj, static_cast<void*>(static_cast<IPluginFactory2*>(object)));
    static_cast<FUnknown*>(obj)->release();

    // A non-null sentinel shows that a failed query writes null into the slot.
    obj = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(frame->queryInterface(IPluginFactory3::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(frame->queryInterface(IPlugFrame::iid, nullptr), kInvalidArgument);

    EXPECT_EQ(object->refCount(), 1u);  // every answer was released again
    EXPECT_EQ(destroyed, 0);
    // Releases the reference new created, which destroys the object.
    frame->release();
    EXPECT_EQ(destroyed, 1);
}

TEST(InterfacePointers, HoldAndReleaseReferences)
{
    int destroyed = 0;
    auto* object = new Multi(&destroyed);
    {
        // owned adopts the single reference from new; the copy raises the count to 2.
        IPtr<IPluginFactory2> owner = owned(static_cast<IPluginFactory2*>(object));
        IPtr<IPluginFactory2> copy = owner;
        EXPECT_EQ(object->refCount(), 2u);
        // FUnknownPtr queries for IPlugFrame and keeps the reference it gets, making 3.
        FUnknownPtr<IPlugFrame> frame(owner);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame.get(), static_cast<IPlugFrame*>(object));
        EXPECT_EQ(object->refCount(), 3u);
        // A missing interface leaves the pointer empty and adds no reference.
        FUnknownPtr<IPluginFactory3> missing(owner);
        EXPECT_FALSE(missing);
        // A move hands over the reference without changing the count.
        IPtr<IPluginFactory2> moved = std::move(copy);
        EXPECT_EQ(object->refCount(), 3u);
        owner = moved;  // self-equal pointer: no change
        EXPECT_EQ(object->refCount(), 3u);
    }
    // Leaving the scope releases all three references, so the object is destroyed exactly once.
    EXPECT_EQ(destroyed, 1);
}

} // namespace
