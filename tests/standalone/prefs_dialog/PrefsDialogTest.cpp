// The Audio/MIDI preferences dialog, shown by the probe program on a private
// X server over the real engine manager: what its menus list and mark, what
// each choice sends, and the engine's state it leaves behind.
#include "AudioServers.h"
#include "EngineOpcodes.h"
#include "TestSupport.h"
#include "WrapperTestSupport.h"
#include "Xvfb.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {


const std::string kProbe = PREFS_DIALOG_PROBE;
// PortMidi ids 0, 2, 3 are inputs; 1 is an output the dialog never lists.
const char* const kMidiDevices = "in:Keys A;out:Synth Out;in:Keys B;in:Keys C";

struct Op {
    int code = 0;
    int i1 = 0;
    int i2 = 0;
    int i3 = 0;
    int result = 0;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// What one run of the probe printed.
struct ProbeRun {
    int status = -1;
    std::vector<std::string> lines;
    std::string errors;

    // The lines from the first one starting with `from` up to (without) the
    // next one starting with `to` after it.
    std::vector<std::string> between(const std::string& from, const std::string& to) const {
        std::vector<std::string> out;
        bool in = false;
        for (const std::string& line : lines) {
            if (in && startsWith(line, to)) break;
            if (in) out.push_back(line);
            if (!in && startsWith(line, from)) in = true;
        }
        return out;
    }
    static std::vector<Op> opsIn(const std::vector<std::string>& section) {
        std::vector<Op> ops;
        for (const std::string& line : section) {
            Op op;
            if (std::sscanf(line.c_str(), "OP %d %d %d %d %d", &op.code, &op.i1, &op.i2, &op.i3, &op.result) == 5)
                ops.push_back(op);
        }
        return ops;
    }
    // The operations sent at open, while building, during step n, at close.
    std::vector<Op> openOps() const { return opsIn(between("STATE", "OPENED")); }
    std::vector<Op> buildOps() const { return opsIn(between("OPENED", "DIALOG")); }
    std::vector<Op> stepOps(int n) const {
        return opsIn(between("STEP " + std::to_string(n) + " ", "STEP " + std::to_string(n) + " done"));
    }
    std::vector<Op> closeOps() const { return opsIn(between("RESPONSE", "CLOSED")); }

