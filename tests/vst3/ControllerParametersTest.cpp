// The controller's parameters, units, program lists and MIDI mapping, read
// through the test host from the built module with the stand-in engine.
#include "ControllerTestSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vst3test {
namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;
using ParameterInfo = Steinberg::Vst::ParameterInfo;

// The stand-in publishes 300 slots; one has no name and two have kinds
// without a parameter, so 297 engine parameters.
constexpr int32 kPublished = 1 + 297 + 32 + 2048;

// One row of expected parameter info, looked up by id: title, step count, normalized default and
// flags.
struct Expected {
    ParamID id;
    const char* title;
    int32 stepCount;
    double defaultValue;
    int32 flags;
};

// Reads every published index and keys the info by id; a failing index is reported by the EXPECT
// without stopping the walk.
std::map<ParamID, ParameterInfo> infosById(IEditController* controller) {
    std::map<ParamID, ParameterInfo> infos;
    const int32 n = controller->getParameterCount();
    for (int32 i = 0; i < n; ++i) {
        ParameterInfo info{};
        EXPECT_EQ(controller->getParameterInfo(i, info), kResultOk);
        infos[info.id] = info;
    }
    return infos;
}

TEST(ControllerParameters, OrdinaryHostGetsEveryParameterWithUnitNamesInTitles) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        // kPublished counts Bypass and the 297 engine parameters. It adds 32 channel proxies
        // (aftertouch at 12048 + channel and pitch bend at 12064 + channel, 16 of each) and 16 ×
        // 128 = 2048 controller proxies at 10000 + 128 × channel + controller.
        ASSERT_EQ(controller->getParameterCount(), kPublished);

        ParameterInfo first{}, last{};
        ASSERT_EQ(controller->getParameterInfo(0, first), kResultOk);
        ASSERT_EQ(controller->getParameterInfo(kPublished - 1, last), kResultOk);
        // Bypass is listed first and the controller proxies last: the last index is channel 15,
        // controller 127, so its id is 10000 + 1920 + 127 = 11919.
        EXPECT_EQ(first.id, 9000u);
        EXPECT_EQ(last.id, 10000u + 15 * 128 + 127);
        // One past the last index is refused.
        EXPECT_EQ(controller->getParameterInfo(kPublished, first), kResultFalse);

        const std::map<ParamID, ParameterInfo> infos = infosById(controller);
        // Defaults are normalized: Polyphony's default 8 in 1..32 is (8 − 1) / 31, and Delay
        // Time's 0.3 in 0.01..1 is (0.3 − 0.01) / 0.99. Layer slots start at 32, sixteen to a
        // layer, so Layer 3's Attack is 32 + 2 × 16 + 6 = 70.
        const std::vector<Expected> table = {
            {9000, "Bypass", 1, 0.0, 0x10001},
            {0, "Main : Volume", 0, 0.7, 1},             // continuous 0..1
            {2, "Main : Polyphony", 31, 7.0 / 31.0, 1},  // integer 1..32, default 8
            {5, "Main : Tune", 0, 0.5, 1},               // continuous -100..100
            {7, "Main : Voice Steal", 1, 1.0, 1},        // boolean
            {17, "Delay : Time", 0, (0.3 - 0.01) / 0.99, 1},
            {33, "Layer 1 : Wave", 5, 0.0, 9},           // six-item list
            {32 + 2 * 16 + 6, "Layer 3 : Attack", 0, 0.0, 1},
            {12, "Reserved 012", 0, 0.0, 1},             // no prefix
            {12048, "Ch00 - ChanAft", 0, 0.0, 0},
            {12064 + 15, "Ch15 - PitchBend", 0, 0.5, 0},
            {10000 + 2 * 128 + 7, "Ch02 - CC007", 0, 0.0, 0},
        };
        for (const Expected& e : table) {
            SCOPED_TRACE(e.title);
            auto found = infos.find(e.id);
            ASSERT_NE(found, infos.end());
            const ParameterInfo& info = found->second;
            EXPECT_EQ(text(info.title), e.title);
            EXPECT_EQ(text(info.shortTitle), "");
            EXPECT_EQ(text(info.units), "");
            EXPECT_EQ(info.stepCount, e.stepCount);
            EXPECT_NEAR(info.defaultNormalizedValue, e.defaultValue, 1e-6);
            EXPECT_EQ(info.flags, e.flags);
            EXPECT_EQ(info.unitId, kRootUnitId);
        }
        // The unnamed slot and the two kinds without a parameter.
        for (ParamID missing : {160u, 8u, 9u}) EXPECT_EQ(infos.count(missing), 0u) << missing;

        // Polyphony's 7/31 maps back to 8, and normalized 1.0 on the six-item wave list is its
        // last entry.
        ParamValue plain = controller->normalizedParamToPlain(2, 7.0 / 31.0);
        EXPECT_DOUBLE_EQ(plain, 8.0);
        String128 entry{};
        EXPECT_EQ(controller->getParamStringByValue(33, 1.0, entry), kResultOk);
        EXPECT_EQ(text(entry), "Noise");

        IPtr<IUnitInfo> units = s.as<IUnitInfo>();
        ASSERT_TRUE(units);
        // An ordinary host sees only the root unit, with every parameter in it under a prefixed
        // title.
        EXPECT_EQ(units->getUnitCount(), 1);
    });
}

