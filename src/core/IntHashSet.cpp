/*
 * Stores keys directly in a power-of-two table, where 0 marks an empty slot. Lookup, insertion and
 * removal walk the same probe sequence from a key's hash and stop at the key or at an empty slot.
 * Insertion grows the table before it can fill up, so an empty slot always ends the walk.
 */
#include "core/IntHashSet.h"

#include <cstring>

#include "core/CZEL.h"
#include "core/engineMemory.h"
#include "core/wangHash.h"

IntHashSet::IntHashSet() {
    // The field defaults already describe 4 slots, so only the block is needed. If it is refused,
    // lookups answer false and insert tries again.
    table_ = static_cast<uint32_t*>(engineAlloc(4 * sizeof(uint32_t), 4, nullptr));
    if (table_)
        std::memset(table_, 0, 4 * sizeof(uint32_t));
    else
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
}

IntHashSet::~IntHashSet() { engineFree(table_); }

uint32_t IntHashSet::homeSlot(uint32_t key) const { return wangHash(key) & mask_; }

// Makes no duplicate or capacity check: resizeTo passes it distinct keys and a table with room.
void IntHashSet::insertNoGrow(uint32_t key) {
    uint32_t p = wangHash(key);
    while (table_[p & mask_] != 0) p += kProbeStride;
    table_[p & mask_] = key;
    ++count_;
}

bool IntHashSet::resizeTo(uint32_t newCapacity) {
    // Allocated before any field changes, so a refusal leaves the old table usable.
    auto* fresh = static_cast<uint32_t*>(engineAlloc(uint64_t(newCapacity) * sizeof(uint32_t), 4, nullptr));
    if (!fresh) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    std::memset(fresh, 0, newCapacity * sizeof(uint32_t));
    uint32_t* old = table_;
    uint32_t oldCapacity = old ? mask_ + 1 : 0;
    table_ = fresh;
    mask_ = newCapacity - 1;
    // 16 slots grow at 12 entries and shrink below 4; 8 slots grow at 6 and never shrink.
    growThreshold_ = static_cast<int32_t>(newCapacity * 3 / 4);
    shrinkThreshold_ = newCapacity > 8 ? static_cast<int32_t>(newCapacity / 4) : 0;
    count_ = 0;
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i] != 0) insertNoGrow(old[i]);
    engineFree(old);
    return true;
}

bool IntHashSet::rehash() {
    uint32_t capacity = mask_ + 1;
    if (count_ >= growThreshold_)
        capacity *= 2;
    else if (count_ < shrinkThreshold_)
        capacity /= 2;
    return resizeTo(capacity);
}

bool IntHashSet::insert(uint32_t key) {
    if (key == 0) return false;
    // A set whose block was refused gets one now (or refuses the key, error 2).
    if (!table_ && !resizeTo(4)) return false;
    // Checked before the lookup, so inserting a key already present can still double the table.
    if (count_ >= growThreshold_ && !rehash()) return false;
    uint32_t p = wangHash(key);
    for (;;) {
        uint32_t& s = table_[p & mask_];
        if (s == key) return false;
        if (s == 0) {
            s = key;
            ++count_;
            return true;
        }
        p += kProbeStride;
    }
}

bool IntHashSet::contains(uint32_t key) const {
    if (key == 0 || !table_) return false;
    uint32_t p = wangHash(key);
    for (;;) {
        uint32_t s = table_[p & mask_];
        if (s == key) return true;
        if (s == 0) return false;
        p += kProbeStride;
    }
}

bool IntHashSet::remove(uint32_t key) {
    if (key == 0 || !table_) return false;
    uint32_t p = wangHash(key);
    while (table_[p & mask_] != key) {
        if (table_[p & mask_] == 0) return false;
        p += kProbeStride;
    }
    // Hole filling: walk on from the hole; an entry whose own run reaches the hole before an
    // empty slot moves into it, and its old slot becomes the hole.
    uint32_t hole = p & mask_;
    for (;;) {
        p += kProbeStride;
        uint32_t s = p & mask_;
        uint32_t e = table_[s];
        if (e == 0) break;
        // Replays the probe walk of e from its home slot. Reaching the hole first means that
        // emptying the hole would cut e off from lookups, so e must move; reaching its own slot
        // first means it can stay.
        uint32_t q = wangHash(e);
        while ((q & mask_) != hole && table_[q & mask_] != 0 && (q & mask_) != s) q += kProbeStride;
        if ((q & mask_) == hole) {
            table_[hole] = e;
            hole = s;
        }
    }
    // Cleared only after the walk; until then the hole still holds a stale key, which is why the
    // replay tests for the hole first.
    table_[hole] = 0;
    --count_;
    // A refused shrink is ignored: the larger table stays in use and the key is gone either way.
    if (count_ < shrinkThreshold_) rehash();
    return true;
}

void IntHashSet::clear() {
    if (mask_ + 1 != 4 || !table_) {
        engineFree(table_);
        // Set to null so that resizeTo sees no old entries to reinsert.
        table_ = nullptr;
        count_ = 0;
        resizeTo(4);
    } else {
        std::memset(table_, 0, 4 * sizeof(uint32_t));
        count_ = 0;
    }
}
