// The driver's own behaviour, through the built program: malformed lines,
// comments and blank lines, the output line of each kind of operation, the
// wait and sleep steps, standard input, and the shut-down it adds at the end.
#include "DriverTestSupport.h"
#include "OperationTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <regex>
#include <sstream>

namespace drivertest {
namespace {

const std::string kVersionLine = "VE_ENGINE_VERSION 0 text=\"v2.116\"";

// One bad script line and a fragment that the standard-error message must contain; the fragment is
// matched with find, so it need not be the whole message.
struct MalformedCase {
    const char* line;
    const char* why;   // a part of the message on standard error
};

TEST(DriverScript, MalformedLinesEndTheRunWithStatusTwo) {
    // Cases cover unknown names, integers that don't parse or overflow (99999999999), too many
    // numbers, non-finite floats (1e999, nan), text on an operation that takes none, odd-length or
    // non-hex text, a size larger than the text's bytes, and bad sleep and wait arguments.
    const MalformedCase cases[] = {
        {"VE_ENGINE_NOPE", "unknown operation"},
        {"\x01\x02\x7f", "unknown operation"},
        {"VE_ENGINE_VERSION x", "not an integer"},
        {"VE_ENGINE_VERSION 1.5", "not an integer"},
        {"VE_ENGINE_VERSION 99999999999", "not an integer"},
        {"VE_ENGINE_VERSION 0x", "not an integer"},
        {"VE_ENGINE_VERSION -", "not an integer"},
        {"VE_ENGINE_VERSION 1 2 3 4 5", "too many numbers"},
        {"VE_ENGINE_MIDI_SEEK 0 0 0 abc", "not a number"},
        {"VE_ENGINE_MIDI_SEEK 0 0 0 1e999", "not a number"},
        {"VE_ENGINE_MIDI_SEEK 0 0 0 nan", "not a number"},
        {"VE_ENGINE_INITIALIZE : text", "takes no text"},
        {"999 : text", "takes no text"},
        {": text", "no operation"},
        {"VE_ENGINE_INSTRUMENT_CHUNK_LOAD 0 0 2 : abc", "hex digits"},
        {"VE_ENGINE_INSTRUMENT_CHUNK_LOAD 0 0 2 : zz", "hex digits"},
        {"VE_ENGINE_INSTRUMENT_CHUNK_LOAD 0 0 3 : abcd", "more than the text's 2 bytes"},
        {"VE_ENGINE_AUDIODEVICE_LIST 100000", "more than"},
        {"sleep", "sleep takes one number"},
        {"sleep 1 2", "sleep takes one number"},
        {"sleep -5", "not a number of milliseconds"},
        {"sleep x", "not a number of milliseconds"},
        {"sleep 5 : text", "sleep takes no text"},
        {"wait VE_ENGINE_AUDIO_ISPLAYING 1", "wait takes three words"},
        {"wait VE_ENGINE_INITIALIZE 0 100", "writes no value"},
        {"wait 999 0 100", "writes no value"},
        {"wait VE_ENGINE_NOPE 0 100", "unknown operation"},
        {"wait VE_ENGINE_AUDIO_ISPLAYING x 100", "is not a value"},
        {"wait VE_ENGINE_AUDIO_ISPLAYING 1 -1", "not a number of milliseconds"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.line);
        const DriverRun run = runDriver(std::string("VE_ENGINE_VERSION\n") + c.line + "\nVE_ENGINE_VERSION\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.lines(), std::vector<std::string>{kVersionLine}) << "nothing after the malformed line runs";
        EXPECT_NE(run.err.find("line 2: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    }
}

TEST(DriverScript, CommentsAndBlankLinesAreSkippedAndNumbersNameOperations) {
    // CRLF endings, tabs and spaces around the number 260 check that lines are trimmed before they
    // are parsed.
    const DriverRun run =
        runDriver("# a comment\n\n   \n\t# indented comment\r\nVE_ENGINE_VERSION\r\n  260  \n999 1 2 3 0.5\n-1\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // 260 prints the same line as VE_ENGINE_VERSION, so it is that operation's number; 999 and -1
    // are accepted as operation numbers along with their extra arguments, and each prints result 3
    // rather than causing a parse error.
    EXPECT_EQ(run.lines(), (std::vector<std::string>{kVersionLine, kVersionLine, "999 3", "-1 3"}));
    EXPECT_EQ(run.err, "");
}

TEST(DriverScript, StandardInputAndAScriptFileGiveTheSameOutput) {
    const std::string script =
        "VE_ENGINE_VERSION\nVE_ENGINE_APP_ARGUMENTS_SET : one two\nVE_ENGINE_APP_ARGUMENTS_GET\n";
    const DriverRun fromFile = runDriver(script);
    RunOptions options;
    options.fromStdin = true;
    // With fromStdin set, the same script is piped in instead of being passed as a file; the raw
    // output must match byte for byte, not only line by line.
    const DriverRun fromStdin = runDriver(script, options);
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromStdin.status, 0);
    EXPECT_EQ(fromFile.out, fromStdin.out);
    EXPECT_EQ(fromStdin.lines(), (std::vector<std::string>{kVersionLine, "VE_ENGINE_APP_ARGUMENTS_SET 0",
                                                           "VE_ENGINE_APP_ARGUMENTS_GET 0 text=\"one two\""}));
}

TEST(DriverScript, ProgramArgumentsAreTheTextsWords) {
    struct Case {
        const char* step;
        const char* setLine;
        const char* getLine;
    };
    // Runs of spaces and tabs split the text into words, which are joined back with single spaces.
    // Quotes do not group words, and quotes and backslashes come back escaped. A colon inside a
    // word doesn't split it. An empty text succeeds, while no text at all gives result 1 and
    // leaves the arguments empty. 560 prints as VE_ENGINE_APP_ARGUMENTS_SET, and bytes outside
    // ASCII come back as \x escapes.
    const Case cases[] = {
        {"VE_ENGINE_APP_ARGUMENTS_SET :  a\tb  \"c\\d\"  ", "VE_ENGINE_APP_ARGUMENTS_SET 0",
         "VE_ENGINE_APP_ARGUMENTS_GET 0 text=\"a b \\\"c\\\\d\\\"\""},
        {"VE_ENGINE_APP_ARGUMENTS_SET : /p/a:b x", "VE_ENGINE_APP_ARGUMENTS_SET 0",
         "VE_ENGINE_APP_ARGUMENTS_GET 0 text=\"/p/a:b x\""},
        {"VE_ENGINE_APP_ARGUMENTS_SET :", "VE_ENGINE_APP_ARGUMENTS_SET 0", "VE_ENGINE_APP_ARGUMENTS_GET 0 text=\"\""},
        // Without text the pointer is null.
        {"VE_ENGINE_APP_ARGUMENTS_SET", "VE_ENGINE_APP_ARGUMENTS_SET 1", "VE_ENGINE_APP_ARGUMENTS_GET 0 text=\"\""},
        {"560 : \xc3\xa9t\xc3\xa9", "VE_ENGINE_APP_ARGUMENTS_SET 0",
         "VE_ENGINE_APP_ARGUMENTS_GET 0 text=\"\\xc3\\xa9t\\xc3\\xa9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const DriverRun run = runDriver(std::string(c.step) + "\nVE_ENGINE_APP_ARGUMENTS_GET\n");
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.lines(), (std::vector<std::string>{c.setLine, c.getLine}));
    }
}

// The line of each kind of operation on an initialised back end without a
// sound card: values, counts, texts and records.
TEST(DriverScript, EachKindOfOperationPrintsWhatItWrote) {
    struct Case {
        const char* step;
        const char* pattern;   // the whole line
    };
    // Each expected line is a regular expression, so device counts that depend on the machine
    // match [0-9]+; result codes are the back end's own, e.g. 3 for MIDI_LOAD without a path and 1
    // for a path that does not exist.
    const Case cases[] = {
        {"VE_ENGINE_AUDIODEVICE_SETTINGS 48000 512", "VE_ENGINE_AUDIODEVICE_SETTINGS 0"},
        {"VE_ENGINE_AUDIODEVICE_SETTINGS_GET", "VE_ENGINE_AUDIODEVICE_SETTINGS_GET 0 out=512 value=48000"},
        {"VE_ENGINE_AUDIO_ISPLAYING", "VE_ENGINE_AUDIO_ISPLAYING 0 value=0"},
        {"VE_ENGINE_RECORDING_ISRECORDING", "VE_ENGINE_RECORDING_ISRECORDING 0 value=0"},
        {"VE_ENGINE_AUDIODEVICE_GET", "VE_ENGINE_AUDIODEVICE_GET 0 value=-1"},
        {"VE_ENGINE_AUDIODEVICE_LATENCY_GET", "VE_ENGINE_AUDIODEVICE_LATENCY_GET 1 value=0"},
        {"VE_ENGINE_MIDI_POSITION_GET", "VE_ENGINE_MIDI_POSITION_GET 0 value=0"},
        {"VE_ENGINE_AUDIODEVICE_LIST", "VE_ENGINE_AUDIODEVICE_LIST 0 out=[0-9]+"},
        {"VE_ENGINE_AUDIODEVICE_LIST 0", "VE_ENGINE_AUDIODEVICE_LIST 0 out=[0-9]+"},
        // Without a sink there are no rates.
        {"VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST 4", "VE_ENGINE_AUDIODEVICE_SAMPLERATE_LIST 1 out=0 hex="},
        {"VE_ENGINE_MIDI_LOAD", "VE_ENGINE_MIDI_LOAD 3"},
        {"VE_ENGINE_MIDI_LOAD : /nonexistent/song.mid", "VE_ENGINE_MIDI_LOAD 1"},
        {"VE_ENGINE_RECORDING_FILE_SET 0 32 0", "VE_ENGINE_RECORDING_FILE_SET 1"},
        {"VE_ENGINE_INSTRUMENT_CHUNK_LOAD 0 0 4", "VE_ENGINE_INSTRUMENT_CHUNK_LOAD 1"},
        {"VE_ENGINE_MIDIDEVICE_GETUSED 2", "VE_ENGINE_MIDIDEVICE_GETUSED 0 text=\"\""},
        {"VE_ENGINE_MIDIDEVICE_GET 3", "VE_ENGINE_MIDIDEVICE_GET 0 value=-1"},
        {"VE_ENGINE_MIDIDEVICE_LIST 4 2", "VE_ENGINE_MIDIDEVICE_LIST 0 out=0 hex="},
        {"VE_ENGINE_IDLE", "VE_ENGINE_IDLE 3"},
    };
    // All steps share one initialised back end, so order matters: the 48000 Hz and 512 frames set
    // by the first case are what SETTINGS_GET reads back in the second.
    std::string script = "VE_ENGINE_INITIALIZE\n";
    for (const Case& c : cases) script += std::string(c.step) + "\n";
    script += "VE_ENGINE_SHUTDOWN\n";
    const DriverRun run = runDriver(script);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = run.lines();
    // One line per case plus the initialise and shut-down lines; a step printing no line or two
    // lines would shift every later comparison.
    ASSERT_EQ(lines.size(), std::size(cases) + 2) << run.out;
    EXPECT_EQ(lines.front(), "VE_ENGINE_INITIALIZE 0");
    EXPECT_EQ(lines.back(), "VE_ENGINE_SHUTDOWN 0");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].step);
        EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex(cases[i].pattern))) << lines[i + 1];
    }
}

// A list with room prints the bytes of the records it wrote: two per count,
// whatever the back end found.
TEST(DriverScript, AudioDeviceRecordsArePrintedAsHex) {
    const DriverRun run = runDriver("VE_ENGINE_INITIALIZE\nVE_ENGINE_AUDIODEVICE_LIST 64\n");
    EXPECT_EQ(run.status, 0) << run.err;
    std::smatch m;
    const std::string line = run.line("VE_ENGINE_AUDIODEVICE_LIST");
    ASSERT_TRUE(std::regex_match(line, m, std::regex("VE_ENGINE_AUDIODEVICE_LIST 0 out=([0-9]+) hex=([0-9a-f]*)")))
        << line;
    // Each audio device record is 148 bytes with two hex digits per byte, e.g. out=2 gives 592
    // digits; with no devices found, out=0 and the empty hex still matches [0-9a-f]*.
    EXPECT_EQ(m[2].length(), 2 * 148 * std::stoi(m[1]));
}

// The state block: saved as hex, then loaded back from that hex.
TEST(DriverScript, StateBlockRoundTripsThroughItsHex) {
    // The save and the load run in separate driver processes, so both start from the same fresh
    // back end with one instrument added.
    const std::string start = "VE_ENGINE_INITIALIZE\nVE_ENGINE_INSTRUMENT_ADD\n";
    const DriverRun saved = runDriver(start + "VE_ENGINE_INSTRUMENT_CHUNK_SAVE 0\n"
                                              "VE_ENGINE_INSTRUMENT_CHUNK_SAVE_END 0\nVE_ENGINE_SHUTDOWN\n");
    EXPECT_EQ(saved.status, 0) << saved.err;
    std::smatch m;
    const std::string line = saved.line("VE_ENGINE_INSTRUMENT_CHUNK_SAVE");
    ASSERT_TRUE(std::regex_match(line, m, std::regex("VE_ENGINE_INSTRUMENT_CHUNK_SAVE 0 out=([0-9]+) hex=([0-9a-f]+)")))
        << saved.out;
    const int size = std::stoi(m[1]);
    // out is the byte count and the hex holds two digits per byte, e.g. out=10 gives 20 digits.
    EXPECT_EQ(m[2].length(), 2u * size);

    // The size given to CHUNK_LOAD must equal the hex's byte count; a larger size is refused as
    // malformed, as the "more than the text's 2 bytes" case shows.
    const DriverRun loaded = runDriver(start + "VE_ENGINE_INSTRUMENT_CHUNK_LOAD 0 0 " + std::to_string(size) + " : " +
                                       m[2].str() + "\nVE_ENGINE_SHUTDOWN\n");
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.line("VE_ENGINE_INSTRUMENT_CHUNK_LOAD"), "VE_ENGINE_INSTRUMENT_CHUNK_LOAD 0") << loaded.out;
}

