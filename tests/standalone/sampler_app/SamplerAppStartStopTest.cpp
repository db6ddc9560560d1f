// The application model's start-up and quit through the real engine manager:
// the first run, the preferences reused by the next, damaged preferences,
// stored MIDI inputs that are missing for a run, and the start-up boxes.
#include "SamplerAppTestSupport.h"

#include <set>

namespace satest {
namespace {

using nlohmann::json;

const std::string kAsoundrc = emtest::nullPcm("sa_out") + emtest::nullPcm("sa_two");
constexpr int kAlsaApi = 20;

std::set<std::string> keysOf(const json& j) {
    std::set<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.insert(it.key());
    return keys;
}

TEST(SamplerAppStart, FirstRunChoosesByProductNameAndStoresAtQuit) {
    struct Case {
        const char* what;
        std::vector<emtest::MidiDevice> midi;
        Pairs enabled;
        std::vector<std::string> storedNames; // mididevice00, 01, ...
        int storedCount;
    };
    const Case cases[] = {
        {"two inputs carry the product name",
         {{"Keys", true}, {"orbitone_DXQ MIDI 1", true}, {"orbitone-DXQ Pads", true}},
         {{1, 1}, {2, 1}},
         {"orbitone_DXQ MIDI 1(in)", "orbitone-DXQ Pads(in)"},
         2},
        {"no input carries it", {{"Keys", true}, {"Pads", true}}, {{0, 0}}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_CHILD([&] {
            Rig rig(kAsoundrc, c.midi);
            const auto lines = linesOfRuns(rig, [&] {
                runApp([&](SamplerApplication&) {
                    const auto devices = emtest::audioDevices();
                    ASSERT_FALSE(devices.empty());
                    keep("first", devices.front().name);
                    EXPECT_EQ(currentAudioDevice(), devices.front().deviceId) << "the first listed device";
                    EXPECT_EQ(emtest::settings(), (std::pair<int, unsigned>{48000, 512}));
                    EXPECT_EQ(usedInputs(), c.enabled);
                    const json during = store();
                    EXPECT_FALSE(during.contains("listingaudiodevices"));
                    EXPECT_FALSE(during.contains("listingmididevices"));
                    EXPECT_EQ(during.value("firstUse", -1), 0);
                });
            });
            EXPECT_EQ(boxes(rig.machine().zenity), (std::vector<Box>{{kProduct, kFirstUseText}}));
            if (c.storedNames.empty()) {
                EXPECT_TRUE(testsupport::inOrder(
                    lines, {info("did not find a driver whose name matches the Sostra product: orbitone DXQ reverting "
                                 "to first available")}));
            } else {
                for (const std::string& name : c.storedNames)
                    EXPECT_TRUE(testsupport::inOrder(
                        lines, {info("found a driver whose name matches the Sostra product: " + name)}));
            }

            const json after = store();
            std::set<std::string> want = {"audiodevice", "audiodeviceapi", "audiodevicestereopair", "nbmididevice",
                                          "samplerate",  "buffersize",     "firstUse"};
            for (size_t k = 0; k < c.storedNames.size(); ++k) want.insert("mididevice0" + std::to_string(k));
            EXPECT_EQ(keysOf(after), want) << after.dump();
            EXPECT_EQ(after.value("audiodevice", ""), kept("first"));
            EXPECT_EQ(after.value("audiodeviceapi", 0), kAlsaApi);
            EXPECT_EQ(after.value("audiodevicestereopair", -1), 0);
            EXPECT_EQ(after.value("samplerate", 0), 48000);
            EXPECT_EQ(after.value("buffersize", 0), 512);
            EXPECT_EQ(after.value("nbmididevice", -1), c.storedCount);
            for (size_t k = 0; k < c.storedNames.size(); ++k)
                EXPECT_EQ(after.value("mididevice0" + std::to_string(k), ""), c.storedNames[k]);

            // The next run takes the stored choice and shows no box.
            runApp([&](SamplerApplication&) {
                if (!c.storedNames.empty()) {
                    EXPECT_EQ(usedInputs(), c.enabled);
                }
            });
            EXPECT_EQ(boxes(rig.machine().zenity).size(), 1u);
        });
    }
}

TEST(SamplerAppStart, StoredDeviceRateSizeAndPairAreUsedAgain) {
    EXPECT_IN_CHILD([] {
        Rig rig(kAsoundrc, {{"Keys", true}});
        setStore({{"audiodevice", "sa_two"},
                  {"audiodeviceapi", kAlsaApi},
                  {"samplerate", 96000},
                  {"buffersize", 256},
                  {"audiodevicestereopair", 3},
                  {"nbmididevice", 0},
                  {"firstUse", 0}});
        runApp([](SamplerApplication& app) {
            const int32_t two = emtest::audioDeviceNamed("sa_two");
            EXPECT_EQ(currentAudioDevice(), two);
            EXPECT_EQ(emtest::settings(), (std::pair<int, unsigned>{96000, 256}));
            int32_t pair = -1;
            EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair), 0);
            EXPECT_EQ(pair, 3);
            EXPECT_TRUE(usedInputs().empty()) << "nbmididevice 0 enables nothing";

            int32_t id = -1;
            EXPECT_TRUE(app.findAudioDeviceIdWithApi("sa_two", kAlsaApi, id));
            EXPECT_EQ(id, two);
            EXPECT_FALSE(app.findAudioDeviceIdWithApi("sa_two", kAlsaApi + 1, id));
            EXPECT_FALSE(app.findAudioDeviceIdWithApi("SA_TWO", kAlsaApi, id));
            std::string name;
            EXPECT_TRUE(app.getAudioDeviceName(name, two));
            EXPECT_EQ(name, "sa_two");
            EXPECT_EQ(app.getAudioDeviceApi(two), kAlsaApi);
            EXPECT_EQ(app.getAudioDeviceApi(-7), -1);
            EXPECT_TRUE(app.findMIDIDeviceId("Keys(in)", id));
            EXPECT_EQ(id, 0);
            EXPECT_FALSE(app.findMIDIDeviceId("Keys", id));
        });
        EXPECT_TRUE(boxes(rig.machine().zenity).empty());
        const json after = store();
        EXPECT_EQ(after.value("audiodevice", ""), "sa_two");
        EXPECT_EQ(after.value("samplerate", 0), 96000);
        EXPECT_EQ(after.value("buffersize", 0), 256);
        EXPECT_EQ(after.value("audiodevicestereopair", -1), 3);
        EXPECT_EQ(after.value("nbmididevice", -1), 0);
    });
}

// An audio device chosen by the user that this start cannot use stays
// chosen, with its settings, unless the user chooses another in the run; it
// is used again once it is back.
TEST(SamplerAppStart, StoredAudioDeviceMissingForARunStaysStored) {
    const json stored = {{"audiodevice", "sa_three"}, {"audiodeviceapi", kAlsaApi}, {"samplerate", 96000},
                         {"buffersize", 256},         {"audiodevicestereopair", 3}};
    // What the user does during the run, as the preferences dialog does it.
    const auto choose = [](int32_t device, int rate, int block) {
        EXPECT_EQ(op(VE_ENGINE_AUDIO_STOP), 0);
        if (device >= 0) {
            EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SET, nullptr, nullptr, device), 0);
        }
        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SETTINGS, nullptr, nullptr, rate, block), 0);
        EXPECT_EQ(op(VE_ENGINE_AUDIO_START), 0);
    };
    struct Case {
        const char* what;
        std::string asoundrc; // without sa_three
        std::function<void()> during;
        json after; // the audio keys at quit
        bool comesBack;
    };
    const Case cases[] = {
        {"another device stands in", kAsoundrc, {}, stored, true},
        {"no audio device at all", "", {}, stored, true},
        {"the user chooses another device",
         kAsoundrc,
         [&] { choose(emtest::audioDeviceNamed("sa_two"), 48000, 1024); },
         {{"audiodevice", "sa_two"}, {"audiodeviceapi", kAlsaApi}, {"samplerate", 48000}, {"buffersize", 1024},
          {"audiodevicestereopair", 0}},
         false},
        {"the user chooses another rate on the stand-in",
         kAsoundrc,
         [&] { choose(-1, 44100, 256); },
         {{"audiodevice", "FIRST"}, {"audiodeviceapi", kAlsaApi}, {"samplerate", 44100}, {"buffersize", 256},
          {"audiodevicestereopair", 3}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_CHILD([&] {
            Rig rig(c.asoundrc, {{"Keys", true}});
            json prefs = stored;
            prefs["nbmididevice"] = 0;
            prefs["firstUse"] = 0;
            setStore(prefs);
            const auto lines = linesOfRuns(rig, [&] {
                runApp([&](SamplerApplication&) {
                    const auto devices = emtest::audioDevices();
                    if (!devices.empty()) keep("first", devices.front().name);
                    if (c.during) c.during();
                });
            });
            if (!c.asoundrc.empty()) {
                EXPECT_TRUE(
                    testsupport::inOrder(lines, {error("Device :sa_three is gone from this system, using default")}));
            }
            json want = c.after;
            if (want.value("audiodevice", "") == "FIRST") want["audiodevice"] = kept("first");
            const json after = store();
            for (auto it = want.begin(); it != want.end(); ++it)
                EXPECT_EQ(after.value(it.key(), json()), it.value()) << it.key() << " in " << after.dump();
            if (!c.comesBack) return;

            testsupport::writeFile(rig.machine().home / ".asoundrc", kAsoundrc + emtest::nullPcm("sa_three"));
            runApp([&](SamplerApplication&) {
                EXPECT_EQ(currentAudioDevice(), emtest::audioDeviceNamed("sa_three"));
                EXPECT_EQ(emtest::settings(), (std::pair<int, unsigned>{96000, 256}));
                int32_t pair = -1;
                EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_OUTPUTSTEREOPAIR_GET, &pair), 0);
                EXPECT_EQ(pair, 3);
            });
        });
    }
}

