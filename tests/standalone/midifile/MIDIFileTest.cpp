// The MIDI file model and reader over real files written byte by byte.
#include "MIDIFile.h"
#include "MIDIFileByteStream.h"
#include "SmfWriter.h"

#include "Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <malloc.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using velkor::MIDIFile;
using velkor::MIDIFileBar;

namespace {

struct LogEntry {
    char level; // 'I', 'W' or 'E'
    std::string message;
};

// Each test gets a temp folder and a log file in it; logLines() parses it.
class MIDIFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/midifile-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        m_dir = tmpl;
        m_logger = std::make_unique<velkor::ConsoleLogger>();
        ASSERT_TRUE(m_logger->open(m_dir + "/test.log"));
    }
    void TearDown() override {
        m_logger.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    std::string write(const std::string& bytes, const std::string& name = "song.mid") {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Loads and, when the load succeeds, finalizes.
    std::unique_ptr<MIDIFile> open(const std::string& bytes, bool* loaded = nullptr) {
        auto file = std::make_unique<MIDIFile>(write(bytes));
        const bool ok = file->load();
        if (ok) file->finalize();
        if (loaded) *loaded = ok;
        return file;
    }

    std::unique_ptr<MIDIFile> openLoaded(const std::string& bytes) {
        bool ok = false;
        auto file = open(bytes, &ok);
        EXPECT_TRUE(ok);
        return file;
    }

    // Loads through a pipe, which cannot seek.
    std::unique_ptr<MIDIFile> loadPiped(const std::string& path, bool* loaded = nullptr) {
        auto file = std::make_unique<MIDIFile>(path);
        std::FILE* pipe = popen(("cat '" + path + "'").c_str(), "r");
        EXPECT_NE(pipe, nullptr);
        const bool ok = pipe && file->load(pipe);
        if (pipe) pclose(pipe);
        if (ok) file->finalize();
        if (loaded) *loaded = ok;
        return file;
    }

    std::vector<LogEntry> logLines() const {
        std::ifstream in(m_logger->path());
        std::vector<LogEntry> lines;
        std::string line;
        while (std::getline(in, line)) {
            // "E:cpu:thread:ticks:message"
            size_t pos = 0;
            for (int i = 0; i < 4 && pos != std::string::npos; ++i) pos = line.find(':', pos == 0 ? 0 : pos + 1);
            if (line.size() < 2 || pos == std::string::npos) continue;
            lines.push_back({line[0], line.substr(pos + 1)});
        }
        return lines;
    }

    int countLines(char level, const std::string& text) const {
        int n = 0;
        for (const LogEntry& e : logLines())
            if (e.level == level && e.message.find(text) != std::string::npos) ++n;
        return n;
    }

    std::string lastError() const {
        std::string last;
        for (const LogEntry& e : logLines())
            if (e.level == 'E') last = e.message;
        return last;
    }

    int countErrors() const {
        int n = 0;
        for (const LogEntry& e : logLines()) n += e.level == 'E';
        return n;
    }

    std::string m_dir;
    std::unique_ptr<velkor::ConsoleLogger> m_logger;
};

struct Bytes {
    uint8_t status, data1, data2;
    bool operator==(const Bytes&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bytes& b) {
    return os << std::hex << int(b.status) << " " << int(b.data1) << " " << int(b.data2) << std::dec;
}

Bytes bytesOf(const velkor::Vmds_midiEvent& event) {
    Bytes b{};
    event.getBytes(&b.status, &b.data1, &b.data2);
    return b;
}

std::vector<std::pair<double, Bytes>> mergedBytes(const MIDIFile& file) {
    std::vector<std::pair<double, Bytes>> out;
    for (const auto& [time, event] : file.mergedEvents()) out.emplace_back(time, bytesOf(*event));
    return out;
}

// Bytes the heap has handed out (under a sanitizer, which keeps its own
// heap, about nothing).
size_t heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::vector<std::pair<double, double>> barSpans(const MIDIFile& file) {
    std::vector<std::pair<double, double>> out;
    for (const MIDIFileBar& bar : file.bars()) out.emplace_back(bar.start, bar.end);
    return out;
}

constexpr int kDivision = 96;

// ---- events ----

TEST_F(MIDIFileTest, ChannelMessagesBecomeEventsInBeats) {
    smf::Track t;
    t.on(0, 2, 60, 100)
        .raw(48, smf::bytes({62, 127}))      // running status: another note-on
        .on(0, 2, 64, 0)                     // velocity 0: a note-off
        .off(48, 2, 60, 64)
        .raw(0, smf::bytes({0xA3, 60, 33}))  // key pressure
        .raw(96, smf::bytes({0xB1, 7, 90}))  // controller
        .raw(0, smf::bytes({0xE4, 0x11, 0x22})) // pitch bend, bytes as read
        .raw(0, smf::bytes({0xC5, 12}))      // program change
        .raw(0, smf::bytes({0xD6, 99}))      // channel pressure
        .endOfTrack(0);
    auto file = openLoaded(smf::file(0, kDivision, {t}));
    const std::vector<std::pair<double, Bytes>> expected = {
        {0.0, {0x92, 60, 100}}, {0.5, {0x92, 62, 127}}, {0.5, {0x82, 64, 0}}, {1.0, {0x82, 60, 64}},
        {1.0, {0xA3, 60, 33}},  {2.0, {0xB1, 7, 90}},   {2.0, {0xE4, 0x11, 0x22}},
        {2.0, {0xC5, 12, 0}},   {2.0, {0xD6, 99, 0}},
    };
    EXPECT_EQ(mergedBytes(*file), expected);
    EXPECT_EQ(file->trackCount(), 1);
    EXPECT_DOUBLE_EQ(file->length(), 2.0);
    EXPECT_EQ(countErrors(), 0);

    // The note-on with velocity 0 is a note-off of velocity 0; 127 is exactly 1.
    auto it = file->mergedEvents().begin();
    auto* first = dynamic_cast<const velkor::Vmds_note*>(it->second);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->on);
    EXPECT_EQ(first->keyValue(), 60.0);
    EXPECT_DOUBLE_EQ(first->velocity, static_cast<double>(100.0f * (1.0f / 127.0f)));
    auto* zero = dynamic_cast<const velkor::Vmds_note*>(std::next(it, 2)->second);
    ASSERT_NE(zero, nullptr);
    EXPECT_FALSE(zero->on);
    EXPECT_EQ(zero->velocity, 0.0);
}

TEST(MIDIFileEvents, NoteVelocityConvertsBackToDataByte) {
    struct Case {
        double velocity;
        bool on;
        Bytes expected;
    } cases[] = {
        {127.0f * (1.0f / 127.0f), true, {0x93, 40, 127}},
        {1.5, true, {0x93, 40, 127}},
        {64.0f * (1.0f / 127.0f), true, {0x93, 40, 64}},
        {1.0f / 127.0f, false, {0x83, 40, 1}},
        {0.0, false, {0x83, 40, 0}},
        {0.5, true, {0x93, 40, 64}}, // 63.5 + 0.5 truncated
    };
    for (const Case& c : cases) {
        velkor::Vmds_note note(3, 40, c.velocity, 0.0, c.on);
        EXPECT_EQ(bytesOf(note), c.expected) << c.velocity;
    }
}

TEST_F(MIDIFileTest, TracksMergeByTimeThenTrackNumberThenReadingOrder) {
    smf::Track a, b, c;
    a.on(96, 0, 1, 1).on(0, 0, 2, 1).endOfTrack(0);
    b.on(0, 1, 3, 1).on(96, 1, 4, 1).endOfTrack(96);
    c.on(96, 2, 5, 1).endOfTrack(0);
    auto file = openLoaded(smf::file(1, kDivision, {c, b, a}));
    std::vector<std::pair<double, int>> keys;
    for (const auto& [time, event] : file->mergedEvents())
        keys.emplace_back(time, dynamic_cast<const velkor::Vmds_note&>(*event).key);
    const std::vector<std::pair<double, int>> expected = {{0, 3}, {1, 5}, {1, 4}, {1, 1}, {1, 2}};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(file->trackCount(), 3);
    EXPECT_EQ(file->tracks().size(), 3u);
    EXPECT_DOUBLE_EQ(file->length(), 2.0);
}

TEST_F(MIDIFileTest, ManyTracksOfCrowdedTimesMergeInOrder) {
    // 40 tracks, each with runs of events at one time and gaps of 0 to 3
    // beats: more events at one time than the merge walks over, tracks that
    // start late and end early. Keys number the events in reading order.
    std::vector<smf::Track> tracks(40);
    struct Expected {
        double time;
        int track, key;
    };
    std::vector<Expected> expected;
    int key = 0;
    for (int t = 0; t < 40; ++t) {
        int tick = 0;
        for (int i = 0; i < 6 + t % 5; ++i) {
            const int delta = i == 0 ? t % 7 * kDivision : (i * 7 + t) % 4 * kDivision;
            tick += delta;
            tracks[t].on(static_cast<uint32_t>(delta), t % 16, key % 128, 1);
            expected.push_back({static_cast<double>(tick) / kDivision, t, key % 128});
            ++key;
        }
        tracks[t].endOfTrack(0);
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expected& a, const Expected& b) { return a.time < b.time; });
    auto file = openLoaded(smf::file(1, kDivision, tracks));
    ASSERT_EQ(file->mergedEvents().size(), expected.size());
    size_t i = 0;
    for (const auto& [time, event] : file->mergedEvents()) {
        const auto& note = dynamic_cast<const velkor::Vmds_note&>(*event);
        EXPECT_EQ(time, expected[i].time) << i;
        EXPECT_EQ(note.channel, expected[i].track % 16) << i;
        EXPECT_EQ(note.key, expected[i].key) << i;
        ++i;
    }
}

