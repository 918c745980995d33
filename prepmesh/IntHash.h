// A small hash table from 32-bit keys to pointers: 256 fixed buckets (key |k| mod 256, so k and
// -k are one key), never resized, iterated from the newest entry to the oldest.
//
// Ownership: a value inserted as owned belongs to the table: a nested table (isTable) is
// deleted with it, any other owned value must come from malloc and is freed with it; values
// inserted as not owned are left alone. An owned value refused because its key is present is
// released at once (its ownership was handed over). Threads: one thread at a time.
#pragma once

#include <cstdint>

class IntHash {
public:
    IntHash();
    ~IntHash();
    IntHash(const IntHash&) = delete;
    IntHash& operator=(const IntHash&) = delete;

    void* find(int key) const;
    // A key already present keeps its first value.
    void insert(int key, void* value, bool isTable, bool notOwned);
    // The newest entry's value (null when empty), then older ones; null at the end.
    void* first();
    void* next();
    int count() const { return count_; }

private:
    struct Entry {
        uint32_t key;      // |k|
        Entry* bucketNext; // next entry of the same bucket
        Entry* older;      // next older entry of the insertion list
        bool isTable;      // value is a nested IntHash
        bool notOwned;     // the table does not own value
        void* value;
    };
    static constexpr int kBuckets = 256;
    static uint32_t magnitude(int key);
    static void release(Entry* entry);

    Entry* buckets_[kBuckets];
    Entry* newest_ = nullptr;
    Entry* cursor_ = nullptr;
    int count_ = 0;
};
