/*
 * Stores axis constraints per node in an open-addressed hash table whose slots own their overflow
 * lists. An add looks the node up first: a known node gets its list extended, a new one is placed
 * in a slot, after growing the table if it is at its threshold. Growth and insertion both go
 * through place, which relies on at least one empty slot. Between steps clearForStep frees the
 * lists and brings a large table back to its starting size.
 */
#include "scene/AxisConstraintTable.h"

#include <cstring>

#include "core/engineMemory.h"
#include "core/wangHash.h"

AxisConstraintTable::~AxisConstraintTable() {
    if (!slots_) return;
    for (uint32_t i = 0; i < capacity(); ++i)
        if (slots_[i].nodeId) engineFree(slots_[i].overflow);
    engineFree(slots_);
}

uint32_t AxisConstraintTable::homeSlot(int32_t nodeId) const { return wangHash(static_cast<uint32_t>(nodeId)) & mask_; }

bool AxisConstraintTable::resizeTo(uint32_t newCapacity) {
    auto* fresh = static_cast<Entry*>(engineAlloc(uint64_t(newCapacity) * sizeof(Entry), 8, nullptr));
    if (!fresh) return false;
    // Zeroed memory makes every slot empty, since nodeId 0 marks a free one.
    std::memset(static_cast<void*>(fresh), 0, size_t(newCapacity) * sizeof(Entry));
    Entry* old = slots_;
    const uint32_t oldCapacity = old ? capacity() : 0;
    slots_ = fresh;
    // Masking replaces a modulo, so the capacity must be a power of two; it starts at 4 and
    // doubles.
    mask_ = newCapacity - 1;
    growThreshold_ = static_cast<int32_t>(newCapacity * 3 / 4);
    for (uint32_t i = 0; i < oldCapacity; ++i)
        if (old[i].nodeId) place(old[i], 0);
    engineFree(old);
    return true;
}

bool AxisConstraintTable::ensureSlots() { return slots_ || resizeTo(4); }

AxisConstraintTable::Entry* AxisConstraintTable::place(const Entry& e, int32_t wantedId) {
    Entry carried = e;
    Entry* wanted = nullptr;
    uint32_t p = wangHash(static_cast<uint32_t>(carried.nodeId));
    for (;;) {
        Entry& s = slots_[p & mask_];
        if (!s.nodeId) {
            s = carried;
            if (!wanted && carried.nodeId == wantedId) wanted = &s;
            return wanted;
        }
        // With 5 and 9 on a run, inserting 7 passes 5, takes the slot of 9 and carries 9 onward.
        // The unsigned comparison puts negative ids after positive ones.
        if (static_cast<uint32_t>(carried.nodeId) < static_cast<uint32_t>(s.nodeId)) {
            Entry displaced = s;
            s = carried;
            if (!wanted && carried.nodeId == wantedId) wanted = &s;
            // The next slot depends only on this one (fixed stride over the low bits), so the
            // displaced entry simply continues along the same run.
            carried = displaced;
        }
        p += kProbeStride;
    }
}

const AxisConstraintTable::Entry* AxisConstraintTable::find(int32_t nodeId) const {
    if (!slots_ || nodeId == 0) return nullptr;
    uint32_t p = wangHash(static_cast<uint32_t>(nodeId));
    // The probe count is bounded by the capacity, so the search ends even without meeting an empty
    // slot.
    for (uint32_t probes = 0; probes <= mask_; ++probes) {
        const Entry& s = slots_[p & mask_];
        if (!s.nodeId) return nullptr;
        if (s.nodeId == nodeId) return &s;
        p += kProbeStride;
    }
    return nullptr;
}

bool AxisConstraintTable::add(int32_t nodeId, const AxisConstraint& c) {
    if (nodeId == 0 || !ensureSlots()) return false;
    if (Entry* e = const_cast<Entry*>(find(nodeId))) {
        if (e->overflowCount == e->overflowCapacity) {
            if (e->overflowCapacity == 0x8000) return false; // a 16-bit count cannot grow further
            // Capacities run 1, 2, 4 and so on up to 32768; one more doubling would not fit the
            // 16-bit field.
            const uint32_t grown = e->overflowCapacity ? uint32_t(e->overflowCapacity) * 2 : 1;
            auto* list = static_cast<AxisConstraint*>(engineAlloc(grown * sizeof(AxisConstraint), 8, nullptr));
            if (!list) return false;
            if (e->overflowCount) std::memcpy(list, e->overflow, e->overflowCount * sizeof(AxisConstraint));
            engineFree(e->overflow);
            e->overflow = list;
            e->overflowCapacity = static_cast<uint16_t>(grown);
        }
        e->overflow[e->overflowCount++] = c;
        return true;
    }
    // Checked only for a new node, before placing it: at capacity 4 the fourth node triggers
    // growth to 8, where the threshold becomes 6.
    if (count_ >= growThreshold_ && !resizeTo(capacity() * 2)) return false;
    Entry fresh{};
    fresh.nodeId = nodeId;
    fresh.first = c;
    place(fresh, nodeId);
    ++count_;
    return true;
}

void AxisConstraintTable::clearForStep() {
    if (!slots_) return;
    for (uint32_t i = 0; i < capacity(); ++i)
        if (slots_[i].nodeId) engineFree(slots_[i].overflow);
    if (capacity() > 8) {
        engineFree(slots_);
        // Must be null before resizeTo, which would otherwise rehash entries from the freed array.
        slots_ = nullptr;
        mask_ = 3;
        growThreshold_ = 3;
        // A failed allocation leaves the table without slots; the next add() tries again.
        resizeTo(4);
    } else {
        // Also wipes the overflow pointers, whose lists were just freed.
        std::memset(static_cast<void*>(slots_), 0, size_t(capacity()) * sizeof(Entry));
    }
    count_ = 0;
}