// A String128 whose 128 units end where readable memory ends.
struct TextAtPageEnd {
    // Two pages are mapped and the second is made unreadable, so units ends exactly at the guard
    // page: reading a 129th unit faults instead of passing unnoticed.
    TextAtPageEnd() {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        void* memory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure units stays null, which the test asserts against before any use.
        if (memory == MAP_FAILED) return;
        base = static_cast<char*>(memory);
        length = 2 * page;
        mprotect(base + page, page, PROT_NONE);
        units = reinterpret_cast<TChar*>(base + page) - 128;
    }
    ~TextAtPageEnd() {
        // Only a successful mapping is unmapped, whole, guard page included.
        if (base) munmap(base, length);
    }
    char* base = nullptr;
    size_t length = 0;
    TChar* units = nullptr;
};

// Normalized values across the range, its ends and the middle's neighbours
// (the last below the middle is a negative zero of a range around zero).
const double kTextValues[] = {0.0,  0.001, 0.1,  0.25, 1.0 / 3.0, 0.49, 0.49999999999999994,
                              0.5,  0.51,  2.0 / 3.0, 0.75, 0.9,  0.999, 1.0};

// Every text a parameter shows is read back to a value that shows the same
// text: the toggles' "On" and "Off" as the numbers, the list entries and the
// proxies' values; only those very words, and no garbage, are taken. A text
// that fills its String128 without a terminator is read no further than the
// buffer, and refused (a list entry with more behind it too).
TEST(ControllerParameters, EveryParameterReadsItsOwnTextsBack) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        ASSERT_EQ(controller->getParameterCount(), kPublished);

        TextAtPageEnd filled;
        ASSERT_NE(filled.units, nullptr);
        std::vector<ParamID> toggles;
        size_t lists = 0;
        for (const auto& [id, info] : infosById(controller)) {
            SCOPED_TRACE(text(info.title));
            String128 first{};
            ASSERT_EQ(controller->getParamStringByValue(id, 0.0, first), kResultOk);
            // Every parameter is tried with nothing in front of the padding. A list parameter is
            // also tried with its first entry followed by the padding, which must not be taken as
            // that entry.
            std::vector<std::u16string> starts = {u""};
            if (info.flags & ParameterInfo::kIsList) {
                ++lists;
                starts.push_back(first);
            }
            for (const std::u16string& start : starts) {
                // 128 'x' units with no terminator fill the buffer right up to the guard page.
                std::fill(filled.units, filled.units + 128, u'x');
                std::copy(start.begin(), start.end(), filled.units);
                ParamValue value = -1.0;
                // The text is refused, and value must be left at -1.
                EXPECT_EQ(controller->getParamValueByString(id, filled.units, value), kResultFalse) << text(first);
                EXPECT_EQ(value, -1.0);
            }
            // No number, or one a decimal comma or thousands separator would cut.
            for (const char16_t* other : {u"inf", u"-infinity", u"nan", u"1e999", u"+-1", u"0,5", u"1,000"}) {
                // Copying into a zeroed String128 leaves a terminator after the text.
                String128 typed{};
                std::char_traits<char16_t>::copy(typed, other, std::char_traits<char16_t>::length(other));
                ParamValue value = -1.0;
                EXPECT_EQ(controller->getParamValueByString(id, typed, value), kResultFalse) << text(other);
                EXPECT_EQ(value, -1.0);
            }
            // Each shown text is read back and shown again. Equal texts mean the read lands on a
            // value that displays the same, even where several values share one text.
            for (const double value : kTextValues) {
                String128 shown{};
                ASSERT_EQ(controller->getParamStringByValue(id, value, shown), kResultOk);
                SCOPED_TRACE(text(shown));
                ParamValue back = -1.0;
                ASSERT_EQ(controller->getParamValueByString(id, shown, back), kResultOk);
                String128 again{};
                ASSERT_EQ(controller->getParamStringByValue(id, back, again), kResultOk);
                EXPECT_EQ(text(shown), text(again));
            }
            // Toggles are picked out by showing "Off" at 0.
            if (text(first) == "Off") toggles.push_back(id);
        }
        // The engine's 11 booleans and Bypass; the eight layers' waves.
        EXPECT_EQ(toggles.size(), 12u);
        EXPECT_EQ(lists, 8u);
        // Bypass is among the twelve exactly once.
        EXPECT_EQ(std::count(toggles.begin(), toggles.end(), velkor::kBypassId), 1);

        for (const ParamID id : toggles) {
            SCOPED_TRACE(id);
            // Only the exact words are taken: no spaces, no other case and no shortened form.
            for (const char16_t* typed : {u"", u"garbage", u" On", u"On ", u"on", u"ON", u"off", u"Of"}) {
                SCOPED_TRACE(text(typed));
                String128 word{};
                std::char_traits<char16_t>::copy(word, typed, std::char_traits<char16_t>::length(typed));
                ParamValue value = -1.0;
                EXPECT_EQ(controller->getParamValueByString(id, word, value), kResultFalse);
                EXPECT_EQ(value, -1.0);
            }
        }
        String128 on{};
        std::char_traits<char16_t>::copy(on, u"On", 2);
        ParamValue value = -1.0;
        // An id that is not published refuses even a valid word.
        EXPECT_EQ(controller->getParamValueByString(12345, on, value), kResultFalse);
    });
}