// Preferences are outside input: each damaged value gives the start-up's
// fallback, and the quit stores what is really in use.
struct DamagedCase {
    const char* what;
    json prefs;
    int rate; // 0: the device's first rate
    unsigned block;
    std::vector<LogLine> lines;
    Pairs enabled;
    bool secondDevice = false;
};

const LogLine kRefused = error("cannot set this device to those settings");

void checkDamaged(const std::vector<DamagedCase>& cases) {
    EXPECT_IN_CHILD([&] {
        Rig rig(kAsoundrc, {{"Keys", true}, {"Pads", true}});
        for (const DamagedCase& c : cases) {
            SCOPED_TRACE(c.what);
            json prefs = {{"firstUse", 0}, {"nbmididevice", 1}};
            for (auto it = c.prefs.begin(); it != c.prefs.end(); ++it) prefs[it.key()] = it.value();
            setStore(prefs);
            const auto lines = linesOfRuns(rig, [&] {
                runApp([&](SamplerApplication&) {
                    const auto devices = emtest::audioDevices();
                    ASSERT_FALSE(devices.empty());
                    EXPECT_EQ(currentAudioDevice(),
                              c.secondDevice ? emtest::audioDeviceNamed("sa_two") : devices.front().deviceId);
                    int rate = c.rate;
                    if (rate == 0) {
                        std::vector<int32_t> rates(16);
                        unsigned n = 0;
                        EXPECT_EQ(op(VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST, rates.data(), &n, 16), 0);
                        ASSERT_GT(n, 0u);
                        rate = rates.front();
                    }
                    const auto inUse = emtest::settings();
                    EXPECT_EQ(inUse, (std::pair<int, unsigned>{rate, c.block}));
                    keep("rate", std::to_string(inUse.first));
                    keep("block", std::to_string(inUse.second));
                    EXPECT_EQ(usedInputs(), c.enabled);
                });
            });
            for (const LogLine& l : c.lines) EXPECT_TRUE(testsupport::inOrder(lines, {l}));
            if (c.lines.empty() || c.lines.front() != kRefused) {
                EXPECT_EQ(testsupport::count(lines, kRefused), 0u);
            }
            const json after = store();
            EXPECT_EQ(std::to_string(after.value("samplerate", 0)), kept("rate"));
            EXPECT_EQ(std::to_string(after.value("buffersize", 0)), kept("block"));
        }
        EXPECT_TRUE(boxes(rig.machine().zenity).empty());
    });
}

