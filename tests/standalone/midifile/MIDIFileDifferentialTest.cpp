// The MIDI file reader against an independent reading of the file format
// (SmfReference.h): random structured files loaded from a path and through
// a pipe must both load as the reference reads them.
#include "MIDIFile.h"
#include "MIDIFileByteStream.h"
#include "SmfReference.h"
#include "SmfWriter.h"

#include "Log.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using velkor::MIDIFile;

namespace {

constexpr uint64_t kSeed = 0x36D1FF;
constexpr int kFiles = 400;

// Random files of chunks and events around the places a reader can slip:
// messages of every size around the 64 KiB mark, message lengths spelled
// with extra bytes, running status, chunk lengths that end inside the last
// event or claim more than the chunk holds, header lengths over 6, track
// counts that are not the number of chunks, tracks long enough to be handed
// in parts, files cut anywhere, and stray status bytes.
class FileMaker {
public:
    explicit FileMaker(uint64_t seed) : m_rng(seed) {}

    std::string file() {
        m_bigLeft = 3;
        const int chunks = chance(0.1) ? 0 : 1 + pick(4);
        std::string out;
        int format = pick(10) < 7 ? 1 : pick(3);
        int tracks = chunks;
        if (chance(0.15)) tracks = std::max(0, chunks + pick(5) - 2);
        const int division = 96 + pick(4000);
        std::string headerExtra;
        if (chance(0.1)) headerExtra = std::string(1 + pick(12), static_cast<char>(pick(256)));
        // Now and then a header length under 6: the six bytes are read all the same.
        const uint32_t headerLength = chance(0.03) ? static_cast<uint32_t>(pick(6)) : 6 + headerExtra.size();
        out = "MThd" + smf::be(headerLength, 4) + smf::be(format, 2) +
              smf::be(static_cast<uint32_t>(tracks), 2) + smf::be(static_cast<uint32_t>(division), 2) + headerExtra;
        for (int i = 0; i < chunks; ++i) out += chunk();
        if (chance(0.1)) out.resize(static_cast<size_t>(pick(static_cast<int>(std::min<size_t>(out.size(), 1 << 30)))));
        if (chance(0.05)) out += std::string(1 + pick(20), static_cast<char>(pick(256)));
        return out;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }

    uint32_t messageSize() {
        static constexpr uint32_t kSmall[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 100, 1000};
        static constexpr uint32_t kBig[] = {65535, 65536, 65537, 65544, 70000, 131072, 200000, 1u << 20};
        if (m_bigLeft == 0 || pick(10) < 7) return kSmall[pick(std::size(kSmall))];
        --m_bigLeft;
        if (pick(100) == 0) return (4u << 20) + pick(3);
        const uint32_t size = kBig[pick(std::size(kBig))];
        return size - 2 + pick(5);
    }

    // A length as a variable-length quantity, now and then with leading
    // zero groups (nine bytes at most, or ten: more than a length may take).
    std::string length(uint32_t value) {
        std::string out = smf::vlq(value);
        if (chance(0.1)) {
            const int extra = chance(0.1) ? 10 - static_cast<int>(out.size()) : pick(9 - static_cast<int>(out.size()) + 1);
            out.insert(0, std::string(std::max(extra, 0), '\x80'));
        }
        return out;
    }

    std::string content(uint32_t size) {
        std::string out(size, static_cast<char>(0x11 + pick(0x60)));
        for (uint32_t i = 0; i < std::min<uint32_t>(size, 8); ++i) out[i] = static_cast<char>(pick(chance(0.2) ? 256 : 128));
        return out;
    }

    std::string delta() {
        const int kind = pick(10);
        uint32_t value = kind < 5 ? 0 : kind < 9 ? static_cast<uint32_t>(pick(200)) : static_cast<uint32_t>(pick(20000));
        std::string out = smf::vlq(value);
        if (chance(0.03)) out.insert(0, std::string(1 + pick(12), '\x80'));
        return out;
    }

