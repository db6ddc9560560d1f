/*
 * Checks the ConsoleLogger's file log end to end: the three opening lines, the messages, the
 * closing rule, closed-on line and final at-sign, the size limit, dated copies of an unclean
 * previous log and the pruning of older copies, refusal of paths that are no regular file, writing
 * through links, concurrent writers and the order in which several loggers close. Most tests read
 * the file back with splitLines and parseLine and find lines by position: opening lines at 0 to 2,
 * messages from 3, then the rule, the closed-on line and "@". Tests that crash, mount or trap
 * calls run in a forked child through runInChild.
 */
#include "Log.h"

#include "KeptCopies.h"
#include "LogLines.h"
#include "OutputCapture.h"
#include "SpecialFiles.h"
#include "SyscallDenial.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

using namespace velkor;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The 79-dash separator written after the opening lines and again before the closed-on line.
const std::string kRule(79, '-');
// asctime text: weekday, month, day (space-padded), time, year.
const std::string kDateUnderscores = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}_[0-9]{2}_[0-9]{2} [0-9]{4}";
// The same asctime pattern with colons, as the closed-on line shows it; opening lines and copy
// names use the underscore form.
const std::string kDateColons = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}";

using Line = testsupport::LogFileLine;
using testsupport::splitLines;

// Short local name for the shared parser; nullopt means a torn or malformed line.
std::optional<Line> parseLine(const std::string& text) { return testsupport::parseLogLine(text); }

// Files in dir whose names start with prefix.
std::vector<std::string> filesStartingWith(const std::string& dir, const std::string& prefix) {
    // directory_iterator gives no set order, so callers count, sort or look up the names rather
    // than rely on their order.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

// Builds the date text that dated copy names carry: asctime_r text such as "Mon Jan  7 10:00:00
// 2019\n", with the trailing newline popped and colons turned to underscores, giving "Mon Jan  7
// 10_00_00 2019".
std::string dateTextAt(time_t t) {
    struct tm local {};
    // asctime_r needs at least 26 bytes; 64 leaves room.
    char text[64] = {};
    localtime_r(&t, &local);
    asctime_r(&local, text);
    std::string date(text);
    date.pop_back();
    for (char& c : date)
        if (c == ':') c = '_';
    return date;
}

TEST(LogTest, CleanLogHasOpeningLinesMessagesAndClosingAtSign) {
    TempDir dir;
    const std::string path = dir / "session.log";
    // No logger is open yet, so this line has no stream to reach and must not show up later.
    logInfo("dropped before open");
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        EXPECT_TRUE(logger.isGood());
        EXPECT_EQ(path, logger.path());
        EXPECT_NE(nullptr, g_pluginStream.load());
        logInfo("value ", 42, " text");
        // std::hex applies only inside this one call: the next line prints 255 in decimal, proving
        // the base is not carried over.
        logError("hex ", std::hex, 255);
        logInfo("after hex ", 255);
        logWarning("careful");
        tryWriteLogLine(LogLevel::Error, "without waiting");
    }
    EXPECT_EQ(nullptr, g_pluginStream.load());
    logInfo("dropped after close");
    tryWriteLogLine(LogLevel::Info, "dropped too");

    const std::string content = readFile(path);
    ASSERT_GE(content.size(), 2u);
    // A clean close ends with a newline followed by a bare "@" and no newline after it.
    EXPECT_EQ("\n@", content.substr(content.size() - 2));
    EXPECT_EQ(std::string::npos, content.find("dropped"));

    std::vector<std::string> lines = splitLines(content);
    // 11 = 3 opening lines + 5 messages + rule + closed-on line + "@".
    ASSERT_EQ(11u, lines.size()) << content;
    EXPECT_EQ("@", lines.back());
    lines.pop_back();

    std::vector<Line> parsed;
    for (const std::string& text : lines) {
        auto line = parseLine(text);
        ASSERT_TRUE(line) << text;
        parsed.push_back(*line);
    }
    const auto self = static_cast<unsigned long long>(pthread_self());
    // The opening and closing lines are written by the thread that opens and closes, which here is
    // the same thread as the messages.
    for (const Line& line : parsed) EXPECT_EQ(self, line.thread);

    EXPECT_TRUE(std::regex_match(parsed[0].message, std::regex("g_pluginStream:0x[0-9a-f]+")));
    // The path is escaped before becoming part of the pattern: each regex special character gets a
    // backslash ("\\$&" is the match with a backslash in front).
    EXPECT_TRUE(std::regex_match(parsed[1].message,
                                 std::regex(std::regex_replace(path, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                                            " opened on: " + kDateUnderscores + " BUILD:[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}")))
        << parsed[1].message;
    EXPECT_EQ(kRule, parsed[2].message);

    const std::vector<std::pair<char, std::string>> expected = {
        {'I', "value 42 text"}, {'E', "hex ff"}, {'I', "after hex 255"}, {'W', "careful"}, {'E', "without waiting"}};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].first, parsed[3 + i].level);
        EXPECT_EQ(expected[i].second, parsed[3 + i].message);
    }
    EXPECT_EQ(kRule, parsed[8].message);
    EXPECT_EQ(0u, parsed[9].message.find(path + " closed on: "));
}

