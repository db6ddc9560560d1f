// The note expressions of the module's controller: the published records
// and the texts of their values.
#include "ControllerTestSupport.h"

#include <cstring>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Loads the bundle and creates only the controller, with no processor, then queries both
// note-expression interfaces from that one object. A failed load records the host's error text but
// construction goes on; the first test asserts the expression pointer before using it.
struct ControllerAlone {
    vst3host::TestHost host;
    IPtr<INoteExpressionController> expressions;
    IPtr<INoteExpressionPhysicalUIMapping> mapping;

    ControllerAlone() {
        EXPECT_TRUE(host.load(kBundlePath)) << host.error();
        IPtr<IEditController> controller = host.createObject<IEditController>(kControllerId);
        expressions = FUnknownPtr<INoteExpressionController>(controller.get());
        mapping = FUnknownPtr<INoteExpressionPhysicalUIMapping>(controller.get());
    }
};

// Value texts reach the controller as UTF-16, so each ASCII sample is widened here before
// getNoteExpressionValueByString reads it.
std::u16string units(const char* ascii) {
    return vst3host::toUtf16(ascii);
}

TEST(NoteExpression, EightExpressionsOnBusZeroChannelZero) {
    ControllerAlone c;
    ASSERT_TRUE(c.expressions);
    struct Row {
        NoteExpressionTypeID type;
        const char* title;
        const char* shortTitle;
        const char* units;
        double defaultValue, minimum, maximum;
        int32 flags;
    };
    // Rows are in index order. Type ids 0 to 5 are the SDK's predefined expression types and
    // 100000 its first custom id. Flag 1 is the SDK's bipolar bit, set only for Pan and Tuning,
    // whose defaults sit mid-range (Tuning: 0.5 within 0.3 to 0.7).
    const Row rows[] = {
        {0, "Volume", "Vol", "dB", 1.0, 0.0, 1.0, 0},
        {1, "Pan", "Pan", "", 0.5, 0.0, 1.0, 1},
        {2, "Tuning", "Tun", "", 0.5, 0.3, 0.7, 1},
        {3, "Vibrato", "Vib", "", 0.0, 0.0, 1.0, 0},
        {4, "Expression", "Exp", "", 0.0, 0.0, 1.0, 0},
        {5, "Brightness", "Bri", "", 0.0, 0.0, 1.0, 0},
        {100000, "Pressure", "Prs", "", 0.0, 0.0, 1.0, 0},
        {100001, "Extra", "Ext", "", 0.0, 0.0, 1.0, 0},
    };
    EXPECT_EQ(c.expressions->getNoteExpressionCount(0, 0), 8);
    for (int32 i = 0; i < 8; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.title);
        NoteExpressionTypeInfo info;
        // Filling the record with 0xAB first makes any field the controller leaves unwritten fail
        // the checks instead of passing on a lucky zero.
        std::memset(&info, 0xAB, sizeof info);
        ASSERT_EQ(c.expressions->getNoteExpressionInfo(0, 0, i, info), kResultOk);
        EXPECT_EQ(info.typeId, row.type);
        EXPECT_EQ(text(info.title), row.title);
        EXPECT_EQ(text(info.shortTitle), row.shortTitle);
        EXPECT_EQ(text(info.units), row.units);
        EXPECT_EQ(info.unitId, -1);
        EXPECT_EQ(info.valueDesc.defaultValue, row.defaultValue);
        EXPECT_EQ(info.valueDesc.minimum, row.minimum);
        EXPECT_EQ(info.valueDesc.maximum, row.maximum);
        EXPECT_EQ(info.valueDesc.stepCount, 0);
        EXPECT_EQ(info.associatedParameterId, 0u);
        EXPECT_EQ(info.flags, row.flags);
    }

    // Past the table: a cleared record carrying the index.
    NoteExpressionTypeInfo info;
    // Refilled so the empty texts below must come from this call, not from the loop's last record.
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(c.expressions->getNoteExpressionInfo(0, 0, 9, info), kResultOk);
    EXPECT_EQ(info.typeId, 9u);
    EXPECT_EQ(text(info.title), "");
    EXPECT_EQ(text(info.units), "");
    EXPECT_EQ(info.unitId, -1);
    EXPECT_EQ(info.valueDesc.maximum, 1.0);
    EXPECT_EQ(info.valueDesc.minimum, 0.0);
    EXPECT_EQ(info.flags, 0);

    // An empty list with a null map: on bus 0 channel 0 the call succeeds, reports no mappings and
    // leaves count at 0.
    PhysicalUIMapList list{0, nullptr};
    EXPECT_EQ(c.mapping->getPhysicalUIMapping(0, 0, list), kResultOk);
    EXPECT_EQ(list.count, 0u);
}

