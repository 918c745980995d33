/*
 * Keeps one list of tetrahedra per island in an open-addressed table whose capacity is a power of
 * two, so a mask can wrap the probes. Insertion copies the caller's list, grows the slots if
 * needed and probes for an empty one; removal frees the list and moves later entries back over the
 * gap. Lookups stop at the first empty slot, so each change has to leave the probe runs unbroken.
 */
#include "scene/TaggedTetTable.h"

#include <cstring>

#include "core/CZEL.h"
#include "core/engineMemory.h"
#include "core/wangHash.h"

namespace {

uint32_t hashOf(int32_t islandId) { return wangHash(static_cast<uint32_t>(islandId)); }

} // namespace

void TaggedTetTable::release() {
    if (slots_)
        for (uint32_t i = 0; i < capacity(); ++i)
            if (slots_[i].island) engineFree(slots_[i].tets);
    engineFree(slots_);
    slots_ = nullptr;
    count_ = 0;
    mask_ = 3;
    growThreshold_ = 3;
    shrinkThreshold_ = 0;
}

// The id picks the first slot but the pointer decides the match, so an island must be looked up
// with the id it was inserted under.
uint32_t TaggedTetTable::find(CIsland* island, int32_t islandId) const {
    if (!slots_) return capacity();
    uint32_t p = hashOf(islandId);
    for (uint32_t probes = 0; probes <= mask_; ++probes) {
        const Entry& e = slots_[p & mask_];
        if (!e.island) return capacity();
        if (e.island == island) return p & mask_;
        p += kProbeStride;
    }
    return capacity();
}

// Needs an empty slot, or the loop would not end, and an island that is not in the table yet,
// since duplicates are not looked for.
void TaggedTetTable::placeNoGrow(const Entry& e) {
    uint32_t p = hashOf(e.islandId);
    while (slots_[p & mask_].island) p += kProbeStride;
    slots_[p & mask_] = e;
}

bool TaggedTetTable::resizeTo(uint32_t newCapacity) {
    auto* fresh = static_cast<Entry*>(engineAlloc(uint64_t(newCapacity) * sizeof(Entry), 8, nullptr));
    if (!fresh) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    std::memset(static_cast<void*>(fresh), 0, size_t(newCapacity) * sizeof(Entry));
    Entry* old = slots_;
    const uint32_t oldCapacity = old ? capacity() : 0;
    slots_ = fresh;
    mask_ = newCapacity - 1;
    // 4 slots give thresholds 3 and 0, 16 slots give 12 and 4. At least one slot therefore stays
    // empty, which ends the probe loops.
    growThreshold_ = static_cast<int32_t>(newCapacity * 3 / 4);
    shrinkThreshold_ = newCapacity > 8 ? static_cast<int32_t>(newCapacity / 4) : 0;
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i].island) placeNoGrow(old[i]);
    engineFree(old);
    return true;
}

bool TaggedTetTable::insert(CIsland* island, int32_t islandId, CStaticTet* const* tets, uint32_t count) {
    if (!island || count == 0) return true;
    if (!slots_ && !resizeTo(4)) return false;
    if (find(island, islandId) != capacity()) return true;
    auto* copy = static_cast<CStaticTet**>(engineAlloc(uint64_t(count) * sizeof(CStaticTet*), 8, nullptr));
    if (!copy) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    std::memcpy(copy, tets, size_t(count) * sizeof(CStaticTet*));
    // The list is copied before growing, so a failure of either allocation leaves the entries as
    // they were.
    if (count_ >= growThreshold_ && !resizeTo(capacity() * 2)) {
        engineFree(copy);
        return false;
    }
    placeNoGrow(Entry{island, islandId, count, copy});
    ++count_;
    return true;
}

void TaggedTetTable::fillHole(uint32_t hole) {
    uint32_t s = hole;
    for (;;) {
        s = (s + kProbeStride) & mask_;
        const Entry e = slots_[s];
        if (!e.island) break;
        // Move e back into the hole when its run from its home slot reaches the hole before s.
        uint32_t q = hashOf(e.islandId) & mask_;
        while (q != hole && q != s) q = (q + kProbeStride) & mask_;
        // An entry at s whose home lies one stride before the hole is moved; one whose home is s
        // stays, as its probes never cross the hole.
        if (q == hole) {
            slots_[hole] = e;
            hole = s;
        }
    }
    slots_[hole] = Entry{};
}

bool TaggedTetTable::remove(CIsland* island, int32_t islandId) {
    const uint32_t at = find(island, islandId);
    if (at == capacity()) return false;
    // Freed first, because fillHole overwrites this slot.
    engineFree(slots_[at].tets);
    fillHole(at);
    --count_;
    // A failed shrink keeps the larger table, which stays valid.
    if (count_ < shrinkThreshold_) resizeTo(capacity() / 2);
    return true;
}
