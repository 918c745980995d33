/*
 * Stores id pairs in a power-of-two array that every key probes with the same stride from its
 * hashed start. insert and erasePair first ask find, then leave the change to placeDisplacing or
 * erase. rehash serves both directions, growing ahead of an insert and shrinking after an erase,
 * and places every entry again. Slot indexes and references from slot() therefore hold only until
 * the next change to the table.
 */
#include "solve/IslandPairTable.h"

#include <cstring>

#include "solve/CIsland.h"
#include "core/engineMemory.h"
#include "core/wangHash.h"

namespace {

bool keyLess(const IslandPairTable::Entry& a, const IslandPairTable::Entry& b) {
    return a.id0 != b.id0 ? a.id0 < b.id0 : a.id1 < b.id1;
}

IslandPairTable::Entry* allocateBuckets(uint32_t capacity) {
    auto* b = static_cast<IslandPairTable::Entry*>(
        engineAlloc(uint64_t(capacity) * sizeof(IslandPairTable::Entry), 8, nullptr));
    if (b) std::memset(static_cast<void*>(b), 0, uint64_t(capacity) * sizeof(IslandPairTable::Entry));
    return b;
}

} // namespace

IslandPairTable::IslandPairTable() {
    buckets_ = allocateBuckets(4);
    // On failure the limits stay 0, so the first insert sees 0 >= 0 and tries to allocate again
    // through rehash.
    if (buckets_) {
        mask_ = 3;
        growLimit_ = 3;
    }
}

IslandPairTable::~IslandPairTable() { release(); }

void IslandPairTable::release() {
    engineFree(buckets_);
    buckets_ = nullptr;
    count_ = mask_ = growLimit_ = shrinkLimit_ = 0;
}

IslandPairTable::Entry IslandPairTable::makeEntry(CIsland* a, CIsland* b) {
    if (b->id < a->id) return Entry{b->id, a->id, b, a};
    return Entry{a->id, b->id, a, b};
}

// The sum lets different pairs share a start: (1, 4) and (2, 3) both hash 5. The result is
// unmasked; callers reduce it to a slot.
uint32_t IslandPairTable::home(const Entry& e) const { return wangHash(uint32_t(e.id0) + uint32_t(e.id1)); }

int32_t IslandPairTable::find(int32_t idA, int32_t idB) const {
    if (!buckets_) return -1;
    const Entry key = idB < idA ? Entry{idB, idA, nullptr, nullptr} : Entry{idA, idB, nullptr, nullptr};
    uint32_t p = home(key);
    for (uint32_t i = 0; i <= mask_; ++i, p += kProbeStride) {
        const Entry& e = buckets_[p & mask_];
        if (isEmpty(e)) return -1;
        if (e.id0 == key.id0 && e.id1 == key.id1) return int32_t(p & mask_);
    }
    return -1;
}

void IslandPairTable::placeDisplacing(Entry entry) {
    uint32_t p = home(entry);
    for (uint32_t i = 0; i <= mask_; ++i, p += kProbeStride) {
        Entry& slot = buckets_[p & mask_];
        if (isEmpty(slot)) {
            slot = entry;
            ++count_;
            return;
        }
        // Smaller keys first along a probe run: a lookup never has to pass a larger key.
        if (keyLess(entry, slot)) {
            // The displaced entry can go on from this slot instead of its home, since the common
            // stride makes the slots ahead the rest of its own run.
            const Entry displaced = slot;
            slot = entry;
            entry = displaced;
        }
    }
}

IslandPairTable::InsertResult IslandPairTable::insert(const Entry& entry) {
    if (find(entry.id0, entry.id1) >= 0) return InsertResult::Present;
    if (count_ >= growLimit_) rehash();
    // Reached when growing failed: a table of 4 still takes entries up to count 4, then 4 > 3
    // refuses the next.
    if (!buckets_ || count_ > mask_) return InsertResult::Refused;
    placeDisplacing(entry);
    return InsertResult::Inserted;
}

void IslandPairTable::erase(uint32_t slotIndex) {
    --count_;
    if (count_ < shrinkLimit_) {
        buckets_[slotIndex] = Entry{};
        rehash();
        return;
    }
    uint32_t hole = slotIndex;
    uint32_t j = slotIndex;
    for (uint32_t i = 0; i < mask_; ++i) {
        j = (j + kProbeStride) & mask_;
        const Entry& e = buckets_[j];
        if (isEmpty(e)) break;
        // Move e back into the hole when the hole lies on e's probe run before e's slot.
        for (uint32_t p = home(e) & mask_; p != j; p = (p + kProbeStride) & mask_) {
            if (p == hole) {
                buckets_[hole] = e;
                hole = j;
                break;
            }
        }
    }
    // The hole has moved along with each shift, so this clears the last vacated slot, not
    // necessarily slotIndex.
    buckets_[hole] = Entry{};
}

bool IslandPairTable::erasePair(int32_t idA, int32_t idB) {
    const int32_t slotIndex = find(idA, idB);
    if (slotIndex < 0) return false;
    erase(uint32_t(slotIndex));
    return true;
}

void IslandPairTable::rehash() {
    const uint32_t capacity = buckets_ ? mask_ + 1 : 0;
    uint32_t fresh = capacity;
    if (capacity == 0)
        fresh = 4;
    else if (count_ >= growLimit_)
        fresh = capacity * 2;
    else if (count_ < shrinkLimit_)
        fresh = capacity / 2;
    if (fresh == capacity) return;
    Entry* old = buckets_;
    Entry* created = allocateBuckets(fresh);
    // Without memory the old array stays: fuller than planned, but complete.
    if (!created) return;
    buckets_ = created;
    mask_ = fresh - 1;
    // The limits lie apart so that a resize is not undone at once: 16 slots grow at 12 and shrink
    // below 4, and the 3 entries left then sit well under the limit of 6 for 8 slots.
    growLimit_ = fresh * 3 / 4;
    shrinkLimit_ = fresh > 8 ? fresh / 4 : 0;
    // placeDisplacing counts every entry again as it is moved over.
    count_ = 0;
    for (uint32_t i = 0; i < capacity; ++i)
        if (!isEmpty(old[i])) placeDisplacing(old[i]);
    engineFree(old);
}
