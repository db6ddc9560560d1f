// Parameters: the descriptors the engine serves and values in plain units.
#include <set>
#include <string>

#include "EngineHarness.h"
#include "ParameterInfo.h"

namespace standin {
namespace {

using ParameterTest = EngineTest;

const ParameterInfo* info(void* h, int index, int32_t* rc = nullptr) {
    // Preset to a non-null sentinel, so a call that never writes the pointer cannot pass for a
    // refusal that writes nullptr.
    const ParameterInfo* p = reinterpret_cast<const ParameterInfo*>(0x1);
    const int32_t code = call(h, ENGINE_GET_PARAMETER_INFO, &p, nullptr, nullptr, index);
    if (rc) *rc = code;
    return p;
}

TEST_F(ParameterTest, DescriptorsCoverEveryKindAndStayPutForTheInstancesLife) {
    // The instance is never started: descriptors and values must be readable before any sample
    // rate is set.
    void* h = make(false);
    std::set<int32_t> types, modes;
    std::set<std::string> prefixes;
    int unnamed = 0, invisible = 0, visibleNamed = 0;
    // The table has 300 entries; index 300 is the first one refused in the next test.
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        int32_t rc = -1;
        const ParameterInfo* p = info(h, i, &rc);
        ASSERT_EQ(rc, 0);
        ASSERT_NE(p, nullptr);
        // A second query must return the very same pointer, not an equal copy.
        EXPECT_EQ(p, info(h, i)) << "the same record every time";
        EXPECT_EQ(p->tag, ParameterInfo::kTag);
        EXPECT_LE(p->minimum, p->maximum);
        EXPECT_GE(p->defaultValue, p->minimum);
        EXPECT_LE(p->defaultValue, p->maximum);
        types.insert(p->type);
        modes.insert(p->displayMode);
        if (!p->name) {
            ++unnamed;
            continue;
        }
        // A named descriptor with neither of the two lowest flag bits set is counted as invisible
        // and not checked further.
        if ((p->flags & 0x03) == 0) {
            ++invisible;
            continue;
        }
        ++visibleNamed;
        const std::string name = p->name;
        for (const char* prefix : {"Main ", "Delay ", "L01 ", "L02 ", "L03 ", "L04 ", "L05 ", "L06 ", "L07 ", "L08 "})
            if (name.rfind(prefix, 0) == 0) prefixes.insert(prefix);
        if (p->type == ParameterInfo::kTypeList) {
            ASSERT_NE(p->list, nullptr);
            // A list's text must contain at least one '|' between its entries.
            EXPECT_NE(std::string(p->list).find('|'), std::string::npos);
        }
        // Every display rule gives a text from its own record.
        char text[64] = {};
        // The buffer starts zeroed, so an empty text after toString means the rule wrote nothing.
        p->toString(text, p->defaultValue, sizeof text);
        EXPECT_NE(text[0], '\0') << name;
    }
    EXPECT_EQ(unnamed, 1);
    EXPECT_GT(invisible, 0);
    EXPECT_GT(visibleNamed, 80);
    EXPECT_EQ(types, (std::set<int32_t>{0, 1, 2, 3, 4, 5}));
    for (int32_t mode : {0, 1, 2, 4, 5, 9, 11, 12}) EXPECT_TRUE(modes.count(mode)) << "display mode " << mode;
    EXPECT_EQ(prefixes.size(), 10u);

    // The layers start with at least two on.
    int on = 0;
    // Layer switches lie at 32, 48, ..., 144; a comparison that is true adds 1 to the count.
    for (int l = 0; l < 8; ++l) on += getParameter(h, kLayer1On + l * kLayerStride) == 1.0f;
    EXPECT_GE(on, 2);
}

TEST_F(ParameterTest, IndicesOutsideTheTableAreRefused) {
    void* h = make(false);
    // -1 is out of range just like the large indices.
    for (int index : {300, 301, 1000, 9000, 65535, -1}) {
        SCOPED_TRACE(index);
        int32_t rc = 0;
        EXPECT_EQ(info(h, index, &rc), nullptr);
        EXPECT_NE(rc, 0);
        float value = 0.0f;
        EXPECT_NE(call(h, ENGINE_GET_PARAMETER, &value, nullptr, nullptr, index), 0);
        EXPECT_EQ(value, 0.0f) << "the caller's float stays";
        EXPECT_NE(setParameter(h, index, 0.5f), 0);
    }
    // A null output pointer is refused even for a valid index.
    EXPECT_NE(call(h, ENGINE_GET_PARAMETER, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_NE(call(h, ENGINE_GET_PARAMETER_INFO, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(ParameterTest, ValuesAreKeptInPlainUnitsWithinRangeAndSteps) {
    void* h = make(false);
    const ParameterInfo* volume = info(h, kMainVolume);
    EXPECT_EQ(getParameter(h, kMainVolume), volume->defaultValue);
    struct Case {
        int index;
        float in;
        float stored;
    };
    // All cases act on the same instance in order. Out-of-range values are clamped to the limits,
    // integers round to the nearest whole step (4.6 gives 5), booleans switch at the middle (0.3
    // gives 0, 0.7 gives 1), and list indices are truncated and clamped (2.4 gives 2, 17 gives the
    // last entry, 5).
    const Case cases[] = {
        {kMainVolume, 0.25f, 0.25f},
        {kMainVolume, 7.0f, 1.0f},            // above the range
        {kMainVolume, -3.0f, 0.0f},           // below
        {kMainPolyphony, 4.6f, 5.0f},         // integer: whole steps
        {kMainPolyphony, 0.0f, 1.0f},
        {kMainVoiceSteal, 0.3f, 0.0f},        // boolean
        {kMainVoiceSteal, 0.7f, 1.0f},
        {kLayer1Wave, 2.4f, 2.0f},            // list
        {kLayer1Wave, 17.0f, 5.0f},
        {3, 30.0f, 24.0f},                    // bend range 0 .. 24
        {17, 0.0f, 0.01f},                    // delay time 0.01 .. 1 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.in);
        ASSERT_EQ(setParameter(h, c.index, c.in), 0);
        EXPECT_EQ(getParameter(h, c.index), c.stored);
    }
    const float before = getParameter(h, kMainVolume);
    // A NaN is refused with a non-zero code, and the stored value is left exactly as it was.
    EXPECT_NE(setParameter(h, kMainVolume, std::nanf("")), 0);
    EXPECT_EQ(getParameter(h, kMainVolume), before) << "NaN changes nothing";
}

} // namespace
} // namespace standin
