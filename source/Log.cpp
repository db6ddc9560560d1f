#include "Log.h"

#include "KeptCopies.h"
#include "LinuxPaths.h"
#include "LogRing.h"
#include "PlatformTools.h"
#include "StaleLogs.h"
#include "VKRSConv.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <mutex>

namespace velkor {

std::atomic<std::ostream*> g_pluginStream{nullptr};

namespace {

// Guards every write on a log stream and every change of g_pluginStream;
// also makes the writers of queued lines one at a time.
std::mutex g_logMutex;

// Lines of real-time threads waiting to be written, and the number of lines
// dropped because the ring was full. Static: nothing is ever allocated.
constinit detail::RealtimeLogRing g_realtimeLines;
constinit std::atomic<uint64_t> g_droppedRealtimeLines{0};

// Bytes written to the open log by log lines, and whether its size limit
// was reached. Under g_logMutex; reset when a logger opens.
uint64_t g_logBytes = 0;
bool g_logFull = false;

// initial-exec: a module loaded with dlopen must not allocate its TLS lazily
// on the audio thread.
__attribute__((tls_model("initial-exec"))) thread_local int t_realtimeDepth = 0;

const char* levelPrefix(LogLevel level) {
    switch (level) {
    case LogLevel::Warning: return "W:";
    case LogLevel::Error: return "E:";
    case LogLevel::Info: break;
    }
    return "I:";
}

// Text in a fixed buffer; what does not fit is cut, leaving room for a final
// newline.
template <size_t Capacity> class FixedText {
public:
    void append(std::string_view text) {
        size_t n = std::min(text.size(), Capacity - 1 - m_size);
        std::memcpy(m_data + m_size, text.data(), n);
        m_size += n;
    }
    template <class T> void appendNumber(T value) {
        char digits[32];
        auto result = std::to_chars(digits, digits + sizeof digits, value);
        append(std::string_view(digits, static_cast<size_t>(result.ptr - digits)));
    }
    void endLine() { m_data[m_size++] = '\n'; }
    // Prefix, CPU, thread id, clock ticks, each followed by ':'.
    void appendHeader(LogLevel level) {
        append(levelPrefix(level));
        appendNumber(static_cast<uint16_t>(sched_getcpu()));
        append(":");
        appendNumber(static_cast<uint64_t>(pthread_self()));
        append(":");
        appendNumber(static_cast<long long>(clock()));
        append(":");
    }
    std::string_view view() const { return {m_data, m_size}; }

private:
    char m_data[Capacity];
    size_t m_size = 0;
};

using LineHeader = FixedText<96>;

LineHeader headerFor(LogLevel level) {
    LineHeader header;
    header.appendHeader(level);
    return header;
}

// Caller holds g_logMutex. The line goes out in pieces and is flushed once.
void writeLocked(std::ostream* stream, const LineHeader& header, std::string_view message) {
    if (!stream) return;
    stream->write(header.view().data(), static_cast<std::streamsize>(header.view().size()));
    stream->write(message.data(), static_cast<std::streamsize>(message.size()));
    stream->put('\n');
    stream->flush();
}

// Caller holds g_logMutex. True when a line of size bytes still fits under
// the log's size limit; the first line that does not is replaced by one
// saying so, and every later line is dropped.
bool admitLocked(std::ostream* stream, size_t size) {
    if (g_logFull) return false;
    if (g_logBytes + size <= kMaxLogBytes) {
        g_logBytes += size;
        return true;
    }
    g_logFull = true;
    if (stream) {
        FixedText<160> message;
        message.append("log: size limit of ");
        message.appendNumber(kMaxLogBytes);
        message.append(" bytes reached; later lines are dropped");
        writeLocked(stream, headerFor(LogLevel::Error), message.view());
    }
    return false;
}

// Caller holds g_logMutex. Writes the queued lines of real-time threads to
// stream (discards them when it is null), oldest first, then the number of
// lines dropped since the last time. Bounded: lines queued meanwhile by busy
// producers wait for the next write-out.
void writeQueuedLocked(std::ostream* stream) {
    bool wrote = false;
    for (size_t n = 0; n < detail::RealtimeLogRing::kSlots; ++n) {
        bool popped = g_realtimeLines.pop([&](const char* text, size_t size) {
            if (stream && admitLocked(stream, size)) stream->write(text, static_cast<std::streamsize>(size));
        });
        if (!popped) break;
        wrote = true;
    }
    if (g_droppedRealtimeLines.load(std::memory_order_relaxed) != 0) {
        const uint64_t dropped = g_droppedRealtimeLines.exchange(0, std::memory_order_relaxed);
        FixedText<128> message;
        message.append("log: ");
        message.appendNumber(dropped);
        message.append(" lines from real-time threads were dropped (queue full)");
        message.endLine();
        const LineHeader header = headerFor(LogLevel::Warning);
        if (stream && admitLocked(stream, header.view().size() + message.view().size())) {
            stream->write(header.view().data(), static_cast<std::streamsize>(header.view().size()));
            stream->write(message.view().data(), static_cast<std::streamsize>(message.view().size()));
            wrote = true;
        }
    }
    if (wrote && stream) stream->flush();
}

// A real-time thread's line: formatted on the stack with the header of this
// moment and queued, cut to a ring slot. Never waits, never allocates.
void queueRealtimeLine(LogLevel level, std::string_view message) {
    if (!g_pluginStream.load(std::memory_order_acquire)) return;
    FixedText<detail::RealtimeLogRing::kLineCapacity> line;
    line.appendHeader(level);
    line.append(message);
    line.endLine();
    if (!g_realtimeLines.push(line.view())) g_droppedRealtimeLines.fetch_add(1, std::memory_order_relaxed);
}

// One whole line to the open log, after the queued lines of real-time
// threads; without waiting, it is dropped while another thread is writing.
void writeLine(LogLevel level, std::string_view message, bool wait) {
    try {
        if (onRealtimeThread()) {
            queueRealtimeLine(level, message);
            return;
        }
        if (!g_pluginStream.load(std::memory_order_acquire)) return;
        const LineHeader header = headerFor(level);
        std::unique_lock<std::mutex> lock(g_logMutex, std::defer_lock);
        if (wait) lock.lock();
        else if (!lock.try_lock()) return;
        std::ostream* stream = g_pluginStream.load(std::memory_order_acquire);
        writeQueuedLocked(stream);
        if (stream && admitLocked(stream, header.view().size() + message.size() + 1))
            writeLocked(stream, header, message);
    } catch (...) {
        // A log line never throws into its caller.
    }
}

// A log not closed cleanly is kept as path + "_" + date + this.
constexpr const char* kDatedCopySuffix = ".log";

constexpr int kHeldElsewhere = -2;
constexpr int kNotRegular = -3;

// A descriptor holding the advisory lock on name; kHeldElsewhere when another
// open file (another process) holds it; kNotRegular when name is something
// other than a regular file (a FIFO would block the writer for good once
// full); -1 when no lock can be had at all (the name is used without one).
int lockFile(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kNotRegular;
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return kNotRegular;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? kHeldElsewhere : -1;
}

constexpr int kProcessNames = 16;

// The name this process logs to: path itself unless another process holds
// it, then the per-process name (with a counter when even that one is held,
// by another logger of this process, or is not a regular file). Empty when
// every one is held, or when path is not a regular file.
std::string chooseLogName(const std::string& path, int& lockFd) {
    lockFd = lockFile(path);
    if (lockFd == kNotRegular) return {};
    if (lockFd != kHeldElsewhere) return path;
    for (int n = 1; n <= kProcessNames; ++n) {
        std::string name = processLogPath(path, getpid(), n);
        lockFd = lockFile(name);
        if (lockFd != kHeldElsewhere && lockFd != kNotRegular) return name;
    }
    lockFd = -1;
    return {};
}

void unlockFile(int& fd) {
    if (fd < 0) return;
    flock(fd, LOCK_UN);
    ::close(fd);
    fd = -1;
}

} // namespace

RealtimeThreadScope::RealtimeThreadScope() { ++t_realtimeDepth; }
RealtimeThreadScope::~RealtimeThreadScope() { --t_realtimeDepth; }
bool onRealtimeThread() { return t_realtimeDepth > 0; }

void flushPendingLogLines() {
    if (onRealtimeThread()) return;
    if (!g_realtimeLines.pending() && g_droppedRealtimeLines.load(std::memory_order_relaxed) == 0) return;
    try {
        std::lock_guard<std::mutex> lock(g_logMutex);
        writeQueuedLocked(g_pluginStream.load(std::memory_order_acquire));
    } catch (...) {
    }
}

bool logLinesPending() { return g_realtimeLines.pending(); }

void writeLogLine(LogLevel level, std::string_view message) { writeLine(level, message, true); }

void tryWriteLogLine(LogLevel level, std::string_view message) { writeLine(level, message, false); }

bool ConsoleLogger::open(const std::string& path) {
    try {
        unlockFile(m_lockFd);
        // The lock is taken before the file is looked at, so a log another
        // process is writing is neither copied nor truncated.
        m_path = chooseLogName(path, m_lockFd);
        if (m_path.empty()) {
            // Every name is another live log's, or the path is no file to
            // write (a FIFO, a device, a folder): none is touched. As for a
            // path that cannot be opened, the stream is this closed one.
            if (m_lockFd == kNotRegular)
                std::fprintf(stderr, "log: %s is not a regular file: no log is written\n", path.c_str());
            m_lockFd = -1;
            m_path = path;
            std::lock_guard<std::mutex> lock(g_logMutex);
            writeQueuedLocked(g_pluginStream.load(std::memory_order_acquire));
            m_stream.setstate(std::ios::failbit);
            g_pluginStream.store(&m_stream, std::memory_order_release);
            return false;
        }
        const std::string date = dateText(true);
        removeStaleProcessLogs(path, std::time(nullptr));

        // A previous log that does not end with the closing at-sign was not
        // closed cleanly: keep a dated copy before starting over (and only
        // the newest few such copies). When that copy cannot be made, or its
        // name is taken (by anything: it is neither replaced nor written
        // through), the new lines are appended instead, so the old content
        // survives.
        // The file the lock is on, whatever its name meanwhile leads to; by
        // name without a lock or without /proc.
        std::string file = m_path;
        if (m_lockFd >= 0) {
            std::string held = "/proc/self/fd/" + std::to_string(m_lockFd);
            struct stat st {};
            if (::stat(held.c_str(), &st) == 0) file = std::move(held);
        }
        bool keepOldContent = false;
        if (getFileLength(file) != 0) {
            std::ifstream previous(file, std::ios::in | std::ios::binary);
            if (previous) {
                previous.seekg(-1, std::ios::end);
                int last = previous.peek();
                if (previous && last != std::char_traits<char>::eof() && last != '@') {
                    // A copy made earlier in the same second is kept too: the
                    // next free name of that second is taken.
                    keepOldContent = true;
                    bool allTaken = true;
                    for (int attempt = 0; attempt < kDatedCopyNames && keepOldContent; ++attempt) {
                        const std::string copy = datedCopyName(m_path, date, attempt, kDatedCopySuffix);
                        struct stat taken {};
                        if (::lstat(copy.c_str(), &taken) == 0) continue;
                        allTaken = false;
                        if (copyFile(file, copy, true) != 0) break;
                        pruneDatedCopies(m_path, kDatedCopySuffix, copy);
                        keepOldContent = false;
                    }
                    if (allTaken)
                        std::fprintf(stderr, "log: every dated copy's name is taken: %s is kept as it is\n",
                                     m_path.c_str());
                }
                previous.close();
            }
        }

        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            // Queued lines belong to the log that was open when they were written.
            writeQueuedLocked(g_pluginStream.load(std::memory_order_acquire));
            const std::ios::openmode mode = keepOldContent ? std::ios::out | std::ios::app : std::ios::out;
            m_stream.open(file, mode);
            if (!m_stream.is_open() && file != m_path) {
                // No /proc: by name.
                m_stream.clear();
                m_stream.open(m_path, mode);
            }
            g_pluginStream.store(&m_stream, std::memory_order_release);
            g_logBytes = 0;
            g_logFull = false;
            if (!m_stream.good()) return false;
        }

        detail::LineBuffer buffer;
        std::ostream os(&buffer);
        os << kOpeningLineText << static_cast<const void*>(&m_stream);
        const LineHeader header = headerFor(LogLevel::Info);
        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            writeLocked(&m_stream, header, buffer.view());
            if (!m_stream.good()) return false;
        }

