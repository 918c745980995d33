// Stable least-significant-digit radix sort of records by an unsigned key, a byte a pass: a few
// passes over the records where a comparison sort spent most of its time on mispredicted
// branches. Bytes that are the same in every key are skipped, so keys that use few of their bits
// (node and tetrahedron ids) take few passes.
//
// Ownership: sorts the caller's records, using the caller's scratch of as many records.
// Threads: any; touches only the two buffers.
// Records with equal keys keep their order, so the result is the one order a stable sort by the
// key gives; with distinct keys it is the order of any sort by the key.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

// Sorts data[0 .. n) by key(record) (uint32_t or uint64_t), with scratch holding room for n
// records; T is copied bytewise.
template <class T, class Key>
void radixSortBy(T* data, T* scratch, uint32_t n, const Key& key) {
    static_assert(std::is_trivially_copyable_v<T>);
    using Word = decltype(key(*data));
    static_assert(std::is_same_v<Word, uint32_t> || std::is_same_v<Word, uint64_t>);
    Word all = ~Word(0), any = 0; // the bits set in every key, in any key
    for (uint32_t i = 0; i < n; ++i) {
        all &= key(data[i]);
        any |= key(data[i]);
    }
    T* from = data;
    T* to = scratch;
    for (uint32_t shift = 0; shift < 8 * sizeof(Word); shift += 8) {
        if (((all ^ any) >> shift & 0xffu) == 0) continue; // every key has the same byte here
        uint32_t start[256] = {};
        for (uint32_t i = 0; i < n; ++i) ++start[key(from[i]) >> shift & 0xffu];
        uint32_t sum = 0;
        for (uint32_t& s : start) {
            const uint32_t count = s;
            s = sum;
            sum += count;
        }
        for (uint32_t i = 0; i < n; ++i) to[start[key(from[i]) >> shift & 0xffu]++] = from[i];
        T* swap = from;
        from = to;
        to = swap;
    }
    if (from != data && n) std::memcpy(static_cast<void*>(data), from, n * sizeof(T));
}
