// Platform helpers: time, file queries, path pieces, line and whole-file
// reading, a locale-independent number parser and zero-filling allocation.
#pragma once

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <string>
#include <vector>

#include "Assert.h"
#include "VKRString.h"

namespace velkor {

// Named in the allocation templates only; callers always pass null.
class Allocator;

// Memory from these three is always released with freeMemory.
void* allocZeroed(size_t size);            // calloc(size, 1)
void freeMemory(void* p);                  // free
void* reallocMemory(void* p, size_t size); // realloc

// Array new/delete of bytes; null when memory runs out. freeBytes ignores null.
uint8_t* allocBytes(size_t size);
void freeBytes(uint8_t* p);

// A zero-filled block of dim elements, released with freeMemory; null when
// the allocation fails.
template <class T>
T* alloc_1d(size_t dim, Allocator* allocator = nullptr) {
    (void)allocator;
    VKR_ASSERT(dim);
    if (dim > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    return static_cast<T*>(allocZeroed(dim * sizeof(T)));
}

// A row table over one zero-filled block of dim_1 x dim_2 elements: row i
// points at element i * dim_2. Released with free_2d; null when either
// allocation fails. The table always has a row 0 holding the block, so
// free_2d is safe for any sizes.
template <class T>
T** alloc_2d(size_t dim_1, size_t dim_2, Allocator* allocator = nullptr) {
    (void)allocator;
    VKR_ASSERT(dim_1 && dim_2);
    const size_t rowCount = dim_1 ? dim_1 : 1;
    if (rowCount > std::numeric_limits<size_t>::max() / sizeof(T*)) return nullptr;
    if (dim_2 && dim_1 > std::numeric_limits<size_t>::max() / dim_2) return nullptr;
    const size_t elements = dim_1 * dim_2;
    if (elements > std::numeric_limits<size_t>::max() / sizeof(T)) return nullptr;
    T** rows = static_cast<T**>(allocZeroed(rowCount * sizeof(T*)));
    if (!rows) return nullptr;
    T* block = static_cast<T*>(allocZeroed(elements * sizeof(T)));
    if (!block) {
        freeMemory(rows);
        return nullptr;
    }
    rows[0] = block;
    for (size_t i = 1; i < dim_1; ++i) rows[i] = block + i * dim_2;
    return rows;
}

// Releases what alloc_2d returned: the block (row 0), then the row table.
// Ignores null.
template <class T>
void free_2d(T** rows, Allocator* allocator = nullptr) {
    (void)allocator;
    if (!rows) return;
    freeMemory(rows[0]);
    freeMemory(rows);
}

// Time.
double getTimeMs();          // wall clock in milliseconds
double getTimeSeconds();     // getTimeMs() / 1000
void sleepMs(int ms);        // blocks the caller; nothing for ms <= 0
double systemClockSeconds(); // system clock
double steadyClockSeconds(); // monotonic clock
// Until ready() holds (true) or ms have passed on the monotonic clock
// (false). Between looks the first yieldTurns give the processor up, the
// others sleep 1 ms.
template <class Ready>
bool waitUntil(Ready&& ready, int ms, int yieldTurns = 0) {
    const double deadline = steadyClockSeconds() * 1000.0 + ms;
    for (int tries = 0; !ready(); ++tries) {
        if (steadyClockSeconds() * 1000.0 > deadline) return false;
        if (tries < yieldTurns)
            sched_yield();
        else
            sleepMs(1);
    }
    return true;
}
// The local time as asctime writes it, without its newline; with '_' for ':'
// when asked (a file name's dated part).
std::string dateText(bool underscores);

// stat-based queries; a failed stat reads as zeros.
bool fileExists(const vkrstring& path);   // a file or a folder
bool folderExists(const vkrstring& path); // a file or a folder
uint64_t getFileLength(const vkrstring& path);
bool isRegularFile(const vkrstring& path); // a regular file, or a link to one
int64_t getFileModTime(const vkrstring& path);

// Path pieces; slash and backslash both separate folders.
vkrstring getFileExtension(const vkrstring& path);    // after the last '.'
vkrstring removeFileExtension(const vkrstring& path); // before the last '.'
vkrstring getFileName(const vkrstring& path);
vkrstring getParentFolder(const vkrstring& path);     // "." without a separator
bool isRelativePath(const vkrstring& path);
void sanitizeFileName(vkrstring& text);

// One line ended by LF, CR or CR LF; false once nothing more is left.
bool readLine(std::istream& stream, std::string& line);

// The whole file followed by at least pad zero bytes (buffer size rounded up
// to 16); pad receives the real padding. Release with delete[]. Null on failure.
uint8_t* binFileInternalize(const vkrstring& path, size_t& len, size_t& pad);
// The whole file into data; true only when every byte was read.
bool binFileInternalize(const vkrstring& path, std::vector<uint8_t>& data);

// A regular file of at most maxBytes read whole, without ever blocking on a
// special file (opened non-blocking). data holds the bytes actually read:
// fewer than fileSize when the file shrank meanwhile. fileSize, when given,
// receives the size the file had (0 unless it is a regular file).
// CannotOpen also answers a read that failed after the open (data is then
// empty); errno holds the open's or the read's error.
enum class RegularFileRead { Read, CannotOpen, NotRegular, TooLarge, NoMemory };
RegularFileRead readRegularFile(const vkrstring& path, uint64_t maxBytes, std::vector<uint8_t>& data,
                                uint64_t* fileSize = nullptr);
// The same opening alone: a descriptor for reading (close-on-exec) of a
// regular file of at most maxBytes, or -1 with result telling why.
int openRegularFile(const vkrstring& path, uint64_t maxBytes, RegularFileRead& result,
                    uint64_t* fileSize = nullptr);

// A descriptor for writing (close-on-exec) of a regular file emptied as
// "wb" would, created (mode 0666 less the umask) when the path names
// nothing; -1 for anything else (a FIFO, a device, a folder), without ever
// blocking on a special file (opened non-blocking) and without opening one
// that is there. created, when given, tells whether this call made the
// file; createdPath receives where it made it (through a dangling link:
// the link's target), to remove it from there.
int openRegularFileForWriting(const vkrstring& path, bool* created = nullptr, vkrstring* createdPath = nullptr);

// true when all len bytes reached the file.
bool writeFile(const vkrstring& path, const void* data, size_t len);

// Decimal parser independent of the C locale ('.' or ',' as separator,
// exponent marker e, E, d or D). end, when given, receives the position after
// the number, or text when nothing was read.
double stringToDouble(const char* text, char** end);
// true only when the whole, non-empty text is one number; parseDouble writes
// out whenever the text is not null or empty, parseFloat only on success.
bool parseDouble(const char* text, double& out);
bool parseFloat(const char* text, float& out);

size_t compressedSizeBound(size_t n);
void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace velkor