// A runaway writer stops at the size limit with a line saying so; the log
// still closes cleanly, and the next log starts with the whole limit again.
TEST(LogTest, LogStopsAtItsSizeLimitWithALastLineAndStillCloses) {
    TempDir dir;
    const std::string path = dir / "runaway.log";
    const std::string text(4000, 'x');
    // Enough 4000-byte lines to pass kMaxLogBytes, plus 100 more (400000 extra bytes), so the
    // limit is surely hit.
    const uint64_t lines = kMaxLogBytes / text.size() + 100;
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        for (uint64_t i = 0; i < lines; ++i) logInfo(text);
        // Real-time lines written out after the limit are dropped as well.
        {
            RealtimeThreadScope scope;
            logInfo("queued after the limit");
        }
        logInfo("after the limit");
    }
    const std::string content = readFile(path);
    // The file may end a little past the limit (stop line and closing lines) or short of it (the
    // last whole line that fit), hence the slack on both sides.
    EXPECT_LE(content.size(), kMaxLogBytes + 4096);
    EXPECT_GE(content.size(), kMaxLogBytes - 8192);
    EXPECT_EQ(std::string::npos, content.find("after the limit"));
    std::vector<std::string> all = splitLines(content);
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ("@", all.back());
    // The last four lines are the stop line, the rule, the closed-on line and "@": closing lines
    // are written even past the limit.
    auto stop = parseLine(all[all.size() - 4]);
    ASSERT_TRUE(stop);
    EXPECT_EQ('E', stop->level);
    EXPECT_EQ("log: size limit of " + std::to_string(kMaxLogBytes) + " bytes reached; later lines are dropped",
              stop->message);
    EXPECT_EQ(kRule, parseLine(all[all.size() - 3])->message);
    EXPECT_EQ(0u, parseLine(all[all.size() - 2])->message.find(path + " closed on: "));
    EXPECT_EQ(1, static_cast<int>(std::count(content.begin(), content.end(), '@')));

    {
        // Reopening the same path starts a fresh byte count, so this line is written.
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        logInfo("a fresh log");
    }
    EXPECT_NE(std::string::npos, readFile(path).find("a fresh log"));
}

TEST(LogTest, ClosingLineShowsPathAndDateWithColons) {
    TempDir dir;
    const std::string path = dir / "close.log";
    { ConsoleLogger logger; ASSERT_TRUE(logger.open(path)); }
    // An empty session gives 6 lines: 3 opening, rule, closed-on at index 4, and "@".
    std::vector<std::string> lines = splitLines(readFile(path));
    ASSERT_EQ(6u, lines.size());
    auto closing = parseLine(lines[4]);
    ASSERT_TRUE(closing);
    EXPECT_EQ('I', closing->level);
    EXPECT_TRUE(std::regex_match(closing->message, std::regex(".*/close\\.log closed on: " + kDateColons)))
        << closing->message;
}

// previous is the file content before open (nullopt: no file at all); copied says whether a dated
// copy is expected.
struct RotationCase {
    const char* label;
    std::optional<std::string> previous;
    bool copied;
};

