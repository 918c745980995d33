// Open-addressing set of non-zero 32-bit keys (pair keys of two 16-bit ids and the like).
//
// Ownership: owns its slot table (engine allocator). Threads: one thread at a time.
// Design: Wang hash, fixed odd probe stride, load at most 3/4; removal refills the hole by
// moving later entries of the run back, so there are no tombstones and lookups stay short.
// The table starts with 4 slots, doubles when an insertion finds count at the grow threshold
// (3/4) and halves when a removal leaves count below the shrink threshold (1/4, 0 at 8 slots
// or fewer).
#pragma once

#include <cstdint>

class IntHashSet {
public:
    IntHashSet();
    ~IntHashSet();
    IntHashSet(const IntHashSet&) = delete;
    IntHashSet& operator=(const IntHashSet&) = delete;

    // False when already present, or when key is 0 or memory ran out (error 2 set).
    bool insert(uint32_t key);
    bool contains(uint32_t key) const;
    bool remove(uint32_t key);
    // Empties the set back to 4 slots.
    void clear();

    int32_t size() const { return count_; }
    // 0 while the set has no storage (its block was refused): slot loops then do nothing.
    uint32_t capacity() const { return table_ ? mask_ + 1 : 0; }
    int32_t growThreshold() const { return growThreshold_; }
    int32_t shrinkThreshold() const { return shrinkThreshold_; }
    // Slot i's key, 0 when empty (iteration in slot order).
    uint32_t slot(uint32_t i) const { return table_[i]; }
    uint32_t homeSlot(uint32_t key) const;

private:
    bool rehash();
    bool resizeTo(uint32_t newCapacity);
    void insertNoGrow(uint32_t key);

    uint32_t* table_ = nullptr; // capacity slots, 0 = empty
    int32_t count_ = 0;
    uint32_t mask_ = 3; // capacity - 1, capacity a power of two
    int32_t growThreshold_ = 3;
    int32_t shrinkThreshold_ = 0;
};
