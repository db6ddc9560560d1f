// Ids and constant values of our CLAP declarations; sizes and offsets are
// pinned by static_assert in the headers.
#include <clap_abi/clap.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Each macro's string must equal the published id character for character.
TEST(ClapAbi, IdsMatchThePublishedStrings) {
    const struct {
        const char* ours;
        const char* expected;
    } cases[] = {
        {CLAP_ENTRY_SYMBOL, "clap_entry"},
        {CLAP_PLUGIN_FACTORY_ID, "clap.plugin-factory"},
        {CLAP_EXT_AUDIO_PORTS, "clap.audio-ports"},
        {CLAP_EXT_NOTE_PORTS, "clap.note-ports"},
        {CLAP_EXT_PARAMS, "clap.params"},
        {CLAP_EXT_STATE, "clap.state"},
        {CLAP_EXT_GUI, "clap.gui"},
        {CLAP_EXT_LATENCY, "clap.latency"},
        {CLAP_EXT_VOICE_INFO, "clap.voice-info"},
        {CLAP_EXT_POSIX_FD_SUPPORT, "clap.posix-fd-support"},
        {CLAP_EXT_TIMER_SUPPORT, "clap.timer-support"},
        {CLAP_EXT_LOG, "clap.log"},
        {CLAP_EXT_THREAD_CHECK, "clap.thread-check"},
        {CLAP_WINDOW_API_X11, "x11"},
        {CLAP_PORT_STEREO, "stereo"},
        {CLAP_PORT_MONO, "mono"},
        {CLAP_PLUGIN_FEATURE_INSTRUMENT, "instrument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // Comparing as std::string checks the contents, not the pointers.
        EXPECT_EQ(std::string(c.ours), c.expected);
    }
}

// Every value is widened to long long, so unsigned ones such as CLAP_INVALID_ID (0xFFFFFFFF) and 1
// << 31 compare without a sign change or overflow.
TEST(ClapAbi, ConstantsMatchThePublishedValues) {
    const struct {
        const char* name;
        long long ours;
        long long expected;
    } cases[] = {
        {"version major", CLAP_VERSION.major, 1},
        {"version minor", CLAP_VERSION.minor, 1},
        {"version revision", CLAP_VERSION.revision, 8},
        {"invalid id", CLAP_INVALID_ID, 0xFFFFFFFFll},
        {"name size", CLAP_NAME_SIZE, 256},
        {"path size", CLAP_PATH_SIZE, 1024},
        {"beat time factor", CLAP_BEATTIME_FACTOR, 1ll << 31},
        {"second time factor", CLAP_SECTIME_FACTOR, 1ll << 31},
        {"core event space", CLAP_CORE_EVENT_SPACE_ID, 0},
        {"process error", CLAP_PROCESS_ERROR, 0},
        {"process continue", CLAP_PROCESS_CONTINUE, 1},
        {"process continue if not quiet", CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, 2},
        {"process tail", CLAP_PROCESS_TAIL, 3},
        {"process sleep", CLAP_PROCESS_SLEEP, 4},
        {"note on", CLAP_EVENT_NOTE_ON, 0},
        {"note off", CLAP_EVENT_NOTE_OFF, 1},
        {"note choke", CLAP_EVENT_NOTE_CHOKE, 2},
        {"note end", CLAP_EVENT_NOTE_END, 3},
        {"note expression", CLAP_EVENT_NOTE_EXPRESSION, 4},
        {"param value", CLAP_EVENT_PARAM_VALUE, 5},
        {"param mod", CLAP_EVENT_PARAM_MOD, 6},
        {"gesture begin", CLAP_EVENT_PARAM_GESTURE_BEGIN, 7},
        {"gesture end", CLAP_EVENT_PARAM_GESTURE_END, 8},
        {"transport", CLAP_EVENT_TRANSPORT, 9},
        {"midi", CLAP_EVENT_MIDI, 10},
        {"midi sysex", CLAP_EVENT_MIDI_SYSEX, 11},
        {"midi2", CLAP_EVENT_MIDI2, 12},
        {"has tempo", CLAP_TRANSPORT_HAS_TEMPO, 1},
        {"has beats timeline", CLAP_TRANSPORT_HAS_BEATS_TIMELINE, 2},
        {"has seconds timeline", CLAP_TRANSPORT_HAS_SECONDS_TIMELINE, 4},
        {"has time signature", CLAP_TRANSPORT_HAS_TIME_SIGNATURE, 8},
        {"is playing", CLAP_TRANSPORT_IS_PLAYING, 16},
        {"is recording", CLAP_TRANSPORT_IS_RECORDING, 32},
        {"is loop active", CLAP_TRANSPORT_IS_LOOP_ACTIVE, 64},
        {"is within pre-roll", CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL, 128},
        {"expression volume", CLAP_NOTE_EXPRESSION_VOLUME, 0},
        {"expression pan", CLAP_NOTE_EXPRESSION_PAN, 1},
        {"expression tuning", CLAP_NOTE_EXPRESSION_TUNING, 2},
        {"expression vibrato", CLAP_NOTE_EXPRESSION_VIBRATO, 3},
        {"expression expression", CLAP_NOTE_EXPRESSION_EXPRESSION, 4},
        {"expression brightness", CLAP_NOTE_EXPRESSION_BRIGHTNESS, 5},
        {"expression pressure", CLAP_NOTE_EXPRESSION_PRESSURE, 6},
        {"param stepped", CLAP_PARAM_IS_STEPPED, 1},
        {"param periodic", CLAP_PARAM_IS_PERIODIC, 2},
        {"param hidden", CLAP_PARAM_IS_HIDDEN, 4},
        {"param readonly", CLAP_PARAM_IS_READONLY, 8},
        {"param bypass", CLAP_PARAM_IS_BYPASS, 16},
        {"param automatable", CLAP_PARAM_IS_AUTOMATABLE, 32},
        {"param modulatable", CLAP_PARAM_IS_MODULATABLE, 1 << 10},
        {"param modulatable per note id", CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID, 1 << 11},
        {"param requires process", CLAP_PARAM_REQUIRES_PROCESS, 1 << 15},
        {"rescan values", CLAP_PARAM_RESCAN_VALUES, 1},
        {"rescan text", CLAP_PARAM_RESCAN_TEXT, 2},
        {"rescan info", CLAP_PARAM_RESCAN_INFO, 4},
        {"rescan all", CLAP_PARAM_RESCAN_ALL, 8},
        {"dialect clap", CLAP_NOTE_DIALECT_CLAP, 1},
        {"dialect midi", CLAP_NOTE_DIALECT_MIDI, 2},
        {"dialect midi mpe", CLAP_NOTE_DIALECT_MIDI_MPE, 4},
        {"dialect midi2", CLAP_NOTE_DIALECT_MIDI2, 8},
        {"audio port is main", CLAP_AUDIO_PORT_IS_MAIN, 1},
        {"voice info overlapping notes", CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES, 1},
        {"fd read", CLAP_POSIX_FD_READ, 1},
        {"fd write", CLAP_POSIX_FD_WRITE, 2},
        {"fd error", CLAP_POSIX_FD_ERROR, 4},
        {"log info", CLAP_LOG_INFO, 1},
        {"log plugin misbehaving", CLAP_LOG_PLUGIN_MISBEHAVING, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A mismatch prints both values under the case's name, so several failures show together.
        EXPECT_EQ(c.ours, c.expected);
    }
}

TEST(ClapAbi, VersionCompatibilityFollowsTheMajorVersion) {
    const struct {
        clap_version_t version;
        bool compatible;
    } cases[] = {{{0, 0, 0}, false}, {{0, 99, 99}, false}, {{1, 0, 0}, true}, {{1, 1, 8}, true}, {{2, 0, 0}, true}};
    for (const auto& c : cases) {
        // The trace spells the version as major.minor.revision, so a failing case is named by its
        // numbers.
        SCOPED_TRACE(testing::Message() << c.version.major << '.' << c.version.minor << '.' << c.version.revision);
        EXPECT_EQ(clap_version_is_compatible(c.version), c.compatible);
    }
}

}  // namespace