TEST(LogTest, OnlyAnUncleanPreviousLogGetsADatedCopy) {
    // Unclean means a non-empty file whose last byte is not "@": an empty file counts as clean,
    // and an at-sign anywhere but the end does not help.
    const RotationCase cases[] = {
        {"missing file", std::nullopt, false},
        {"empty file", std::string(), false},
        {"closed cleanly", std::string("I:0:1:2:old\n@"), false},
        {"cut inside a line", std::string("I:0:1:2:old\nI:0:1:3:cut"), true},
        {"ends with a newline", std::string("I:0:1:2:old\n"), true},
        {"at-sign not at the end", std::string("@\nI:0:1:2:old\n"), true},
    };
    for (const RotationCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir / "x.log";
        if (c.previous) writeFile(path, *c.previous);
        {
            ConsoleLogger logger;
            ASSERT_TRUE(logger.open(path));
        }
        const std::string content = readFile(path);
        if (c.previous) {
            // The old log is truncated whether or not it was copied.
            EXPECT_EQ(std::string::npos, content.find("old")) << "old log must be truncated";
        }

        std::vector<std::string> copies = filesStartingWith(dir.path(), "x.log_");
        if (!c.copied) {
            EXPECT_TRUE(copies.empty());
            continue;
        }
        ASSERT_EQ(1u, copies.size());
        // Copy names are the path, "_", the underscore date and ".log".
        EXPECT_TRUE(std::regex_match(copies[0], std::regex("x\\.log_" + kDateUnderscores + "\\.log"))) << copies[0];
        EXPECT_EQ(*c.previous, readFile(dir / copies[0]));
    }
}

TEST(LogTest, LogOfACrashedProcessIsKeptBeforeTheNextOpen) {
    TempDir dir;
    const std::string path = dir / "crash.log";
    // The child never deletes its logger and ends with _exit, which skips destructors and atexit
    // handlers, so no closing lines are written; the file must still hold the message, ending in a
    // newline, as a crash would leave it.
    int status = testsupport::runInChild([&] {
        auto* logger = new ConsoleLogger;
        if (!logger->open(path)) return 1;
        logInfo("last words ", 7);
        _exit(0);
    });
    ASSERT_EQ(0, status);
    const std::string crashed = readFile(path);
    ASSERT_FALSE(crashed.empty());
    EXPECT_EQ('\n', crashed.back());
    ASSERT_NE(std::string::npos, crashed.find("last words 7"));

    {
        // The parent's open sees that unclean log, copies it byte for byte, then truncates it for
        // the new session.
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        logInfo("second run");
    }
    std::vector<std::string> copies = filesStartingWith(dir.path(), "crash.log_");
    ASSERT_EQ(1u, copies.size());
    EXPECT_EQ(crashed, readFile(dir / copies[0]));
    const std::string fresh = readFile(path);
    EXPECT_EQ(std::string::npos, fresh.find("last words"));
    EXPECT_NE(std::string::npos, fresh.find("second run"));
    EXPECT_EQ('@', fresh.back());
}

