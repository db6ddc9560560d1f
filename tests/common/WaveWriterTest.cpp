// The WAV writer against real files: exact header bytes, data read back,
// optional chunks, and what reaches the header when writes fail or would
// pass the 32-bit size limit.
#include "wave_writer.h"

#include "Log.h"
#include "LogLines.h"
#include "FakeTool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace velkor;
using testsupport::readFile;
using testsupport::TempDir;

namespace {

// Reads four bytes at offset at as a little-endian value, folding from the highest byte down. at()
// throws if the string is too short, so a short file fails the test instead of being read past its
// end.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// Bytes 34 12 give 0x1234.
uint16_t le16(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes.at(at)) | (static_cast<uint8_t>(bytes.at(at + 1)) << 8));
}

// The least significant byte comes first, so 36 gives 24 00 00 00.
std::string bytes32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
    return out;
}

std::string bytes16(uint16_t value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

// The 44 bytes a finalized file starts with when no optional chunk precedes "data".
std::string expectedHeader(uint32_t dataBytes, uint16_t tag, uint16_t channels, uint32_t rate, uint32_t perSecond,
                           uint16_t align, uint16_t bits) {
    // The RIFF size counts everything after its own 8 bytes, that is 36 header bytes plus the
    // data, so 8 data bytes give 44.
    return "RIFF" + bytes32(dataBytes + 36) + "WAVE" + "fmt " + bytes32(16) + bytes16(tag) + bytes16(channels) +
           bytes32(rate) + bytes32(perSecond) + bytes16(align) + bytes16(bits) + "data" + bytes32(dataBytes);
}

// A finalized file whose sizes agree with its length: RIFF size = length - 8
// and the data chunk runs to the end. Returns the data bytes.
::testing::AssertionResult consistentWave(const std::string& file, uint32_t* dataBytes) {
    // 44 bytes is the smallest finalized file, laid out as expectedHeader builds it.
    if (file.size() < 44) return ::testing::AssertionFailure() << "only " << file.size() << " bytes";
    if (file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0 || file.compare(36, 4, "data") != 0)
        return ::testing::AssertionFailure() << "not a finalized WAV header";
    // Both sizes are checked against the real length, so a header not rewritten after the last
    // write fails here.
    if (le32(file, 4) != file.size() - 8)
        return ::testing::AssertionFailure() << "RIFF size " << le32(file, 4) << " for a " << file.size() << "-byte file";
    if (le32(file, 40) != file.size() - 44)
        return ::testing::AssertionFailure() << "data size " << le32(file, 40) << " with " << file.size() - 44
                                             << " bytes on disk";
    *dataBytes = le32(file, 40);
    return ::testing::AssertionSuccess();
}

// Holds the setFormat arguments, then the expected format tag, block align and bytes per second.
struct FormatCase {
    int32_t rate;
    uint32_t channels, bits;
    bool isFloat;
    uint16_t tag, align;
    uint32_t perSecond;
};

} // namespace

TEST(WaveFileWriterTest, HeaderBytesForEachFormat) {
    // Block align is channels × bits / 8 and bytes per second is rate × align, so 6 × 24 / 8 = 18
    // and 96000 × 18 = 1728000. Float rows expect tag 3 and integer rows tag 1. The 4-bit row
    // expects tag 17 with both derived fields zero.
    const FormatCase cases[] = {
        {48000, 2, 32, true, 3, 8, 384000},
        {44100, 1, 16, false, 1, 2, 88200},
        {22050, 1, 4, false, 17, 0, 0},
        {48000, 2, 32, false, 1, 8, 384000},
        {96000, 6, 24, false, 1, 18, 1728000},
    };
    TempDir dir;
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz " << c.channels << " ch " << c.bits << " bits");
        // Every row writes the same path, and the exact size check below shows each writer
        // replaces the previous row's file.
        const std::string path = dir / "format.wav";
        const std::string data = "\x01\x02\x03\x04\x05\x06\x07\x08";
        {
            WaveFileWriter writer(path.c_str());
            ASSERT_TRUE(writer.hasFile());
            ASSERT_TRUE(writer.setFormat(c.rate, c.channels, c.bits, c.isFloat));
            ASSERT_TRUE(writer.writeData(data.data(), data.size()));
            EXPECT_TRUE(writer.finalize());
        }
        const std::string file = readFile(path);
        // 52 bytes is the 44-byte header plus 8 data bytes.
        ASSERT_EQ(file.size(), 52u);
        EXPECT_EQ(file.substr(0, 44), expectedHeader(8, c.tag, static_cast<uint16_t>(c.channels),
                                                     static_cast<uint32_t>(c.rate), c.perSecond, c.align,
                                                     static_cast<uint16_t>(c.bits)));
        EXPECT_EQ(file.substr(44), data);
    }
}