// ---- bars ----

struct BarCase {
    const char* name;
    std::vector<std::pair<uint32_t, std::pair<int, int>>> signatures; // tick -> (numerator, power)
    int division;
    uint32_t endTick;
    std::vector<std::pair<double, double>> bars;
    std::vector<std::pair<int, int>> meters;
    bool noSignatureWarning;
    bool zeroLengthWarning;
};

TEST_F(MIDIFileTest, BarsFollowTheSignaturesAndCoverTheLength) {
    const BarCase cases[] = {
        {"no signature", {}, kDivision, 10 * kDivision, {{0, 4}, {4, 8}, {8, 12}}, {{4, 4}, {4, 4}, {4, 4}}, true, false},
        {"zero length", {{0, {4, 2}}}, kDivision, 0, {{0, 4}}, {{4, 4}}, false, true},
        {"3/4 then 4/4 at beat 7",
         {{0, {3, 2}}, {7 * kDivision, {4, 2}}},
         kDivision,
         10 * kDivision,
         {{0, 3}, {3, 6}, {6, 10}},
         {{3, 4}, {3, 4}, {4, 4}},
         false,
         false},
        {"several in one bar: the last counts",
         {{0, {4, 2}}, {4 * kDivision + 10, {3, 2}}, {5 * kDivision, {6, 3}}},
         kDivision,
         10 * kDivision,
         {{0, 4}, {4, 7}, {7, 10}},
         {{4, 4}, {6, 8}, {6, 8}},
         false,
         false},
        {"first signature late still starts at 0", {{2 * kDivision, {2, 2}}}, kDivision, 3 * kDivision, {{0, 2}, {2, 4}}, {{2, 4}, {2, 4}}, false, false},
        {"8.00004 beats: no extra bar", {{0, {4, 2}}}, 25000, 200001, {{0, 4}, {4, 8}}, {{4, 4}, {4, 4}}, false, false},
        {"0.0001 beats: still one bar", {{0, {4, 2}}}, 10000, 1, {{0, 4}}, {{4, 4}}, false, false},
        {"8.001 beats: an extra bar", {{0, {4, 2}}}, 25000, 200025, {{0, 4}, {4, 8}, {8, 12}}, {{4, 4}, {4, 4}, {4, 4}}, false, false},
    };
    for (const BarCase& c : cases) {
        SCOPED_TRACE(c.name);
        smf::Track t;
        uint32_t at = 0;
        for (const auto& [tick, sig] : c.signatures) {
            t.timeSignature(tick - at, sig.first, sig.second);
            at = tick;
        }
        t.endOfTrack(c.endTick - at);
        const int warningsBefore = countLines('W', "no time signatures in file?, creating a 4/4 at ppq = 0");
        const int zeroBefore = countLines('W', "0 length MIDI File, faking it to one bar");
        auto file = openLoaded(smf::file(0, c.division, {t}));
        EXPECT_EQ(barSpans(*file), c.bars);
        std::vector<std::pair<int, int>> meters;
        for (size_t i = 0; i < file->bars().size(); ++i) {
            meters.emplace_back(file->bars()[i].numerator, file->bars()[i].denominator);
            EXPECT_EQ(file->bars()[i].index, static_cast<int>(i));
        }
        EXPECT_EQ(meters, c.meters);
        EXPECT_EQ(file->barCount(), static_cast<int>(c.bars.size()));
        EXPECT_EQ(countLines('W', "no time signatures in file?, creating a 4/4 at ppq = 0") - warningsBefore,
                  c.noSignatureWarning ? 1 : 0);
        EXPECT_EQ(countLines('W', "0 length MIDI File, faking it to one bar") - zeroBefore, c.zeroLengthWarning ? 1 : 0);
        if (c.zeroLengthWarning) {
            EXPECT_EQ(file->length(), 4.0);
        }
    }
}

TEST_F(MIDIFileTest, SameTimeTempoLaterWinsSignatureFirstWins) {
    smf::Track t;
    t.tempo(0, 500000).tempo(0, 400000).tempo(0, 0) // zero: ignored
        .timeSignature(0, 3, 2)
        .timeSignature(0, 5, 3)
        .tempo(96, 1000000)
        .endOfTrack(96);
    auto file = openLoaded(smf::file(0, kDivision, {t}));
    const MIDIFile::TempoMap tempo = {{0.0, 150.0}, {1.0, 60.0}};
    EXPECT_EQ(file->tempoMap(), tempo);
    const MIDIFile::TimeSignatureMap sigs = {{0.0, {3, 4}}};
    EXPECT_EQ(file->timeSignatures(), sigs);
}

TEST_F(MIDIFileTest, FormatTwoIsReadAsFormatOneWithOneErrorLine) {
    smf::Track a, b;
    a.on(0, 0, 60, 90).endOfTrack(96);
    b.on(192, 1, 61, 90).endOfTrack(0);
    auto file = openLoaded(smf::file(2, kDivision, {a, b}));
    EXPECT_EQ(countLines('E', "MIDIfile reader error: file format 2 not implemented"), 1);
    EXPECT_EQ(countErrors(), 1);
    EXPECT_EQ(file->trackCount(), 2);
    EXPECT_EQ(file->mergedEvents().size(), 2u);
    EXPECT_DOUBLE_EQ(file->length(), 2.0);
}

TEST_F(MIDIFileTest, IgnoredContentWritesItsLineAndIsDropped) {
    struct Case {
        std::string event;
        const char* line;
    } cases[] = {
        {smf::bytes({0xF0, 3, 0x43, 0x10, 0xF7}), "sysex message ignored - not implemented"},
        {smf::bytes({0xF7, 2, 0x01, 0x02}), "arbitrary data ignored"},
        {smf::bytes({0xFF, 0x60, 1, 0}), "metamisc data ignored"},
        {smf::bytes({0xFF, 0x20, 1, 3}), "metamisc data ignored"},   // channel prefix
        {smf::bytes({0xFF, 0x21, 1, 1}), "metamisc data ignored"},   // port prefix
        {smf::bytes({0xFF, 0x00, 2, 0, 7}), "seqnum data ignored"},
        {smf::bytes({0xFF, 0x54, 5, 1, 2, 3, 4, 5}), "SMPTE data ignored"},
        {smf::bytes({0xFF, 0x7F, 3, 0, 0, 0x41}), "sq specific data ignored"},
        {smf::bytes({0xFF, 0x59, 2, 0, 0}), nullptr}, // key signature: nothing
        {smf::bytes({0xFF, 0x03, 4}) + "Lead", nullptr}, // text: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "silent");
        const int before = countErrors();
        smf::Track t;
        t.raw(0, c.event).on(0, 0, 60, 90).endOfTrack(96);
        auto file = openLoaded(smf::file(0, kDivision, {t}));
        EXPECT_EQ(file->mergedEvents().size(), 1u);
        EXPECT_EQ(countErrors() - before, c.line ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(lastError(), std::string("MIDIfile reader error: ") + c.line);
        }
    }
}

// ---- long messages and runaway content ----