        logInfo(VKRSConvToUTF8(m_path, UTF8), " opened on: ", date, " BUILD:", __DATE__);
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
        const LineHeader header = headerFor(LogLevel::Info);
        const std::string rule(79, '-');

        {
            std::lock_guard<std::mutex> lock(g_logMutex);
            const bool current = g_pluginStream.load(std::memory_order_acquire) == &m_stream;
            // The closing lines and the at-sign go to this logger's own file, and
            // only when it was opened: never into another logger's log. Queued
            // lines of real-time threads come first, when they were meant for it.
            if (current) writeQueuedLocked(&m_stream);
            if (m_stream.is_open()) {
                writeLocked(&m_stream, header, rule);
                writeLocked(&m_stream, header, buffer.view());
                m_stream.put('@');
            }
            if (current) g_pluginStream.store(nullptr, std::memory_order_release);
            m_stream.flush();
            // A failed close leaves the fail bit set; nothing else reports it.
            if (m_stream.is_open()) m_stream.close();
        }
        // Released only once the last byte is out.
        unlockFile(m_lockFd);
    } catch (...) {
        // Never leave the pointer on a stream that is about to be destroyed.
        std::ostream* self = &m_stream;
        g_pluginStream.compare_exchange_strong(self, nullptr);
        unlockFile(m_lockFd);
    }
}

} // namespace velkor