    std::string event(int& status) {
        std::string e = delta();
        const int kind = pick(100);
        if (kind < 30) {
            status = (pick(2) ? 0x90 : 0x80) | pick(16);
            e += smf::bytes({status, pick(128), pick(10) ? pick(128) : 0});
        } else if (kind < 45) {
            static constexpr int kStatuses[] = {0xA0, 0xB0, 0xC0, 0xD0, 0xE0};
            status = kStatuses[pick(5)] | pick(16);
            e += smf::bytes({status, pick(128)});
            if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0) e += smf::bytes({pick(128)});
        } else if (kind < 58) {
            // Running status; rarely after a message that leaves none, where the reading stops.
            const int high = status & 0xF0;
            if ((high < 0x80 || high == 0xF0) && pick(10)) {
                status = 0x90 | pick(16);
                e += smf::bytes({status});
            }
            e += smf::bytes({pick(128)});
            if (high != 0xC0 && high != 0xD0) e += smf::bytes({pick(128)});
        } else if (kind < 64) {
            status = 0xFF;
            const uint32_t size = pick(4) ? 3 : messageSize();
            e += smf::bytes({0xFF, 0x51}) + length(size) + smf::be(static_cast<uint32_t>(100000 + pick(900000)), 3).substr(0, size) +
                 content(size > 3 ? size - 3 : 0);
        } else if (kind < 70) {
            status = 0xFF;
            const uint32_t size = pick(4) ? 4 : messageSize();
            std::string sig = smf::bytes({pick(13), pick(9), 24, 8});
            sig.resize(std::min<uint32_t>(size, 4));
            e += smf::bytes({0xFF, 0x58}) + length(size) + sig + content(size > 4 ? size - 4 : 0);
        } else if (kind < 80) {
            status = 0xFF;
            static constexpr int kTypes[] = {0x01, 0x03, 0x00, 0x20, 0x21, 0x54, 0x59, 0x7F, 0x60, 0x2F};
            const uint32_t size = messageSize();
            e += smf::bytes({0xFF, kTypes[pick(std::size(kTypes))]}) + length(size) + content(size);
        } else if (kind < 92) {
            status = pick(3) ? 0xF0 : 0xF7;
            const uint32_t size = messageSize();
            e += smf::bytes({status}) + length(size) + content(size);
        } else if (kind < 96) {
            status = 0xFF;
            e += smf::bytes({0xFF, 0x2F, 0});
        } else if (kind < 99) {
            status = 0xFF;
            // A text whose length may not be its size: what follows is read as the length says.
            e += smf::bytes({0xFF, 0x01}) + length(9 + pick(20)) + std::string(9 + pick(20), 'x');
        } else {
            status = 0xF1 + pick(14);
            if (status == 0xF7) status = 0xF4;
            e += smf::bytes({status});
        }
        return e;
    }

    std::string chunk() {
        std::string body;
        size_t lastStart = 0;
        int status = 0;
        // Now and then a track long enough to reach the parser in parts.
        const int events = chance(0.05) ? 20000 + pick(20000) : 1 + pick(40);
        for (int i = 0; i < events; ++i) {
            lastStart = body.size();
            body += event(status);
        }
        const bool cutAtTheEnd = chance(0.15);
        if (cutAtTheEnd) {
            // A long message last, that the chunk's length ends in.
            lastStart = body.size();
            const uint32_t size = 65537 + static_cast<uint32_t>(pick(chance(0.5) ? 16 : 200000));
            body += smf::bytes({0, pick(2) ? 0xF0 : 0xF7}) + length(size) + content(size);
        } else if (chance(0.8)) {
            lastStart = body.size();
            body += smf::bytes({0, 0xFF, 0x2F, 0});
        }
        uint64_t declared = body.size();
        const int lie = cutAtTheEnd ? 0 : pick(10);
        if (lie == 0 && body.size() > lastStart + 1) {
            declared = lastStart + 1 + static_cast<uint64_t>(pick(static_cast<int>(body.size() - lastStart - 1))); // ends in the last event
        } else if (lie == 1 && !body.empty()) {
            declared = static_cast<uint64_t>(pick(static_cast<int>(body.size()))); // ends anywhere
        } else if (lie == 2) {
            declared = body.size() + 1 + static_cast<uint64_t>(pick(chance(0.5) ? 16 : 100000)); // claims more
        }
        return "MTrk" + smf::be(static_cast<uint32_t>(declared), 4) + body;
    }

