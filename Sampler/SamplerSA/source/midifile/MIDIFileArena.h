// The memory of one MIDI file's events and event-map nodes: a monotonic
// resource freed all at once with the file (deallocation does nothing).
// Its first buffer is one anonymous mapping sized from the file for the most
// events it can hold; pages are taken only as they are written, and trim
// gives back the pages that reading left untouched. What does not fit comes
// from the heap in growing chunks. GTK thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory_resource>

namespace velkor {

class MIDIFileArena : public std::pmr::memory_resource {
public:
    // Reservations smaller than this come from the heap: a mapping per tiny
    // file costs more than it saves.
    static constexpr size_t kMinMapping = 256 * 1024;

    MIDIFileArena() = default;
    ~MIDIFileArena() override;
    MIDIFileArena(const MIDIFileArena&) = delete;
    MIDIFileArena& operator=(const MIDIFileArena&) = delete;

    // Maps the first buffer, of at most bytes. Only before the first
    // allocation; false (the heap serves) when too small or not mapped.
    bool reserve(size_t bytes);
    // Unmaps the first buffer's pages past what was allocated; later
    // allocations come from the heap.
    void trim();
    // Bytes of the first buffer still mapped (heap chunks are the heap's).
    size_t mappedBytes() const { return m_mapped; }

private:
    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void*, size_t, size_t) override {}
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    char* m_base = nullptr;
    size_t m_mapped = 0;
    uintptr_t m_at = 0;  // next free byte of the first buffer
    uintptr_t m_end = 0; // its end; m_at == m_end once trimmed
    std::pmr::monotonic_buffer_resource m_overflow;
};

} // namespace velkor