    // The snapshot after step n (0: as the dialog was shown).
    std::vector<std::string> snapshot(int n) const {
        return between(n == 0 ? "STEP 0 shown" : "STEP " + std::to_string(n) + " done", "STEP");
    }
    // The items of a menu after step n: labels, "~" hidden, "*" active.
    std::vector<std::string> menu(int n, const std::string& name) const {
        for (const std::string& line : snapshot(n)) {
            if (line == "MENU " + name) return {};
            if (startsWith(line, "MENU " + name + "|")) {
                auto parts = split(line, '|');
                return {parts.begin() + 1, parts.end()};
            }
        }
        ADD_FAILURE() << "no menu " << name << " after step " << n;
        return {};
    }
    std::string stateAfter(int n) const {
        for (const std::string& line : snapshot(n))
            if (startsWith(line, "STATE ")) return line;
        return "";
    }
    std::string firstLine(const std::string& prefix) const {
        for (const std::string& line : lines)
            if (startsWith(line, prefix)) return line;
        return "";
    }
    std::string lastLine(const std::string& prefix) const {
        std::string found;
        for (const std::string& line : lines)
            if (startsWith(line, prefix)) found = line;
        return found;
    }
    // The id the DEVICES line gives a label (the first listed: "#0").
    int deviceId(const std::string& label) const { return idIn("DEVICES ", label); }
    // The id of a MIDI input.
    int midiId(const std::string& name) const { return idIn("MIDI ", name); }
    int idIn(const std::string& prefix, const std::string& label) const {
        const std::string list = firstLine(prefix);
        if (list.size() < prefix.size()) return -2;
        int index = 0;
        for (const std::string& entry : split(list.substr(prefix.size()), '|')) {
            const size_t colon = entry.find(':');
            const bool byIndex = label.size() > 1 && label[0] == '#' && std::stoi(label.substr(1)) == index;
            if (byIndex || label == entry.substr(colon + 1)) return std::stoi(entry);
            ++index;
        }
        return -2;
    }
    std::string dump() const {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        // PortAudio's start-up lines left out.
        for (const std::string& line : split(errors, '\n'))
            if (!startsWith(line, "ALSA lib") && !line.empty()) text += line + "\n";
        return text;
    }
};

// A value of a STATE line ("rate", "midi", ...).
std::string field(const std::string& state, const std::string& name) {
    const size_t at = state.find(" " + name + "=");
    if (at == std::string::npos) return "<none>";
    const size_t begin = at + name.size() + 2;
    // The MIDI inputs come last and their names hold spaces.
    if (name == "midi") return state.substr(begin);
    return state.substr(begin, state.find(' ', begin) - begin);
}

// The MIDI inputs in use, in name order.
std::vector<std::string> midiInUse(const std::string& state) {
    std::vector<std::string> used = split(field(state, "midi"), '|');
    std::sort(used.begin(), used.end());
    return used;
}

int countCode(const std::vector<Op>& ops, int code) {
    return static_cast<int>(std::count_if(ops.begin(), ops.end(), [code](const Op& o) { return o.code == code; }));
}

// The operations that change something in the back end.
int changes(const std::vector<Op>& ops) {
    int n = 0;
    for (int code : {VE_ENGINE_AUDIODEVICE_SET, VE_ENGINE_AUDIODEVICE_SETTINGS, VE_ENGINE_MIDIDEVICE_ENABLE,
                     VE_ENGINE_AUDIO_START, VE_ENGINE_AUDIO_STOP})
        n += countCode(ops, code);
    return n;
}

std::vector<int> codes(const std::vector<Op>& ops) {
    std::vector<int> out;
    for (const Op& o : ops) out.push_back(o.code);
    return out;
}

int countStars(const std::vector<std::string>& items) {
    return static_cast<int>(
        std::count_if(items.begin(), items.end(), [](const std::string& s) { return !s.empty() && s.back() == '*'; }));
}

bool contains(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

class PrefsDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_xvfb = new testsupport::Xvfb;
        s_servers = new audiotest::AudioServers;
        s_ready = s_xvfb->start() && s_servers->startJack();
    }
    static void TearDownTestSuite() {
        delete s_servers;
        delete s_xvfb;
        s_servers = nullptr;
        s_xvfb = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_ready) << "Xvfb or the JACK dummy server did not start"; }

    // Inside a child with private mounts: the probe's machine, then its run.
    static ProbeRun runProbe(const std::vector<std::string>& args, const char* midiDevices = kMidiDevices) {
        ProbeRun run;
        bridgetest::Machine machine;
        bridgetest::prepare(machine);
        s_servers->enter();
        s_xvfb->enter();
        setenv("PORTMIDI_STANDIN_DEVICES", midiDevices, 1);

        testsupport::TempDir dir;
        const std::string outPath = dir / "out.txt";
        const std::string errPath = dir / "err.txt";
        std::vector<std::string> argv = {kProbe};
        argv.insert(argv.end(), args.begin(), args.end());
        testsupport::SpawnOptions options;
        options.out = outPath;
        options.err = errPath;
        options.truncate = true;
        const pid_t pid = testsupport::spawn(argv, options);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the probe did not finish";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.lines = split(testsupport::readFile(outPath), '\n');
        run.errors = testsupport::readFile(errPath);
        for (const std::string& line : run.lines) EXPECT_FALSE(startsWith(line, "ERROR")) << line;
        // GTK reports misused widgets and signals on stderr (a menu the
        // probe pops up without a pointer event is expected).
        for (const std::string& line : split(run.errors, '\n'))
            EXPECT_TRUE(line.find("CRITICAL") == std::string::npos &&
                        (line.find("-WARNING") == std::string::npos ||
                         line.find("no trigger event for menu popup") != std::string::npos))
                << line;
        EXPECT_EQ(run.status, 0) << run.dump();
        EXPECT_EQ(run.firstLine("RESPONSE"), "RESPONSE 32");
        return run;
    }

    static testsupport::Xvfb* s_xvfb;
    static audiotest::AudioServers* s_servers;
    static bool s_ready;
};