TEST(ControllerParameters, UnitHostsGroupPrefixedParametersIntoUnits) {
    struct Case {
        const char* host;
        bool units;
    };
    // The first three names begin with the prefix the controller groups units for; the last two
    // are shorter than it and get the ordinary layout.
    const std::vector<Case> cases = {
        {"PreSonus VST3 Host", true},
        {"PreSonus VST3 Host 1.2", true},
        {"Velkor Tesmor", true},
        {"PreSonus", false},  // shorter than the prefix
        {"Velkor", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        inSession<ControllerSession>([&](ControllerSession& s) {
            IPtr<IUnitInfo> units = s.as<IUnitInfo>();
            ASSERT_TRUE(units);
            const std::map<ParamID, ParameterInfo> infos = infosById(s.controller());
            ASSERT_EQ(infos.size(), static_cast<size_t>(kPublished));
            const ParameterInfo& attack = infos.at(32 + 2 * 16 + 6);
            if (!c.units) {
                EXPECT_EQ(text(attack.title), "Layer 3 : Attack");
                EXPECT_EQ(units->getUnitCount(), 1);
                return;
            }
            // Units are numbered as their first parameter comes: Main (slot 0),
            // Delay (16), then the layers.
            ASSERT_EQ(units->getUnitCount(), 11);
            const std::vector<std::string> names = {"Root Unit", "Main",    "Delay",   "Layer 1", "Layer 2", "Layer 3",
                                                    "Layer 4",   "Layer 5", "Layer 6", "Layer 7", "Layer 8"};
            // Unit ids equal their index, every unit but the root has the root (0) as its parent,
            // and none has a program list.
            for (int32 i = 0; i < 11; ++i) {
                UnitInfo info{};
                ASSERT_EQ(units->getUnitInfo(i, info), kResultOk);
                EXPECT_EQ(info.id, i);
                EXPECT_EQ(info.parentUnitId, i == 0 ? -1 : 0);
                EXPECT_EQ(text(info.name), names[static_cast<size_t>(i)]);
                EXPECT_EQ(info.programListId, kNoProgramListId);
            }
            UnitInfo none{};
            // Index 11 and index -1 both fall outside the 11 units.
            EXPECT_EQ(units->getUnitInfo(11, none), kResultFalse);
            EXPECT_EQ(units->getUnitInfo(-1, none), kResultFalse);

            // With units, the prefix moves into the unit: Layer 3 is unit 5, after root 0, Main 1,
            // Delay 2, Layer 1 at 3 and Layer 2 at 4.
            EXPECT_EQ(text(attack.title), "Attack");
            EXPECT_EQ(attack.unitId, 5);
            EXPECT_EQ(text(infos.at(0).title), "Volume");
            EXPECT_EQ(infos.at(0).unitId, 1);
            EXPECT_EQ(text(infos.at(17).title), "Time");
            EXPECT_EQ(infos.at(17).unitId, 2);
            // An unprefixed parameter and Bypass stay in the root unit.
            EXPECT_EQ(text(infos.at(12).title), "Reserved 012");
            EXPECT_EQ(infos.at(12).unitId, kRootUnitId);
            EXPECT_EQ(infos.at(9000).unitId, kRootUnitId);
        }, {.host = c.host});
    }
}

// Set up without connecting, so the controller has no processor and builds no list.
TEST(ControllerParameters, NothingIsPublishedWithoutALiveProcessor) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        EXPECT_EQ(controller->getParameterCount(), 0);
        EXPECT_EQ(controller->getParamNormalized(0), 0.0);
        EXPECT_EQ(controller->createView(kEditor), nullptr);
        IPtr<IUnitInfo> units = s.as<IUnitInfo>();
        EXPECT_EQ(units->getUnitCount(), 1);
        EXPECT_EQ(s.engine.standin.callbackCount(s.instance), 0);

        // A forged handshake naming no live processor is ignored.
        int64_t notAHolder = 0;
        IPtr<IConnectionPoint> point = s.as<IConnectionPoint>();
        void* obj = nullptr;
        TUID iid;
        std::memcpy(iid, IMessage::iid, sizeof iid);
        ASSERT_EQ(s.host->application().createInstance(iid, iid, &obj), kResultOk);
        IPtr<IMessage> message = owned(static_cast<IMessage*>(obj));
        message->setMessageID("SostraHandle");
        // The attribute carries the address of a plain integer; the count staying 0 shows it was
        // not taken as a processor.
        message->getAttributes()->setInt("No", reinterpret_cast<intptr_t>(&notAHolder));
        EXPECT_EQ(point->notify(message), kResultFalse);
        // A null message is refused as an invalid argument, not merely as unhandled.
        EXPECT_EQ(point->notify(nullptr), kInvalidArgument);
        EXPECT_EQ(controller->getParameterCount(), 0);

        // Connected now: the real handshake arrives and the list is built.
        ASSERT_TRUE(s.plugin->connect());
        EXPECT_EQ(controller->getParameterCount(), kPublished);
        EXPECT_EQ(s.engine.standin.callbackCount(s.instance), 1);
    }, {.setUp = {.connect = false}});
}

