// Log lines of real-time threads: queued without waiting, written out in
// order by another thread, counted when the queue overflows.
#include "Log.h"
#include "LogFormat.h"
#include "LogRing.h"

#include "LogLines.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace velkor;
using testsupport::LogFileLine;
using testsupport::parseLogLine;
using testsupport::readFile;
using testsupport::splitLines;
using testsupport::TempDir;

namespace {

// Lines the real-time queue holds at once; the overflow test writes kExtra more than this so
// exactly that many are dropped.
constexpr size_t kSlots = detail::RealtimeLogRing::kSlots;

// The same value the log writes in a line's thread field, so it can be compared with parsed lines.
unsigned long long selfId() { return static_cast<unsigned long long>(pthread_self()); }

// Lines left queued by an earlier test are discarded while no log is open.
void discardQueuedLines() {
    // Checked before flushing so that leftover lines are discarded and not written into some open
    // log.
    ASSERT_EQ(nullptr, g_pluginStream.load());
    flushPendingLogLines();
    ASSERT_FALSE(logLinesPending());
}

// The parsed lines of a log, the closing at-sign left out.
std::vector<LogFileLine> parsedLines(const std::string& path) {
    std::string content = readFile(path);
    // A clean log ends with "@" and no newline; popping it leaves only
    // "L:cpu:thread:clock:message" lines, where "@" would otherwise count as a torn line.
    if (!content.empty() && content.back() == '@') content.pop_back();
    std::vector<LogFileLine> parsed;
    for (const std::string& text : splitLines(content)) {
        auto line = parseLogLine(text);
        // EXPECT, not ASSERT, so every torn line is reported while the rest are still collected.
        EXPECT_TRUE(line) << "torn line: " << text;
        if (line) parsed.push_back(*line);
    }
    return parsed;
}

// Runs fn on a new thread inside a real-time scope; returns that thread's id.
template <class F> unsigned long long onRealtimeThreadRun(F&& fn) {
    unsigned long long id = 0;
    // fn runs inside the scope, so each line it logs is queued as a real-time line; the scope ends
    // before the join.
    std::thread thread([&] {
        RealtimeThreadScope scope;
        id = selfId();
        fn();
    });
    // The join makes id, and anything fn wrote by reference, visible to the caller and keeps the
    // captured references valid.
    thread.join();
    return id;
}

// The four events expected to write the queued lines out.
enum class WriteOut { OrdinaryLine, TryWriteLine, Flush, LoggerClose };

struct WriteOutCase {
    const char* label;
    WriteOut how;
};

TEST(LogRealtimeTest, LinesWaitInOrderUntilAnotherThreadWritesThemOut) {
    const WriteOutCase cases[] = {
        {"an ordinary thread's line", WriteOut::OrdinaryLine},
        {"an ordinary thread's line without waiting", WriteOut::TryWriteLine},
        {"the main-thread flush", WriteOut::Flush},
        {"the logger's close", WriteOut::LoggerClose},
    };
    // The std::hex in the first line turns 255 into "ff"; the order is the order the lines were
    // queued.
    const std::vector<std::pair<char, std::string>> expected = {
        {'I', "rt 1 ff"}, {'E', "rt error 2"}, {'W', "rt warning 3"},
        {'I', "rt direct"}, {'E', "rt without waiting"}, {'I', "rt nested"}, {'I', "rt after nested"}};
    for (const WriteOutCase& c : cases) {
        SCOPED_TRACE(c.label);
        discardQueuedLines();
        TempDir dir;
        const std::string path = dir / "rt.log";
        auto logger = std::make_unique<ConsoleLogger>();
        ASSERT_TRUE(logger->open(path));
        // The three opening lines; the file must still be exactly this after the real-time thread
        // has finished.
        const std::string opened = readFile(path);

        // [0] and [1] are set on the real-time thread, [2] on this thread after the join.
        bool flags[3] = {};
        const unsigned long long rtThread = onRealtimeThreadRun([&] {
            logInfo("rt ", 1, " ", std::hex, 255);
            logError("rt error ", 2);
            logWarning("rt warning ", 3);
            writeLogLine(LogLevel::Info, "rt direct");
            tryWriteLogLine(LogLevel::Error, "rt without waiting");
            {
                RealtimeThreadScope nested;
                logInfo("rt nested");
            }
            // Leaving a nested scope keeps the thread real-time while the outer scope lasts.
            flags[0] = onRealtimeThread();
            logInfo("rt after nested");
            // Never written out from a real-time thread.
            flushPendingLogLines();
            // Still pending: the flush just above did not write anything out.
            flags[1] = logLinesPending();
        });
        flags[2] = onRealtimeThread();
        EXPECT_TRUE(flags[0]) << "a nested scope keeps the thread real-time";
        EXPECT_TRUE(flags[1]);
        EXPECT_FALSE(flags[2]);
        EXPECT_TRUE(logLinesPending());
        EXPECT_EQ(opened, readFile(path)) << "nothing reaches the file from a real-time thread";

        switch (c.how) {
        case WriteOut::OrdinaryLine: logInfo("ordinary"); break;
        case WriteOut::TryWriteLine: tryWriteLogLine(LogLevel::Info, "ordinary"); break;
        case WriteOut::Flush: flushPendingLogLines(); break;
        // Destroying the logger closes the log, which writes the queued lines out before the
        // closing lines.
        case WriteOut::LoggerClose: logger.reset(); break;
        }
        EXPECT_FALSE(logLinesPending());

        const std::vector<LogFileLine> lines = parsedLines(path);
        // The queued lines directly follow the three opening lines.
        ASSERT_GE(lines.size(), 3 + expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].first, lines[3 + i].level);
            EXPECT_EQ(expected[i].second, lines[3 + i].message);
            // A queued line keeps the thread id of the real-time thread that logged it, not that
            // of the thread writing it out.
            EXPECT_EQ(rtThread, lines[3 + i].thread);
        }
        const size_t next = 3 + expected.size();
        if (c.how == WriteOut::OrdinaryLine || c.how == WriteOut::TryWriteLine) {
            ASSERT_GT(lines.size(), next);
            // The ordinary line comes after the queued ones: they are written out before it.
            EXPECT_EQ("ordinary", lines[next].message);
            EXPECT_EQ(selfId(), lines[next].thread);
        }
        if (c.how == WriteOut::LoggerClose) {
            // After the queued lines come only the rule and the closed-on line, then the final
            // at-sign.
            ASSERT_EQ(next + 2, lines.size());
            EXPECT_EQ(std::string(79, '-'), lines[next].message);
            EXPECT_EQ('@', readFile(path).back());
        }
        // Closes the log for the other cases; for the close case the pointer is already empty and
        // reset does nothing.
        logger.reset();
    }
}

