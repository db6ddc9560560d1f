#include "Log.h"

#include "LinuxPaths.h"
#include "PlatformTools.h"
#include "VKRSConv.h"

#include <pthread.h>
#include <sched.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace velkor {

std::atomic<std::ostream*> g_pluginStream{nullptr};

namespace {

// Guards every write on a log stream and every change of g_pluginStream.
std::mutex g_logMutex;

const char* levelPrefix(LogLevel level) {
    switch (level) {
    case LogLevel::Warning: return "W:";
    case LogLevel::Error: return "E:";
    case LogLevel::Info: break;
    }
    return "I:";
}

// One complete line: prefix, CPU, thread id, clock ticks, message, newline.
class FormattedLine {
public:
    FormattedLine(LogLevel level, std::string_view message) {
        append(levelPrefix(level));
        appendNumber(static_cast<uint16_t>(sched_getcpu()));
        append(":");
        appendNumber(static_cast<uint64_t>(pthread_self()));
        append(":");
        appendNumber(static_cast<long long>(clock()));
        append(":");
        append(message);
        // The newline always fits: a cut message leaves room for it.
        m_data[m_size++] = '\n';
    }
    const char* data() const { return m_data; }
    std::streamsize size() const { return static_cast<std::streamsize>(m_size); }

private:
    static constexpr size_t kCapacity = detail::LineBuffer::kCapacity + 128;

    void append(std::string_view text) {
        size_t n = std::min(text.size(), kCapacity - 1 - m_size);
        std::memcpy(m_data + m_size, text.data(), n);
        m_size += n;
    }
    template <class T> void appendNumber(T value) {
        char digits[32];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
    }

    char m_data[kCapacity];
    size_t m_size = 0;
};

// Caller holds g_logMutex.
void writeLocked(std::ostream* stream, const FormattedLine& line) {
    if (!stream) return;
    stream->write(line.data(), line.size());
    stream->flush();
}

// asctime text without its newline; with '_' for ':' when asked.
std::string dateText(bool underscores) {
    char buffer[80] = {};
    time_t now = time(nullptr);
    struct tm local {};
    char text[64] = {};
    if (localtime_r(&now, &local) && asctime_r(&local, text)) {
        std::snprintf(buffer, 79, "%s", text);
        size_t len = std::strlen(buffer);
        if (len > 0) buffer[len - 1] = 0;
    }
    std::string date(buffer);
    if (underscores)
        for (char& c : date)
            if (c == ':') c = '_';
    return date;
}

} // namespace

namespace {
// One whole line to the open log; without waiting, it is dropped while
// another thread is writing.
void writeLine(LogLevel level, std::string_view message, bool wait) {
    try {
        if (!g_pluginStream.load(std::memory_order_acquire)) return;
        FormattedLine line(level, message);
        std::unique_lock<std::mutex> lock(g_logMutex, std::defer_lock);
        if (wait) lock.lock();
        else if (!lock.try_lock()) return;
        writeLocked(g_pluginStream.load(std::memory_order_acquire), line);
    } catch (...) {
        // A log line never throws into its caller.
    }
}
} // namespace

void writeLogLine(LogLevel level, std::string_view message) { writeLine(level, message, true); }

void tryWriteLogLine(LogLevel level, std::string_view message) { writeLine(level, message, false); }

bool ConsoleLogger::open(const std::string& path) {
    try {
        m_path = path;
        const std::string date = dateText(true);

        // A previous log that does not end with the closing at-sign was not
        // closed cleanly: keep a dated copy before starting over. When that
        // copy cannot be made, the new lines are appended instead, so the
        // old content survives.
        bool keepOldContent = false;
        if (getFileLength(path) != 0) {
            std::ifstream previous(path, std::ios::in | std::ios::binary);
            if (previous) {
                previous.seekg(-1, std::ios::end);
                int last = previous.peek();
                if (previous && last != std::char_traits<char>::eof() && last != '@') {
                    if (copyFile(path, path + "_" + date + ".log", true) != 0) keepOldContent = true;
                }
                previous.close();
            }
        }

        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            m_stream.open(path, keepOldContent ? std::ios::out | std::ios::app : std::ios::out);
            g_pluginStream.store(&m_stream, std::memory_order_release);
            if (!m_stream.good()) return false;
        }

        detail::LineBuffer buffer;
        std::ostream os(&buffer);
        os << "g_pluginStream:" << static_cast<const void*>(&m_stream);
        FormattedLine first(LogLevel::Info, buffer.view());
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            writeLocked(&m_stream, first);
            if (!m_stream.good()) return false;
        }

        logInfo(VKRSConvToUTF8(path, UTF8), " opened on: ", date, " BUILD:", __DATE__);
        logInfo(std::string(79, '-'));
        return true;
    } catch (...) {
        return false;
    }
}

bool ConsoleLogger::isGood() const {
    std::lock_guard<std::mutex> lock(g_logMutex);
    return m_stream.good();
}

ConsoleLogger::~ConsoleLogger() {
    try {
        const std::string date = dateText(false);
        detail::LineBuffer buffer;
        std::ostream os(&buffer);
        os << VKRSConvToUTF8(m_path, UTF8) << " closed on: " << date;
        FormattedLine rule(LogLevel::Info, std::string(79, '-'));
        FormattedLine closing(LogLevel::Info, buffer.view());

        std::lock_guard<std::mutex> lock(g_logMutex);
        // The closing lines and the at-sign go to this logger's own file, and
        // only when it was opened: never into another logger's log.
        if (m_stream.is_open()) {
            writeLocked(&m_stream, rule);
            writeLocked(&m_stream, closing);
            m_stream.put('@');
        }
        if (g_pluginStream.load(std::memory_order_acquire) == &m_stream)
            g_pluginStream.store(nullptr, std::memory_order_release);
        m_stream.flush();
        // A failed close leaves the fail bit set; nothing else reports it.
        if (m_stream.is_open()) m_stream.close();
    } catch (...) {
        // Never leave the pointer on a stream that is about to be destroyed.
        std::ostream* self = &m_stream;
        g_pluginStream.compare_exchange_strong(self, nullptr);
    }
}

} // namespace velkor