testsupport::Xvfb* PrefsDialog::s_xvfb = nullptr;
audiotest::AudioServers* PrefsDialog::s_servers = nullptr;
bool PrefsDialog::s_ready = false;

const std::vector<std::string> kPlayingOnJack = {"--device", "JACK system", "--settings", "48000:512",
                                                 "--midi",   "Keys B(in)",  "--play"};

// Opened while audio plays, OK pressed at once: the lists with the current
// choices marked, audio stopped at open and started at close, nothing else
// sent.
TEST_F(PrefsDialog, ListsTheDevicesWithTheCurrentChoicesMarked) {
    EXPECT_IN_CHILD([] {
        const ProbeRun run = runProbe(kPlayingOnJack);
        SCOPED_TRACE(run.dump());
        const int jack = run.deviceId("JACK system");
        ASSERT_GE(jack, 0);
        EXPECT_EQ(field(run.firstLine("STATE"), "playing"), "1");
        EXPECT_EQ(run.firstLine("OPENED"), "OPENED playing=0");
        EXPECT_EQ(codes(run.openOps()), (std::vector<int>{VE_ENGINE_AUDIO_ISPLAYING, VE_ENGINE_AUDIO_STOP}));

        EXPECT_EQ(run.firstLine("DIALOG"),
                  "DIALOG title=Audio/MIDI Preferences buttons=MIDI Devices|Audio Device|Sample Rate|Buffer Size "
                  "modal=1 ok=OK");
        EXPECT_EQ(run.menu(0, "MIDI Devices"), (std::vector<std::string>{"Keys A(in)", "Keys B(in)*", "Keys C(in)"}));
        const auto devices = run.menu(0, "Audio Device");
        ASSERT_FALSE(devices.empty());
        EXPECT_EQ(devices.front(), "~") << "the hidden item is not active";
        EXPECT_TRUE(contains(devices, "JACK system*"));
        EXPECT_TRUE(contains(devices, "ALSA " + std::string(audiotest::kNull)));
        EXPECT_EQ(countStars(devices), 1);
        EXPECT_EQ(run.menu(0, "Sample Rate"), (std::vector<std::string>{"~", "48000 Hz*"}));
        EXPECT_EQ(run.menu(0, "Buffer Size"),
                  (std::vector<std::string>{"~", "128", "256", "512*", "1024", "2048", "4096"}));

        // Building marks the current items and sends nothing.
        EXPECT_EQ(changes(run.buildOps()), 0);
        EXPECT_EQ(codes(run.closeOps()), (std::vector<int>{VE_ENGINE_AUDIO_START}));
        const std::string after = run.lastLine("STATE");
        EXPECT_EQ(after, "STATE device=" + std::to_string(jack) + " rate=48000 block=512 playing=1 midi=Keys B(in):1");
    });
}