TEST(WaveFileWriterTest, ReservedHeaderUntilFinalizedAndCompletedByDestructor) {
    TempDir dir;
    const std::string path = dir / "reserved.wav";
    {
        WaveFileWriter writer(path.c_str());
        ASSERT_TRUE(writer.setFormat(48000, 2, 32, true));
        // Until the header is final, the file holds 36 placeholder bytes, zero except for 0xFF
        // first, followed by a data chunk whose size is 0xFFFFFFFF.
        std::string reserved(36, '\0');
        reserved[0] = '\xFF';
        EXPECT_EQ(readFile(path), reserved + "data" + bytes32(0xFFFFFFFFu));
    }
    // Deleted right after setFormat: a complete header with no data.
    EXPECT_EQ(readFile(path), expectedHeader(0, 3, 2, 48000, 384000, 8, 32));
}

// updateHeader makes the growing file readable without finalize: its sizes
// describe the data written so far, with or without a chunk before "data",
// the writes go on where they were, and the finished file is the same as
// one written without it.
TEST(WaveFileWriterTest, UpdatedHeaderDescribesTheDataSoFar) {
    struct Case {
        const char* name;
        bool chunk;
    };
    // Both files get the same calls, except that updateHeader runs on one after each write, so the
    // final comparison shows updateHeader leaves no trace.
    for (const Case c : {Case{"plain", false}, Case{"a chunk before data", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string updated = dir / "updated.wav";
        const std::string plain = dir / "plain.wav";
        const std::string first(16, '\x11');
        const std::string second(24, '\x22');
        {
            WaveFileWriter a(updated.c_str());
            WaveFileWriter b(plain.c_str());
            if (c.chunk) {
                ASSERT_TRUE(a.writeChunk(0x61626364, 3, "xyz"));
                ASSERT_TRUE(b.writeChunk(0x61626364, 3, "xyz"));
            }
            ASSERT_TRUE(a.setFormat(48000, 2, 32, true));
            ASSERT_TRUE(b.setFormat(48000, 2, 32, true));
            // A 3-byte chunk padded to 4, plus its 8-byte header, moves the data chunk from offset
            // 44 to 56.
            const size_t dataAt = c.chunk ? 56 : 44;
            for (const std::string* data : {&first, &second}) {
                ASSERT_TRUE(a.writeData(data->data(), data->size()));
                ASSERT_TRUE(b.writeData(data->data(), data->size()));
                ASSERT_TRUE(a.updateHeader());
                const std::string file = readFile(updated);
                const uint32_t dataBytes = static_cast<uint32_t>(file.size() - dataAt);
                EXPECT_EQ(le32(file, 4), file.size() - 8) << "RIFF size";
                EXPECT_EQ(le32(file, dataAt - 4), dataBytes) << "data size";
                EXPECT_EQ(file.substr(0, 4), "RIFF");
                // Bytes 8 to 35 hold WAVE and the fmt chunk, which sit at the same place with or
                // without the extra chunk.
                EXPECT_EQ(file.substr(8, 28), expectedHeader(dataBytes, 3, 2, 48000, 384000, 8, 32).substr(8, 28));
                // Shows that writing resumed at the end of the data, not at the file position
                // updateHeader left behind.
                EXPECT_EQ(file.substr(file.size() - data->size()), *data) << "written where the data ends";
            }
        }
        EXPECT_EQ(readFile(updated), readFile(plain)) << "the finished file";
    }
}

// The rate may change until the first data: the header gives the last one.
TEST(WaveFileWriterTest, SampleRateChangesOnlyBeforeData) {
    TempDir dir;
    const std::string path = dir / "rate.wav";
    const std::string data(8, '\x11');
    {
        WaveFileWriter writer(path.c_str());
        // setSampleRate needs a format first and rejects 0. After the first data it fails, so the
        // header keeps the rate the data was written at.
        EXPECT_FALSE(writer.setSampleRate(48000)) << "no format yet";
        ASSERT_TRUE(writer.setFormat(44100, 2, 32, true));
        EXPECT_TRUE(writer.setSampleRate(96000));
        EXPECT_TRUE(writer.setSampleRate(48000));
        EXPECT_FALSE(writer.setSampleRate(0));
        ASSERT_TRUE(writer.writeData(data.data(), data.size()));
        EXPECT_FALSE(writer.setSampleRate(44100)) << "data at 48000 Hz is in the file";
        EXPECT_TRUE(writer.finalize());
    }
    // The header carries 48000, the last accepted rate, with 384000 bytes per second from 8-byte
    // frames.
    EXPECT_EQ(readFile(path), expectedHeader(8, 3, 2, 48000, 384000, 8, 32) + data);
}

TEST(WaveFileWriterTest, DataRoundTripsThroughTheFile) {
    TempDir dir;
    const std::string path = dir / "round.wav";
    // Three seconds plus 7 samples, so the last piece cannot fill its full size.
    std::vector<float> samples(3 * 48000 + 7);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 977) / 977.0f - 0.5f;
    {
        WaveFileWriter writer(path.c_str());
        ASSERT_TRUE(writer.setFormat(48000, 1, 32, true));
        // Uneven pieces, as blocks arrive.
        size_t done = 0;
        // Pieces grow as 1, 4, 13, 40, 121 and so on, and the last one is cut to what remains.
        for (size_t piece = 1; done < samples.size(); piece = piece * 3 + 1) {
            const size_t n = std::min(piece, samples.size() - done);
            ASSERT_TRUE(writer.writeData(samples.data() + done, n * sizeof(float)));
            done += n;
        }
        // 144007 samples × 4 bytes = 576028 data bytes.
        EXPECT_EQ(writer.dataBytes(), samples.size() * sizeof(float));
        EXPECT_TRUE(writer.finalize());
        EXPECT_FALSE(writer.failed());
    }
    const std::string file = readFile(path);
    uint32_t dataBytes = 0;
    ASSERT_TRUE(consistentWave(file, &dataBytes));
    ASSERT_EQ(dataBytes, samples.size() * sizeof(float));
    // The data start right after the 44-byte header and must match the samples byte for byte.
    EXPECT_EQ(std::memcmp(file.data() + 44, samples.data(), dataBytes), 0);
}

TEST(WaveFileWriterTest, InterleavesTwoSources) {
    TempDir dir;
    const std::string path = dir / "interleaved.wav";
    std::vector<int16_t> left(5000), right(5000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<int16_t>(i);
        right[i] = static_cast<int16_t>(-static_cast<int>(i));
    }
    {
        WaveFileWriter writer(path.c_str());
        ASSERT_TRUE(writer.setFormat(44100, 2, 16, false));
        // Each frame takes one 16-bit sample from each source, so 5000 frames give 20000 bytes. No
        // finalize is called, so the header is left to the destructor.
        ASSERT_TRUE(writer.writeInterleaved(reinterpret_cast<const uint8_t*>(left.data()),
                                            reinterpret_cast<const uint8_t*>(right.data()), left.size()));
    }
    const std::string file = readFile(path);
    uint32_t dataBytes = 0;
    ASSERT_TRUE(consistentWave(file, &dataBytes));
    ASSERT_EQ(dataBytes, left.size() * 4);
    // Every 997th frame is checked, with the left value at 44 + 4i and the right two bytes later.
    for (size_t i = 0; i < left.size(); i += 997) {
        EXPECT_EQ(static_cast<int16_t>(le16(file, 44 + 4 * i)), left[i]);
        EXPECT_EQ(static_cast<int16_t>(le16(file, 46 + 4 * i)), right[i]);
    }
}

TEST(WaveFileWriterTest, OptionalChunksLieBeforeData) {
    TempDir dir;
    std::string reserved(36, '\0');
    reserved[0] = '\xFF';
    struct ChunkCase {
        const char* name;
        std::function<bool(WaveFileWriter&)> write;
        std::string bytes;
    };
    const ChunkCase cases[] = {
        {"odd chunk padded",
         [](WaveFileWriter& w) { return w.writeChunk('a' | 'b' << 8 | 'c' << 16 | 'd' << 24, 3, "xyz"); },
         std::string("abcd") + bytes32(4) + "xyz" + std::string(1, '\0')},
        {"even chunk", [](WaveFileWriter& w) { return w.writeChunk('a' | 'b' << 8 | 'c' << 16 | 'd' << 24, 2, "xy"); },
         std::string("abcd") + bytes32(2) + "xy"},
        {"sample loop",
         [](WaveFileWriter& w) { return w.setSampleLoop(60, 100, 2000); },
         "smpl" + bytes32(60) + std::string(12, '\0') + bytes32(60) + std::string(12, '\0') + bytes32(1) +
             std::string(4, '\0') + std::string(8, '\0') + bytes32(100) + bytes32(2000) + std::string(8, '\0')},
        {"copyright, odd length",
         [](WaveFileWriter& w) { return w.set_string(WAVE_STRING_COPYRIGHT, "abc"); },
         "LIST" + bytes32(16) + "INFO" + "ICOP" + bytes32(4) + "abc" + std::string(1, '\0')},
        {"copyright, even length",
         [](WaveFileWriter& w) { return w.set_string(WAVE_STRING_COPYRIGHT, "ab"); },
         "LIST" + bytes32(16) + "INFO" + "ICOP" + bytes32(4) + "ab" + std::string(2, '\0')},
        {"markers",
         [](WaveFileWriter& w) { return w.setMarkers({{10, 5, "a"}, {20, 6, "bc"}}); },
         "cue " + bytes32(52) + bytes32(2) + bytes32(1) + bytes32(10) + "data" + bytes32(0) + bytes32(0) +
             bytes32(10) + bytes32(2) + bytes32(20) + "data" + bytes32(0) + bytes32(0) + bytes32(20) + "LIST" +
             bytes32(4 + 2 * 28 + 14 + 14) + "adtl" + "ltxt" + bytes32(20) + bytes32(1) + bytes32(5) + "rgn " +
             bytes32(0) + bytes32(0) + "ltxt" + bytes32(20) + bytes32(2) + bytes32(6) + "rgn " + bytes32(0) +
             bytes32(0) + "labl" + bytes32(6) + bytes32(1) + "a" + std::string(1, '\0') + "labl" + bytes32(6) +
             bytes32(2) + "bc"},
    };
    for (const ChunkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "chunk.wav";
        {
            WaveFileWriter writer(path.c_str());
            ASSERT_TRUE(c.write(writer));
            ASSERT_TRUE(writer.setFormat(48000, 2, 32, true));
            ASSERT_TRUE(writer.writeData("12345678", 8));
            EXPECT_FALSE(c.write(writer)) << "refused once the format is set";
        }
        const std::string file = readFile(path);
        // The file holds 36 header bytes, the chunk, 8 bytes of data chunk header and 8 data
        // bytes.
        ASSERT_EQ(file.size(), 36 + c.bytes.size() + 16);
        EXPECT_EQ(file.substr(36, c.bytes.size()), c.bytes);
        EXPECT_EQ(file.substr(36 + c.bytes.size(), 8), "data" + bytes32(8));
        EXPECT_EQ(le32(file, 4), file.size() - 8) << "the RIFF size counts the chunk";
    }
    // A writer given no file returns false from every call.
    WaveFileWriter none(static_cast<const char*>(nullptr));
    EXPECT_FALSE(none.hasFile());
    EXPECT_FALSE(none.writeChunk(1, 0, nullptr));
    EXPECT_FALSE(none.setFormat(48000, 2, 32, true));
    EXPECT_FALSE(none.finalize());
}

// A write that would take the file past the largest length the sizes can
// describe is refused, logged, and leaves a valid file of what came before.
TEST(WaveFileWriterTest, RefusesDataPastTheSizeLimit) {
    TempDir dir;
    const std::string logPath = dir / "limit.log";
    const std::string path = dir / "limit.wav";
    bool lastAccepted = false, overRefused = false, afterRefused = false, finalized = true;
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(logPath));
        WaveFileWriter writer(path.c_str());
        // The default limit is 2^32 bytes, and the test lowers it below so the limit can be
        // reached.
        EXPECT_EQ(WaveFileWriter::kMaxFileLength, 4294967296ull);
        // 44 header bytes plus 96 data bytes, so 64 + 32 lands exactly on the limit and one more
        // byte does not fit.
        writer.setMaxFileLength(44 + 96);
        ASSERT_TRUE(writer.setFormat(48000, 2, 32, true));
        ASSERT_TRUE(writer.writeData(std::string(64, 'a').data(), 64));
        lastAccepted = writer.writeData(std::string(32, 'b').data(), 32); // exactly at the limit
        overRefused = !writer.writeData("c", 1);
        // Once refused, writeData keeps refusing and failed() stays true.
        afterRefused = !writer.writeData("d", 1); // the file is full
        EXPECT_TRUE(writer.failed());
        finalized = writer.finalize();
    }
    EXPECT_TRUE(lastAccepted);
    EXPECT_TRUE(overRefused);
    EXPECT_TRUE(afterRefused);
    EXPECT_FALSE(finalized) << "data was lost: reported";
    const std::string file = readFile(path);
    uint32_t dataBytes = 0;
    ASSERT_TRUE(consistentWave(file, &dataBytes));
    EXPECT_EQ(dataBytes, 96u);
    EXPECT_EQ(file.substr(44), std::string(64, 'a') + std::string(32, 'b'));
    bool logged = false;
    // The refusal must appear as an error line that names the byte count and the file's path.
    for (const std::string& line : testsupport::splitLines(readFile(logPath)))
        if (line.rfind("E:", 0) == 0 && line.find("WaveFileWriter::writeData refused 1 bytes") != std::string::npos &&
            line.find(path) != std::string::npos)
            logged = true;
    EXPECT_TRUE(logged);
}