TEST(SamplerAppStart, DamagedAudioPreferencesFallBack) {
    checkDamaged({
        {"block size not offered", {{"buffersize", 500}}, 44100, 512, {kRefused}, {{0, 1}}},
        {"absurd block size", {{"buffersize", 2147483647}}, 44100, 512, {kRefused}, {{0, 1}}},
        {"block size as text", {{"buffersize", "big"}}, 48000, 512, {}, {{0, 1}}},
        {"rate not offered", {{"samplerate", 12345}}, 0, 512, {}, {{0, 1}}},
        {"negative rate", {{"samplerate", -48000}}, 0, 512, {}, {{0, 1}}},
        {"rate as text", {{"samplerate", "fast"}}, 48000, 512, {}, {{0, 1}}},
        {"pair out of range", {{"audiodevicestereopair", 1000}}, 48000, 512, {}, {{0, 1}}},
    });
}

TEST(SamplerAppStart, DamagedDevicePreferencesFallBack) {
    checkDamaged({
        {"negative input count", {{"nbmididevice", -3}}, 48000, 512, {}, {}},
        {"absurd input count", {{"nbmididevice", 2147483647}, {"mididevice00", "Pads(in)"}}, 48000, 512, {}, {{1, 1}}},
        {"input count as text",
         {{"nbmididevice", "two"}},
         48000,
         512,
         {info("did not find a driver whose name matches the Sostra product: orbitone DXQ reverting to first "
               "available")},
         {{0, 0}}},
        {"input name as number", {{"nbmididevice", 1}, {"mididevice00", 5}}, 48000, 512, {}, {{0, 1}}},
        {"device api as text",
         {{"audiodevice", "sa_two"}, {"audiodeviceapi", "alsa"}},
         48000,
         512,
         {error("Device :sa_two is gone from this system, using default")},
         {{0, 1}}},
        {"valid device and api",
         {{"audiodevice", "sa_two"}, {"audiodeviceapi", kAlsaApi}},
         48000,
         512,
         {},
         {{0, 1}},
         true},
        {"device name as number", {{"audiodevice", 7}}, 48000, 512, {}, {{0, 1}}},
    });
}