    std::mt19937_64 m_rng;
    int m_bigLeft = 0;
};

std::string describe(const smf::RefFile& f) {
    std::ostringstream s;
    s << (f.loaded ? "loaded" : "not loaded") << ", " << f.trackCount << " tracks announced, tracks:";
    for (const auto& [number, track] : f.tracks) {
        s << " [" << number << ": end " << track.endTime << ", " << track.events.size() << " events";
        if (!track.events.empty())
            s << ", last " << track.events.back().time << " " << std::hex << int(track.events.back().status) << std::dec;
        s << "]";
    }
    s << ", " << f.tempi.size() << " tempi, " << f.signatures.size() << " signatures";
    return s.str();
}

class MIDIFileDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        m_logger = std::make_unique<velkor::ConsoleLogger>();
        ASSERT_TRUE(m_logger->open(m_dir.path() + "/test.log"));
    }

    // The log's error lines since the last call.
    std::vector<std::string> newErrors() {
        std::ifstream in(m_logger->path());
        std::vector<std::string> lines;
        std::string line;
        for (size_t n = 0; std::getline(in, line); ++n) {
            if (n < m_logLines) continue;
            ++m_logLines;
            if (line.rfind("E:", 0) != 0) continue;
            size_t pos = 0;
            for (int i = 0; i < 4 && pos != std::string::npos; ++i) pos = line.find(':', pos == 0 ? 0 : pos + 1);
            lines.push_back(pos == std::string::npos ? line : line.substr(pos + 1));
        }
        return lines;
    }

    testsupport::TempDir m_dir;
    std::unique_ptr<velkor::ConsoleLogger> m_logger;
    size_t m_logLines = 0;
};

struct Loaded {
    smf::RefFile model;
    std::vector<std::string> errors;
};

TEST_F(MIDIFileDifferential, RandomFilesLoadAsTheReferenceReadsThemFromAPathAndThroughAPipe) {
    FileMaker maker(kSeed);
    const std::string path = m_dir.path() + "/random.mid";
    int mismatches = 0;
    int loadedFiles = 0;
    size_t tracks = 0, events = 0;
    for (int i = 0; i < kFiles && mismatches < 5; ++i) {
        const std::string bytes = maker.file();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const smf::RefFile expected = smf::referenceRead(bytes);
        loadedFiles += expected.loaded;
        for (const auto& [number, track] : expected.tracks) {
            ++tracks;
            events += track.events.size();
        }

        Loaded fromPath, fromPipe;
        {
            MIDIFile file(path);
            const bool ok = file.load();
            if (ok) file.finalize();
            fromPath = {smf::modelRead(file, ok), newErrors()};
        }
        {
            MIDIFile file(path);
            std::FILE* pipe = popen(("cat '" + path + "'").c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            const bool ok = file.load(pipe);
            pclose(pipe);
            if (ok) file.finalize();
            fromPipe = {smf::modelRead(file, ok), newErrors()};
        }
        const bool agree = smf::same(expected, fromPath.model) && smf::same(expected, fromPipe.model) &&
                           fromPath.errors == fromPipe.errors;
        if (!agree) {
            ++mismatches;
            ADD_FAILURE() << "file " << i << " of seed " << kSeed << " (" << bytes.size() << " bytes)\n  reference: "
                          << describe(expected) << "\n  path:      " << describe(fromPath.model)
                          << "\n  pipe:      " << describe(fromPipe.model) << "\n  path errors: " << fromPath.errors.size()
                          << (fromPath.errors.empty() ? "" : " last " + fromPath.errors.back())
                          << "\n  pipe errors: " << fromPipe.errors.size()
                          << (fromPipe.errors.empty() ? "" : " last " + fromPipe.errors.back());
        }
    }
    std::printf("%d files of seed %llu: %d load, %zu tracks, %zu events\n", kFiles,
                static_cast<unsigned long long>(kSeed), loadedFiles, tracks, events);
    // The files are mostly loadable: the comparison is about their content.
    EXPECT_GT(loadedFiles, kFiles / 2);
}

} // namespace