// Failed header writes are reported: a file on a full tmpfs and a device
// that takes no byte.
TEST(WaveFileWriterTest, FinalizeReportsFailedHeaderWrites) {
    TempDir dir;
    const std::string folder = dir / "full";
    std::filesystem::create_directories(folder);
    // The file can still be created on a full 16 KiB tmpfs, but its 36-byte placeholder cannot be
    // written, so the writer refuses setFormat, writeData and finalize.
    EXPECT_IN_CHILD([&] {
        ASSERT_EQ(mount("none", folder.c_str(), "tmpfs", 0, "size=16k"), 0);
        testsupport::writeFile(folder + "/filler", std::string(16 * 1024, 'x'));
        ASSERT_EQ(std::filesystem::space(folder).available, 0u);
        WaveFileWriter writer((folder + "/take.wav").c_str());
        ASSERT_TRUE(writer.hasFile());
        EXPECT_TRUE(writer.failed()) << "the reserved header did not reach the disk";
        EXPECT_FALSE(writer.setFormat(48000, 2, 32, true));
        EXPECT_FALSE(writer.writeData("12345678", 8));
        EXPECT_FALSE(writer.finalize());
    });
    // /dev/full accepts the open and fails every write for lack of space.
    FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    {
        // A buffered file the writer does not own: the loss shows at the flush.
        WaveFileWriter writer(full);
        // setFormat succeeds because its bytes only reach the stdio buffer. The failure shows when
        // finalize flushes.
        EXPECT_TRUE(writer.setFormat(48000, 2, 32, true));
        EXPECT_FALSE(writer.finalize());
        EXPECT_TRUE(writer.failed());
    }
    // The writer does not own this FILE, so the test closes it.
    std::fclose(full);
}