// Whatever already has a dated copy's name of the next seconds (ours of an
// earlier start, a folder, a link, a FIFO) is left as it is: the copy is not
// made and the unclean log is kept, the new lines after it.
TEST(LogTest, FailedCopyKeepsTheUncleanLog) {
    // Each make occupies one name with some kind of file and returns 0 on success, as the system
    // calls do.
    const struct {
        const char* label;
        std::function<int(const std::string& name, const std::string& other)> make;
    } cases[] = {
        {"folder", [](const std::string& name, const std::string&) { return ::mkdir(name.c_str(), 0755); }},
        {"file", [](const std::string& name, const std::string&) { writeFile(name, "someone's"); return 0; }},
        {"link to a file",
         [](const std::string& name, const std::string& other) { return ::symlink(other.c_str(), name.c_str()); }},
        {"dangling link",
         [](const std::string& name, const std::string& other) {
             return ::symlink((other + ".missing").c_str(), name.c_str());
         }},
        {"FIFO", [](const std::string& name, const std::string&) { return ::mkfifo(name.c_str(), 0644); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir / "keep.log";
        const std::string other = dir / "other.txt";
        const std::string old = "I:0:1:2:unclean content\n";
        writeFile(path, old);
        writeFile(other, "someone's");
        const time_t now = time(nullptr);
        std::vector<std::string> taken;
        // Every copy name for each second of the next 30 (each attempt index per second) is taken,
        // so whatever second the open lands in, no dated copy can be made.
        for (time_t t = now; t < now + 30; ++t)
            for (int attempt = 0; attempt < velkor::kDatedCopyNames; ++attempt) {
                taken.push_back(velkor::datedCopyName(path, dateTextAt(t), attempt, ".log"));
                ASSERT_EQ(0, c.make(taken.back(), other));
            }
        {
            ConsoleLogger logger;
            ASSERT_TRUE(logger.open(path));
            logInfo("new session");
        }
        const std::string content = readFile(path);
        EXPECT_EQ(0u, content.find(old)) << content;
        // std::min keeps substr in range when the content is shorter than the old log; the find
        // above has then already failed.
        const std::vector<std::string> lines = splitLines(content.substr(std::min(old.size(), content.size())));
        const auto first = lines.empty() ? std::nullopt : parseLine(lines[0]);
        // After the kept unclean content the new session starts with its usual stream-pointer
        // line.
        EXPECT_TRUE(first && first->message.find("g_pluginStream:0x") == 0) << content;
        EXPECT_NE(std::string::npos, content.find("new session"));
        EXPECT_EQ('@', content.back());
        // Links are not written through: the file they lead to keeps its content, and a dangling
        // link's target is not created.
        EXPECT_EQ("someone's", readFile(other));
        EXPECT_FALSE(std::filesystem::exists(other + ".missing"));
        for (const std::string& name : taken) {
            // symlink_status checks the name itself, not what a link leads to, so each link is
            // shown to be still in place.
            EXPECT_NE(std::filesystem::file_type::not_found, std::filesystem::symlink_status(name).type()) << name;
            if (std::filesystem::is_regular_file(std::filesystem::symlink_status(name)))
                EXPECT_EQ("someone's", readFile(name)) << name;
        }
    }
}

// Logs left unclean by starts within one second (a crash at start, again):
// each gets a copy of its own, none overwrites the one before.
TEST(LogTest, UncleanLogsOfOneSecondKeepACopyEach) {
    // Up to 20 rounds, stopping at the first whose three opens all fall in one second.
    bool oneSecond = false;
    for (int round = 0; round < 20 && !oneSecond; ++round) {
        TempDir dir;
        const std::string path = dir / "x.log";
        const time_t start = time(nullptr);
        // Each loop pass overwrites the log (the previous pass's clean close) with unclean
        // content, then opens a logger that is closed at the end of the pass.
        for (const char* content : {"I:0:1:2:first\n", "I:0:1:2:second\n", "I:0:1:2:third\n"}) {
            writeFile(path, content);
            ConsoleLogger logger;
            ASSERT_TRUE(logger.open(path));
        }
        oneSecond = time(nullptr) == start;
        if (!oneSecond) continue;
        std::vector<std::string> kept;
        for (const std::string& name : filesStartingWith(dir.path(), "x.log_")) kept.push_back(readFile(dir / name));
        // Sorted because directory order is not fixed; the three contents happen to sort in this
        // order too.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(kept, (std::vector<std::string>{"I:0:1:2:first\n", "I:0:1:2:second\n", "I:0:1:2:third\n"}));
    }
    EXPECT_TRUE(oneSecond) << "no three starts fell within one second";
}

// Unclean logs of many starts: only the newest few dated copies are kept,
// by the rule of a store's damaged copies; files that are not exactly such
// copies of this log stay.
TEST(LogTest, OnlyTheNewestDatedCopiesOfUncleanLogsAreKept) {
    TempDir dir;
    const std::string path = dir / "x.log";
    // Four well-formed copy names; their weekdays match their dates, and "_4" is the form of a
    // later attempt in the same second.
    const std::vector<std::string> older = {"x.log_Mon Jan  7 10_00_00 2019.log", "x.log_Tue Jan  7 10_00_00 2020_4.log",
                                            "x.log_Wed Dec 31 23_59_59 2025.log", "x.log_Thu Jan  1 00_00_00 2026.log"};
    const std::vector<std::string> foreign = {"x.log_notes.log", "x.log_Mon Jan  7 10_00_00 2019",
                                              "x.log_Mon Jan 07 10_00_00 2019.log", "y.log_Mon Jan  7 10_00_00 2019.log",
                                              "x.log.process-1_Mon Jan  7 10_00_00 2019.log",
                                              // Dates no clock gives: not written by this code.
                                              "x.log_Xyz Jan  7 10_00_00 2019.log", "x.log_Sun Jan  7 10_00_00 2019.log",
                                              "x.log_Mon Jan 99 10_00_00 2019.log", "x.log_Mon Jan  7 99_00_00 2019.log",
                                              "x.log_Mon Jan  7 10_99_00 2019.log", "x.log_Mon Jan  0 10_00_00 2019.log",
                                              "x.log_Thu Feb 30 10_00_00 2019.log", "x.log_Thu Jan  1 00_00_00 -5.log"};
    for (const std::string& name : older) writeFile(dir / name, "older\n");
    for (const std::string& name : foreign) writeFile(dir / name, "not a copy");
    // Copies' names on what this code never makes: a FIFO, a link, a socket.
    const std::vector<std::string> specials = {"x.log_Sat Jan  5 10_00_00 2019.log", "x.log_Fri Jan  4 10_00_00 2019.log",
                                               "x.log_Thu Jan  3 10_00_00 2019.log"};
    // A FIFO, a link and a socket node under copy names: pruning must leave each one in place.
    ASSERT_EQ(0, mkfifo((dir / specials[0]).c_str(), 0644));
    ASSERT_EQ(0, symlink("x.log", (dir / specials[1]).c_str()));
    ASSERT_EQ(0, mknod((dir / specials[2]).c_str(), S_IFSOCK | 0644, 0));
    // Matches a whole copy name with an optional attempt suffix "_N", N at least 1 and without a
    // leading zero.
    const std::regex copyName("x\\.log_" + kDateUnderscores + "(_[1-9][0-9]*)?\\.log");

    // Maps each real copy name to its content, leaving out the foreign names and the special files
    // even when the pattern matches them.
    const auto copies = [&] {
        std::map<std::string, std::string> found;
        for (const std::string& name : filesStartingWith(dir.path(), "x.log_"))
            if (std::regex_match(name, copyName) && std::find(foreign.begin(), foreign.end(), name) == foreign.end() &&
                std::find(specials.begin(), specials.end(), name) == specials.end())
                found[name] = readFile(dir / name);
        return found;
    };
    // A clean previous log: nothing copied, nothing removed.
    writeFile(path, "I:0:1:2:clean\n@");
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
    }
    EXPECT_EQ(4u, copies().size());

    writeFile(path, "I:0:1:2:unclean\n");
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
    }
    std::map<std::string, std::string> kept = copies();
    // Three copies remain: the new one and the two older ones with the latest dates, 2026 and
    // 2025; sorting by name alone would have kept "Tue ... 2020" over "Thu ... 2026".
    ASSERT_EQ(3u, kept.size());
    EXPECT_EQ("older\n", kept["x.log_Thu Jan  1 00_00_00 2026.log"]);
    EXPECT_EQ("older\n", kept["x.log_Wed Dec 31 23_59_59 2025.log"]);
    kept.erase("x.log_Thu Jan  1 00_00_00 2026.log");
    kept.erase("x.log_Wed Dec 31 23_59_59 2025.log");
    ASSERT_EQ(1u, kept.size());
    EXPECT_EQ("I:0:1:2:unclean\n", kept.begin()->second);
    for (const std::string& name : foreign) EXPECT_EQ("not a copy", readFile(dir / name)) << name;
    for (const std::string& name : specials)
        EXPECT_NE(std::filesystem::file_type::not_found, std::filesystem::symlink_status(dir / name).type()) << name;
}