TEST(DriverScript, WaitPrintsOnlyItsLastCallAndFailsAfterItsTimeOut) {
    // 533 is waited on like a name and prints as VE_ENGINE_RECORDING_ISRECORDING, so it is that
    // operation's number; both values hold at once, so each wait prints exactly one line, that of
    // its last call.
    const DriverRun reached = runDriver("VE_ENGINE_INITIALIZE\nwait VE_ENGINE_AUDIO_ISPLAYING 0 1000\n"
                                        "wait 533 0 1000\nVE_ENGINE_VERSION\nVE_ENGINE_SHUTDOWN\n");
    EXPECT_EQ(reached.status, 0) << reached.err;
    EXPECT_EQ(reached.lines(), (std::vector<std::string>{"VE_ENGINE_INITIALIZE 0",
                                                         "VE_ENGINE_AUDIO_ISPLAYING 0 value=0",
                                                         "VE_ENGINE_RECORDING_ISRECORDING 0 value=0", kVersionLine,
                                                         "VE_ENGINE_SHUTDOWN 0"}));

    // The wait wants a value of 1 that never comes within 100 ms. The last call is still printed,
    // the step fails with status 2, the version step after it is skipped, and the driver then
    // shuts the back end down.
    const DriverRun missed =
        runDriver("VE_ENGINE_INITIALIZE\nwait VE_ENGINE_AUDIO_ISPLAYING 1 100\nVE_ENGINE_VERSION\n");
    EXPECT_EQ(missed.status, 2);
    EXPECT_EQ(missed.lines(), (std::vector<std::string>{"VE_ENGINE_INITIALIZE 0", "VE_ENGINE_AUDIO_ISPLAYING 0 value=0",
                                                        "VE_ENGINE_SHUTDOWN 0"}))
        << "no step after the failed wait, then the shut-down";
    EXPECT_NE(missed.err.find("line 2: VE_ENGINE_AUDIO_ISPLAYING did not write 1 within 100 ms"), std::string::npos)
        << missed.err;
}