TEST(ControllerParameters, HandshakeRegistersOneCallbackInEitherConnectOrder) {
    // Both connect orders must leave exactly one callback registered. Asking for the count twice
    // shows the list is built once and kept.
    for (bool controllerFirst : {false, true}) {
        SCOPED_TRACE(controllerFirst ? "controller connected first" : "processor connected first");
        inSession<ControllerSession>([&](ControllerSession& s, const Machine& machine) {
            EXPECT_EQ(s.engine.standin.callbackCount(s.instance), 1);
            EXPECT_EQ(s.controller()->getParameterCount(), kPublished);
            EXPECT_EQ(s.controller()->getParameterCount(), kPublished);
            // Each side sends its handshake, so there are at least two such messages.
            EXPECT_GE(s.host->messages().count("SostraHandle"), 2u);
            // The init line is logged once, so the engine is set up a single time for the host.
            EXPECT_EQ(countMessages(readLog(vst3LogPath(machine)), "doTheRealInit in Some Host"), 1u);

            s.plugin->disconnect();
            // Disconnecting unregisters the callback.
            EXPECT_EQ(s.engine.standin.callbackCount(s.instance), 0);
        }, {.host = "Some Host", .setUp = {.controllerConnectsFirst = controllerFirst}});
    }
}

TEST(ControllerParameters, ValuesComeFromTheEngineAndBypassReadsBack) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        ASSERT_EQ(controller->getParameterCount(), kPublished);

        EXPECT_NEAR(controller->getParamNormalized(0), 0.7, 1e-6);
        // Tune set to plain 50 reads back as (50 + 100) / 200 = 0.75.
        ASSERT_EQ(s.engine.standin.op(s.instance, ENGINE_SET_PARAMETER, nullptr, nullptr, nullptr, 5, 50.0f, 0, 0), 0);
        EXPECT_NEAR(controller->getParamNormalized(5), 0.75, 1e-6);
        // 400 is not a published id, so it reads as 0.
        EXPECT_EQ(controller->getParamNormalized(400), 0.0);

        // Bypass and the proxies answer what was set on them.
        EXPECT_EQ(controller->getParamNormalized(9000), 0.0);
        EXPECT_EQ(controller->setParamNormalized(9000, 1.0), kResultOk);
        EXPECT_EQ(controller->getParamNormalized(9000), 1.0);
        // A proxy that was never set answers its default: pitch bend's centre, 0.5.
        EXPECT_EQ(controller->getParamNormalized(12064), 0.5);
        // 10263 is channel 2, controller 7: 10000 + 2 × 128 + 7.
        EXPECT_EQ(controller->setParamNormalized(10263, 0.25), kResultOk);
        EXPECT_EQ(controller->getParamNormalized(10263), 0.25);
    });
}

