// The process-wide log: one ConsoleLogger owns the file, every line goes
// through logLine while g_pluginStream is set.
#pragma once

#include <atomic>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace velkor {

enum class LogLevel { Info, Warning, Error };

// Stream of the open logger; null before the first open and after its close.
extern std::atomic<std::ostream*> g_pluginStream;

// Writes prefix, CPU, thread id, clock ticks and the message as one piece,
// flushed, under a short lock so lines of concurrent threads stay whole.
void writeLogLine(LogLevel level, std::string_view message);

// The same for a thread that must not wait (the audio thread): the line is
// dropped when another thread is writing at that moment.
void tryWriteLogLine(LogLevel level, std::string_view message);

namespace detail {
// Fixed stack buffer for formatting one line without touching the heap;
// a longer message is cut.
class LineBuffer : public std::streambuf {
public:
    static constexpr size_t kCapacity = 4096;
    LineBuffer() { setp(m_data, m_data + kCapacity); }
    std::string_view view() const { return {pbase(), static_cast<size_t>(pptr() - pbase())}; }
private:
    char m_data[kCapacity];
};
} // namespace detail

// logLine(level, parts...): the message is the stream insertion of every
// part, in a fresh stream, so a base switched by one line never leaks into
// another.
template <class... Parts>
void logLine(LogLevel level, const Parts&... parts) {
    if (!g_pluginStream.load(std::memory_order_acquire)) return;
    detail::LineBuffer buffer;
    std::ostream os(&buffer);
    (os << ... << parts);
    writeLogLine(level, buffer.view());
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

    bool open(const std::string& path);
    bool isGood() const;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    std::ofstream m_stream;
};

} // namespace velkor