// A back end left up is shut down before the driver ends, whatever ended it.
TEST(DriverScript, ABackEndLeftUpIsShutDown) {
    struct Case {
        const char* script;
        int status;
    };
    // A script that simply ends, one with a malformed line and one with a failed wait, each
    // leaving the back end initialised; in all three, the last line is the shut-down the driver
    // adds.
    const Case cases[] = {
        {"VE_ENGINE_INITIALIZE\n", 0},
        {"VE_ENGINE_INITIALIZE\nbad line\n", 2},
        {"VE_ENGINE_INITIALIZE\nwait VE_ENGINE_AUDIO_ISPLAYING 1 50\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const DriverRun run = runDriver(c.script);
        EXPECT_EQ(run.status, c.status);
        const std::vector<std::string> lines = run.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "VE_ENGINE_INITIALIZE 0");
        EXPECT_EQ(lines.back(), "VE_ENGINE_SHUTDOWN 0");
    }
    // After an explicit shut-down nothing is added and later steps still run, so the version line
    // follows the shut-down line.
    const DriverRun shutDown = runDriver("VE_ENGINE_INITIALIZE\nVE_ENGINE_SHUTDOWN\nVE_ENGINE_VERSION\n");
    EXPECT_EQ(shutDown.lines(),
              (std::vector<std::string>{"VE_ENGINE_INITIALIZE 0", "VE_ENGINE_SHUTDOWN 0", kVersionLine}));
}