TEST(LogRealtimeTest, LinesWhileNoLogIsOpenAreNotQueued) {
    discardQueuedLines();
    // With no stream installed, real-time lines are dropped at once, not queued.
    onRealtimeThreadRun([] {
        logInfo("nowhere");
        tryWriteLogLine(LogLevel::Info, "nowhere either");
    });
    EXPECT_FALSE(logLinesPending());
    TempDir dir;
    const std::string path = dir / "later.log";
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        flushPendingLogLines();
    }
    const std::string content = readFile(path);
    EXPECT_EQ(std::string::npos, content.find("nowhere"));
    // Lines dropped for lack of a log are not counted as overflow, so no drop report appears.
    EXPECT_EQ(std::string::npos, content.find("dropped"));
}

TEST(LogRealtimeTest, OverflowIsCountedAndReportedOnce) {
    discardQueuedLines();
    TempDir dir;
    const std::string path = dir / "overflow.log";
    constexpr size_t kExtra = 12;
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        onRealtimeThreadRun([] {
            for (size_t i = 0; i < kSlots + kExtra; ++i) logInfo("burst ", i);
        });
        // This flush writes out the kSlots queued lines and one warning for the 12 that did not
        // fit.
        flushPendingLogLines();
        onRealtimeThreadRun([] {
            for (int i = 0; i < 3; ++i) logInfo("later ", i);
        });
        flushPendingLogLines();
    }
    const std::vector<LogFileLine> lines = parsedLines(path);
    // 3 opening lines + kSlots burst lines + 1 report + 3 later lines + rule and closed-on line.
    ASSERT_EQ(3 + kSlots + 1 + 3 + 2, lines.size());
    for (size_t i = 0; i < kSlots; ++i) ASSERT_EQ("burst " + std::to_string(i), lines[3 + i].message);
    const LogFileLine& report = lines[3 + kSlots];
    EXPECT_EQ('W', report.level);
    EXPECT_EQ("log: 12 lines from real-time threads were dropped (queue full)", report.message);
    // The report carries the id of the thread that wrote the queue out, here the main thread.
    EXPECT_EQ(selfId(), report.thread) << "reported by the thread writing the lines out";
    for (int i = 0; i < 3; ++i) EXPECT_EQ("later " + std::to_string(i), lines[4 + kSlots + i].message);
    size_t reports = 0;
    for (const LogFileLine& line : lines) reports += line.message.find("dropped") != std::string::npos;
    // The later flush does not repeat the report: the count restarts at zero once reported.
    EXPECT_EQ(1u, reports);
}

