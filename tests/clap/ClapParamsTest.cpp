// The params extension: which engine parameters are published, their info,
// values and texts, and ids the engine must never see narrowed.
#include "ClapTestSupport.h"

#include <cmath>
#include <cstring>

namespace claptest {
namespace {


TEST(ClapParams, PublishesTheNamedVisibleEngineParametersWithTheirInfo) {
    inSession([&](Session& s, const Machine& machine) {
        const clap_plugin_t* p = s.plugin();
        const auto* params = s.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);

        // What the engine describes: named, with a visibility bit.
        std::vector<int> expectedIds;
        // Ids 0 to 299 are scanned in engine order, so the published index i must map to
        // expectedIds[i]; a null descriptor, a missing name or neither of the two low flag bits
        // keeps an id out of the list.
        for (int i = 0; i < 300; ++i) {
            const ParameterInfo* d = s.descriptor(i);
            if (d && d->name && (d->flags & 0x03)) expectedIds.push_back(i);
        }
        ASSERT_EQ(params->count(p), expectedIds.size());
        // The id reserved for an unnamed parameter must never be among the published ones, even if
        // its descriptor passed the filter above.
        EXPECT_EQ(std::count(expectedIds.begin(), expectedIds.end(), sostra::kUnnamedParameter), 0);

        for (uint32_t i = 0; i < expectedIds.size(); ++i) {
            SCOPED_TRACE(i);
            clap_param_info_t info;
            // The record is filled with 0x5A bytes first, so any field get_info leaves unwritten
            // shows up as that pattern instead of passing as zero; the empty module string below
            // checks exactly that.
            std::memset(&info, 0x5A, sizeof info);
            ASSERT_TRUE(params->get_info(p, i, &info));
            const ParameterInfo* d = s.descriptor(expectedIds[i]);
            // The CLAP id is the engine index itself and the cookie is the descriptor pointer, so
            // a host's cookie leads straight back to the engine's description.
            EXPECT_EQ(info.id, static_cast<clap_id>(expectedIds[i]));
            EXPECT_EQ(info.cookie, d);
            // Every published parameter carries 0x8020; descriptor flag 0x10 adds 0x0C00 and
            // engine types 1 and 3 add bit 1, so Main Volume expects 0x8C20 and Main Polyphony
            // 0x8021, as the spot checks below repeat.
            uint32_t flags = 0x8020;
            if (d->flags & 0x10) flags |= 0x0C00;
            if (d->type == 1 || d->type == 3) flags |= 1;
            EXPECT_EQ(info.flags, flags);
            EXPECT_EQ(info.min_value, d->minimum);
            EXPECT_EQ(info.max_value, d->maximum);
            float def = d->defaultValue;
            // The expected default is the descriptor's default passed through packBool, not the
            // raw defaultValue.
            d->packBool(def);
            EXPECT_EQ(info.default_value, def);
            EXPECT_STREQ(info.name, d->name);
            EXPECT_STREQ(info.module, "");
        }

        // Spot checks of the kinds: modulatable continuous, stepped integer and list, boolean.
        struct Spot {
            uint32_t id;
            uint32_t flags;
            double minimum, maximum, def;
            const char* name;
        };
        // Defaults held as floats are compared as the double of the float: 0.7f widened is not
        // exactly 0.7, so a plain 0.7 here would fail.
        const Spot spots[] = {
            {sostra::kMainVolume, 0x8C20, 0.0, 1.0, static_cast<double>(0.7f), "Main Volume"},
            {sostra::kMainPolyphony, 0x8021, 1.0, 32.0, 8.0, "Main Polyphony"},
            {static_cast<uint32_t>(sostra::layerParameter(0, sostra::kLayerWave)), 0x8021, 0.0, 5.0, 0.0, "L01 Wave"},
            {sostra::kMainVoiceSteal, 0x8020, 0.0, 1.0, 1.0, "Main Voice Steal"},
        };
        for (const Spot& spot : spots) {
            SCOPED_TRACE(spot.name);
            // If the id were not published, index would equal the list size and the get_info
            // assertion below would fail rather than read past the end.
            const size_t index = std::find(expectedIds.begin(), expectedIds.end(), static_cast<int>(spot.id)) -
                                 expectedIds.begin();
            clap_param_info_t info{};
            ASSERT_TRUE(params->get_info(p, static_cast<uint32_t>(index), &info));
            EXPECT_EQ(info.flags, spot.flags);
            EXPECT_EQ(info.min_value, spot.minimum);
            EXPECT_EQ(info.max_value, spot.maximum);
            EXPECT_EQ(info.default_value, spot.def);
            EXPECT_STREQ(info.name, spot.name);
        }

        clap_param_info_t info{};
        // An index equal to the count, the largest index and a null output record are all refused.
        EXPECT_FALSE(params->get_info(p, static_cast<uint32_t>(expectedIds.size()), &info));
        EXPECT_FALSE(params->get_info(p, UINT32_MAX, &info));
        EXPECT_FALSE(params->get_info(p, 0, nullptr));
        // The list is built once.
        EXPECT_EQ(countMessages(readLog(clapLogPath(machine)), "prepHostParams()"), 1u);
    });
}

TEST(ClapParams, ValuesAndTextsUseEngineIndicesAndRefuseIdsBeyondTheCount) {
    inSession([&](Session& s) {
        const clap_plugin_t* p = s.plugin();
        const auto* params = s.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        // The tune is set in the engine directly, so get_value must read the engine's current
        // value, not a cached default.
        s.engine.op(s.instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, sostra::kMainTune, 37.5f, 0, 0);

        const struct {
            clap_id id;
            double value;
        } values[] = {
            {sostra::kMainVolume, static_cast<double>(0.7f)},
            {sostra::kMainPolyphony, 8.0},
            {sostra::kMainTune, 37.5},
            {sostra::kMainVoiceSteal, 1.0},
            {sostra::kDelayOn, 0.0},
            {sostra::kMainVibratoRate, static_cast<double>(5.5f)},  // hidden from the host, still readable
        };
        for (const auto& v : values) {
            SCOPED_TRACE(v.id);
            double value = -1.0;
            ASSERT_TRUE(params->get_value(p, v.id, &value));
            // Exact equality holds because each value travels as a float and is widened to double;
            // 5.5f and 0.7f compare by their widened form.
            EXPECT_EQ(value, v.value);
        }

        const struct {
            clap_id id;
            double value;
            const char* text;
        } texts[] = {
            {sostra::kMainVolume, 0.5, " -6 dB"},
            {sostra::kMainPan, 0.25, " 50% L"},
            {sostra::kMainVoiceSteal, 0.0, "Off"},
            {sostra::kMainPolyphony, 8.0, "8"},
            {static_cast<clap_id>(sostra::layerParameter(0, sostra::kLayerWave)), 2.0, "Saw"},
            {sostra::kMainTune, -12.5, "-12.5 ct"},
        };
        for (const auto& t : texts) {
            SCOPED_TRACE(t.text);
            char buffer[64];
            // The buffer is filled with 'x' so a text written without its terminator fails the
            // string comparison.
            std::memset(buffer, 'x', sizeof buffer);
            ASSERT_TRUE(params->value_to_text(p, t.id, t.value, buffer, sizeof buffer));
            EXPECT_STREQ(buffer, t.text);
        }
        char small[4];
        // A 4-byte buffer keeps three characters and the terminator: "-12.5 ct" becomes "-12", and
        // the call still reports success.
        ASSERT_TRUE(params->value_to_text(p, sostra::kMainTune, -12.5, small, sizeof small));
        EXPECT_STREQ(small, "-12");

        // 65536 and 65836 would reach parameters 0 and 300 once cut to 16 bits.
        s.engine.reset();
        // Each id is refused outright, leaving the output value and the text buffer exactly as
        // they were.
        for (clap_id id : {300u, 301u, 65536u, 65836u, 0x7FFFFFFFu, UINT32_MAX}) {
            SCOPED_TRACE(id);
            double value = -1.0;
            EXPECT_FALSE(params->get_value(p, id, &value));
            EXPECT_EQ(value, -1.0);
            char buffer[32] = "untouched";
            EXPECT_FALSE(params->value_to_text(p, id, 0.5, buffer, sizeof buffer));
            EXPECT_STREQ(buffer, "untouched");
        }
        // The engine was reset just before, so an empty opcode list shows the refused ids never
        // made any engine call.
        EXPECT_TRUE(s.opcodes().empty());
        EXPECT_FALSE(params->get_value(p, 0, nullptr));
        EXPECT_FALSE(params->value_to_text(p, 0, 0.5, nullptr, 16));
        char none[1] = {'x'};
        // A buffer of size zero is refused even when the pointer is valid.
        EXPECT_FALSE(params->value_to_text(p, 0, 0.5, none, 0));
    });
}

// Every text a parameter shows is read back to a value that shows the same
// text, across each range and at its ends (for stepped ones whole values, and
// the values between the steps a host may still ask about, such as the
// negative zero of a signed format); texts of another form, and ids beyond
// the count, are refused.
TEST(ClapParams, EveryParameterReadsItsOwnTextsBack) {
    inSession([&](Session& s) {
        const clap_plugin_t* p = s.plugin();
        const auto* params = s.ext<clap_plugin_params_t>(CLAP_EXT_PARAMS);
        // Asks for the text of a value with a 256-byte buffer and expects success, so every value
        // tried must have a text.
        auto textOf = [&](clap_id id, double value) {
            char buffer[256] = {};
            EXPECT_TRUE(params->value_to_text(p, id, value, buffer, sizeof buffer));
            return std::string(buffer);
        };

        // Fractions of each range, including both ends and points just beside the middle, where
        // rounding between steps changes.
        const double kAcross[] = {0.0, 0.001, 0.1, 0.25, 1.0 / 3.0, 0.49, 0.5, 0.51, 2.0 / 3.0, 0.75, 0.9, 0.999, 1.0};
        std::vector<clap_id> toggles;
        const uint32_t count = params->count(p);
        ASSERT_GT(count, 0u);
        for (uint32_t i = 0; i < count; ++i) {
            clap_param_info_t info{};
            ASSERT_TRUE(params->get_info(p, i, &info));
            SCOPED_TRACE(info.name);
            // Stepped parameters are tried both at rounded whole values and at the raw values
            // between steps; for continuous ones both passes are the same. For Main Polyphony (1
            // to 32) at 1/3 the raw value is 11.333 and the whole one 11.
            for (const bool whole : {true, false}) {
                for (const double at : kAcross) {
                    double value = info.min_value + (info.max_value - info.min_value) * at;
                    if (whole && (info.flags & CLAP_PARAM_IS_STEPPED)) value = std::floor(value + 0.5);
                    const std::string text = textOf(info.id, value);
                    SCOPED_TRACE("value " + std::to_string(value) + " text \"" + text + "\"");
                    // The sentinel would fail the range checks if text_to_value reported success
                    // without writing a value.
                    double back = -12345.0;
                    ASSERT_TRUE(params->text_to_value(p, info.id, text.c_str(), &back));
                    EXPECT_GE(back, info.min_value);
                    EXPECT_LE(back, info.max_value);
                    // The round trip compares texts, not values, since a value between steps may
                    // read back as the step its text shows.
                    EXPECT_EQ(text, textOf(info.id, back));
                }
            }
            // A parameter whose minimum reads "Off" is counted as a toggle for the checks after
            // the loop.
            if (textOf(info.id, info.min_value) == "Off") toggles.push_back(info.id);
            // Texts of no form the parameter shows, including the empty string, are refused and
            // leave the value untouched.
            for (const char* odd : {"", "garbage", "\xff\xfe"}) {
                double value = -1.0;
                EXPECT_FALSE(params->text_to_value(p, info.id, odd, &value)) << odd;
                EXPECT_EQ(value, -1.0);
            }
        }
        // The engine's 11 booleans.
        EXPECT_EQ(toggles.size(), 11u);
        for (const clap_id id : toggles) {
            SCOPED_TRACE(id);
            double value = -1.0;
            ASSERT_TRUE(params->text_to_value(p, id, "On", &value));
            EXPECT_EQ(value, 1.0);
            ASSERT_TRUE(params->text_to_value(p, id, "Off", &value));
            EXPECT_EQ(value, 0.0);
            // Only the exact texts "On" and "Off" are taken: spaces, other letter cases and other
            // words for true are refused.
            for (const char* odd : {" On", "On ", "on", "ON", "off", "1", "True"}) {
                value = -1.0;
                EXPECT_FALSE(params->text_to_value(p, id, odd, &value)) << odd;
                EXPECT_EQ(value, -1.0);
            }
        }
        // A fixed text stands for every value: the current one.
        s.engine.op(s.instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, sostra::kMainNoiseSeed, 321.0f, 0, 0);
        double seed = -1.0;
        // The seed's text does not depend on its value, so reading that text back gives the value
        // the engine holds now, 321.
        ASSERT_TRUE(params->text_to_value(p, sostra::kMainNoiseSeed, "LFSR", &seed));
        EXPECT_EQ(seed, 321.0);

        double value = -1.0;
        // Ids past the count are refused for reading text as well, including those that would
        // alias low ids if cut to 16 bits.
        for (clap_id id : {300u, 65536u, UINT32_MAX}) EXPECT_FALSE(params->text_to_value(p, id, "On", &value)) << id;
        EXPECT_FALSE(params->text_to_value(p, sostra::kDelayOn, nullptr, &value));
        EXPECT_FALSE(params->text_to_value(p, sostra::kDelayOn, "On", nullptr));
        // The value written last remains -1, so none of the refused calls wrote through the
        // pointer.
        EXPECT_EQ(value, -1.0);
    });
}

} // namespace
} // namespace claptest
