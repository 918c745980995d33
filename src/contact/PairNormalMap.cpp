/*
 * Sums vectors per id pair in an open-addressing table whose slots hold indices into a dense list
 * of sums. An add probes for the pair first; only a new one may grow the table, append to the list
 * and claim a slot. Lookups may stop at the first free slot because entries are freed only all
 * together.
 */
#include "contact/PairNormalMap.h"

#include "core/engineMemory.h"
#include "core/wangHash.h"

PairNormalMap::~PairNormalMap() { engineFree(slots_); }

uint32_t PairNormalMap::home(int32_t idA, int32_t idB) const {
    // The sum is symmetric, so (3, 7) and (7, 3) both hash 10; the separate id comparisons keep
    // them apart.
    return wangHash(static_cast<uint32_t>(idA) + static_cast<uint32_t>(idB));
}

bool PairNormalMap::grow() {
    const uint32_t capacity = capacity_ ? capacity_ * 2 : 4;
    auto* slots = static_cast<Slot*>(engineAlloc(uint64_t(capacity) * sizeof(Slot), 8, nullptr));
    if (!slots) return false;
    for (uint32_t i = 0; i < capacity; ++i) slots[i].index = kEmpty;
    for (uint32_t i = 0; i < capacity_; ++i) {
        const Slot& s = slots_[i];
        if (s.index == kEmpty) continue;
        uint32_t p = home(s.idA, s.idB);
        while (slots[p & (capacity - 1)].index != kEmpty) p += kProbeStride;
        // The index moves unchanged, so indices already returned stay valid.
        slots[p & (capacity - 1)] = s;
    }
    engineFree(slots_);
    slots_ = slots;
    capacity_ = capacity;
    return true;
}

uint32_t PairNormalMap::add(int32_t idA, int32_t idB, const Vec3& v) {
    if (slots_) {
        uint32_t p = home(idA, idB);
        // Bounded because a refused growth can let the table fill up, leaving no free slot to stop
        // at.
        for (uint32_t probes = 0; probes < capacity_; ++probes, p += kProbeStride) {
            Slot& s = slots_[p & (capacity_ - 1)];
            if (s.index == kEmpty) break;
            if (s.idA == idA && s.idB == idB) {
                Vec3& sum = vectors_[s.index];
                sum.x += v.x;
                sum.y += v.y;
                sum.z += v.z;
                return s.index;
            }
        }
    }
    // New pair: make room first (growth at 3/4; a refused growth keeps the old slots).
    if (count_ * 4 >= capacity_ * 3) grow();
    // Also catches a refused first block (0 >= 0); past this a free slot exists, so the probe loop
    // below ends.
    if (count_ >= capacity_) return kNoRoom;
    if (!vectors_.pushBack(Vec3(v.x, v.y, v.z))) return kNoRoom;
    uint32_t p = home(idA, idB);
    while (slots_[p & (capacity_ - 1)].index != kEmpty) p += kProbeStride;
    slots_[p & (capacity_ - 1)] = {idA, idB, vectors_.size() - 1};
    ++count_;
    return vectors_.size() - 1;
}

const Vec3* PairNormalMap::find(int32_t idA, int32_t idB) const {
    if (!slots_) return nullptr;
    uint32_t p = home(idA, idB);
    for (uint32_t probes = 0; probes < capacity_; ++probes, p += kProbeStride) {
        const Slot& s = slots_[p & (capacity_ - 1)];
        if (s.index == kEmpty) return nullptr;
        if (s.idA == idA && s.idB == idB) return &vectors_[s.index];
    }
    return nullptr;
}

void PairNormalMap::clear() {
    for (uint32_t i = 0; i < capacity_; ++i) slots_[i].index = kEmpty;
    count_ = 0;
    vectors_.clear();
}