// An input chosen by the user that is missing for one run stays chosen.
TEST(SamplerAppStart, StoredMIDIInputMissingForARunStaysStored) {
    struct Case {
        const char* what;
        json prefs;
        Pairs enabledWithout;  // Drums missing
        Pairs enabledWith;     // Drums back (id 2)
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {"after a present one",
         {{"nbmididevice", 2}, {"mididevice00", "Keys(in)"}, {"mididevice01", "Drums(in)"}},
         {{0, 1}},
         {{0, 1}, {2, 1}},
         {"Keys(in)", "Drums(in)"}},
        {"alone", {{"nbmididevice", 1}, {"mididevice00", "Drums(in)"}}, {{0, 0}}, {{2, 1}}, {"Drums(in)"}},
        {"before a present one",
         {{"nbmididevice", 2}, {"mididevice00", "Drums(in)"}, {"mididevice01", "Pads(in)"}},
         {{0, 0}, {1, 1}},
         {{1, 1}, {2, 1}},
         {"Pads(in)", "Drums(in)"}},
        // The first listed input stands in for the missing one and is
        // chosen itself: enabled once, as chosen.
        {"before the first listed one",
         {{"nbmididevice", 2}, {"mididevice00", "Drums(in)"}, {"mididevice01", "Keys(in)"}},
         {{0, 1}},
         {{0, 1}, {2, 1}},
         {"Keys(in)", "Drums(in)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_IN_CHILD([&] {
            Rig rig(kAsoundrc, {{"Keys", true}, {"Pads", true}});
            json prefs = c.prefs;
            prefs["firstUse"] = 0;
            setStore(prefs);
            const auto lines = linesOfRuns(
                rig, [&] { runApp([&](SamplerApplication&) { EXPECT_EQ(usedInputs(), c.enabledWithout); }); });
            EXPECT_TRUE(testsupport::inOrder(lines, {error("Device :Drums(in) is gone from this system, using default")}));
            for (const LogLine& l : lines)
                EXPECT_EQ(l.message.find("cannot set midi device"), std::string::npos) << l;
            const auto storedNames = [] {
                const json s = store();
                std::set<std::string> names;
                const int n = s.value("nbmididevice", 0);
                for (int k = 0; k < n; ++k) names.insert(s.value("mididevice0" + std::to_string(k), ""));
                return names;
            };
            EXPECT_EQ(storedNames(), std::set<std::string>(c.stored.begin(), c.stored.end())) << store().dump();

            EXPECT_GE(pmStandinAddDevice("Drums", 1), 0);
            runApp([&](SamplerApplication&) { EXPECT_EQ(usedInputs(), c.enabledWith); });
            EXPECT_EQ(storedNames(), std::set<std::string>(c.stored.begin(), c.stored.end())) << store().dump();
            EXPECT_EQ(store().value("nbmididevice", 0), static_cast<int>(c.stored.size()));
        });
    }
}