// Every choice is sent at once; audio starts again at close.
TEST_F(PrefsDialog, SendsEachChoiceAtOnce) {
    std::vector<std::string> args = kPlayingOnJack;
    for (const char* step :
         {"Buffer Size=1024", "MIDI Devices=Keys B(in)", "MIDI Devices=Keys B(in)", "MIDI Devices=Keys A(in)"})
        args.push_back(step);
    EXPECT_IN_CHILD([&] {
        const ProbeRun run = runProbe(args);
        SCOPED_TRACE(run.dump());

        const auto size = run.stepOps(1);
        ASSERT_EQ(countCode(size, VE_ENGINE_AUDIODEVICE_SETTINGS), 1);
        const Op settings = *std::find_if(size.begin(), size.end(),
                                          [](const Op& o) { return o.code == VE_ENGINE_AUDIODEVICE_SETTINGS; });
        EXPECT_EQ(settings.i1, 48000);
        EXPECT_EQ(settings.i2, 1024);
        EXPECT_EQ(settings.result, 0);
        EXPECT_EQ(changes(size), 1);
        EXPECT_TRUE(contains(run.menu(1, "Buffer Size"), "1024*"));
        EXPECT_EQ(field(run.stateAfter(1), "block"), "1024");
        EXPECT_EQ(field(run.stateAfter(1), "playing"), "0") << "stopped while the dialog shows";

        // Unchecking, checking again, checking another: enable with -1 / 1,
        // always value 1.
        struct Expected {
            int step;
            const char* device;
            int i2;
            std::vector<std::string> inUse;
        };
        const Expected cases[] = {{2, "Keys B(in)", -1, {}},
                                  {3, "Keys B(in)", 1, {"Keys B(in):1"}},
                                  {4, "Keys A(in)", 1, {"Keys A(in):1", "Keys B(in):1"}}};
        for (const Expected& c : cases) {
            SCOPED_TRACE(c.step);
            const auto ops = run.stepOps(c.step);
            ASSERT_EQ(ops.size(), 1u);
            EXPECT_EQ(ops[0].code, VE_ENGINE_MIDIDEVICE_ENABLE);
            EXPECT_EQ(ops[0].i1, run.midiId(c.device));
            EXPECT_EQ(ops[0].i2, c.i2);
            EXPECT_EQ(ops[0].i3, 1);
            EXPECT_EQ(ops[0].result, 0);
            EXPECT_EQ(midiInUse(run.stateAfter(c.step)), c.inUse);
        }
        EXPECT_EQ(run.menu(4, "MIDI Devices"), (std::vector<std::string>{"Keys A(in)*", "Keys B(in)*", "Keys C(in)"}));

        EXPECT_EQ(codes(run.closeOps()), (std::vector<int>{VE_ENGINE_AUDIO_START}));
        const std::string after = run.lastLine("STATE");
        EXPECT_EQ(field(after, "block"), "1024");
        EXPECT_EQ(field(after, "rate"), "48000");
        EXPECT_EQ(field(after, "playing"), "1");
    });
}

// Nothing current (no audio device) or a current rate the device lacks: no
// listed item is active, and the first listed one can be chosen too. A
// device choice refills the rate and size menus without sending settings.
// Opened while stopped: audio is started at close.
TEST_F(PrefsDialog, ChoosesAnyItemWhenNoneIsCurrent) {
    EXPECT_IN_CHILD([] {
        const ProbeRun run = runProbe({"--settings", "44100:256", "Audio Device=#0", "Audio Device=JACK system",
                                       "Sample Rate=#0"});
        SCOPED_TRACE(run.dump());
        const int jack = run.deviceId("JACK system");
        const int first = run.deviceId("#0");
        ASSERT_GE(jack, 0);
        ASSERT_GE(first, 0);
        ASSERT_NE(first, jack);
        EXPECT_EQ(codes(run.openOps()), (std::vector<int>{VE_ENGINE_AUDIO_ISPLAYING}));

        const auto devices = run.menu(0, "Audio Device");
        ASSERT_GE(devices.size(), 3u);
        EXPECT_EQ(devices.front(), "~*");
        EXPECT_EQ(countStars(devices), 1);
        EXPECT_EQ(run.menu(0, "Sample Rate"), std::vector<std::string>{}) << "no device, no rates";
        EXPECT_EQ(run.menu(0, "Buffer Size"), std::vector<std::string>{});

        // The first listed device.
        auto ops = run.stepOps(1);
        ASSERT_EQ(countCode(ops, VE_ENGINE_AUDIODEVICE_SET), 1);
        EXPECT_EQ(ops[0].code, VE_ENGINE_AUDIODEVICE_SET);
        EXPECT_EQ(ops[0].i1, first);
        EXPECT_EQ(changes(ops), 1) << "refilling the menus sends nothing";

        // JACK: 48000 Hz only, the current 44100 Hz is not listed.
        ops = run.stepOps(2);
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops[0].code, VE_ENGINE_AUDIODEVICE_SET);
        EXPECT_EQ(ops[0].i1, jack);
        EXPECT_EQ(changes(ops), 1);
        EXPECT_EQ(run.menu(2, "Sample Rate"), (std::vector<std::string>{"~*", "48000 Hz"}));
        EXPECT_TRUE(contains(run.menu(2, "Buffer Size"), "256*"));
        EXPECT_EQ(field(run.stateAfter(2), "device"), std::to_string(jack));
        EXPECT_EQ(field(run.stateAfter(2), "rate"), "44100");

        ops = run.stepOps(3);
        ASSERT_EQ(countCode(ops, VE_ENGINE_AUDIODEVICE_SETTINGS), 1);
        EXPECT_EQ(ops.back().code, VE_ENGINE_AUDIODEVICE_SETTINGS);
        EXPECT_EQ(ops.back().i1, 48000);
        EXPECT_EQ(ops.back().i2, 256);
        EXPECT_EQ(run.menu(3, "Sample Rate"), (std::vector<std::string>{"~", "48000 Hz*"}));
        EXPECT_EQ(field(run.stateAfter(3), "rate"), "48000");

        EXPECT_EQ(codes(run.closeOps()), (std::vector<int>{VE_ENGINE_AUDIO_START}));
        const std::string after = run.lastLine("STATE");
        EXPECT_EQ(after, "STATE device=" + std::to_string(jack) + " rate=48000 block=256 playing=1 midi=");
    });
}

