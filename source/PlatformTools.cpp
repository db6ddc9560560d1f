#include "PlatformTools.h"

#include "LinkTarget.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace velkor {

void* allocZeroed(size_t size) { return std::calloc(size, 1); }
void freeMemory(void* p) { std::free(p); }
void* reallocMemory(void* p, size_t size) { return std::realloc(p, size); }

uint8_t* allocBytes(size_t size) { return new (std::nothrow) uint8_t[size]; }
void freeBytes(uint8_t* p) { delete[] p; }

double getTimeMs() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return (static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6) * 1000.0;
}

double getTimeSeconds() { return getTimeMs() / 1000.0; }

void sleepMs(int ms) {
    if (ms <= 0) return;
    timespec ts{};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

double systemClockSeconds() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1e9;
}

double steadyClockSeconds() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return static_cast<double>(ns.count()) / 1e9;
}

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

namespace {
// stat on a zero-filled record: a failed call leaves zeros.
bool statPath(const vkrstring& path, struct stat& st) {
    std::memset(&st, 0, sizeof(st));
    return ::stat(path.c_str(), &st) == 0;
}

size_t lastSeparator(const vkrstring& path) {
    const size_t slash = path.rfind('/');
    const size_t backslash = path.rfind('\\');
    if (slash == vkrstring::npos) return backslash;
    if (backslash == vkrstring::npos) return slash;
    return slash > backslash ? slash : backslash;
}
} // namespace

bool fileExists(const vkrstring& path) {
    struct stat st;
    return statPath(path, st);
}

bool folderExists(const vkrstring& path) {
    struct stat st;
    return statPath(path, st);
}

uint64_t getFileLength(const vkrstring& path) {
    struct stat st;
    statPath(path, st);
    return static_cast<uint64_t>(st.st_size);
}

bool isRegularFile(const vkrstring& path) {
    struct stat st;
    return statPath(path, st) && S_ISREG(st.st_mode);
}

int64_t getFileModTime(const vkrstring& path) {
    struct stat st;
    statPath(path, st);
    return static_cast<int64_t>(st.st_mtime);
}

vkrstring getFileExtension(const vkrstring& path) {
    const size_t dot = path.rfind('.');
    if (dot == vkrstring::npos) return {};
    return path.substr(dot + 1);
}

vkrstring removeFileExtension(const vkrstring& path) {
    const size_t dot = path.rfind('.');
    if (dot == vkrstring::npos) return path;
    return path.substr(0, dot);
}

vkrstring getFileName(const vkrstring& path) {
    const size_t sep = lastSeparator(path);
    if (sep == vkrstring::npos) return path;
    return path.substr(sep + 1);
}

vkrstring getParentFolder(const vkrstring& path) {
    if (path.empty()) return {};
    const size_t sep = lastSeparator(path);
    if (sep == vkrstring::npos) return ".";
    return path.substr(0, sep);
}

bool isRelativePath(const vkrstring& path) { return path.empty() || path[0] != '/'; }

void sanitizeFileName(vkrstring& text) {
    for (char& c : text) {
        switch (c) {
        case '\\': case '/': case '*': case '?': case '>': case '<': case '|': case ':': case ' ':
            c = '_';
            break;
        default:
            break;
        }
    }
}