TEST(LogRealtimeTest, LongLinesAreCutToOneQueuedLine) {
    discardQueuedLines();
    TempDir dir;
    const std::string path = dir / "cut.log";
    const std::string big(10000, 'r');
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        // No flush here: the logger's close writes the three queued lines out.
        onRealtimeThreadRun([&] {
            logInfo(big);
            writeLogLine(LogLevel::Warning, big);
            logInfo("short after");
        });
    }
    const std::string content = readFile(path);
    const std::vector<std::string> texts = splitLines(content);
    const std::vector<LogFileLine> lines = parsedLines(path);
    ASSERT_EQ(3 + 3 + 2, lines.size());
    for (size_t i = 3; i < 5; ++i) {
        SCOPED_TRACE(i);
        // The written line plus one byte equals the slot's capacity, so each long line was cut to
        // fit one slot.
        EXPECT_EQ(detail::RealtimeLogRing::kLineCapacity, texts[i].size() + 1) << "the line fills one slot";
        EXPECT_EQ(0u, big.find(lines[i].message)) << "the start of the message is kept";
        // Most of the slot still goes to the message, not to the fields before it.
        EXPECT_GT(lines[i].message.size(), 900u);
    }
    EXPECT_EQ('W', lines[4].level);
    EXPECT_EQ("short after", lines[5].message);
}

// A stream whose writes stop, when asked, until released; records the
// threads that write on it.
class GateBuf : public std::streambuf {
public:
    // Later writes wait in xsputn until openGate.
    void closeGate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    // Returns once some write has entered xsputn; m_held is never cleared, so later calls return
    // at once.
    void waitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_held; });
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    std::set<unsigned long long> writers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_writers;
    }

protected:
    // Records the writer and marks the gate held before waiting, so a writer stopped at a closed
    // gate can be seen from outside.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_writers.insert(selfId());
        m_held = true;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return !m_closed; });
        m_text.append(s, static_cast<size_t>(n));
        return n;
    }
    // Single characters go through xsputn too, so they wait at the gate and are recorded; eof is
    // answered with a non-eof value.
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    bool m_held = false;
    std::string m_text;
    std::set<unsigned long long> m_writers;
};