// Only a regular file is opened by path, and never with a wait: a FIFO
// (without a reader, or through a link), a device or a folder leaves the
// writer without a file. discard removes a file the writer made, never one
// that was there before.
TEST(WaveFileWriterTest, PathOpensOnlyARegularFile) {
    TempDir dir;
    const std::string fifo = dir / "fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string link = dir / "link.wav";
    std::filesystem::create_symlink(fifo, link);
    // The paths are a FIFO, a link to it, a device and a folder, and each must leave hasFile
    // false.
    for (const std::string& path : {fifo, link, std::string("/dev/full"), dir.path()}) {
        SCOPED_TRACE(path);
        bool opened = true;
        // The 30-second bound turns an open that waits for a FIFO reader into a failure instead of
        // a hang.
        EXPECT_TRUE(testsupport::answersWithin([&] { opened = WaveFileWriter(path.c_str()).hasFile(); }, fifo,
                                               std::chrono::seconds(30)));
        EXPECT_FALSE(opened);
    }
    // The FIFO is still there as a FIFO, neither replaced nor removed by the writer.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));

    const std::string made = dir / "made.wav";
    const std::string before = dir / "before.wav";
    testsupport::writeFile(before, "old bytes");
    for (const std::string& path : {made, before}) {
        WaveFileWriter writer(path.c_str());
        ASSERT_TRUE(writer.hasFile());
        // An existing file is truncated, so both paths hold just the 36-byte placeholder.
        EXPECT_EQ(readFile(path).size(), 36u) << "emptied, then the reserved header";
        writer.discard();
        EXPECT_FALSE(writer.hasFile());
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    // discard removed only the file it created. before.wav stays, although its old bytes were
    // already replaced.
    EXPECT_TRUE(std::filesystem::exists(before));
}

// Through a dangling link the file is made at the link's target (a chain
// of links, a relative target), and discard removes it there: the links
// stay, nothing is left where they point.
TEST(WaveFileWriterTest, DiscardRemovesAFileMadeThroughADanglingLink) {
    TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    const std::string absolute = dir / "absolute.wav";
    std::filesystem::create_symlink(dir / "sub/abs-target.wav", absolute);
    const std::string relative = dir / "relative.wav";
    std::filesystem::create_symlink("sub/rel-target.wav", relative);
    const std::string chained = dir / "chained.wav";
    // chained points to relay.wav, which is made next and points on to sub/chain-target.wav,
    // giving a two-link chain that ends at a missing file.
    std::filesystem::create_symlink("relay.wav", chained);
    std::filesystem::create_symlink(dir / "sub/chain-target.wav", dir / "relay.wav");
    struct Case {
        std::string link;
        std::string target;
    };
    // The relative link resolves against its own folder, so its target is dir/sub/rel-target.wav.
    const Case cases[] = {{absolute, dir / "sub/abs-target.wav"},
                          {relative, dir / "sub/rel-target.wav"},
                          {chained, dir / "sub/chain-target.wav"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        WaveFileWriter writer(c.link.c_str());
        ASSERT_TRUE(writer.hasFile());
        EXPECT_EQ(readFile(c.target).size(), 36u) << "made at the target";
        writer.discard();
        EXPECT_FALSE(std::filesystem::exists(c.target)) << "left at the link's target";
        EXPECT_TRUE(std::filesystem::is_symlink(c.link));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "relay.wav"));
}

// A special file that is there is refused unopened: a FIFO with a reader
// waiting (which would see a writer come and go) and a terminal.
TEST(WaveFileWriterTest, ASpecialFileIsRefusedUnopened) {
    TempDir dir;
    const std::string fifo = dir / "fifo.wav";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // With O_NONBLOCK the reader opens without a writer, so a reader is waiting when the writer
    // tries the FIFO.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(WaveFileWriter(fifo.c_str()).hasFile());
    pollfd seen{reader, POLLIN, 0};
    // poll with timeout 0 returns 0 when no event is pending. A writer opening and closing the
    // FIFO would leave an event on the reader.
    EXPECT_EQ(poll(&seen, 1, 0), 0) << "a writer opened the FIFO (events " << seen.revents << ")";
    close(reader);

    // After grantpt and unlockpt, ptsname gives the path of the terminal side of the
    // pseudo-terminal pair, which is what the writer is asked to open.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    EXPECT_FALSE(WaveFileWriter(ptsname(master)).hasFile());
    close(master);
}

// Writes cut short by the file-size limit or a full file system: the file
// then holds a valid WAV whose header describes exactly the whole frames on
// disk, and the loss is reported.
TEST(WaveFileWriterTest, ShortWritesLeaveAHeaderThatMatchesTheDisk) {
    TempDir dir;
    struct Limit {
        const char* name;
        bool fullFileSystem;
    };
    for (const Limit limit : {Limit{"file size limit", false}, Limit{"full tmpfs", true}}) {
        SCOPED_TRACE(limit.name);
        const std::string folder = dir / (limit.fullFileSystem ? "tmpfs" : "plain");
        std::filesystem::create_directories(folder);
        const std::string path = folder + "/short.wav";
        // Exit code: 0 the loss was reported by writeData and finalize, 1 it was not, others: set-up.
        const int rc = testsupport::runInChild(
            [&]() -> int {
                if (limit.fullFileSystem) {
                    if (mount("none", folder.c_str(), "tmpfs", 0, "size=64k") != 0) return 10;
                } else {
                    // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with an error instead
                    // of ending the process. The limit lets 5003 data bytes reach the disk after
                    // the header.
                    std::signal(SIGXFSZ, SIG_IGN);
                    rlimit r{44 + 5003, 44 + 5003};
                    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return 11;
                }
                WaveFileWriter writer(path.c_str());
                if (!writer.hasFile() || !writer.setFormat(48000, 2, 32, true)) return 12;
                // 8004 bytes is 1000 frames of 8 bytes (2 channels × 4) plus 4, so a cut can fall
                // inside a frame.
                std::vector<uint8_t> block(1000 * 8 + 4, 0x5A); // not a whole number of frames
                bool reported = false;
                // Stops at the first refusal. 200 blocks of 8004 bytes is far more than the 64 KiB
                // tmpfs or the 5047-byte limit can take.
                for (int i = 0; i < 200 && !reported; ++i) reported = !writer.writeData(block.data(), block.size());
                const bool finalized = writer.finalize();
                if (limit.fullFileSystem) {
                    // The file is read back inside the namespace, where the tmpfs is.
                    const std::string file = readFile(path);
                    uint32_t dataBytes = 0;
                    if (!consistentWave(file, &dataBytes)) return 20;
                    // The data must be a nonzero count of whole 8-byte frames, and every data byte
                    // must still be the fill value.
                    if (dataBytes % 8 != 0 || dataBytes == 0) return 21;
                    if (file.find_first_not_of('\x5A', 44) != std::string::npos) return 22;
                }
                // Returns 0 only when writeData refused, finalize reported the loss and failed()
                // is set.
                return reported && !finalized && writer.failed() ? 0 : 1;
            },
            limit.fullFileSystem);
        ASSERT_EQ(rc, 0);
        if (!limit.fullFileSystem) {
            const std::string file = readFile(path);
            uint32_t dataBytes = 0;
            ASSERT_TRUE(consistentWave(file, &dataBytes));
            EXPECT_EQ(dataBytes % 8, 0u) << "whole frames only";
            EXPECT_EQ(dataBytes, 5000u) << "5003 bytes reached the disk, cut to 625 frames";
            EXPECT_EQ(file.find_first_not_of('\x5A', 44), std::string::npos);
        }
    }
}