// A message long enough to matter: the parser would grow its buffer for it
// step by step. What surrounds it, in its track and the next, stays as read.
TEST_F(MIDIFileTest, LongMessagesAreSkippedKeepingTimesAndTracks) {
    auto sysex = [](uint32_t length) {
        return smf::bytes({0xF0}) + smf::vlq(length) + std::string(length - 1, '\x11') + "\xF7";
    };
    auto meta = [](int type, uint32_t length, const std::string& head) {
        return smf::bytes({0xFF, type}) + smf::vlq(length) + head + std::string(length - head.size(), '\0');
    };
    struct Case {
        const char* name;
        std::string event;
        const char* line;
        double tempo; // BPM set at beat 1, or 0 for none
    } cases[] = {
        {"sysex 4 MB", sysex(4u << 20), "sysex message ignored - not implemented", 0},
        {"sysex at the limit", sysex(65536), "sysex message ignored - not implemented", 0},
        {"sysex one past the limit", sysex(65537), "sysex message ignored - not implemented", 0},
        {"escaped data 1 MB", smf::bytes({0xF7}) + smf::vlq(1u << 20) + std::string(1u << 20, '\x22'),
         "arbitrary data ignored", 0},
        {"text 1 MB", meta(0x01, 1u << 20, "long text"), nullptr, 0},
        {"other meta 300 kB", meta(0x60, 300000, ""), "metamisc data ignored", 0},
        {"tempo 200 kB", meta(0x51, 200000, smf::be(1000000, 3)), nullptr, 60.0},
        // Lengths whose skipped part ends on each kind of filling event.
        {"sysex 80131", sysex(80131), "sysex message ignored - not implemented", 0},
        {"sysex 80163", sysex(80163), "sysex message ignored - not implemented", 0},
        {"sysex 80164", sysex(80164), "sysex message ignored - not implemented", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = countErrors();
        smf::Track first;
        first.on(0, 0, 60, 90).raw(96, c.event).on(96, 0, 62, 90).endOfTrack(96);
        smf::Track second;
        second.on(0, 1, 64, 90).on(192, 1, 65, 90).endOfTrack(96);
        auto file = openLoaded(smf::file(1, kDivision, {first, second}));
        const std::vector<std::pair<double, Bytes>> expected = {
            {0.0, {0x90, 60, 90}}, {0.0, {0x91, 64, 90}}, {2.0, {0x90, 62, 90}}, {2.0, {0x91, 65, 90}}};
        EXPECT_EQ(mergedBytes(*file), expected);
        EXPECT_DOUBLE_EQ(file->length(), 3.0);
        EXPECT_EQ(countErrors() - before, c.line ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(lastError(), std::string("MIDIfile reader error: ") + c.line);
        }
        if (c.tempo > 0) {
            ASSERT_EQ(file->tempoMap().size(), 1u);
            EXPECT_DOUBLE_EQ(file->tempoMap().at(1.0), c.tempo);
        }
    }
}

TEST_F(MIDIFileTest, LongMessageCutByTheFileEndKeepsWhatCameBefore) {
    struct Case {
        const char* name;
        std::string tail;
        const char* line;
        uint32_t claimed = 0x7FFFFFFF; // the chunk's length: what the message would need
    } cases[] = {
        {"body cut", smf::bytes({0xF0}) + smf::vlq(1u << 20) + std::string(5000, '\x11'), "premature EOF"},
        {"length cut", smf::bytes({0xF0, 0x81, 0x80}), "premature EOF"},
        {"length of 63 bits", smf::bytes({0xF0}) + std::string(8, '\xFF') + smf::bytes({0x7F}) + std::string(5000, '\x11'),
         "premature EOF"},
        {"length of ten bytes", smf::bytes({0xF0}) + std::string(10, '\xFF') + smf::bytes({0x01, 0x90, 60, 90}),
         "message length of more than 9 bytes: rest of the file not read"},
        // An empty text, then a delta of 41 bytes that runs past the
        // chunk's claimed end, then the message.
        {"length of 63 bits, read past the chunk's claimed end",
         smf::bytes({0xFF, 0x01, 0x00}) + std::string(40, '\x80') + smf::bytes({0x00, 0xF0}) + std::string(8, '\xFF') +
             smf::bytes({0x7F}) + std::string(5000, '\x11'),
         "premature EOF", 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        smf::Track t;
        t.on(0, 0, 60, 90).raw(96, c.tail);
        std::string bytes = smf::file(0, kDivision, {t});
        const size_t at = smf::header(0, 1, kDivision).size() + 4;
        bytes.replace(at, 4, smf::be(c.claimed, 4));
        const int before = countErrors();
        auto file = openLoaded(bytes);
        EXPECT_EQ(countErrors() - before, 1);
        EXPECT_EQ(lastError(), std::string("MIDIfile reader error: ") + c.line);
        EXPECT_EQ(file->mergedEvents().size(), 1u);
    }
}

// 100 MB in one system-exclusive message: read in one pass (the old parser
// needed hours), with the notes on both sides.
TEST_F(MIDIFileTest, HundredMegabyteSysexIsAnsweredInBoundedTime) {
    const uint32_t length = 100u << 20;
    smf::Track before;
    before.on(0, 0, 60, 90).raw(96, smf::bytes({0xF0}) + smf::vlq(length));
    smf::Track after;
    after.on(96, 0, 62, 90).endOfTrack(96);
    const std::string head = before.body();
    const std::string tail = "\xF7" + after.body(); // the message's last byte, then the rest
    const std::string path = m_dir + "/huge.mid";
    {
        std::ofstream out(path, std::ios::binary);
        out << smf::header(0, 1, kDivision) << "MTrk"
            << smf::be(static_cast<uint32_t>(head.size() + length - 1 + tail.size()), 4) << head;
        const std::string block(1u << 20, '\x11');
        for (uint64_t left = length - 1; left > 0;) {
            const size_t n = std::min<uint64_t>(left, block.size());
            out.write(block.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        out << tail;
    }
    ASSERT_EQ(std::filesystem::file_size(path),
              smf::header(0, 1, kDivision).size() + 8 + head.size() + length - 1 + tail.size());
    MIDIFile file(path);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(file.load());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    file.finalize();
    std::printf("100 MB sysex loaded in %.3f s\n", seconds);
    // Generous: only a parser that copies its buffer per step fails it.
    EXPECT_LT(seconds, 60.0);
    const std::vector<std::pair<double, Bytes>> expected = {{0.0, {0x90, 60, 90}}, {2.0, {0x90, 62, 90}}};
    EXPECT_EQ(mergedBytes(file), expected);
    EXPECT_EQ(countLines('E', "sysex message ignored - not implemented"), 1);
}

// Cut messages from a file and through a pipe, also where a chunk's length
// ends inside a message: the parser then reads the whole message and the
// next chunk after it.
TEST_F(MIDIFileTest, CutMessagesKeepTrackEndsFromAFileAndThroughAPipe) {
    auto sysex = [](uint32_t length) {
        return smf::bytes({0xF0}) + smf::vlq(length) + std::string(length - 1, '\x11') + "\xF7";
    };
    smf::Track second;
    second.on(0, 1, 64, 90).endOfTrack(96);
    // One track of a note, a message and a note; its chunk claims `claimed`
    // bytes (0: its true length), then the second track.
    auto twoTracks = [&](const std::string& message, uint32_t claimed) {
        smf::Track first;
        first.on(0, 0, 60, 90).raw(96, message).on(96, 0, 62, 90).endOfTrack(96);
        std::string body = first.body();
        if (claimed) body.resize(5 + message.size()); // the chunk ends in the message: no more events
        return smf::header(1, 2, kDivision) + "MTrk" + smf::be(claimed ? claimed : body.size(), 4) + body +
               smf::chunk(second);
    };
    using Merged = std::vector<std::pair<double, Bytes>>;
    const Merged whole = {{0.0, {0x90, 60, 90}}, {0.0, {0x91, 64, 90}}, {2.0, {0x90, 62, 90}}};
    const Merged cutShort = {{0.0, {0x90, 60, 90}}, {0.0, {0x91, 64, 90}}};
    std::string many;
    // Each followed by a note at the same time, then the next one's delta.
    for (int i = 0; i < 5; ++i) many += sysex(70000 + 1000 * i) + smf::bytes({0, 0x91, 40 + i, 1, 0});
    struct Case {
        const char* name;
        std::string bytes;
        Merged merged;
        int sysexLines;
    } cases[] = {
        {"long chunk", twoTracks(sysex(200000), 0), whole, 1},
        {"several in one chunk", twoTracks(many + sysex(80000), 0),
         {{0.0, {0x90, 60, 90}}, {0.0, {0x91, 64, 90}}, {1.0, {0x91, 40, 1}}, {1.0, {0x91, 41, 1}},
          {1.0, {0x91, 42, 1}}, {1.0, {0x91, 43, 1}}, {1.0, {0x91, 44, 1}}, {2.0, {0x90, 62, 90}}},
         6},
        {"chunk ends in the skipped body, short chunk", twoTracks(sysex(200000), 50000), cutShort, 1},
        {"chunk ends in the skipped body, long chunk", twoTracks(sysex(200000), 150000), cutShort, 1},
        {"chunk ends at the message's start", twoTracks(sysex(200000), 6), cutShort, 1},
        {"chunk ends in the kept bytes", twoTracks(sysex(200000), 12), cutShort, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.bytes);
        for (bool piped : {false, true}) {
            SCOPED_TRACE(piped ? "pipe" : "file");
            const int before = countLines('E', "sysex message ignored");
            const int errorsBefore = countErrors();
            bool loaded = false;
            auto file = piped ? loadPiped(path, &loaded) : open(c.bytes, &loaded);
            ASSERT_TRUE(loaded);
            EXPECT_EQ(mergedBytes(*file), c.merged);
            EXPECT_EQ(file->tracks().size(), 2u);
            EXPECT_EQ(countLines('E', "sysex message ignored") - before, c.sysexLines);
            EXPECT_EQ(countErrors() - errorsBefore, c.sysexLines) << lastError();
        }
    }
}

// A track that reaches the parser in several parts keeps its times, its
// running status and its end: notes under running status whose handed bytes
// end just before, at and just after a part's end, and span many parts,
// with a tempo and a signature in a later part, from a file and through a pipe.
TEST_F(MIDIFileTest, TrackHandedInPartsReadsAsOne) {
    const int64_t part = static_cast<int64_t>(velkor::MIDIFileByteStream::kPart);
    // Each note after the first: a delta of 1 and two data bytes.
    for (int64_t notes : {part / 3 - 2, part / 3 - 1, part / 3, part / 3 + 1, part / 3 + 2, 3 * part / 3 + 7}) {
        SCOPED_TRACE(notes);
        smf::Track t, second;
        t.on(0, 5, 60, 90);
        std::vector<std::pair<double, Bytes>> expected = {{0.0, {0x95, 60, 90}}};
        for (int64_t i = 1; i < notes; ++i) {
            const int key = static_cast<int>(i % 128), velocity = static_cast<int>(1 + i % 127);
            t.raw(1, smf::bytes({key, velocity}));
            expected.push_back({static_cast<double>(i) / kDivision, {0x95, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)}});
        }
        t.tempo(0, 600000).timeSignature(0, 3, 2).raw(0, smf::bytes({0xB5, 7, 100})).endOfTrack(kDivision);
        const double last = static_cast<double>(notes - 1) / kDivision;
        expected.push_back({last, {0xB5, 7, 100}});
        second.on(0, 1, 64, 90).endOfTrack(0);
        expected.insert(expected.begin() + 1, {0.0, {0x91, 64, 90}});
        const std::string bytes = smf::file(1, kDivision, {t, second});
        const std::string path = write(bytes);
        for (bool piped : {false, true}) {
            SCOPED_TRACE(piped ? "pipe" : "file");
            bool loaded = false;
            auto file = piped ? loadPiped(path, &loaded) : open(bytes, &loaded);
            ASSERT_TRUE(loaded);
            EXPECT_EQ(mergedBytes(*file), expected);
            ASSERT_EQ(file->tracks().size(), 2u);
            EXPECT_DOUBLE_EQ(file->tracks().at(0).endTime, last + 1.0);
            EXPECT_EQ(file->tempoMap(), (MIDIFile::TempoMap{{last, 100.0}}));
            EXPECT_EQ(file->timeSignatures(), (MIDIFile::TimeSignatureMap{{last, {3, 4}}}));
            EXPECT_EQ(countErrors(), 0) << lastError();
        }
    }
}

// Drains a stream as the parser would, up to cap bytes; the bytes it handed.
int64_t handedBytes(std::FILE* stream, int64_t cap, int64_t* cut = nullptr) {
    velkor::MIDIFileByteStream bytes(stream);
    int64_t handed = 0;
    while (handed < cap && bytes.next() != EOF) ++handed;
    if (cut) *cut = bytes.cutMessages();
    return handed;
}

// A 2 GiB system-exclusive message of zeros (a sparse file, its body a hole):
// the parser gets a handful of bytes for it, and the events around it stay.
TEST_F(MIDIFileTest, TwoGigabyteSysexReachesTheParserInAFewBytes) {
    const uint32_t length = 1u << 31;
    smf::Track before;
    before.on(0, 0, 60, 90).raw(96, smf::bytes({0xF0}) + smf::vlq(length));
    smf::Track after;
    after.on(96, 0, 62, 90).endOfTrack(96);
    smf::Track second;
    second.on(0, 1, 64, 90).endOfTrack(96);
    const std::string head = smf::header(1, 2, kDivision) + "MTrk" +
                             smf::be(static_cast<uint32_t>(before.body().size() + length + after.body().size()), 4) +
                             before.body();
    const std::string tail = after.body() + smf::chunk(second);
    const std::string path = m_dir + "/sparse.mid";
    const int64_t tailAt = static_cast<int64_t>(head.size()) + length;
    ASSERT_TRUE(smf::writeSparse(path, tailAt + static_cast<int64_t>(tail.size()), {{0, head}, {tailAt, tail}}));

    // What the parser reads, byte by byte.
    {
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        int64_t cut = 0;
        const int64_t handed = handedBytes(stream, 1 << 20, &cut);
        std::fclose(stream);
        EXPECT_EQ(cut, 1);
        ASSERT_LT(handed, 4096) << "the message's bytes went to the parser one by one";
    }

    MIDIFile file(path);
    ASSERT_TRUE(file.load());
    file.finalize();
    const std::vector<std::pair<double, Bytes>> expected = {
        {0.0, {0x90, 60, 90}}, {0.0, {0x91, 64, 90}}, {2.0, {0x90, 62, 90}}};
    EXPECT_EQ(mergedBytes(file), expected);
    EXPECT_DOUBLE_EQ(file.length(), 3.0);
    EXPECT_EQ(countLines('E', "sysex message ignored - not implemented"), 1);
    EXPECT_EQ(countErrors(), 1) << lastError();
}

// A track whose chunk claims at most 64 KiB and ends inside its last
// message, a long one: the parser reads the whole message, and the next
// chunk starts after it. Its neighbours: messages at and around the 64 KiB
// mark, chunk lengths just under and over it, a chunk that does not lie.
TEST_F(MIDIFileTest, ChunkEndingInsideItsLastLongMessageKeepsTheTracksAfterIt) {
    auto sysex = [](uint32_t length) {
        return smf::bytes({0xF0}) + smf::vlq(length) + std::string(length - 1, '\x11') + "\xF7";
    };
    auto text = [](uint32_t length) { return smf::bytes({0xFF, 0x01}) + smf::vlq(length) + std::string(length, 'a'); };
    smf::Track second, third;
    // The second chunk starts with a long message; its length, 0x1008D, has
    // the top bit set in its last byte.
    const std::string escaped = smf::bytes({0xF7}) + smf::vlq(65664) + std::string(65664, '\x22');
    second.raw(0, escaped).on(0, 1, 64, 90).endOfTrack(96);
    third.on(96, 2, 67, 90).raw(0, text(65537)).raw(0, sysex(70000)).endOfTrack(96);
    // A note, then the message, which the chunk's claimed length ends in
    // (0: the chunk's true length); then two more tracks with long messages
    // of their own.
    auto threeTracks = [&](const std::string& message, uint32_t claimed) {
        smf::Track first;
        first.on(0, 0, 60, 90).raw(96, message);
        const std::string body = first.body();
        EXPECT_EQ(smf::chunk(second).substr(4, 4), smf::be(0x1008D, 4));
        return smf::header(1, 3, kDivision) + "MTrk" + smf::be(claimed ? claimed : body.size(), 4) + body +
               smf::chunk(second) + smf::chunk(third);
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"sysex 70000, 20 bytes claimed", threeTracks(sysex(70000), 20)},
        {"sysex 65537, 65536 claimed", threeTracks(sysex(65537), 65536)},
        {"sysex 65537, 65537 claimed", threeTracks(sysex(65537), 65537)},
        {"sysex 65536, 100 claimed", threeTracks(sysex(65536), 100)},
        {"sysex 65535, 100 claimed", threeTracks(sysex(65535), 100)},
        {"sysex 4 MiB, 65536 claimed", threeTracks(sysex(4u << 20), 65536)},
        {"sysex 4 MiB, 65537 claimed", threeTracks(sysex(4u << 20), 65537)},
        {"text 70000, 8 bytes claimed: the length's first byte", threeTracks(text(70000), 8)},
        {"text 70000, 11 bytes claimed: the body's first byte", threeTracks(text(70000), 11)},
        {"text 70000, one byte short", threeTracks(text(70000), 5 + 2 + 3 + 70000 - 1)},
        {"text 70000, not lying", threeTracks(text(70000), 0)},
        {"text 100, 50 claimed", threeTracks(text(100), 50)},
    };
    const std::vector<std::pair<double, Bytes>> expected = {
        {0.0, {0x90, 60, 90}}, {0.0, {0x91, 64, 90}}, {1.0, {0x92, 67, 90}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.bytes);
        for (bool piped : {false, true}) {
            SCOPED_TRACE(piped ? "pipe" : "file");
            const int before = countLines('E', "expecting MTrk");
            bool loaded = false;
            auto file = piped ? loadPiped(path, &loaded) : open(c.bytes, &loaded);
            ASSERT_TRUE(loaded);
            EXPECT_EQ(mergedBytes(*file), expected);
            EXPECT_EQ(file->tracks().size(), 3u);
            EXPECT_DOUBLE_EQ(file->length(), 2.0);
            EXPECT_EQ(countLines('E', "expecting MTrk") - before, 0) << lastError();
        }
    }
}

// Through a pipe, every long message after the first is cut as the first
// is, in the same chunk and in the next: a 4 MiB message reaches the parser
// in a few bytes wherever it comes.
TEST_F(MIDIFileTest, EveryLongMessageIsCutThroughAPipe) {
    auto sysex = [](uint32_t length) {
        return smf::bytes({0xF0}) + smf::vlq(length) + std::string(length - 1, '\x11') + "\xF7";
    };
    smf::Track first, second;
    first.on(0, 0, 60, 90).raw(0, sysex(70000)).on(96, 0, 61, 90).raw(0, sysex(4u << 20)).on(96, 0, 62, 90).endOfTrack(0);
    second.raw(0, sysex(100000)).on(0, 1, 63, 90).raw(0, sysex(4u << 20)).on(96, 1, 64, 90).endOfTrack(0);
    const std::string path = write(smf::file(1, kDivision, {first, second}));
    std::FILE* pipe = popen(("cat '" + path + "'").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    int64_t cut = 0;
    const int64_t handed = handedBytes(pipe, 1 << 24, &cut);
    pclose(pipe);
    EXPECT_LT(handed, 1024);
    EXPECT_EQ(cut, 4);

    bool loaded = false;
    auto file = loadPiped(path, &loaded);
    ASSERT_TRUE(loaded);
    const std::vector<std::pair<double, Bytes>> expected = {{0.0, {0x90, 60, 90}}, {0.0, {0x91, 63, 90}},
                                                            {1.0, {0x90, 61, 90}}, {1.0, {0x91, 64, 90}},
                                                            {2.0, {0x90, 62, 90}}};
    EXPECT_EQ(mergedBytes(*file), expected);
    EXPECT_EQ(countLines('E', "sysex message ignored - not implemented"), 4);
}

volatile sig_atomic_t g_signalsTaken = 0;
void onSignal(int) { g_signalsTaken = g_signalsTaken + 1; }

// A signal whose handler interrupts the read of a pipe that has nothing to
// give yet (no SA_RESTART: the read fails with EINTR) is no end of the file:
// the load reads on and gives what a load from the path gives. The signal
// comes while the loading thread waits for more, at the start, inside a
// track of notes and inside a long message's skipped body.
TEST_F(MIDIFileTest, SignalInterruptingAPipeReadIsNoEndOfFile) {
    constexpr int64_t kBlock = 65536;
    smf::Track first, second;
    first.on(0, 0, 60, 90);
    for (int i = 1; i < 30000; ++i) first.raw(1, smf::bytes({60 + i % 12, 90}));
    first.raw(0, smf::bytes({0xF0}) + smf::vlq(200000) + std::string(199999, '\x11') + "\xF7").on(96, 0, 62, 90);
    first.endOfTrack(0);
    second.on(0, 1, 64, 90).endOfTrack(96);
    const std::string bytes = smf::file(1, kDivision, {first, second});
    ASSERT_GT(bytes.size(), 4 * kBlock);
    const std::string path = write(bytes);
    bool loaded = false;
    const auto expected = mergedBytes(*open(bytes, &loaded));
    ASSERT_TRUE(loaded);
    ASSERT_EQ(expected.size(), 30002u);

    struct sigaction ignore {}, previousPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);
    struct Case {
        const char* name;
        int64_t before; // bytes in the pipe when the signal comes
        int flags;
    } cases[] = {
        {"at the start", 0, 0},
        {"in a track of notes", kBlock, 0},
        {"in a skipped body", 3 * kBlock, 0},
        {"in a skipped body, SA_RESTART", 3 * kBlock, SA_RESTART},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct sigaction handler {}, previous {};
        handler.sa_handler = onSignal;
        handler.sa_flags = c.flags;
        ASSERT_EQ(sigaction(SIGUSR1, &handler, &previous), 0);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::FILE* stream = fdopen(fds[0], "rb");
        ASSERT_NE(stream, nullptr);
        MIDIFile file(path);
        std::atomic<pid_t> loader{0};
        std::atomic<bool> ok{false};
        std::thread thread([&] {
            loader = static_cast<pid_t>(syscall(SYS_gettid));
            ok = file.load(stream);
            std::fclose(stream); // the writer then writes to no one
        });
        auto writeAll = [&](int64_t from, int64_t to) {
            while (from < to) {
                const ssize_t n = ::write(fds[1], bytes.data() + from, static_cast<size_t>(to - from));
                if (n <= 0) return;
                from += n;
            }
        };
        writeAll(0, c.before);
        // Wait until the loading thread has taken all and sleeps in a read of the pipe.
        auto waiting = [&] {
            int queued = 1;
            if (loader == 0 || ioctl(fds[1], FIONREAD, &queued) != 0 || queued != 0) return false;
            std::ifstream in("/proc/self/task/" + std::to_string(loader.load()) + "/syscall");
            long number = -1;
            std::string fd;
            in >> number >> fd;
            return number == SYS_read && std::strtol(fd.c_str(), nullptr, 16) == fds[0];
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!waiting() && std::chrono::steady_clock::now() < deadline) usleep(1000);
        const bool reading = waiting();
        EXPECT_TRUE(reading) << "the loading thread never waited in a read of the pipe";
        if (reading) {
            // The rest only once the handler ran: the read gave nothing but its EINTR.
            const sig_atomic_t taken = g_signalsTaken;
            EXPECT_EQ(pthread_kill(thread.native_handle(), SIGUSR1), 0);
            while (g_signalsTaken == taken && std::chrono::steady_clock::now() < deadline) usleep(1000);
            EXPECT_NE(g_signalsTaken, taken);
        }
        writeAll(c.before, static_cast<int64_t>(bytes.size()));
        ::close(fds[1]);
        thread.join();
        ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);
        EXPECT_TRUE(ok);
        if (ok) file.finalize();
        EXPECT_EQ(mergedBytes(file).size(), expected.size());
        EXPECT_EQ(mergedBytes(file), expected);
    }
    ASSERT_EQ(sigaction(SIGPIPE, &previousPipe, nullptr), 0);
}

// What this process has read from files and pipes so far.
int64_t processBytesRead() {
    std::ifstream in("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

// The most a file of size bytes may take from the system when each byte is
// read once: the C library reads from the start of a page after a seek.
int64_t readOnce(int64_t size) { return size + size / 16 + (1 << 20); }

// 2 GiB of text events of 64 KiB each (a sparse file, the bodies holes):
// the parser gets a few bytes per event and the file is read once, also
// where a header's length claims 4 GiB; work is counted, not timed.
TEST_F(MIDIFileTest, SkippedBodiesOfAnySizeCostTheParserAFewBytesAndAreReadOnce) {
    constexpr uint32_t kBody = 65536;
    constexpr int64_t kEvents = 32768;
    const std::string path = m_dir + "/texts.mid";
    const int64_t size = smf::writeTextEvents(path, kEvents, kBody);
    ASSERT_GT(size, int64_t{1} << 31);

    // 4 GiB of a header's extra bytes, then the same two tracks, small.
    const uint32_t kHeaderLength = 0xFFFFFFFFu;
    smf::Track small, second;
    small.on(0, 0, 60, 90).meta(0, 0x01, std::string(kBody, '\0')).on(96, 0, 62, 90).endOfTrack(0);
    second.on(0, 1, 64, 90).endOfTrack(96);
    const std::string longHeader = "MThd" + smf::be(kHeaderLength, 4) + smf::be(1, 2) + smf::be(2, 2) + smf::be(kDivision, 2);
    const int64_t tracksAt = 8 + static_cast<int64_t>(kHeaderLength);
    const std::string tracks = smf::chunk(small) + smf::chunk(second);
    const std::string headerPath = m_dir + "/header.mid";
    ASSERT_TRUE(smf::writeSparse(headerPath, tracksAt + static_cast<int64_t>(tracks.size()),
                            {{0, longHeader}, {tracksAt, tracks}}));

    struct Case {
        const char* name;
        std::string path;
        int64_t size;
        int64_t handedAtMost;
    } cases[] = {
        {"2 GiB of 64 KiB text events", path, size, kEvents * 16 + 4096},
        {"a header of 4 GiB", headerPath, tracksAt + static_cast<int64_t>(tracks.size()), 4096},
    };
    const std::vector<std::pair<double, Bytes>> expected = {
        {0.0, {0x90, 60, 90}}, {0.0, {0x91, 64, 90}}, {1.0, {0x90, 62, 90}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* stream = std::fopen(c.path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        const int64_t handed = handedBytes(stream, 1 << 26);
        std::fclose(stream);
        EXPECT_LE(handed, c.handedAtMost);

        MIDIFile file(c.path);
        const int64_t readBefore = processBytesRead();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(file.load());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int64_t read = processBytesRead() - readBefore;
        file.finalize();
        std::printf("%s: loaded in %.3f s, %lld bytes read\n", c.name, seconds, static_cast<long long>(read));
        EXPECT_LE(read, readOnce(c.size));
        EXPECT_LT(seconds, 60.0); // generous: the parser fed byte by byte takes minutes on a busy machine
        EXPECT_EQ(mergedBytes(file), expected);
        EXPECT_EQ(file.tracks().size(), 2u);
    }
}

// A quit signal that this thread holds back, as a program does around a
// call it will not cut short, ends a long load within a MiB or so of
// reading: the load fails with its line. Other signals, and a file read
// before the first check, load as usual.
TEST_F(MIDIFileTest, QuitSignalHeldBackStopsALongLoad) {
    const std::string big = m_dir + "/texts.mid";
    const int64_t bigSize = smf::writeTextEvents(big, 4096, 65536); // 256 MiB
    ASSERT_GT(bigSize, 0);
    const std::string small = m_dir + "/small.mid";
    ASSERT_GT(smf::writeTextEvents(small, 8, 65536), 0);
    struct Case {
        const char* name;
        int signal; // 0: none
        std::string path;
        bool stops;
    } cases[] = {
        {"SIGTERM", SIGTERM, big, true},
        {"SIGINT", SIGINT, big, true},
        {"SIGHUP", SIGHUP, big, true},
        {"SIGUSR1", SIGUSR1, big, false},
        {"none", 0, big, false},
        {"SIGTERM, under a MiB to read", SIGTERM, small, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sigset_t held, previous;
        sigemptyset(&held);
        for (int number : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&held, number);
        ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &held, &previous), 0);
        if (c.signal) ASSERT_EQ(pthread_kill(pthread_self(), c.signal), 0);
        const int before = countLines('E', "load stopped: a quit signal came");
        MIDIFile file(c.path);
        const int64_t readBefore = processBytesRead();
        const bool loaded = file.load();
        const int64_t read = processBytesRead() - readBefore;
        // Take the signal back before letting it through.
        if (c.signal) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, c.signal);
            const timespec now{0, 0};
            EXPECT_EQ(sigtimedwait(&one, nullptr, &now), c.signal);
        }
        ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
        EXPECT_EQ(loaded, !c.stops);
        EXPECT_EQ(countLines('E', "load stopped: a quit signal came") - before, c.stops ? 1 : 0);
        if (c.stops) {
            EXPECT_LE(read, 4 << 20);
        } else {
            file.finalize();
            EXPECT_EQ(file.mergedEvents().size(), 3u);
        }
    }
}

// A long track chunk of small events is read once, whether or not it holds
// a message to cut.
TEST_F(MIDIFileTest, LongChunksAreReadOnce) {
    smf::Track plain, withCut;
    for (int i = 0; i < 40000; ++i) {
        plain.meta(0, 0x01, std::string(200, 't')).on(0, 0, 60 + i % 12, 90);
        withCut.meta(0, 0x01, std::string(200, 't')).on(0, 0, 60 + i % 12, 90);
    }
    withCut.raw(0, smf::bytes({0xF0}) + smf::vlq(1u << 20) + std::string((1u << 20) - 1, '\x11') + "\xF7");
    plain.endOfTrack(96);
    withCut.endOfTrack(96);
    for (const smf::Track& t : {plain, withCut}) {
        const std::string bytes = smf::file(0, kDivision, {t});
        SCOPED_TRACE(bytes.size());
        const std::string path = write(bytes);
        MIDIFile file(path);
        const int64_t readBefore = processBytesRead();
        ASSERT_TRUE(file.load());
        const int64_t read = processBytesRead() - readBefore;
        file.finalize();
        EXPECT_EQ(file.mergedEvents().size(), 40000u);
        EXPECT_LE(read, readOnce(static_cast<int64_t>(bytes.size())));
    }
}

// A million small ignored messages write a few lines and a count each.
TEST_F(MIDIFileTest, RepeatedIgnoredContentIsSummarized) {
    constexpr int kSysex = 1'000'000;
    constexpr int kSignatures = 12;
    std::string body;
    body.reserve(kSysex * 6 + 200);
    for (int i = 0; i < kSysex; ++i) body += smf::bytes({0, 0xF0, 3, 0x43, 0x10, 0xF7});
    for (int i = 0; i < kSignatures; ++i) body += smf::bytes({0, 0xFF, 0x58, 4, 0, i, 24, 8});
    smf::Track t;
    t.verbatim(body).on(0, 0, 60, 90).endOfTrack(96);
    auto file = openLoaded(smf::file(0, kDivision, {t}));
    EXPECT_EQ(file->mergedEvents().size(), 1u);
    EXPECT_LT(std::filesystem::file_size(m_logger->path()), 1u << 20);
    EXPECT_EQ(countLines('E', "MIDIfile reader error: sysex message ignored - not implemented"), 6);
    EXPECT_EQ(countLines('E', "MIDIfile reader error: sysex message ignored - not implemented: 999995 more not logged"),
              1);
    EXPECT_EQ(countLines('E', "MIDIfile reader error: time signature 0/2^"), 5);
    EXPECT_EQ(countLines('E', "MIDIfile reader error: time signature ignored: 7 more not logged"), 1);
    EXPECT_EQ(lastError(), "MIDIfile reader error: time signature ignored: 7 more not logged");

    // The count starts again with the next file.
    smf::Track few;
    few.raw(0, smf::bytes({0xF0, 1, 0xF7})).on(0, 0, 60, 90).endOfTrack(96);
    openLoaded(smf::file(0, kDivision, {few}));
    EXPECT_EQ(countLines('E', "MIDIfile reader error: sysex message ignored - not implemented"), 7);
    EXPECT_EQ(countLines('E', "more not logged"), 2);
}

// ---- findBar ----

TEST_F(MIDIFileTest, FindBarWalksOnFromTheCursor) {
    smf::Track t;
    t.timeSignature(0, 3, 2).endOfTrack(9 * kDivision);
    auto file = openLoaded(smf::file(0, kDivision, {t})); // bars [0,3) [3,6) [6,9)
    struct Step {
        bool restart;
        double time;
        bool found;
        int index;
        uint64_t cursorAfter;
    } steps[] = {
        {true, 0.0, true, 0, 0}, {false, 3.0, true, 1, 1}, {false, 5.999, true, 1, 1},
        {false, 1.0, false, -1, 3}, // behind the cursor: not found, cursor past the end
        {false, 7.0, false, -1, 3}, // stays past the end until a restart
        {true, 7.0, true, 2, 2},    {true, 9.0, false, -1, 3}, {true, -0.5, false, -1, 3},
    };
    uint64_t cursor = 42;
    for (const Step& s : steps) {
        MIDIFileBar bar{};
        bar.index = -1;
        EXPECT_EQ(file->findBar(&cursor, &bar, s.restart, s.time), s.found) << s.time;
        EXPECT_EQ(bar.index, s.index) << s.time;
        EXPECT_EQ(cursor, s.cursorAfter) << s.time;
    }
}

// ---- failures ----

TEST_F(MIDIFileTest, MissingFileIsAFailedLoadWithItsLine) {
    MIDIFile file(m_dir + "/absent.mid");
    EXPECT_FALSE(file.load());
    EXPECT_EQ(countLines('E', "could not open midi file:" + m_dir + "/absent.mid"), 1);
}

// A FIFO would hold the reader until something writes it: special files
// are refused at once, with their own line.
TEST_F(MIDIFileTest, SpecialFilesAreRefusedAtOnce) {
    const std::string fifo = m_dir + "/pipe.mid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bool loaded = true;
    EXPECT_TRUE(testsupport::answersWithin([&] { loaded = MIDIFile(fifo).load(); }, fifo));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(countLines('E', "midi file is not a regular file:" + fifo), 1);

    const std::string folder = m_dir + "/folder.mid";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    EXPECT_FALSE(MIDIFile(folder).load());
    EXPECT_EQ(countLines('E', "midi file is not a regular file:" + folder), 1);
}

TEST_F(MIDIFileTest, StreamsThatAreNoMidiFileFailToLoad) {
    smf::Track t;
    t.on(0, 0, 60, 90).endOfTrack(96);
    const std::string wav = "RIFF" + std::string("\x24\x00\x00\x00", 4) + "WAVEfmt " + std::string(24, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        const char* parserLine;
    } cases[] = {
        {"empty", "", "EOF while expecting MThd"},
        {"wav", wav, "expecting MThd"},
        {"text", "hello, this is not a song\n", "expecting MThd"},
        {"truncated header", std::string("MThd\0\0\0\6\0", 9), "premature EOF"},
        {"no tracks", smf::header(1, 0, 96), "No tracks!"},
        {"header then no track chunk", smf::header(0, 1, 96) + "RIFF1234", "expecting MTrk"},
        {"header then end", smf::header(0, 1, 96), "EOF while expecting MTrk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool loaded = true;
        auto file = open(c.bytes, &loaded);
        EXPECT_FALSE(loaded);
        EXPECT_GE(countLines('E', std::string("MIDIfile reader error: ") + c.parserLine), 1);
        EXPECT_EQ(lastError(), "not a MIDI file: " + file->path());
    }
}

TEST_F(MIDIFileTest, PartialReadKeepsWhatCameBeforeTheError) {
    smf::Track t;
    t.on(0, 0, 60, 90).on(96, 0, 62, 90).raw(96, smf::bytes({0x90, 64})); // cut inside a note
    std::string bytes = smf::file(0, kDivision, {t});
    // The chunk claims more bytes than the file has.
    bytes[smf::header(0, 1, 96).size() + 7] = 40;
    auto file = openLoaded(bytes);
    EXPECT_EQ(countLines('E', "MIDIfile reader error: premature EOF"), 1);
    EXPECT_EQ(file->mergedEvents().size(), 2u); // the cut note is not stored
    EXPECT_DOUBLE_EQ(file->length(), 1.0);
}

TEST_F(MIDIFileTest, UnusableDivisionIsRefused) {
    smf::Track t;
    t.on(0, 0, 60, 90).endOfTrack(96);
    struct Case {
        int division;
        const char* line;
    } cases[] = {
        {0, "MIDIfile reader error: division 0x0000 not supported"},
        {0xE728, "MIDIfile reader error: division 0xE728 not supported"}, // 25 fps, 40 ticks
        {0x8000, "MIDIfile reader error: division 0x8000 not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.division);
        const int before = countErrors();
        bool loaded = true;
        auto file = open(smf::file(1, c.division, {t, t}), &loaded);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(countErrors() - before, 1); // the reason, and nothing about the cut stream
        EXPECT_EQ(countLines('E', c.line), 1);
        EXPECT_TRUE(file->mergedEvents().empty());
    }
}

TEST_F(MIDIFileTest, BadTimeSignatureIsDroppedWithAnErrorLine) {
    struct Case {
        int numerator, power;
        const char* line;
    } cases[] = {
        {0, 2, "MIDIfile reader error: time signature 0/2^2 ignored"},
        {3, 31, "MIDIfile reader error: time signature 3/2^31 ignored"},
        {3, 7, "MIDIfile reader error: time signature 3/2^7 ignored"},
        {4, 255, "MIDIfile reader error: time signature 4/2^255 ignored"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        smf::Track t;
        t.timeSignature(0, 3, 2).timeSignature(2 * kDivision, c.numerator, c.power).endOfTrack(4 * kDivision);
        auto file = openLoaded(smf::file(0, kDivision, {t}));
        EXPECT_EQ(countLines('E', c.line), 1);
        const MIDIFile::TimeSignatureMap sigs = {{0.0, {3, 4}}};
        EXPECT_EQ(file->timeSignatures(), sigs);
        const std::vector<std::pair<double, double>> bars = {{0, 3}, {3, 6}};
        EXPECT_EQ(barSpans(*file), bars);
    }
    // Alone in the file: the file gets the default 4/4.
    smf::Track t;
    t.timeSignature(0, 0, 2).endOfTrack(8 * kDivision);
    auto file = openLoaded(smf::file(0, kDivision, {t}));
    EXPECT_EQ(barSpans(*file), (std::vector<std::pair<double, double>>{{0, 4}, {4, 8}}));
}

TEST_F(MIDIFileTest, DirectBadSignaturesAndTemposAreIgnored) {
    MIDIFile file(m_dir + "/none.mid");
    file.addTimeSignature(0.0, 4, 0);
    file.addTimeSignature(0.0, 4, 3);
    file.addTimeSignature(0.0, 0, 4);
    file.addTimeSignature(0.0, 4, 128);
    file.addTimeSignature(std::nan(""), 4, 4);
    file.setTempo(0.0, 0.0);
    file.setTempo(std::nan(""), 120.0);
    EXPECT_TRUE(file.timeSignatures().empty());
    EXPECT_TRUE(file.tempoMap().empty());
    EXPECT_EQ(countErrors(), 7);
}

TEST_F(MIDIFileTest, LengthReachesTheLastEventAfterAnEarlyOrMissingEndOfTrack) {
    struct Case {
        const char* name;
        smf::Track track;
        double length;
        size_t bars;
    };
    Case early{"early end", {}, 6.0, 2};
    early.track.on(0, 0, 60, 90).endOfTrack(2 * kDivision).off(4 * kDivision, 0, 60, 0);
    Case missing{"no end", {}, 9.0, 3};
    missing.track.on(0, 0, 60, 90).off(9 * kDivision, 0, 60, 0);
    Case later{"end after the events", {}, 12.0, 3};
    later.track.on(0, 0, 60, 90).off(kDivision, 0, 60, 0).endOfTrack(11 * kDivision);
    for (const Case& c : {early, missing, later}) {
        SCOPED_TRACE(c.name);
        auto file = openLoaded(smf::file(0, kDivision, {c.track}));
        EXPECT_DOUBLE_EQ(file->length(), c.length);
        EXPECT_EQ(file->bars().size(), c.bars);
        EXPECT_GE(file->bars().back().end, file->mergedEvents().rbegin()->first);
    }
}

// ---- bounds ----

TEST_F(MIDIFileTest, FilesBeyondTheBoundsAreRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* line;
    };
    std::vector<Case> cases;
    {
        // A run of maximal delta times at one tick per beat.
        smf::Track t;
        for (int i = 0; i < 2000; ++i) t.on(0x0FFFFFFF, 0, 60, 90);
        cases.push_back({"maximal deltas", smf::file(0, 1, {t}), "file too long"});
    }
    {
        smf::Track t;
        t.on(0, 0, 60, 90).endOfTrack(1'000'001);
        cases.push_back({"end one beat too late", smf::file(0, 1, {t}), "file too long"});
    }
    {
        // An over-long delta wraps the parser's tick counter negative.
        smf::Track t;
        t.verbatim(smf::bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x90, 60, 90}));
        cases.push_back({"negative time", smf::file(0, 96, {t}), "file too long"});
    }
    {
        // One event too many, all tempo changes at one time (a map of one entry).
        smf::Track t;
        std::string body;
        for (int64_t i = 0; i <= MIDIFile::kMaxEvents; ++i) body += smf::bytes({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20});
        t.verbatim(body);
        cases.push_back({"too many events", smf::file(0, 96, {t}), "events: file too long"});
    }
    {
        // 1/64 over 100000 beats: 1.6 million bars.
        smf::Track t;
        t.timeSignature(0, 1, 6).endOfTrack(100000);
        cases.push_back({"too many bars", smf::file(0, 1, {t}), "bars, at most 250000 supported"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = countLines('E', c.line);
        bool loaded = true;
        auto file = open(c.bytes, &loaded);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(countLines('E', c.line) - before, 1);
        EXPECT_LE(file->mergedEvents().size(), 2000u);
        EXPECT_TRUE(file->bars().empty());
    }
}

TEST_F(MIDIFileTest, FilesAtTheBoundsLoad) {
    smf::Track t;
    t.on(0, 0, 60, 90).endOfTrack(1'000'000);
    auto file = openLoaded(smf::file(0, 1, {t}));
    EXPECT_EQ(file->length(), MIDIFile::kMaxLengthBeats);
    EXPECT_EQ(file->barCount(), MIDIFile::kMaxBars);
    EXPECT_EQ(file->bars().back().end, MIDIFile::kMaxLengthBeats);
}

// The largest file the model accepts: as many notes as the event bound
// lets in, held in under 200 MB (heap and arena); one more is refused.
TEST_F(MIDIFileTest, TheLargestFileLoadsWithinItsMemoryAndOneMoreEventIsRefused) {
    const std::string refusal = "more than " + std::to_string(MIDIFile::kMaxEvents) + " events: file too long";
    struct Case {
        int64_t entries;
        bool loads;
    } cases[] = {{MIDIFile::kMaxEvents, true}, {MIDIFile::kMaxEvents + 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        const std::string path = write(smf::denseFile(c.entries));
        const size_t heapBefore = heapBytes();
        auto file = std::make_unique<MIDIFile>(path);
        ASSERT_EQ(file->load(), c.loads);
        if (!c.loads) {
            EXPECT_EQ(lastError(), "MIDIfile reader error: " + refusal);
            continue;
        }
        file->finalize();
        EXPECT_EQ(file->mergedEvents().size(), static_cast<size_t>(MIDIFile::kMaxEvents - 18));
        size_t stored = 0;
        for (const auto& [number, track] : file->tracks()) stored += track.events.size();
        EXPECT_EQ(stored, file->mergedEvents().size());
        EXPECT_EQ(countLines('E', refusal), 0);
        const size_t held = heapBytes() - heapBefore + file->arenaMappedBytes();
        EXPECT_LT(held, 200'000'000u);
    }
}

// Files large enough for an arena mapping, loaded one after another (each
// while the one before is still held, then freed so the next takes its
// pages), read as the same file through a pipe, which cannot be sized and
// so fills the heap instead.
TEST_F(MIDIFileTest, FilesInAMappedArenaReadAsThroughAPipe) {
    std::unique_ptr<MIDIFile> previous;
    int round = 0;
    for (int64_t entries : {20'000, 60'000, 8'000, 60'000}) {
        SCOPED_TRACE(entries);
        const std::string path = write(smf::denseFile(entries), "dense" + std::to_string(round++) + ".mid");
        auto mapped = std::make_unique<MIDIFile>(path);
        ASSERT_TRUE(mapped->load());
        mapped->finalize();
        EXPECT_GT(mapped->arenaMappedBytes(), 0u);

        bool loaded = false;
        auto pipedFile = loadPiped(path, &loaded);
        ASSERT_TRUE(loaded);
        const MIDIFile& piped = *pipedFile;
        EXPECT_EQ(piped.arenaMappedBytes(), 0u);

        EXPECT_EQ(mapped->mergedEvents().size(), static_cast<size_t>(entries - 18));
        EXPECT_EQ(mergedBytes(*mapped), mergedBytes(piped));
        ASSERT_EQ(mapped->tracks().size(), piped.tracks().size());
        for (const auto& [number, track] : mapped->tracks()) {
            const auto& other = piped.tracks().at(number).events;
            ASSERT_EQ(track.events.size(), other.size());
            EXPECT_TRUE(std::equal(track.events.begin(), track.events.end(), other.begin(),
                                   [](const auto& a, const auto& b) {
                                       return a.first == b.first && bytesOf(*a.second) == bytesOf(*b.second);
                                   }));
        }
        previous = std::move(mapped);
    }
}

TEST_F(MIDIFileTest, FinalizeStopsAtTheBarBound) {
    MIDIFile file(m_dir + "/none.mid");
    file.addTimeSignature(0.0, 1, 64);
    file.addTimeSignature(1e9, 4, 4);
    file.finalize();
    EXPECT_EQ(file.bars().size(), static_cast<size_t>(MIDIFile::kMaxBars));
    EXPECT_EQ(file.barCount(), MIDIFile::kMaxBars);
    EXPECT_EQ(countLines('E', "bars; bars after beat"), 1);
}

TEST_F(MIDIFileTest, ShortMetaEventsReadZerosNotGarbage) {
    // Tempo and time signature without their data bytes, first in the file.
    smf::Track t;
    t.meta(0, 0x51, "").meta(0, 0x58, "").meta(0, 0x54, "").on(0, 0, 60, 90).endOfTrack(96);
    auto file = openLoaded(smf::file(0, kDivision, {t}));
    EXPECT_TRUE(file->tempoMap().empty());
    EXPECT_EQ(countLines('E', "MIDIfile reader error: time signature 0/2^0 ignored"), 1);
    EXPECT_EQ(file->mergedEvents().size(), 1u);
}

TEST_F(MIDIFileTest, HugeTrackCountStaysBounded) {
    // The header claims 65535 tracks; the file holds one.
    smf::Track t;
    t.on(0, 0, 60, 90).endOfTrack(96);
    std::string bytes = smf::header(1, 0xFFFF, kDivision) + smf::chunk(t);
    auto file = openLoaded(bytes);
    EXPECT_EQ(file->trackCount(), 0xFFFF);
    EXPECT_EQ(file->mergedEvents().size(), 1u);
    EXPECT_EQ(file->barCount(), 1);
}

// Tracks the header announces but the file does not hold are not walked;
// a track chunk that is there stays a track, even when empty or cut.
TEST_F(MIDIFileTest, FinalizeWalksOnlyTheTracksInTheFile) {
    smf::Track notes;
    notes.on(0, 0, 60, 90).endOfTrack(96);
    const smf::Track empty;
    std::string cut = smf::chunk(notes);
    cut.resize(cut.size() - 2);
    struct Case {
        const char* name;
        std::string bytes;
        int64_t announced;
        size_t tracks;
    } cases[] = {
        {"53251 announced, one there", smf::header(1, 53251, kDivision) + smf::chunk(notes), 53251, 1},
        {"all there, one empty", smf::file(1, kDivision, {notes, empty, notes}), 3, 3},
        {"empty chunk last", smf::file(1, kDivision, {notes, empty}), 2, 2},
        {"five announced, the second cut", smf::header(1, 5, kDivision) + smf::chunk(notes) + cut, 5, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = openLoaded(c.bytes);
        EXPECT_EQ(file->trackCount(), c.announced);
        EXPECT_EQ(file->tracks().size(), c.tracks);
        EXPECT_EQ(file->barCount(), 1);
        EXPECT_DOUBLE_EQ(file->length(), 1.0);
    }
}

TEST_F(MIDIFileTest, PrintstuffDumpsTracksToStandardOutput) {
    smf::Track t;
    t.on(0, 0, 60, 90).endOfTrack(96);
    auto file = openLoaded(smf::file(0, kDivision, {t}));
    testing::internal::CaptureStdout();
    file->printstuff();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("--MIDIFile::printstuff()--\n", 0), 0u);
    EXPECT_NE(out.find("port:0"), std::string::npos);
}

} // namespace