// The real pointer: the button clicked opens its menu, the item clicked is
// chosen.
TEST_F(PrefsDialog, PointerClicksChooseItems) {
    std::vector<std::string> args = kPlayingOnJack;
    args.push_back("Buffer Size=@2048");
    args.push_back("MIDI Devices=@Keys C(in)");
    EXPECT_IN_CHILD([&] {
        const ProbeRun run = runProbe(args);
        SCOPED_TRACE(run.dump());
        const auto size = run.stepOps(1);
        ASSERT_EQ(countCode(size, VE_ENGINE_AUDIODEVICE_SETTINGS), 1);
        EXPECT_EQ(size.back().i1, 48000);
        EXPECT_EQ(size.back().i2, 2048);
        const auto midi = run.stepOps(2);
        ASSERT_EQ(midi.size(), 1u);
        EXPECT_EQ(midi[0].code, VE_ENGINE_MIDIDEVICE_ENABLE);
        EXPECT_EQ(midi[0].i1, run.midiId("Keys C(in)"));
        EXPECT_EQ(midi[0].i2, 1);
        const std::string after = run.lastLine("STATE");
        EXPECT_EQ(field(after, "block"), "2048");
        EXPECT_EQ(midiInUse(after), (std::vector<std::string>{"Keys B(in):1", "Keys C(in):1"}));
        EXPECT_EQ(field(after, "playing"), "1");
    });
}

// With only a MIDI output, the MIDI menu says there is no input instead of
// opening empty; the dialog is wide enough for its title (it was 144 pixels,
// the title cut to "A…es").
TEST_F(PrefsDialog, SaysWhenThereIsNoMIDIInputAndFitsItsTitle) {
    EXPECT_IN_CHILD([] {
        const ProbeRun run = runProbe({"--device", "JACK system", "--settings", "48000:512"}, "out:Synth Out");
        SCOPED_TRACE(run.dump());
        EXPECT_EQ(run.firstLine("MIDI"), "MIDI ");
        EXPECT_EQ(run.menu(0, "MIDI Devices"), (std::vector<std::string>{"No MIDI input!"}));
        EXPECT_EQ(changes(run.buildOps()), 0);

        int window = 0;
        int title = 0;
        ASSERT_EQ(std::sscanf(run.firstLine("WIDTH").c_str(), "WIDTH window=%d title=%d", &window, &title), 2);
        EXPECT_GT(title, 0);
        // Room beside the text for the window manager's buttons.
        EXPECT_GE(window, title + 100);
    });
}

} // namespace
