// A comparison sort for lists that are in order but for a short head: each collision worker's
// event samples, where the samples of the contacts its pair queries made (in the query's order)
// come first and those of the contact updates (handed out in key order) follow. The tail already
// in order is found by one walk back from the end, only the head is sorted, and the two are
// merged through a copy of the head; a sort of the whole list spent most of its time ordering
// what was in order.
//
// Ownership: sorts the caller's items in place; the head's copy lives on the stack.
// Threads: any; touches only the caller's items.
// Where no two items are equivalent under `less` the result is the one order any sort gives (that
// of std::sort); equivalent items keep their order within the tail, and a head item goes before
// an equivalent tail item.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

// Sorts items[0 .. n) by `less` (a strict weak order). A head longer than kHeadCapacity items
// is sorted together with the tail by std::sort.
template <class T, class Less, uint32_t kHeadCapacity = 256>
void sortWithSortedTail(T* items, uint32_t n, const Less& less) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (n < 2) return;
    uint32_t tail = n - 1; // items[tail .. n) are in order
    while (tail > 0 && !less(items[tail], items[tail - 1])) --tail;
    if (tail == 0) return;
    if (tail > kHeadCapacity) {
        std::sort(items, items + n, less);
        return;
    }
    std::sort(items, items + tail, less);
    if (!less(items[tail], items[tail - 1])) return; // the sorted head ends where the tail starts
    T head[kHeadCapacity];
    std::copy(items, items + tail, head);
    // The output never overtakes the tail's next unread item: out = i + (j - tail) <= j.
    uint32_t i = 0, j = tail, out = 0;
    while (i < tail && j < n) items[out++] = less(items[j], head[i]) ? items[j++] : head[i++];
    while (i < tail) items[out++] = head[i++];
}