// Runs fn in a forked child with mounts of its own; its status, or -1 when
// it has not ended within a minute (it is then killed).
int statusWithinAMinute(const std::function<int()>& fn) {
    return testsupport::runInChild(
        [&]() -> int {
            // fn runs on a detached thread so the child's own thread can stop waiting after 60 s
            // and _exit(99) even while fn is stuck in a write; _exit ends the child along with the
            // stuck thread.
            std::promise<int> result;
            std::future<int> done = result.get_future();
            std::thread([&] { result.set_value(fn()); }).detach();
            if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) _exit(99);
            _exit(done.get());
        },
        true);
}

// A log path that is no regular file (a FIFO blocks its writer for good once
// its buffer is full) is never written: the log is off, told in one line on
// standard error, and what is at the path is left alone.
TEST(LogTest, ALogPathThatIsNoRegularFileIsNotWritten) {
    for (const testsupport::SpecialCase& c : testsupport::specialFileCases()) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string node = dir / "node";
        // Either the special file itself is the log path, or a link named x.log leads to it.
        const std::string path = c.throughLink ? dir / "x.log" : node;
        const int status = statusWithinAMinute([&] {
            if (!testsupport::mountTmpfs(dir.path())) return 20;
            // makeSpecialFile returns 0 on success; a negative value becomes status 21, and a
            // positive one is passed up as the status, which is compared with kNoDeviceNodes
            // below.
            if (const int made = testsupport::makeSpecialFile(node, c.kind)) return made < 0 ? 21 : made;
            if (c.throughLink && symlink(node.c_str(), path.c_str()) != 0) return 22;
            struct stat before {};
            // lstat records the node itself, so sameFile can later show that it was neither
            // replaced nor changed.
            if (::lstat(node.c_str(), &before) != 0) return 23;

            testsupport::OutputCapture err(STDERR_FILENO);
            bool opened = true;
            {
                ConsoleLogger logger;
                opened = logger.open(path);
                // Far more than a pipe holds.
                for (int i = 0; i < 2000; ++i) logInfo(std::string(100, 'x'));
            }
            const std::string told = err.finish();
            if (opened) return 1;
            if (told != "log: " + path + " is not a regular file: no log is written\n") {
                std::fprintf(stderr, "told: %s\n", told.c_str());
                return 2;
            }
            if (!testsupport::sameFile(node, before)) return 3;
            // No log under another name, no dated copy.
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                if (name != "node" && name != "x.log") return 4;
            }
            return 0;
        });
        if (status == testsupport::kNoDeviceNodes) {
            std::cout << "[ SKIPPED  ] " << c.label << ": no device node can be made here\n";
            continue;
        }
        EXPECT_EQ(0, status) << "99: the log's writer did not return";
    }
}

