// Atomic operations on plain 64-bit words, for spin waits on fields of ordinary records.
//
// The words stay plain int64_t so that the records holding them keep their byte layout;
// every access that may race goes through these functions (sequentially consistent).
// Threads: any; the word must be 8-byte aligned.
#pragma once

#include <cstdint>

// Each returns the value after the operation, like the Windows interlocked calls.
inline int64_t interlockedIncrement64(int64_t* word) { return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST); }
inline int64_t interlockedDecrement64(int64_t* word) { return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST); }
inline int64_t interlockedAdd64(int64_t* word, int64_t value) {
    return __atomic_add_fetch(word, value, __ATOMIC_SEQ_CST);
}
inline int64_t interlockedOr64(int64_t* word, int64_t bits) { return __atomic_or_fetch(word, bits, __ATOMIC_SEQ_CST); }
inline int64_t interlockedAnd64(int64_t* word, int64_t bits) {
    return __atomic_and_fetch(word, bits, __ATOMIC_SEQ_CST);
}

// These return the value before the operation.
inline int64_t interlockedExchange64(int64_t* word, int64_t value) {
    return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}
// Stores exchange when *word equals comparand; returns the previous value either way.
inline int64_t interlockedCompareExchange64(int64_t* word, int64_t exchange, int64_t comparand) {
    __atomic_compare_exchange_n(word, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

inline int64_t interlockedLoad64(const int64_t* word) { return __atomic_load_n(word, __ATOMIC_SEQ_CST); }
inline void interlockedStore64(int64_t* word, int64_t value) { __atomic_store_n(word, value, __ATOMIC_SEQ_CST); }
