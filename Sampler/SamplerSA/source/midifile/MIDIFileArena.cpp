#include "MIDIFileArena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <utility>

namespace velkor {

namespace {
size_t pageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}
uintptr_t roundUp(uintptr_t value, size_t to) { return (value + to - 1) / to * to; }

// The mapping of the last arena freed, pages and all: files are loaded one
// after another, and the next one writes over these pages instead of
// faulting in fresh ones. One is kept; an older one is unmapped.
struct Spare {
    void* base = nullptr;
    size_t size = 0;
};
std::mutex g_spareLock;
Spare g_spare;

Spare takeSpare() {
    std::lock_guard<std::mutex> lock(g_spareLock);
    return std::exchange(g_spare, Spare{});
}

void keepSpare(Spare spare) {
    // The kernel may take the pages back while no file needs them.
    madvise(spare.base, spare.size, MADV_FREE);
    std::unique_lock<std::mutex> lock(g_spareLock);
    std::swap(g_spare, spare);
    lock.unlock();
    if (spare.base) munmap(spare.base, spare.size);
}

void* mapFresh(size_t bytes) {
    void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // A fault per 2 MiB instead of per page, where the kernel offers large
    // pages on request.
    if (mapped != MAP_FAILED) madvise(mapped, bytes, MADV_HUGEPAGE);
    return mapped;
}

// bytes of mapping, from the spare when there is one.
void* map(size_t bytes) {
    const Spare spare = takeSpare();
    if (!spare.base) return mapFresh(bytes);
    if (spare.size == bytes) return spare.base;
    void* moved = mremap(spare.base, spare.size, bytes, MREMAP_MAYMOVE);
    if (moved != MAP_FAILED) return moved;
    munmap(spare.base, spare.size);
    return mapFresh(bytes);
}
} // namespace

MIDIFileArena::~MIDIFileArena() {
    if (m_base) keepSpare({m_base, m_mapped});
}

bool MIDIFileArena::reserve(size_t bytes) {
    if (m_base || bytes < kMinMapping) return false;
    bytes = roundUp(bytes, pageSize());
    void* mapped = map(bytes);
    if (mapped == MAP_FAILED) return false;
    m_base = static_cast<char*>(mapped);
    m_mapped = bytes;
    m_at = reinterpret_cast<uintptr_t>(m_base);
    m_end = m_at + bytes;
    return true;
}

void MIDIFileArena::trim() {
    if (!m_base) return;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m_base);
    const uintptr_t keep = roundUp(m_at, pageSize());
    if (keep < base + m_mapped) {
        munmap(reinterpret_cast<void*>(keep), base + m_mapped - keep);
        m_mapped = keep - base;
    }
    m_end = m_at;
    if (m_mapped == 0) m_base = nullptr;
}

void* MIDIFileArena::do_allocate(size_t bytes, size_t alignment) {
    const uintptr_t at = (m_at + alignment - 1) & ~(static_cast<uintptr_t>(alignment) - 1);
    if (bytes != 0 && at <= m_end && bytes <= m_end - at) {
        m_at = at + bytes;
        return reinterpret_cast<void*>(at);
    }
    return m_overflow.allocate(bytes, alignment);
}

} // namespace velkor