// The log's name, and a FIFO that a trapped open of that name puts there
// first: from the second open by name on (the first is the one locked).
const char* g_logName = nullptr;
const char* g_fifo = nullptr;
// Counts opens of the log's name; on the second one the FIFO is renamed onto that name, so that
// open and any later one would reach the FIFO.
int g_opensByName = 0;

// Runs in place of each trapped openat. Under the x86-64 system call convention the path is in
// rsi, the flags in rdx and the mode in r10, and the result goes back in rax.
void fifoOnSecondOpen(int, siginfo_t*, void* context) {
#if defined(__x86_64__)
    // errno is saved and restored so the call made here does not change what the interrupted code
    // sees.
    const int savedErrno = errno;
    greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    const char* name = reinterpret_cast<const char*>(regs[REG_RSI]);
    if (std::strcmp(name, g_logName) == 0 && ++g_opensByName == 2) ::rename(g_fifo, g_logName);
    // Performs the open by name with the same path, flags and mode; opening a FIFO with no peer
    // blocks, and the alarm then ends the child.
    const long fd = syscall(SYS_open, name, static_cast<int>(regs[REG_RDX]), static_cast<mode_t>(regs[REG_R10]));
    // On failure syscall() returns -1 and sets errno; the kernel's form of a failed return, a
    // negative errno, is put in rax instead.
    regs[REG_RAX] = fd >= 0 ? fd : -errno;
    errno = savedErrno;
#else
    (void)context;
#endif
}

// Once the log is locked, what takes its name is never opened: the unclean
// log is read, kept and written through the file that was locked.
TEST(LogTest, WhatTakesTheLogsNameAfterItsLockIsNotOpened) {
#if !defined(__x86_64__)
    // The handler reads registers by their x86-64 names, so elsewhere the test cannot run.
    GTEST_SKIP() << "the trapped call's answer is set for x86-64 only";
#endif
    TempDir dir;
    const std::string path = dir / "x.log";
    const std::string fifo = dir / "fifo";
    const std::string unclean = "I:0:1:2:unclean\n";
    writeFile(path, unclean);
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    const int status = testsupport::runInChild([&] {
        alarm(60); // a blocked open ends the child
        g_logName = path.c_str();
        g_fifo = fifo.c_str();
        // 20 means the trap could not be set up, kept apart from the logger's own failure, 1.
        if (!testsupport::trapSyscall(__NR_openat, fifoOnSecondOpen)) return 20;
        ConsoleLogger logger;
        if (!logger.open(path)) return 1;
        logInfo("after");
        return 0;
    });
    EXPECT_EQ(0, status);
    const std::vector<std::string> copies = filesStartingWith(dir.path(), "x.log_");
    ASSERT_EQ(1u, copies.size());
    // The copy holds the unclean content, so it was read through the locked file and not through
    // the FIFO now at that name.
    EXPECT_EQ(unclean, readFile(dir / copies[0]));
}

