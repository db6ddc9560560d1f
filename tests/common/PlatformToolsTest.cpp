/*
 * Exercises the PlatformTools helpers for paths, file status, line reading, whole-file reads and
 * writes, number parsing, zeroed allocation and clocks with gtest. Most tests are tables of cases:
 * each row is fed to a helper and compared with an expected result, and SCOPED_TRACE names the row
 * that fails. File tests work inside a testsupport::TempDir. A few rely on system files such as
 * /dev/full or a kernel attribute file, and skip when that file is not there.
 */
#include "PlatformTools.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

#include "SpecialFiles.h"
#include "TestSupport.h"

using namespace velkor;

namespace {

// One table row: a label for the trace, the helper under test wrapped in a lambda, its input and
// the expected output.
struct PathCase {
    const char* what;
    std::function<std::string(const std::string&)> fn;
    std::string in;
    std::string expected;
};

TEST(PlatformToolsPaths, PiecesOfPaths) {
    auto ext = [](const std::string& p) { return getFileExtension(p); };
    auto noExt = [](const std::string& p) { return removeFileExtension(p); };
    auto name = [](const std::string& p) { return getFileName(p); };
    auto parent = [](const std::string& p) { return getParentFolder(p); };
    // The extension is whatever follows the last dot, even across a separator, so "dir.d/file"
    // gives "d/file". Both slash kinds separate, and the last of either wins: "a\\b/c" has parent
    // "a\\b". A bare name has parent ".", while "/x" has an empty parent.
    const std::vector<PathCase> cases = {
        {"ext", ext, "archive.tar.gz", "gz"},
        {"ext", ext, "README", ""},
        {"ext", ext, "dir.d/file", "d/file"},
        {"ext", ext, "trailing.", ""},
        {"noExt", noExt, "/a/b.txt", "/a/b"},
        {"noExt", noExt, "archive.tar.gz", "archive.tar"},
        {"noExt", noExt, "README", "README"},
        {"name", name, "a/b\\c", "c"},
        {"name", name, "a\\b/c", "c"},
        {"name", name, "/usr/lib/x.so", "x.so"},
        {"name", name, "plain", "plain"},
        {"name", name, "folder/", ""},
        {"name", name, "", ""},
        {"parent", parent, "file.txt", "."},
        {"parent", parent, "", ""},
        {"parent", parent, "C:\\a\\b", "C:\\a"},
        {"parent", parent, "/a/b.txt", "/a"},
        {"parent", parent, "/x", ""},
        {"parent", parent, "a\\b/c", "a\\b"},
        {"parent", parent, "a/b\\c", "a/b"},
    };
    for (const auto& c : cases) {
        // A failure is labelled with the helper and its input, for example "name(a/b\\c)".
        SCOPED_TRACE(std::string(c.what) + "(" + c.in + ")");
        EXPECT_EQ(c.fn(c.in), c.expected);
    }
}

TEST(PlatformToolsPaths, RelativeAndSanitize) {
    // Only a leading '/' counts as absolute here. An empty path and a leading backslash both count
    // as relative.
    EXPECT_TRUE(isRelativePath(""));
    EXPECT_TRUE(isRelativePath("a/b"));
    EXPECT_TRUE(isRelativePath("\\root"));
    EXPECT_FALSE(isRelativePath("/a"));

    // Each backslash, slash, *, ?, >, <, |, colon and space becomes '_'. The dot stays.
    std::string name = "a\\b/c*d?e>f<g|h:i j.k";
    sanitizeFileName(name);
    EXPECT_EQ(name, "a_b_c_d_e_f_g_h_i_j.k");
}

TEST(PlatformToolsFiles, StatQueries) {
    testsupport::TempDir dir;
    const std::string file = dir / "data.bin";
    testsupport::writeFile(file, std::string(1234, 'x'));
    // utimbuf holds {access time, modification time}, so 1234567890 is the time getFileModTime
    // must report below.
    utimbuf times{1000000000, 1234567890};
    ASSERT_EQ(utime(file.c_str(), &times), 0);

    EXPECT_TRUE(fileExists(file));
    EXPECT_TRUE(folderExists(file)); // either accepts a file or a folder
    EXPECT_TRUE(fileExists(dir.path()));
    EXPECT_TRUE(folderExists(dir.path()));
    EXPECT_EQ(getFileLength(file), 1234u);
    EXPECT_EQ(getFileModTime(file), 1234567890);

    // A path that does not exist gives 0 for both length and modification time, not an error
    // value.
    const std::string missing = dir / "missing";
    EXPECT_FALSE(fileExists(missing));
    EXPECT_FALSE(folderExists(missing));
    EXPECT_EQ(getFileLength(missing), 0u);
    EXPECT_EQ(getFileModTime(missing), 0);
}

// Collects every line readLine yields. The buffer starts as "stale", so the final check proves
// readLine empties its output when it reports the end.
std::vector<std::string> allLines(const std::string& bytes) {
    std::istringstream in(bytes);
    std::vector<std::string> lines;
    std::string line = "stale";
    while (readLine(in, line)) lines.push_back(line);
    EXPECT_TRUE(line.empty());
    return lines;
}

TEST(PlatformToolsReadLine, EveryLineEnd) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // \r, \n and \r\n each end a line, so "\r\r" leaves an empty line between. A final terminator
    // adds no empty last line ("last\r" gives one line), and empty input gives no lines.
    const std::vector<Case> cases = {
        {"a\rb\r\nc", {"a", "b", "c"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\r\rb", {"a", "", "b"}},
        {"last\r", {"last"}},
        {"\n", {""}},
        {"", {}},
        {"x\r\n\r\ny", {"x", "", "y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(allLines(c.bytes), c.lines);
    }
}

TEST(PlatformToolsReadLine, ReadErrorEndsTheText) {
    // A folder opens as a stream but every read fails: the loop must end.
    testsupport::TempDir dir;
    // Opening a folder as a stream succeeds on this platform, which is what makes the failing-read
    // case possible.
    std::ifstream in(dir.path());
    ASSERT_TRUE(in.is_open());
    std::string line;
    int calls = 0;
    while (readLine(in, line) && calls < 10) ++calls;
    EXPECT_EQ(calls, 0);
}

TEST(PlatformToolsReadWrite, BinFileInternalizePadsWithZeros) {
    testsupport::TempDir dir;
    struct Case {
        size_t fileSize;
        size_t pad;
        size_t bufferSize;
    };
    // Each row is {file size, requested pad, expected buffer size}. For example, 17 bytes with pad
    // 4 expect a 32-byte buffer, 16 bytes with pad 1 expect 32, and 40 bytes with pad 8 expect 48.
    const std::vector<Case> cases = {{17, 4, 32}, {16, 0, 16}, {16, 1, 32}, {1, 0, 16}, {40, 8, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, pad " << c.pad);
        std::string content;
        // Content cycles through A to Z, so a shifted or dropped byte shows up in the comparison.
        for (size_t i = 0; i < c.fileSize; ++i) content.push_back(static_cast<char>('A' + i % 26));
        const std::string path = dir / ("f" + std::to_string(c.fileSize) + "_" + std::to_string(c.pad));
        testsupport::writeFile(path, content);

        // len starts at 99 so the check proves it is overwritten with the file size.
        size_t len = 99;
        size_t pad = c.pad;
        uint8_t* data = binFileInternalize(path, len, pad);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(len, c.fileSize);
        // pad is written back as the real slack: for the 17-byte row, 32 - 17 = 15.
        EXPECT_EQ(pad, c.bufferSize - c.fileSize);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), len), content);
        for (size_t i = len; i < c.bufferSize; ++i) EXPECT_EQ(data[i], 0) << "at " << i;
        // The buffer is released with delete[], the form this test pairs with the pointer
        // overload.
        delete[] data;
    }
}

TEST(PlatformToolsReadWrite, BinFileInternalizeFailures) {
    testsupport::TempDir dir;
    // Both a missing path and a folder must fail, and each must reset len to 0 and make the vector
    // overload return false.
    for (const std::string& path : {dir / "missing", dir.path()}) {
        SCOPED_TRACE(path);
        size_t len = 7;
        size_t pad = 0;
        EXPECT_EQ(binFileInternalize(path, len, pad), nullptr);
        EXPECT_EQ(len, 0u);

        std::vector<uint8_t> data;
        EXPECT_FALSE(binFileInternalize(path, data));
    }
}

TEST(PlatformToolsReadWrite, VectorFormAndWriteFileRoundTrip) {
    testsupport::TempDir dir;
    const std::string path = dir / "out.bin";
    std::vector<uint8_t> bytes;
    // i * 7 wraps modulo 256, so the 3000 bytes repeat a varied pattern.
    for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
    ASSERT_TRUE(velkor::writeFile(path, bytes.data(), bytes.size()));

    // back starts with three bytes, so the equality check proves the vector is replaced, not
    // appended to.
    std::vector<uint8_t> back = {1, 2, 3};
    ASSERT_TRUE(binFileInternalize(path, back));
    EXPECT_EQ(back, bytes);

    // Rewriting truncates; an empty file reads as an empty vector.
    ASSERT_TRUE(velkor::writeFile(path, bytes.data(), 0));
    ASSERT_TRUE(binFileInternalize(path, back));
    EXPECT_TRUE(back.empty());
}

// A read that fails after a good open (a kernel attribute file that refuses
// to be read) returns nothing as content: the caller learns the error.
TEST(PlatformToolsReadWrite, ARegularFileWhoseReadFailsIsNotRead) {
    // A nonzero errno from reading the kernel file is what readRegularFile must pass on. A zero
    // means there is no such file here, and the test is skipped.
    const int readError = testsupport::unreadableFileError();
    if (readError == 0) GTEST_SKIP() << testsupport::kUnreadableFile << " is not a file whose read fails here";
    const std::string refusing = testsupport::kUnreadableFile;
    std::vector<uint8_t> data = {1, 2, 3};
    errno = 0;
    // With a 1 MiB cap, a read that fails after a good open is still reported as CannotOpen. errno
    // keeps the read's error, and data is cleared.
    EXPECT_EQ(RegularFileRead::CannotOpen, readRegularFile(refusing, 1 << 20, data));
    EXPECT_EQ(readError, errno);
    EXPECT_TRUE(data.empty());

    // A file read whole is still Read.
    testsupport::TempDir dir;
    testsupport::writeFile(dir / "whole", "bytes");
    EXPECT_EQ(RegularFileRead::Read, readRegularFile(dir / "whole", 1 << 20, data));
    EXPECT_EQ(5u, data.size());
}

TEST(PlatformToolsReadWrite, WriteFileFailures) {
    testsupport::TempDir dir;
    const char payload[] = "payload";
    EXPECT_FALSE(velkor::writeFile(dir / "no/such/folder/file", payload, sizeof(payload)));
    // A null buffer with a nonzero length is refused.
    EXPECT_FALSE(velkor::writeFile(dir / "null", nullptr, 4));
    // The device accepts the buffered write and fails at close: not a success.
    EXPECT_FALSE(velkor::writeFile("/dev/full", payload, sizeof(payload)));
}

TEST(PlatformToolsNumbers, StringToDouble) {
    struct Case {
        const char* text;
        double value;
        size_t consumed;
        bool range;
    };
    // A comma works as the decimal point, and leading whitespace counts as consumed. A dangling
    // dot or exponent is not consumed: "5." stops after 1 character and "7e+" after 1. The
    // exponent may be written e, E, d or D. Overflow clamps to ±4294967295.0 and underflow gives
    // 0, both setting ERANGE. A zero mantissa with a huge exponent is 0 without ERANGE.
    const std::vector<Case> cases = {
        {"3.5", 3.5, 3, false},
        {"3,5", 3.5, 3, false},
        {" 12", 12, 3, false},
        {"\t\r\n-7", -7, 5, false},
        {"+.25", 0.25, 4, false},
        {",5", 0.5, 2, false},
        {"12abc", 12, 2, false},
        {"5.", 5, 1, false},
        {"5.x", 5, 1, false},
        {"1e3", 1000, 3, false},
        {"2.5E-2", 0.025, 6, false},
        {"4d2", 400, 3, false},
        {"4D+1", 40, 4, false},
        {"7e", 7, 1, false},
        {"7e+", 7, 1, false},
        {"abc", 0, 0, false},
        {"-", 0, 0, false},
        {"  ", 0, 0, false},
        {"", 0, 0, false},
        {"1e400", 4294967295.0, 5, true},
        {"-1e400", -4294967295.0, 6, true},
        {"1e99999999999", 4294967295.0, 13, true},
        {"1e-400", 0, 6, true},
        {"1e-99999999999", 0, 14, true},
        {"0e99999999", 0, 10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        errno = 0;
        char* end = nullptr;
        const double v = stringToDouble(c.text, &end);
        // The tolerance is relative, so a row expecting 0 must match exactly.
        EXPECT_NEAR(v, c.value, std::fabs(c.value) * 1e-12);
        // The consumed count is how far the end pointer moved from the start of the text.
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed);
        EXPECT_EQ(errno == ERANGE, c.range);
    }
    // A null end pointer is accepted.
    EXPECT_EQ(stringToDouble("8", nullptr), 8.0);
}

TEST(PlatformToolsNumbers, ParseDoubleAndFloat) {
    struct Case {
        const char* text;
        bool ok;
        double value; // written by parseDouble unless text is null or empty
    };
    // Success needs the whole text consumed, so "12abc" and "12 " fail. parseDouble still writes
    // 12 in those cases, while parseFloat leaves f untouched on failure. An overflowing "1e400"
    // still succeeds, with the clamped value.
    const std::vector<Case> cases = {
        {"3,5", true, 3.5}, {" 12", true, 12}, {"-0.125", true, -0.125}, {"12abc", false, 12},
        {"12 ", false, 12}, {"x", false, 0},   {"1e400", true, 4294967295.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double d = -1;
        EXPECT_EQ(parseDouble(c.text, d), c.ok);
        EXPECT_DOUBLE_EQ(d, c.value);

        float f = -1;
        EXPECT_EQ(parseFloat(c.text, f), c.ok);
        EXPECT_FLOAT_EQ(f, c.ok ? static_cast<float>(c.value) : -1.0f);
    }
    // Null and empty text fail without writing either output.
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        double d = -1;
        float f = -1;
        EXPECT_FALSE(parseDouble(text, d));
        EXPECT_FALSE(parseFloat(text, f));
        EXPECT_EQ(d, -1);
        EXPECT_EQ(f, -1);
    }
}

TEST(PlatformToolsAlloc, OneDimensionalZeroed) {
    double* buf = alloc_1d<double>(1000);
    ASSERT_NE(buf, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(buf[i], 0.0);
    freeMemory(buf);

    // A size whose byte count overflows is refused, not cut short.
    EXPECT_EQ(alloc_1d<double>(SIZE_MAX / 4), nullptr);
}

TEST(PlatformToolsAlloc, TwoDimensionalRowsShareOneZeroedBlock) {
    float** rows = alloc_2d<float>(2, 512);
    ASSERT_NE(rows, nullptr);
    // The rows are consecutive slices of one block, so row 1 starts exactly 512 floats after row
    // 0.
    EXPECT_EQ(rows[1] - rows[0], 512);
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 512; ++i) ASSERT_EQ(rows[r][i], 0.0f);
    rows[1][511] = 1.0f; // last element is inside the block
    free_2d(rows);

    // An overflowing product in either dimension is refused, and free_2d accepts a null pointer.
    EXPECT_EQ(alloc_2d<float>(SIZE_MAX / 2, 4), nullptr);
    EXPECT_EQ(alloc_2d<float>(4, SIZE_MAX / 8), nullptr);
    free_2d<float>(nullptr);
}

TEST(PlatformToolsAlloc, ZeroSizesReleaseSafely) {
    // The plug-in flavour goes on with a zero size; release must stay in bounds.
    float** rows = alloc_2d<float>(0, 8);
    free_2d(rows);
    rows = alloc_2d<float>(3, 0);
    free_2d(rows);

    // A 4-byte zeroed block is grown to 64 bytes with reallocMemory.
    void* p = reallocMemory(allocZeroed(4), 64);
    ASSERT_NE(p, nullptr);
    freeMemory(p);
    uint8_t* bytes = allocBytes(32);
    ASSERT_NE(bytes, nullptr);
    freeBytes(bytes);
    freeBytes(nullptr);
}

TEST(PlatformToolsTime, ClocksAndSleep) {
    // The wall clocks must agree within 5 seconds. getTimeMs is in milliseconds, hence the
    // division by 1000.
    EXPECT_NEAR(getTimeSeconds(), systemClockSeconds(), 5.0);
    EXPECT_NEAR(getTimeMs() / 1000.0, getTimeSeconds(), 5.0);

    const double t0 = steadyClockSeconds();
    sleepMs(60);
    const double slept = steadyClockSeconds() - t0;
    // The 0.055 lower bound gives 5 ms of slack against clock granularity below the requested 60
    // ms.
    EXPECT_GE(slept, 0.055);
    EXPECT_LT(slept, 10.0);

    const double t1 = steadyClockSeconds();
    // Negative and zero sleeps must return at once.
    sleepMs(-5);
    sleepMs(0);
    EXPECT_LT(steadyClockSeconds() - t1, 1.0);
}

// waitUntil looks until the condition holds, however many looks that
// takes within the bound (also past the turns given up before sleeping);
// one that never holds ends false once the bound has passed, and one that
// holds at once is looked at once.
TEST(PlatformToolsTime, WaitUntilLooksUntilTheConditionHoldsWithinTheBound) {
    struct Case {
        const char* what;
        // The condition lambda returns true only on the look with this number.
        int holdsAtLook; // 0: never
        int ms;
        int yieldTurns;
        bool result;
    };
    const Case cases[] = {{"at once", 1, 0, 0, true},
                          {"at the fifth look, sleeping between", 5, 60000, 0, true},
                          {"within the turns given up", 3, 60000, 8, true},
                          {"past the turns given up", 12, 60000, 8, true},
                          {"never", 0, 50, 4, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int looks = 0;
        const double t0 = steadyClockSeconds();
        const bool held = waitUntil([&] { return ++looks == c.holdsAtLook; }, c.ms, c.yieldTurns);
        EXPECT_EQ(held, c.result);
        if (c.holdsAtLook) {
            EXPECT_EQ(looks, c.holdsAtLook);
        } else {
            EXPECT_GE(steadyClockSeconds() - t0, 0.05) << "ended before the bound";
            // A condition that never holds is looked at more than yieldTurns times, so looking
            // goes on while sleeping after the turns given up.
            EXPECT_GT(looks, c.yieldTurns);
        }
    }
}

TEST(PlatformToolsMisc, CompressedSizeBound) {
    // Worked values: 0 gives 11, and 65536 gives 65536 + 16 + 4 + 11 = 65567.
    EXPECT_EQ(compressedSizeBound(0), 11u);
    EXPECT_EQ(compressedSizeBound(65536), 65536u + 16 + 4 + 11);
    // Only checks that debugPrint accepts a printf-style format. Its output is not examined.
    debugPrint("%s %d", "discarded", 1);
}

} // namespace