// Input keys past the tenth have no leading zero.
TEST(SamplerAppStart, InputKeysPastTheTenth) {
    EXPECT_IN_CHILD([] {
        Rig rig(kAsoundrc, {{"Keys", true}, {"Pads", true}});
        setStore({{"firstUse", 0}, {"nbmididevice", 12}, {"mididevice11", "Pads(in)"}, {"mididevice011", "Keys(in)"}});
        runApp([](SamplerApplication&) { EXPECT_EQ(usedInputs(), (Pairs{{0, 1}, {1, 1}})); });
        const json after = store();
        EXPECT_EQ(after.value("nbmididevice", 0), 2);
        EXPECT_EQ(after.value("mididevice00", ""), "Keys(in)");
        EXPECT_EQ(after.value("mididevice01", ""), "Pads(in)");
    });
}

// Listing keys left behind by a run that died while listing: a warning and
// a box each, once. The start-up's boxes come one after the other, none
// closing the one before.
TEST(SamplerAppStart, StaleListingKeysWarnOnceAndBoxesFollowEachOther) {
    EXPECT_IN_CHILD([] {
        // No audio device: the audio start fails too.
        Rig rig("", {{"Keys", true}});
        testsupport::FakeTool& zenity = rig.machine().zenity;
        zenity.setSleepSeconds(0.4);
        setStore({{"listingaudiodevices", "listing"}, {"listingmididevices", "listing"}});
        const auto lines = linesOfRuns(rig, [] { runApp(); });
        EXPECT_TRUE(testsupport::inOrder(lines, {warning("Last audio devices listing failed or is not finished yet!"),
                                                 warning("Last MIDI devices listing failed or is not finished yet!")}));
        EXPECT_EQ(boxes(zenity), (std::vector<Box>{{kProduct, kAudioListingText},
                                                   {kProduct, kMIDIListingText},
                                                   {"init: Audio Engine Start Error", "Please check sample rate"},
                                                   {kProduct, kFirstUseText}}));
        // Each box started once the one before had ended; none was closed.
        std::vector<std::string> want;
        for (const auto& run : zenity.runs()) {
            want.push_back("start " + std::to_string(run.pid));
            want.push_back("end " + std::to_string(run.pid));
        }
        EXPECT_EQ(zenity.events(), want);
        const json after = store();
        EXPECT_FALSE(after.contains("listingaudiodevices"));
        EXPECT_FALSE(after.contains("listingmididevices"));

        const auto again = linesOfRuns(rig, [] { runApp(); });
        EXPECT_EQ(testsupport::count(again, warning("Last audio devices listing failed or is not finished yet!")), 0u);
        EXPECT_EQ(testsupport::count(again, warning("Last MIDI devices listing failed or is not finished yet!")), 0u);
        EXPECT_EQ(boxes(zenity).size(), 5u) << "only the audio start error again";
    });
}

} // namespace
} // namespace satest