// Twelve bytes: the bypass flag as a native int32, then 4 as an int32, then four zero bytes.
std::vector<uint8_t> plainState(int32_t bypass) {
    std::vector<uint8_t> bytes(12, 0);
    std::memcpy(bytes.data(), &bypass, 4);
    const int32_t size = 4;
    std::memcpy(bytes.data() + 4, &size, 4);
    return bytes;
}

// A VST2 bank, behind a "VstW" header when bypassWord is given.
std::vector<uint8_t> bankState(bool withHeader, const uint8_t bypassWord[4]) {
    std::vector<uint8_t> bank(160 + 8, 0);
    std::memcpy(bank.data(), "CcnK", 4);
    bank[15] = 1;  // format version 1, big-endian, at 12
    bank[159] = 8;  // chunk size 8, big-endian
    if (!withHeader) return bank;
    // The header is 16 bytes with the bypass word in its last four, so a headed stream is 16 + 168
    // = 184 bytes.
    std::vector<uint8_t> bytes(16, 0);
    std::memcpy(bytes.data(), "VstW", 4);
    std::memcpy(bytes.data() + 12, bypassWord, 4);
    bytes.insert(bytes.end(), bank.begin(), bank.end());
    return bytes;
}

TEST(ControllerParameters, ComponentStateSetsTheBypassParameter) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        IEditController* controller = s.controller();
        ASSERT_EQ(controller->getParameterCount(), kPublished);

        const uint8_t bigEndianOne[4] = {0, 0, 0, 1};
        const uint8_t zero[4] = {0, 0, 0, 0};
        struct Case {
            const char* name;
            double before;
            std::vector<uint8_t> state;
            double after;
            int32 chunk = 0;  // bytes per read call, 0: all
        };
        // Where the bypass changes, each case starts from the other value, so a state that is
        // ignored fails; the headerless bank starts at 1.0 to show it is left as is. Read 7 bytes
        // at a time, the 184 bytes take 27 reads, the last of only 2, so the reader must gather
        // across partial reads.
        const std::vector<Case> cases = {
            {"plain, bypassed", 0.0, plainState(1), 1.0},
            {"plain, not bypassed", 1.0, plainState(0), 0.0},
            {"plain, negative flag", 1.0, plainState(-3), 0.0},
            {"VstW bank, bypass word 00 00 00 01", 0.0, bankState(true, bigEndianOne), 1.0},
            {"VstW bank, bypass word 0", 1.0, bankState(true, zero), 0.0},
            {"VstW bank read 7 bytes a call", 0.0, bankState(true, bigEndianOne), 1.0, 7},
            {"bank without header keeps the bypass", 1.0, bankState(false, zero), 1.0},
            {"empty stream reads as not bypassed", 1.0, {}, 0.0},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            controller->setParamNormalized(9000, c.before);
            vst3host::MemoryStream stream(c.state);
            // A chunk of 0 gives the whole stream to one read.
            stream.setReadChunk(c.chunk);
            EXPECT_EQ(controller->setComponentState(&stream), kResultOk);
            EXPECT_EQ(controller->getParamNormalized(9000), c.after);
        }
        // A null stream is refused.
        EXPECT_EQ(controller->setComponentState(nullptr), kResultFalse);

        // The processor's own state, after a process call set its bypass.
        s.plugin->startProcessing({44100, 64});
        vst3host::ProcessBlock block(64);
        // Bypass is turned on through the block's parameter changes, so the processor's own state
        // holds it.
        block.parameters().add(9000, 0, 1.0);
        s.plugin->process(block);
        // Cleared on the controller first, so only the synced state can bring it back to 1.0.
        controller->setParamNormalized(9000, 0.0);
        EXPECT_EQ(s.plugin->syncComponentState(), kResultOk);
        EXPECT_EQ(controller->getParamNormalized(9000), 1.0);
    });
}