TEST(NoteExpression, OtherBusesAndChannelsHaveNone) {
    ControllerAlone c;
    // Bus 1, channel 1, a negative bus and channel 15 all lie outside bus 0 channel 0, so each
    // query, the mapping included, answers kResultFalse and the count is 0.
    for (auto [bus, channel] : {std::pair<int32, int16>{1, 0}, {0, 1}, {-1, 0}, {0, 15}}) {
        SCOPED_TRACE(testing::Message() << "bus " << bus << " channel " << channel);
        EXPECT_EQ(c.expressions->getNoteExpressionCount(bus, channel), 0);
        NoteExpressionTypeInfo info{};
        EXPECT_EQ(c.expressions->getNoteExpressionInfo(bus, channel, 0, info), kResultFalse);
        String128 string{};
        EXPECT_EQ(c.expressions->getNoteExpressionStringByValue(bus, channel, 1, 0.5, string), kResultFalse);
        NoteExpressionValue value = 0.0;
        const std::u16string number = units("10");
        EXPECT_EQ(c.expressions->getNoteExpressionValueByString(bus, channel, 1, number.c_str(), value),
                  kResultFalse);
        PhysicalUIMapList list{0, nullptr};
        EXPECT_EQ(c.mapping->getPhysicalUIMapping(bus, channel, list), kResultFalse);
    }
}

TEST(NoteExpression, ValuesAndTextsConvertBothWays) {
    ControllerAlone c;
    struct ToText {
        NoteExpressionTypeID type;
        double value;
        const char* shown;
    };
    // Pan shows (2v − 1) × 100, so 0.75 gives 50.00 and 0.0 gives −100.00; Tuning shows (v − 0.5)
    // × 240, so 0.7 gives 48.00; the rest show v × 100, so 0.123 gives 12.30. The last value × 100
    // is 2^50, the 16 digits 1125899906842624.
    const ToText toText[] = {
        {1, 0.75, "50.00"},   {2, 0.7, "48.00"},   {0, 0.5, "50.00"},      {1, 0.0, "-100.00"},
        {2, 0.3, "-48.00"},   {100001, 0.123, "12.30"}, {5, 1.0, "100.00"},
        {0, 11258999068426.24, "112589990684262"},  // 2^50 shown: cut to 15 characters
    };
    for (const ToText& t : toText) {
        SCOPED_TRACE(testing::Message() << "type " << t.type << " value " << t.value);
        String128 string;
        // Filled with 0xAB so a string the controller leaves unterminated cannot compare equal.
        std::memset(string, 0xAB, sizeof string);
        ASSERT_EQ(c.expressions->getNoteExpressionStringByValue(0, 0, t.type, t.value, string), kResultOk);
        EXPECT_EQ(text(string), t.shown);
    }

    struct ToValue {
        NoteExpressionTypeID type;
        const char* shown;
        double value;
    };
    // Inverses of the texts: Tuning 24 gives 0.5 + 24/240 = 0.6, Pan −50 gives (−0.5 + 1) / 2 =
    // 0.25. A leading space is skipped and text after the number, as in 7.5 %, is ignored.
    const ToValue toValue[] = {
        {2, "24", 0.6}, {0, "24", 0.24}, {1, "-50", 0.25}, {1, " 100.00", 1.0}, {100000, "7.5 %", 0.075},
    };
    for (const ToValue& t : toValue) {
        SCOPED_TRACE(testing::Message() << "type " << t.type << " text " << t.shown);
        NoteExpressionValue value = -1.0;
        const std::u16string string = units(t.shown);
        ASSERT_EQ(c.expressions->getNoteExpressionValueByString(0, 0, t.type, string.c_str(), value), kResultOk);
        EXPECT_NEAR(value, t.value, 1e-12);
    }
    // Texts without a number, nan included, are refused, and the output keeps its −1 sentinel: a
    // failed parse leaves the value as it was.
    for (const char* noNumber : {"", "abc", "nan"}) {
        SCOPED_TRACE(noNumber);
        NoteExpressionValue value = -1.0;
        const std::u16string string = units(noNumber);
        EXPECT_EQ(c.expressions->getNoteExpressionValueByString(0, 0, 0, string.c_str(), value), kResultFalse);
        EXPECT_EQ(value, -1.0);
    }
    NoteExpressionValue value = -1.0;
    // A null string pointer is refused the same way.
    EXPECT_EQ(c.expressions->getNoteExpressionValueByString(0, 0, 0, nullptr, value), kResultFalse);
}

} // namespace
} // namespace vst3test
