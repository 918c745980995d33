// Growable plain arrays of the splinterizer's records: a pointer, a count and a capacity, grown
// by doubling (a zero capacity first becomes 1) through realloc.
//
// Ownership: the arrays are malloc blocks owned by the record holding the three fields.
// Threads: no shared state.
// Element types must be trivially copyable: realloc moves them bytewise.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

template <typename T>
void growFor(T*& array, int32_t& capacity, int32_t needed) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (needed <= capacity) return;
    int32_t c = capacity == 0 ? 1 : capacity;
    while (c < needed) c *= 2;
    array = static_cast<T*>(std::realloc(array, sizeof(T) * static_cast<size_t>(c)));
    capacity = c;
}

template <typename T>
void releaseArray(T*& array, int32_t& count, int32_t& capacity) {
    std::free(array);
    array = nullptr;
    count = 0;
    capacity = 0;
}

// dst becomes an exact-size copy of src's first n entries (null when n is 0).
template <typename T>
void copyArray(T*& dst, int32_t& count, int32_t& capacity, const T* src, int32_t n) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::free(dst);
    dst = nullptr;
    if (n > 0) {
        dst = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(n)));
        std::memcpy(dst, src, sizeof(T) * static_cast<size_t>(n));
    }
    count = n;
    capacity = n;
}

// Capacity down to the count (an empty array is released).
template <typename T>
void shrinkCapacity(T*& array, int32_t count, int32_t& capacity) {
    if (count == capacity) return;
    if (count == 0) {
        std::free(array);
        array = nullptr;
    } else {
        array = static_cast<T*>(std::realloc(array, sizeof(T) * static_cast<size_t>(count)));
    }
    capacity = count;
}