// A log path that is a link to a file, or to where a file may be made, is
// written through: the link stays, the file it leads to is the log.
TEST(LogTest, ALogPathThatLinksToAFileIsWrittenThere) {
    for (const bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "link to a file" : "dangling link");
        TempDir dir;
        const std::string target = dir / "real.log";
        const std::string path = dir / "x.log";
        // With a target, its clean content must be truncated; without one, the open creates the
        // file at the link's target.
        if (targetExists) writeFile(target, "I:0:1:2:old\n@");
        ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
        {
            ConsoleLogger logger;
            ASSERT_TRUE(logger.open(path));
            logInfo("through the link");
        }
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        const std::string content = readFile(target);
        EXPECT_EQ(std::string::npos, content.find("old"));
        EXPECT_NE(std::string::npos, content.find("through the link"));
        EXPECT_EQ('@', content.back());
    }
}

TEST(LogTest, MissingFolderGivesNoLogAndDropsLines) {
    TempDir dir;
    const std::string path = dir / "absent/sub.log";
    {
        ConsoleLogger logger;
        // The open fails without creating the missing folder, and the lines that follow go
        // nowhere.
        EXPECT_FALSE(logger.open(path));
        EXPECT_FALSE(logger.isGood());
        logInfo("goes nowhere");
        logError("nor this ", 1);
    }
    EXPECT_EQ(nullptr, g_pluginStream.load());
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
    // Logging after the logger is gone must simply drop the line.
    logInfo("after the logger is gone");
}

TEST(LogTest, ConcurrentLinesStayWholeAndKeepTheirOwnBase) {
    TempDir dir;
    const std::string path = dir / "threads.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::map<unsigned long long, int> threadOf;
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        // The workers spin until go is set, so they all start logging at about the same moment and
        // their lines interleave.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &go] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < kLines; ++i) {
                    // 0xabc equals 2748: odd workers print it in hex and even ones in decimal, so
                    // a base leaking between threads shows up as the wrong text.
                    if (t % 2) logInfo("worker ", t, " line ", i, " hex ", std::hex, 0xabc, " end");
                    else logWarning("worker ", t, " line ", i, " dec ", 2748, " end");
                }
            });
        }
        go = true;
        for (auto& th : threads) th.join();
    }
    const std::string content = readFile(path);
    ASSERT_EQ('@', content.back());
    std::vector<std::string> lines = splitLines(content.substr(0, content.size() - 1));
    // kThreads * kLines messages plus 3 opening lines, the rule and the closed-on line; the "@"
    // was cut off above.
    ASSERT_EQ(static_cast<size_t>(kThreads * kLines + 5), lines.size());

    static const std::regex message("worker ([0-9]+) line ([0-9]+) (hex abc|dec 2748) end");
    std::vector<std::vector<int>> seen(kThreads);
    for (size_t n = 3; n < lines.size() - 2; ++n) {
        auto line = parseLine(lines[n]);
        ASSERT_TRUE(line) << "torn line: " << lines[n];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line->message, m, message)) << line->message;
        int t = std::stoi(m[1]);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(t % 2 ? 'I' : 'W', line->level);
        EXPECT_EQ(t % 2 ? "hex abc" : "dec 2748", m[3].str());
        seen[t].push_back(std::stoi(m[2]));
        // Each thread id seen must belong to a single worker.
        auto [it, inserted] = threadOf.emplace(line->thread, t);
        EXPECT_EQ(t, it->second) << "one thread id per worker";
    }
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        ASSERT_EQ(static_cast<size_t>(kLines), seen[t].size());
        for (int i = 0; i < kLines; ++i) EXPECT_EQ(i, seen[t][i]);
    }
}

