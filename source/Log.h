// The process-wide log: one ConsoleLogger owns the file, every line goes
// through logLine while g_pluginStream is set.
#pragma once

#include "LogFormat.h"

#include <atomic>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace velkor {

enum class LogLevel { Info, Warning, Error };

// Bytes of log lines one log takes at most: the line that would pass it is
// replaced by one saying so, later lines are dropped; the closing lines are
// still written.
inline constexpr uint64_t kMaxLogBytes = 32ull << 20;

// What the first line of every log holds after its prefix, CPU, thread id
// and clock ticks (then the stream's address).
inline constexpr const char* kOpeningLineText = "g_pluginStream:";

// Stream of the open logger; null before the first open and after its close.
extern std::atomic<std::ostream*> g_pluginStream;

// Writes prefix, CPU, thread id, clock ticks and the message, flushed, under
// a short lock so lines of concurrent threads stay whole. A message of any
// length is written whole, except on a real-time thread (see below).
void writeLogLine(LogLevel level, std::string_view message);

// The same without waiting: the line is dropped when another thread is
// writing at that moment. On a real-time thread it is queued as any line.
void tryWriteLogLine(LogLevel level, std::string_view message);

// Marks the calling thread as a real-time thread (a host's audio thread)
// while the scope lives; scopes nest. Log lines written on a real-time thread
// never wait and never touch the file: they go into a fixed-size lock-free
// ring that the next log line of another thread, flushPendingLogLines or the
// closing logger writes out, in order. Formatting such a line never
// allocates; a line longer than a ring slot is cut; when the ring is full the
// line is dropped and counted, and the count is logged with the next write-out.
// Entering and leaving a scope neither allocates nor locks.
class RealtimeThreadScope {
public:
    RealtimeThreadScope();
    ~RealtimeThreadScope();
    RealtimeThreadScope(const RealtimeThreadScope&) = delete;
    RealtimeThreadScope& operator=(const RealtimeThreadScope&) = delete;
};

// True inside a RealtimeThreadScope on the calling thread.
bool onRealtimeThread();

// Writes out the lines real-time threads left in the ring (and a count of
// the lines an overflow dropped). Does nothing on a real-time thread. For a
// main-thread tick.
void flushPendingLogLines();

// True when the ring holds lines not yet written out. Any thread; never waits.
bool logLinesPending();

namespace detail {
// Formats one line. Up to kCapacity bytes stay in a fixed buffer; a longer
// message goes on into a string on an ordinary thread and is cut on a
// real-time thread (which never allocates; its line is cut again to the
// size of a queued line).
class LineBuffer : public std::streambuf {
public:
    static constexpr size_t kCapacity = 4096;
    LineBuffer() { setp(m_data, m_data + kCapacity); }
    std::string_view view() {
        if (m_long.empty()) return {pbase(), static_cast<size_t>(pptr() - pbase())};
        spill();
        return m_long;
    }

protected:
    int_type overflow(int_type c) override {
        if (onRealtimeThread()) return traits_type::eof();
        try {
            spill();
            if (!traits_type::eq_int_type(c, traits_type::eof())) m_long.push_back(traits_type::to_char_type(c));
            return traits_type::not_eof(c);
        } catch (...) {
            return traits_type::eof();
        }
    }

private:
    void spill() {
        m_long.append(pbase(), static_cast<size_t>(pptr() - pbase()));
        setp(m_data, m_data + kCapacity);
    }

    char m_data[kCapacity];
    std::string m_long;
};
} // namespace detail

// logLine(level, parts...): the message is the stream insertion of every
// part, in a fresh stream, so a base switched by one line never leaks into
// another. On a real-time thread the parts are formatted without a stream
// (see LogFormat.h): a part of a type it does not know prints as "<?>".
template <class... Parts>
void logLine(LogLevel level, const Parts&... parts) {
    if (!g_pluginStream.load(std::memory_order_acquire)) return;
    if (onRealtimeThread()) {
        // No stream here: constructing one may lock the locale mutex, and a
        // number may allocate the locale's caches.
        const detail::FixedLineText text = detail::formatRealtimeLine(parts...);
        writeLogLine(level, text.view());
        return;
    }
    try {
        detail::LineBuffer buffer;
        std::ostream os(&buffer);
        (os << ... << parts);
        writeLogLine(level, buffer.view());
    } catch (...) {
        // A log line never throws into its caller.
    }
}

template <class... Parts> void logInfo(const Parts&... parts) { logLine(LogLevel::Info, parts...); }
template <class... Parts> void logWarning(const Parts&... parts) { logLine(LogLevel::Warning, parts...); }
template <class... Parts> void logError(const Parts&... parts) { logLine(LogLevel::Error, parts...); }

class ConsoleLogger {
public:
    ConsoleLogger() = default;
    virtual ~ConsoleLogger();
    ConsoleLogger(const ConsoleLogger&) = delete;
    ConsoleLogger& operator=(const ConsoleLogger&) = delete;

    // Opens the log at path; when another process holds that file, at the
    // per-process name beside it (processLogPath), with counters 2 to 16
    // when that one is held too. False, touching no file, when every one of
    // those names is held, or when path is not a regular file (a FIFO, a
    // device, a folder: told in one line on standard error). A previous log
    // not closed cleanly is kept as path + "_" + date + ".log", and only the
    // newest few such copies (KeptCopies.h).
    bool open(const std::string& path);
    bool isGood() const;
    // The path actually used.
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::ofstream m_stream;
    // Holds an advisory lock on the file while the logger lives, so another
    // process never truncates this log.
    int m_lockFd = -1;
};

} // namespace velkor
