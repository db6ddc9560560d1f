// Events sorted by sample offset, equal offsets in the order they came: the
// one sort of the real-time paths (the plug-ins' event lists, the graph's
// block). It works in room the caller holds; nothing is allocated or locked.
#pragma once

#include <algorithm>
#include <cstddef>

namespace velkor {

namespace detail {

// Runs this short are sorted by insertion before the merges.
inline constexpr size_t kInsertionRun = 16;

template <class T, class Earlier>
void insertionSort(T* items, size_t n, Earlier earlier) {
    for (size_t i = 1; i < n; ++i) {
        if (!earlier(items[i], items[i - 1])) continue;
        const T item = items[i];
        size_t j = i;
        for (; j > 0 && earlier(item, items[j - 1]); --j) items[j] = items[j - 1];
        items[j] = item;
    }
}

} // namespace detail

// Sorts items[0, n) by offsetOf(item), compared with <, so the caller says
// whether an offset reads signed or unsigned; items of equal offsets keep
// their order. scratch holds room for scratchRoom items. With room for all
// it is a merge sort; with less it sorts in place by insertion, stable
// too but quadratic. Items already in order are left as they are.
template <class T, class OffsetOf>
void stableSortByOffset(T* items, size_t n, T* scratch, size_t scratchRoom, OffsetOf offsetOf) {
    const auto earlier = [&offsetOf](const T& a, const T& b) { return offsetOf(a) < offsetOf(b); };
    if (std::is_sorted(items, items + n, earlier)) return;
    if (scratchRoom < n) {
        detail::insertionSort(items, n, earlier);
        return;
    }
    for (size_t low = 0; low < n; low += detail::kInsertionRun)
        detail::insertionSort(items + low, std::min(detail::kInsertionRun, n - low), earlier);
    // Bottom-up merges between the items and the scratch; std::merge takes
    // equal items from the first run first.
    T* from = items;
    T* to = scratch;
    for (size_t width = detail::kInsertionRun; width < n; width *= 2) {
        for (size_t low = 0; low < n; low += 2 * width) {
            const size_t middle = std::min(low + width, n);
            const size_t high = std::min(low + 2 * width, n);
            if (middle == high || !earlier(from[middle], from[middle - 1]))
                std::copy(from + low, from + high, to + low);
            else
                std::merge(from + low, from + middle, from + middle, from + high, to + low, earlier);
        }
        std::swap(from, to);
    }
    if (from != items) std::copy(from, from + n, items);
}

} // namespace velkor