bool readLine(std::istream& stream, std::string& line) {
    line.clear();
    for (;;) {
        const int c = stream.get();
        if (c == std::char_traits<char>::eof() || !stream) break;
        if (c == '\n') break;
        if (c == '\r') {
            const int next = stream.peek();
            if (next == '\n') stream.get();
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    // A read error that is not end of file also ends the text, so callers
    // looping until false always stop.
    return !line.empty() || stream.good();
}

namespace {
// Size of an open file by seeking to its end and back; false for a folder
// and on a failed seek or position (seek failures are printed).
bool seekFileSize(FILE* f, const vkrstring& path, size_t& size, bool printFailures) {
    // A folder opens for reading but has no bytes; its end position is bogus.
    struct stat st;
    if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    if (std::fseek(f, 0, SEEK_END) != 0) {
        if (printFailures) std::fprintf(stderr, "binFileInternalize %s SEEK_END fail\n", path.c_str());
        return false;
    }
    const long end = std::ftell(f);
    if (end < 0) return false;
    if (std::fseek(f, 0, SEEK_SET) != 0) {
        if (printFailures) std::fprintf(stderr, "binFileInternalize %s SEEK_SET 0 fail\n", path.c_str());
        return false;
    }
    size = static_cast<size_t>(end);
    return true;
}
} // namespace

uint8_t* binFileInternalize(const vkrstring& path, size_t& len, size_t& pad) {
    len = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    size_t size = 0;
    if (!seekFileSize(f, path, size, false)) {
        std::fclose(f);
        return nullptr;
    }
    VKR_ASSERT(pad < size);
    const size_t limit = std::numeric_limits<size_t>::max() - 15;
    if (pad > limit || size > limit - pad) {
        std::fclose(f);
        return nullptr;
    }
    const size_t bufferSize = (size + pad + 15) & ~static_cast<size_t>(15);
    uint8_t* buffer = new (std::nothrow) uint8_t[bufferSize];
    if (!buffer) {
        std::fclose(f);
        return nullptr;
    }
    std::memset(buffer, 0, bufferSize);
    const size_t got = size ? std::fread(buffer, 1, size, f) : 0;
    std::fclose(f);
    if (got < size) {
        delete[] buffer;
        return nullptr;
    }
    len = size;
    pad = bufferSize - size;
    return buffer;
}

bool binFileInternalize(const vkrstring& path, std::vector<uint8_t>& data) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    size_t size = 0;
    if (!seekFileSize(f, path, size, true)) {
        std::fclose(f);
        return false;
    }
    try {
        data.resize(size);
    } catch (...) {
        std::fclose(f);
        return false;
    }
    const size_t got = size ? std::fread(data.data(), 1, size, f) : 0;
    std::fclose(f);
    return got == size;
}

int openRegularFile(const vkrstring& path, uint64_t maxBytes, RegularFileRead& result, uint64_t* fileSize) {
    if (fileSize) *fileSize = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result = RegularFileRead::CannotOpen;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result = RegularFileRead::NotRegular;
        return -1;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (fileSize) *fileSize = size;
    if (size > maxBytes) {
        ::close(fd);
        result = RegularFileRead::TooLarge;
        return -1;
    }
    result = RegularFileRead::Read;
    return fd;
}

RegularFileRead readRegularFile(const vkrstring& path, uint64_t maxBytes, std::vector<uint8_t>& data,
                                uint64_t* fileSize) {
    data.clear();
    uint64_t size = 0;
    RegularFileRead result = RegularFileRead::CannotOpen;
    const int fd = openRegularFile(path, maxBytes, result, &size);
    if (fileSize) *fileSize = size;
    if (fd < 0) return result;
    try {
        data.resize(static_cast<size_t>(size));
    } catch (...) {
        ::close(fd);
        return RegularFileRead::NoMemory;
    }
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Bytes before a read error are no content: nothing is returned.
            const int error = errno;
            ::close(fd);
            data.clear();
            errno = error;
            return RegularFileRead::CannotOpen;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    data.resize(got);
    return RegularFileRead::Read;
}

int openRegularFileForWriting(const vkrstring& path, bool* created, vkrstring* createdPath) {
    if (created) *created = false;
    if (createdPath) createdPath->clear();
    // O_NOCTTY: a terminal opened by a race with the check below never
    // becomes the process's controlling terminal.
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    // What is there and is no regular file is refused unopened.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
    bool made = false;
    std::string madeAt = path;
    // A FIFO without a reader refuses a non-blocking open (ENXIO).
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        // Made exclusively, so this call knows what it made; a dangling
        // link is followed, link by link, to the file it names.
        for (int links = 0; fd < 0; ++links) {
            fd = ::open(madeAt.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
            made = fd >= 0;
            if (made || errno != EEXIST) break;
            std::string next;
            if (links == kMaxLinkHops || !nextLinkHop(madeAt, next)) {
                // A file made meanwhile: opened as "wb" would.
                fd = ::open(path.c_str(), kFlags | O_CREAT, 0666);
                break;
            }
            madeAt = next;
        }
    }
    if (fd < 0) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (!made && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        if (made) ::unlink(madeAt.c_str());
        return -1;
    }
    if (created) *created = made;
    if (createdPath && made) *createdPath = madeAt;
    return fd;
}

bool writeFile(const vkrstring& path, const void* data, size_t len) {
    if (!data && len) return false;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const size_t written = len ? std::fwrite(data, 1, len, f) : 0;
    // A failed close can lose buffered bytes: that is a failed write too.
    const bool closed = std::fclose(f) == 0;
    return written == len && closed;
}

namespace {
constexpr double kMinNormal = 2.2250738585072014e-308;
constexpr double kMaxDouble = 1.7976931348623157e308;
constexpr double kOverflowValue = 4294967295.0;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

double stringToDouble(const char* text, char** end) {
    if (!text) {
        if (end) *end = nullptr;
        return 0.0;
    }
    const char* p = text;
    while (*p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c > 0x20 && c != 0x7F) break;
        ++p;
    }

    double sign = 1.0;
    if (*p == '+' || *p == '-') {
        if (*p == '-') sign = -1.0;
        ++p;
    }

    const bool startsFraction = (*p == '.' || *p == ',') && isDigit(p[1]);
    if (!isDigit(*p) && !startsFraction) {
        if (end) *end = const_cast<char*>(text);
        return 0.0;
    }

    bool overflow = false;
    double value = 0.0;
    while (isDigit(*p)) {
        if (!overflow) {
            value = value * 10.0 + (*p - '0');
            if (value > kMaxDouble) overflow = true;
        }
        ++p;
    }
    if ((*p == '.' || *p == ',') && isDigit(p[1])) {
        ++p;
        double factor = 0.1;
        while (isDigit(*p)) {
            value += (*p - '0') * factor;
            factor *= 0.1;
            ++p;
        }
    }

    if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') {
        const char* q = p + 1;
        bool negative = false;
        if (*q == '+' || *q == '-') {
            negative = *q == '-';
            ++q;
        }
        if (isDigit(*q)) {
            int64_t exponent = 0;
            bool exponentOverflow = false;
            while (isDigit(*q)) {
                if (!exponentOverflow) {
                    exponent = exponent * 10 + (*q - '0');
                    if (exponent > std::numeric_limits<int32_t>::max()) exponentOverflow = true;
                }
                ++q;
            }
            p = q;
            if (!overflow) {
                if (exponentOverflow) {
                    // Too far to count: a huge number, or next to nothing.
                    if (negative) {
                        value = 0.0;
                    } else {
                        overflow = true;
                    }
                    errno = ERANGE;
                } else if (negative) {
                    for (int64_t i = 0; i < exponent && value != 0.0; ++i) {
                        value *= 0.1;
                        if (value < kMinNormal) {
                            value = 0.0;
                            errno = ERANGE;
                        }
                    }
                } else {
                    for (int64_t i = 0; i < exponent && value != 0.0; ++i) {
                        value *= 10.0;
                        if (value > kMaxDouble) {
                            overflow = true;
                            break;
                        }
                    }
                }
            }
        }
    }

    if (overflow) {
        value = kOverflowValue;
        errno = ERANGE;
    }
    if (end) *end = const_cast<char*>(p);
    return sign * value;
}

bool parseDouble(const char* text, double& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    out = stringToDouble(text, &end);
    return end != text && *end == '\0';
}

bool parseFloat(const char* text, float& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const double value = stringToDouble(text, &end);
    if (end == text || *end != '\0') return false;
    out = static_cast<float>(value);
    return true;
}

size_t compressedSizeBound(size_t n) { return n + (n >> 12) + (n >> 14) + 11; }

void debugPrint(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    (void)buffer;
}

} // namespace velkor
