// Binary min-heap of (pointer, key) records on an engine Array: the smallest key is first;
// the parent of position i is (i - 1) / 2. Equal keys keep their relative placement (a rising
// record stops at a parent with the same key).
//
// Threads: one thread at a time, like the Array it works on.
#pragma once

#include "core/Array.h"

struct HeapEntry {
    void* item;
    int32_t key;
};

// False when the array could not grow (the heap is unchanged).
inline bool heapPush(Array<HeapEntry>& heap, HeapEntry entry) {
    if (!heap.pushBack(entry)) return false;
    uint32_t i = heap.size() - 1;
    while (i > 0) {
        uint32_t parent = (i - 1) / 2;
        if (!(heap[i].key < heap[parent].key)) break;
        HeapEntry t = heap[i];
        heap[i] = heap[parent];
        heap[parent] = t;
        i = parent;
    }
    return true;
}

// Removes and returns the first record; the heap must not be empty.
inline HeapEntry heapPop(Array<HeapEntry>& heap) {
    HeapEntry top = heap[0];
    heap[0] = heap.back();
    heap.popBack();
    uint32_t n = heap.size(), i = 0;
    for (;;) {
        uint32_t l = 2 * i + 1, r = l + 1, m = i;
        if (l < n && heap[l].key < heap[m].key) m = l;
        if (r < n && heap[r].key < heap[m].key) m = r;
        if (m == i) break;
        HeapEntry t = heap[i];
        heap[i] = heap[m];
        heap[m] = t;
        i = m;
    }
    return top;
}