TEST(LogTest, ClosingWhileOtherThreadsLogEndsWithTheAtSign) {
    TempDir dir;
    const std::string path = dir / "race.log";
    auto logger = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(logger->open(path));
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!stop) {
                logInfo("busy ", t);
                ++written;
            }
        });
    while (written < 200) std::this_thread::yield();
    // The workers keep logging during and after the close; none of those lines may land after the
    // "@".
    logger.reset();
    stop = true;
    for (auto& th : threads) th.join();

    const std::string content = readFile(path);
    ASSERT_FALSE(content.empty());
    EXPECT_EQ('@', content.back());
    // The at-sign occurs exactly once, as the last byte.
    EXPECT_EQ(content.size() - 1, content.find('@'));
    std::vector<std::string> lines = splitLines(content.substr(0, content.size() - 1));
    for (const std::string& text : lines) EXPECT_TRUE(parseLine(text)) << text;
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex(".*:.*race\\.log closed on: .*")));
}

TEST(LogTest, ALoggerNeverClosesIntoAnotherLoggersFile) {
    TempDir dir;
    auto first = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(first->open(dir / "first.log"));
    auto second = std::make_unique<ConsoleLogger>();
    ASSERT_TRUE(second->open(dir / "second.log"));
    auto neverOpened = std::make_unique<ConsoleLogger>();

    // Destroying a logger that never opened must leave the open logs and the stream alone.
    neverOpened.reset();
    first.reset();
    // The stream still leads to the second log, so this line lands there.
    logInfo("still reaches the second log");
    const std::string firstLog = readFile(dir / "first.log");
    EXPECT_EQ("\n@", firstLog.substr(firstLog.size() - 2));
    EXPECT_NE(nullptr, g_pluginStream.load());

    second.reset();
    EXPECT_EQ(nullptr, g_pluginStream.load());
    const std::string secondLog = readFile(dir / "second.log");
    EXPECT_EQ(secondLog.size() - 1, secondLog.find('@'));
    // Closing the first logger wrote its closed-on line only to its own file.
    EXPECT_EQ(std::string::npos, secondLog.find("first.log closed on"));
    EXPECT_NE(std::string::npos, secondLog.find("still reaches the second log"));
}

// write logs one long message; expected is the exact text its line must carry.
struct LongLineCase {
    const char* label;
    std::function<void()> write;
    std::string expected;
};

TEST(LogTest, MessagesLongerThanTheLineBufferAreWrittenWhole) {
    // Messages of exactly the buffer's capacity, one byte more, and many parts straddling it must
    // all come out whole.
    constexpr size_t kBuffer = detail::LineBuffer::kCapacity;
    const std::string big(10000, 'x');
    const std::string a(5000, 'a'), b(5000, 'b');
    const std::string edge(kBuffer, 'e');
    const std::string pastEdge(kBuffer + 1, 'f');
    const std::vector<LongLineCase> cases = {
        {"one long part", [&] { logInfo(big); }, big},
        {"many parts around the limit", [&] { logWarning("head ", a, 12345, std::hex, " ", 255, " ", b, " tail"); },
         "head " + a + "12345 ff " + b + " tail"},
        {"exactly the buffer", [&] { logInfo(edge); }, edge},
        {"one byte more", [&] { logError(pastEdge); }, pastEdge},
        {"written directly", [&] { writeLogLine(LogLevel::Info, big); }, big},
        {"without waiting", [&] { tryWriteLogLine(LogLevel::Info, big); }, big},
    };
    TempDir dir;
    const std::string path = dir / "long.log";
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        for (const LongLineCase& c : cases) c.write();
        logInfo("after the long lines");
    }
    std::vector<std::string> lines = splitLines(readFile(path));
    // 3 opening lines + one line per case + the after line + rule, closed-on line and "@".
    ASSERT_EQ(3 + cases.size() + 1 + 3, lines.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].label);
        auto line = parseLine(lines[3 + i]);
        ASSERT_TRUE(line);
        // Sizes are compared first so a mismatch reports the lengths before a 10000-character
        // diff.
        EXPECT_EQ(cases[i].expected.size(), line->message.size());
        EXPECT_EQ(cases[i].expected, line->message);
    }
    auto after = parseLine(lines[3 + cases.size()]);
    ASSERT_TRUE(after);
    EXPECT_EQ("after the long lines", after->message);
}

} // namespace