// The driver runs with a /dev/shm of its own, not the machine's (where a
// sound server of the machine keeps its registry), without a server started.
TEST(DriverScript, TheDriverNeverSeesTheMachinesSharedMemory) {
    testsupport::TempDir dir;
    // The process that started the test sees the machine's /dev/shm.
    const std::string machine = "/proc/" + std::to_string(getppid()) + "/root/dev/shm";
    struct stat machineShm {};
    ASSERT_EQ(stat(machine.c_str(), &machineShm), 0);
    const std::string seen = dir / "seen";
    RunOptions options;
    // enter runs inside the driver's process before the driver starts, so this stat sees the
    // driver's /dev/shm; a missing /dev/shm is written as "machine", which fails the test.
    options.enter = [&] {
        struct stat ours {};
        const bool same = stat("/dev/shm", &ours) != 0 ||
                          (ours.st_dev == machineShm.st_dev && ours.st_ino == machineShm.st_ino);
        testsupport::writeFile(seen, same ? "machine" : "own");
    };
    const DriverRun run = runDriver("VE_ENGINE_INITIALIZE\nVE_ENGINE_SHUTDOWN\n", options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::readFile(seen), "own");
}

TEST(DriverScript, BadCommandLinesExitWithStatusTwo) {
    testsupport::TempDir dir;
    // The cases are a script path that does not exist, a directory in place of a script, and two
    // arguments. Each must exit with status 2, with its output discarded and standard input empty.
    const std::vector<std::vector<std::string>> cases = {
        {kDriver, dir / "missing-script"},
        {kDriver, dir.path()},
        {kDriver, "a", "b"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        std::string command;
        // Each argument is single-quoted so that a temporary path with spaces stays one shell
        // word.
        for (const std::string& a : args) command += "'" + a + "' ";
        const int status = std::system((command + ">/dev/null 2>&1 </dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
    }
}

// --help (and -h) lists every operation the driver knows, by number and
// name, and says where relative paths start; it used to be read as a script
// ("can't read --help").
TEST(DriverScript, HelpListsEveryOperation) {
    for (const char* flag : {"--help", "-h"}) {
        SCOPED_TRACE(flag);
        const std::string command = "'" + kDriver + "' " + flag + " 2>&1 </dev/null";
        // Standard error is merged into the pipe, so a "can't read" message, which would mean the
        // flag was taken as a script path, shows up in out.
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string out;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        const int status = pclose(pipe);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_EQ(out.find("can't read"), std::string::npos) << out;
        EXPECT_NE(out.find("relative PATH is taken from the driver's working folder"), std::string::npos) << out;
        // The operation lines, in the table's order.
        std::vector<std::string> listed;
        // An operation line is indented and starts with the number and then the name; any text
        // after them is ignored, so only the number and the name are compared.
        const std::regex operationLine("^ +([0-9]+) ([A-Z0-9_]+)( .*)?$");
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (std::regex_match(line, m, operationLine)) listed.push_back(m[1].str() + " " + m[2].str());
        }
        std::vector<std::string> expected;
        // The expected list is built from enginedriver::allOperations in its own order, so the
        // help text must list every entry, and in the same sequence.
        for (const enginedriver::Operation& op : enginedriver::allOperations())
            expected.push_back(std::to_string(op.code) + " " + op.name);
        EXPECT_EQ(listed, expected) << out;
    }
}

// MIDI input devices of the stand-in PortMidi, listed and enabled.
TEST(DriverScript, MIDIDevicesOfTheStandinPortMidi) {
    RunOptions options;
    options.driver = ENGINE_DRIVER_STANDIN_MIDI_PATH;
    options.enter = [] { setenv("PORTMIDI_STANDIN_DEVICES", "in:Keys;out:Synth;in:Pads", 1); };
    const DriverRun run = runDriver("VE_ENGINE_INITIALIZE\nVE_ENGINE_MIDIDEVICE_LIST\nVE_ENGINE_MIDIDEVICE_LIST 1 0\n"
                                    "VE_ENGINE_MIDIDEVICE_ENABLE 2 0 1\nVE_ENGINE_MIDIDEVICE_GETUSED 0\n"
                                    "VE_ENGINE_MIDIDEVICE_GET 2\nVE_ENGINE_SHUTDOWN\n",
                                    options);
    EXPECT_EQ(run.status, 0) << run.err;
    // The back end's own message goes to standard error, so the output lines stay only the
    // driver's.
    EXPECT_NE(run.err.find("Pm_OpenInput on 2: 0"), std::string::npos) << "the back end's own output, apart";
    // Rebuilds one device record as hex: the id's four bytes from le, then the name, zero-padded
    // to 260 bytes, with two lowercase digits per byte.
    auto record = [](int id, const std::string& name) {
        std::string bytes = le(static_cast<uint32_t>(id), 4) + name;
        bytes.resize(260, '\0');
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : bytes) {
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
        return out;
    };
    EXPECT_EQ(run.lines(), (std::vector<std::string>{
                               "VE_ENGINE_INITIALIZE 0",
                               "VE_ENGINE_MIDIDEVICE_LIST 0 out=2",
                               "VE_ENGINE_MIDIDEVICE_LIST 0 out=1 hex=" + record(0, "Keys(in)"),
                               "VE_ENGINE_MIDIDEVICE_ENABLE 0",
                               "VE_ENGINE_MIDIDEVICE_GETUSED 0 text=\"2:1\"",
                               "VE_ENGINE_MIDIDEVICE_GET 0 value=2",
                               "VE_ENGINE_SHUTDOWN 0",
                           }));
}

} // namespace
} // namespace drivertest