TEST(LogRealtimeTest, RealtimeThreadNeitherWaitsForAWriterNorTouchesTheStream) {
    discardQueuedLines();
    GateBuf gate;
    std::ostream stream(&gate);
    // The stream is installed directly, without a logger, so no opening or closing lines appear.
    g_pluginStream.store(&stream);

    gate.closeGate();
    std::thread writer([] { logInfo("slow writer"); });
    // The writer is now stopped in the middle of writing "slow writer".
    gate.waitUntilHeld();

    unsigned long long rtThread = 0;
    auto done = std::async(std::launch::async, [&] {
        RealtimeThreadScope scope;
        rtThread = selfId();
        for (int i = 0; i < 50; ++i) logInfo("rt ", i);
        tryWriteLogLine(LogLevel::Warning, "rt try");
        flushPendingLogLines();
    });
    // The wait is bounded so a blocked real-time thread fails the test; the gate is opened either
    // way, letting the writer and the real-time thread finish.
    const bool finished = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    gate.openGate();
    writer.join();
    done.wait();
    EXPECT_TRUE(finished) << "the real-time thread waited for the writer";
    EXPECT_EQ(0u, gate.writers().count(rtThread));

    // Written out here by the main thread, after "slow writer": 1 + 50 + 1 = 52 lines.
    flushPendingLogLines();
    g_pluginStream.store(nullptr);
    std::vector<std::string> texts = splitLines(gate.text());
    ASSERT_EQ(52u, texts.size());
    auto first = parseLogLine(texts[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ("slow writer", first->message);
    for (int i = 0; i < 50; ++i) {
        auto line = parseLogLine(texts[1 + i]);
        ASSERT_TRUE(line) << texts[1 + i];
        EXPECT_EQ("rt " + std::to_string(i), line->message);
        EXPECT_EQ(rtThread, line->thread);
    }
    auto last = parseLogLine(texts[51]);
    ASSERT_TRUE(last);
    EXPECT_EQ("rt try", last->message);
    EXPECT_EQ('W', last->level);
}

TEST(LogRealtimeTest, ConcurrentProducersAndWritersLoseNothingBelowCapacity) {
    discardQueuedLines();
    constexpr int kProducers = 4;
    constexpr int kRounds = 25;
    // One round of every producer fits in the queue, which is empty at the
    // start of each round.
    constexpr int kPerRound = static_cast<int>(kSlots) / kProducers - 4;
    const std::string pad(300, '.');
    TempDir dir;
    const std::string path = dir / "producers.log";
    std::vector<unsigned long long> ids(kProducers);
    int ordinaryLines = 0;
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        std::atomic<bool> stop{false};
        std::thread flusher([&] {
            while (!stop) {
                flushPendingLogLines();
                std::this_thread::yield();
            }
        });
        // ordinaryLines is only changed on this thread and read after the join.
        std::thread ordinary([&] {
            while (!stop) {
                logInfo("ordinary ", ordinaryLines++);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        // The completion step runs once each round after all four producers arrive, and waits
        // until the flusher has emptied the queue; std::barrier requires it to be noexcept.
        std::barrier roundEnd(kProducers, []() noexcept {
            while (logLinesPending()) std::this_thread::yield();
        });
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&, p] {
                RealtimeThreadScope scope;
                ids[p] = selfId();
                for (int r = 0; r < kRounds; ++r) {
                    // The 300-dot pad makes each line long, yet a line must still fit its slot
                    // whole, which the pad check below shows.
                    for (int i = 0; i < kPerRound; ++i) logInfo("producer ", p, " line ", r * kPerRound + i, " ", pad, " end");
                    roundEnd.arrive_and_wait();
                }
            });
        for (auto& t : producers) t.join();
        stop = true;
        flusher.join();
        ordinary.join();
    }

    static const std::regex produced("producer ([0-9]+) line ([0-9]+) (\\.+) end");
    std::vector<int> next(kProducers, 0);
    int nextOrdinary = 0;
    for (const LogFileLine& line : parsedLines(path)) {
        EXPECT_EQ(std::string::npos, line.message.find("dropped")) << line.message;
        if (line.message.rfind("ordinary ", 0) == 0) {
            EXPECT_EQ("ordinary " + std::to_string(nextOrdinary++), line.message);
            continue;
        }
        std::smatch m;
        // Lines matching neither form, the opening and closing lines, are skipped.
        if (!std::regex_match(line.message, m, produced)) continue;
        const int p = std::stoi(m[1]);
        ASSERT_LT(p, kProducers);
        EXPECT_EQ(next[p]++, std::stoi(m[2])) << "lines of one producer in order";
        EXPECT_EQ(pad, m[3].str());
        EXPECT_EQ(ids[p], line.thread);
    }
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(kRounds * kPerRound, next[p]) << "producer " << p;
    EXPECT_EQ(ordinaryLines, nextOrdinary);
}

} // namespace

namespace {

struct FormatCase {
    const char* label;
    std::string streamed;
    std::string formatted;
};

// The same parts through a default stream and through the real-time formatting.
template <class... Parts> FormatCase formatCase(const char* label, const Parts&... parts) {
    std::ostringstream os;
    (os << ... << parts);
    return {label, os.str(), std::string(detail::formatRealtimeLine(parts...).view())};
}

// An unscoped enum streams as its integer value, 7.
enum Plain { PlainSeven = 7 };

// Streams as "opaque", but the real-time formatting does not call this operator and prints "<?>"
// instead.
struct Opaque {
    friend std::ostream& operator<<(std::ostream& os, const Opaque&) { return os << "opaque"; }
};

} // namespace

TEST(LogRealtimeTest, RealtimeFormattingPrintsWhatAStreamPrints) {
    int x = 0;
    char mutableText[] = "mutable";
    const unsigned char bytes[] = "bytes";
    const std::string text = "a string";
    // Some expected outputs of a default stream: bool prints 1 and 0, 0.1 + 0.2 prints 0.3, 1.0 /
    // 3.0 prints 0.333333, 123456789.0 prints 1.23457e+08, 1000000.0 prints 1e+06, 1e-5 prints
    // 1e-05 and 1e-4 prints 0.0001.
    const FormatCase cases[] = {
        formatCase("text", "literal ", text, " ", std::string_view("view"), ' ', 'c', static_cast<const char*>("ptr"),
                   mutableText, bytes),
        formatCase("bool", true, false),
        formatCase("small integers", static_cast<signed char>('s'), static_cast<unsigned char>('u'),
                   static_cast<short>(-12), static_cast<unsigned short>(65535)),
        formatCase("integers", 0, " ", 42, " ", -3, " ", 4000000000u, " ", -9000000000000L, " ",
                   std::numeric_limits<long long>::min(), " ", std::numeric_limits<unsigned long long>::max()),
        formatCase("enum", PlainSeven),
        formatCase("bases", std::hex, 0xbeef, " ", -1, " ", static_cast<short>(-2), " ", std::oct, 8, " ",
                   std::dec, 10, " ", std::hex, 255ull),
        formatCase("doubles", 2.5, " ", 0.1 + 0.2, " ", 1.0 / 3.0, " ", 123456789.0, " ", 100000.0, " ",
                   1000000.0, " ", 1e-5, " ", 1e-4, " ", -0.0, " ", 1e300, " ", 0.0),
        formatCase("other floats", 1.0e-7f, " ", 3.25f, " ", 3.14159265358979L),
        formatCase("not finite", std::numeric_limits<double>::infinity(), " ",
                   -std::numeric_limits<double>::infinity(), " ", std::numeric_limits<double>::quiet_NaN()),
        formatCase("pointers", static_cast<const void*>(&x), " ", &x, " ", static_cast<void*>(nullptr), " ",
                   static_cast<int*>(nullptr)),
        formatCase("null", nullptr),
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.streamed, c.formatted);
    }

    EXPECT_EQ("a <?> b", std::string(detail::formatRealtimeLine("a ", Opaque{}, " b").view()))
        << "a type the formatting does not know";
    const std::string big(2 * detail::RealtimeLogRing::kLineCapacity, 'x');
    // Twice the capacity of input is cut to exactly kLineCapacity bytes of text.
    EXPECT_EQ(detail::RealtimeLogRing::kLineCapacity, detail::formatRealtimeLine(big, 1, big).view().size());
}

TEST(LogRealtimeTest, RealtimeLineOfPartsReachesTheLogAsAStreamWouldPrintIt) {
    discardQueuedLines();
    TempDir dir;
    const std::string path = dir / "parts.log";
    int x = 0;
    std::ostringstream expected;
    // The expected message comes from a real stream, so the pointer's text matches whatever form
    // the stream gives it.
    expected << "parts " << 42 << ' ' << 2.5 << ' ' << static_cast<const void*>(&x) << ' ' << std::string("s");
    {
        ConsoleLogger logger;
        ASSERT_TRUE(logger.open(path));
        onRealtimeThreadRun([&] {
            logWarning("parts ", 42, ' ', 2.5, ' ', static_cast<const void*>(&x), ' ', std::string("s"));
            logInfo("opaque ", Opaque{});
        });
        flushPendingLogLines();
    }
    std::vector<std::pair<char, std::string>> messages;
    for (const LogFileLine& line : parsedLines(path)) messages.emplace_back(line.level, line.message);
    const std::pair<char, std::string> parts{'W', expected.str()}, opaque{'I', "opaque <?>"};
    // Searched for rather than found by position: only the content of the two queued lines is
    // checked.
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), parts));
    EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), opaque));
}