TEST(ControllerParameters, BypassRestoredBeforeTheListIsBuiltShowsOnceBuilt) {
    inSession<ControllerSession>([&](ControllerSession& s) {
        // With syncState off, this state arrives before the list exists; it must be kept and
        // applied when the count first builds the list.
        vst3host::MemoryStream stream(plainState(1));
        EXPECT_EQ(s.controller()->setComponentState(&stream), kResultOk);
        ASSERT_EQ(s.controller()->getParameterCount(), kPublished);
        EXPECT_EQ(s.controller()->getParamNormalized(9000), 1.0);
    }, {.setUp = {.syncState = false}});
}

// --- without an engine: the module's controller alone -------------------------------

struct ModuleController {
    // A host with the bundle loaded but no processor or engine session, for what the controller
    // answers on its own.
    vst3host::TestHost host;
    IPtr<IEditController> controller;

    // Load, creation and initialize failures are reported by the EXPECTs, and the object is still
    // built.
    ModuleController() {
        EXPECT_TRUE(host.load(kBundlePath)) << host.error();
        controller = host.createObject<IEditController>(kControllerId);
        EXPECT_TRUE(controller);
        if (controller) {
            EXPECT_EQ(controller->initialize(static_cast<IHostApplication*>(&host.application())), kResultOk);
        }
    }
    // Terminated before the last reference is dropped, and only if a controller was made.
    ~ModuleController() {
        if (controller) controller->terminate();
        controller.reset();
    }
    template <class I>
    IPtr<I> as() const {
        // FUnknownPtr queries the interface, so an unsupported one gives a null IPtr.
        return FUnknownPtr<I>(controller.get());
    }
};

TEST(ControllerParameters, MidiControllersMapToTheirProxies) {
    ModuleController m;
    IPtr<IMidiMapping> mapping = m.as<IMidiMapping>();
    ASSERT_TRUE(mapping);
    struct Case {
        int16 channel;
        CtrlNumber controller;
        tresult result;
        ParamID id;
    };
    // Controllers map to 10000 + 128 × channel + controller, aftertouch to 12048 + channel and
    // pitch bend to 12064 + channel, so channel 3 gives 12051 and 12067. Program change, a
    // negative controller and channels outside 0..15 are refused.
    const std::vector<Case> cases = {
        {0, 7, kResultOk, 10007},       {2, 7, kResultOk, 10263},        {15, 127, kResultOk, 12047},
        {0, 0, kResultOk, 10000},       {3, kAfterTouch, kResultOk, 12051}, {3, kPitchBend, kResultOk, 12067},
        {0, kCtrlProgramChange, kResultFalse, 0}, {0, -1, kResultFalse, 0}, {16, 7, kResultFalse, 0},
        {-1, 7, kResultFalse, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << " controller " << c.controller);
        // The bus index does not change the answer.
        for (int32 bus : {0, 3}) {
            ParamID id = 0;
            EXPECT_EQ(mapping->getMidiControllerAssignment(bus, c.channel, c.controller, id), c.result);
            if (c.result == kResultOk) {
                EXPECT_EQ(id, c.id);
            }
        }
    }
}

TEST(ControllerParameters, ProgramListsAndUnitQueries) {
    ModuleController m;
    IPtr<IUnitInfo> units = m.as<IUnitInfo>();
    ASSERT_TRUE(units);
    // There are 16 lists of 128 programs each, and each list's id equals its index.
    EXPECT_EQ(units->getProgramListCount(), 16);
    for (int32 list : {0, 3, 15}) {
        ProgramListInfo info{};
        ASSERT_EQ(units->getProgramListInfo(list, info), kResultOk);
        EXPECT_EQ(info.id, list);
        EXPECT_EQ(text(info.name), "ProgramList " + std::to_string(list));
        EXPECT_EQ(info.programCount, 128);
    }
    ProgramListInfo none{};
    EXPECT_EQ(units->getProgramListInfo(16, none), kResultFalse);
    EXPECT_EQ(units->getProgramListInfo(-1, none), kResultFalse);

    String128 name{};
    EXPECT_EQ(units->getProgramName(15, 42, name), kResultOk);
    EXPECT_EQ(text(name), "Program 42");
    // A name is made for any program index, 500 included, while the list index must be within
    // 0..15.
    EXPECT_EQ(units->getProgramName(0, 500, name), kResultOk);
    EXPECT_EQ(text(name), "Program 500");
    EXPECT_EQ(units->getProgramName(16, 0, name), kResultFalse);
    EXPECT_EQ(units->getProgramName(-1, 0, name), kResultFalse);

    EXPECT_EQ(units->getProgramInfo(0, 0, "name", name), kResultFalse);
    EXPECT_EQ(units->hasProgramPitchNames(0, 0), kResultFalse);
    EXPECT_EQ(units->getProgramPitchName(0, 0, 60, name), kResultFalse);
    UnitID unit = 7;
    EXPECT_EQ(units->getUnitByBus(kEvent, kInput, 0, 0, unit), kResultFalse);
    EXPECT_EQ(units->setUnitProgramData(0, 0, nullptr), kResultFalse);
    EXPECT_EQ(units->getSelectedUnit(), 0);
    EXPECT_EQ(units->selectUnit(0), kResultOk);
    // Only the root unit can be selected.
    EXPECT_EQ(units->selectUnit(1), kResultFalse);

    // Without a processor: only the root unit, and no parameter at all.
    EXPECT_EQ(units->getUnitCount(), 1);
    UnitInfo root{};
    ASSERT_EQ(units->getUnitInfo(0, root), kResultOk);
    EXPECT_EQ(text(root.name), "Root Unit");
    EXPECT_EQ(root.parentUnitId, -1);
    // Without a processor the controller publishes no parameter at all.
    EXPECT_EQ(m.controller->getParameterCount(), 0);
}

TEST(ControllerParameters, AnswersTheInterfacesOfAllItsBases) {
    ModuleController m;
    IEditController* controller = m.controller.get();
    EXPECT_TRUE(m.as<IMidiMapping>());
    EXPECT_TRUE(m.as<INoteExpressionController>());
    EXPECT_TRUE(m.as<INoteExpressionPhysicalUIMapping>());
    EXPECT_TRUE(m.as<IUnitInfo>());
    EXPECT_TRUE(m.as<IEditController2>());
    EXPECT_TRUE(m.as<IConnectionPoint>());
    EXPECT_TRUE(m.as<IPluginBase>());
    EXPECT_TRUE(m.as<FUnknown>());
    // The controller is not also the component.
    EXPECT_FALSE(m.as<IComponent>());
    // Each pointer reaches the same object.
    IPtr<IUnitInfo> units = m.as<IUnitInfo>();
    // Querying back from the IUnitInfo pointer gives the same IEditController, so every interface
    // belongs to one object.
    IPtr<IEditController> back = FUnknownPtr<IEditController>(units.get());
    EXPECT_EQ(back.get(), controller);
}

} // namespace
} // namespace vst3test
