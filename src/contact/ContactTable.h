// Open-addressing table of contacts keyed by their two tetrahedron ids.
//
// Ownership: holds pointers only; the contacts belong to the scene. The table owns its slots.
// Threads: one thread at a time (the collision workers each fill a table of their own).
// C is the contact type; it provides smallerId() and largerId() (the ids of its two
// tetrahedra, smaller first). Hash: Wang hash of largerId * 65536 + smallerId; probe stride as
// IntHashSet. Insertion keeps every probe run in ascending key order (smaller id, then larger
// id, as signed ints) by displacing larger keys along the run (Robin-Hood-like), so a lookup
// may stop early; removal refills holes without tombstones. Sizes follow IntHashSet: 4 slots to
// start, grow at 3/4, shrink below 1/4 when above 8 slots.
// Beside each slot the table keeps its entry's key (both ids in one 64-bit word), so that a
// lookup compares keys in the table's own storage: reading them from the contacts meant a cache
// miss per probe, the contacts lying all over the heap.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/Array.h"
#include "core/CZEL.h"
#include "core/engineMemory.h"
#include "core/radixSort.h"
#include "core/wangHash.h"

template <class C>
class ContactTable {
public:
    ContactTable() { resizeTo(4); }
    ~ContactTable() { engineFree(slots_); }
    ContactTable(const ContactTable&) = delete;
    ContactTable& operator=(const ContactTable&) = delete;

    static uint32_t hashOf(const C* c) {
        return wangHash(static_cast<uint32_t>(c->largerId()) * 65536u + static_cast<uint32_t>(c->smallerId()));
    }
    // Key order: smaller id first, then larger id, both signed.
    static bool keyLess(const C* a, const C* b) {
        if (a->smallerId() != b->smallerId()) return a->smallerId() < b->smallerId();
        return a->largerId() < b->largerId();
    }
    static bool sameKey(const C* a, const C* b) {
        return a->smallerId() == b->smallerId() && a->largerId() == b->largerId();
    }

    struct InsertResult {
        uint32_t slot; // where the contact (or the entry with its key) sits; capacity() on failure
        bool inserted;
    };

    InsertResult insert(C* contact) {
        // A table whose first block was refused gets it now (or refuses the entry).
        if (!slots_ && !resizeTo(4)) return {capacity(), false};
        // Hole filling may leave an equal key behind a larger one, so look it up first.
        if (uint32_t found = find(contact); found != capacity()) return {found, false};
        if (count_ >= growThreshold_ && !rehash()) return {capacity(), false};
        uint32_t p = hashOf(contact);
        C* carried = contact;
        uint32_t placedAt = capacity();
        for (;;) {
            uint32_t s = p & mask_;
            C* occupant = slots_[s];
            if (!occupant) {
                place(s, carried);
                if (placedAt == capacity()) placedAt = s;
                break;
            }
            if (keyLess(carried, occupant)) {
                place(s, carried);
                if (placedAt == capacity()) placedAt = s;
                carried = occupant;
            }
            p += kProbeStride;
        }
        ++count_;
        return {placedAt, true};
    }

    // Slot of the entry with the contact's key, or capacity() when absent.
    uint32_t find(const C* contact) const { return findPair(contact->smallerId(), contact->largerId()); }

    // Slot of the entry for the tetrahedron pair (smaller id first), or capacity() when absent.
    uint32_t findPair(int32_t smallerId, int32_t largerId) const {
        if (!slots_) return capacity();
        uint32_t p = wangHash(static_cast<uint32_t>(largerId) * 65536u + static_cast<uint32_t>(smallerId));
        const uint64_t key = keyOf(smallerId, largerId);
        for (;;) {
            uint32_t s = p & mask_;
            // The key word alone cannot tell an empty slot from an entry whose ids are both 0.
            const uint64_t occupant = keys_[s];
            if (occupant == key && slots_[s]) return s;
            if (occupant == 0 && !slots_[s]) return capacity();
            p += kProbeStride;
        }
    }

    // Removes the entry at slot; the table may shrink (slot numbers then change).
    void removeAt(uint32_t slot) {
        fillHole(slot);
        --count_;
        if (count_ < shrinkThreshold_) rehash();
    }
    bool remove(const C* contact) {
        uint32_t s = find(contact);
        if (s == capacity()) return false;
        removeAt(s);
        return true;
    }

    // Marks the contact speed-dependent when either object asks for it, then inserts it; C
    // provides applyObjectContactFlags().
    InsertResult insertFromCollision(C* contact) {
        contact->applyObjectContactFlags();
        return insert(contact);
    }

    // Empties the table back to 4 slots (or zeroes it when it has at most 8).
    void reset() {
        if (capacity() > 8) {
            engineFree(slots_);
            slots_ = nullptr;
            keys_ = nullptr;
            resizeTo(4);
        } else if (slots_) {
            std::memset(slots_, 0, capacity() * (sizeof(C*) + sizeof(uint64_t)));
        }
        count_ = 0;
    }

    int32_t size() const { return count_; }
    // 0 while the table has no storage (its first block was refused), so that loops over the
    // slots and the absent-entry answer capacity() stay sound.
    uint32_t capacity() const { return slots_ ? mask_ + 1 : 0; }
    int32_t growThreshold() const { return growThreshold_; }
    int32_t shrinkThreshold() const { return shrinkThreshold_; }
    C* slot(uint32_t i) const { return slots_[i]; }

    // Appends every entry to `out` in key order (keyLess). The sort reads the keys the table keeps
    // beside its slots: comparing the contacts' own ids meant a cache miss for most comparisons.
    // While every id is below 2^20 and the table has at most 2^24 slots, an entry's ids and slot
    // fit one word whose order is the key order, and the words are radix-sorted by their ids (no
    // pair is entered twice); otherwise the slots are sorted by their keys. `scratch` has room for
    // 2 x size() words; without it (null) the entries themselves are sorted. False, `out`
    // unchanged, when `out` cannot take every entry.
    bool appendInKeyOrder(Array<C*>& out, uint64_t* scratch) const {
        const uint32_t first = out.size();
        if (!out.reserve(first + uint32_t(count_))) return false;
        if (!scratch) {
            for (uint32_t i = 0; i < capacity(); ++i)
                if (slots_[i]) out.pushBack(slots_[i]);
            std::sort(out.begin() + first, out.end(), keyLess);
            return true;
        }
        const int32_t n = sortKeyWords(scratch);
        if (n >= 0) {
            for (int32_t i = 0; i < n; ++i) out.pushBack(slots_[scratch[i] & 0xffffff]);
        } else {
            uint64_t* end = scratch;
            for (uint32_t i = 0; i < capacity(); ++i)
                if (slots_[i]) *end++ = i;
            std::sort(scratch, end,
                      [this](uint64_t a, uint64_t b) { return orderWord(keys_[a]) < orderWord(keys_[b]); });
            for (const uint64_t* w = scratch; w != end; ++w) out.pushBack(slots_[*w]);
        }
        return true;
    }
    // The radix path of appendInKeyOrder, the list written over the front of `scratch` (room for
    // 2 x size() words): each contact pointer takes the place of the sorted word it came from, so
    // the list needs no storage of its own. The number listed, or -1 (nothing listed) when the
    // ids or the slot count are too large for the words.
    int32_t listInKeyOrderOver(uint64_t* scratch) const {
        const int32_t n = sortKeyWords(scratch);
        static_assert(sizeof(C*) == sizeof(uint64_t));
        for (int32_t i = 0; i < n; ++i) {
            C* contact = slots_[scratch[i] & 0xffffff];
            std::memcpy(scratch + i, &contact, sizeof contact);
        }
        return n;
    }
    uint32_t homeSlot(const C* c) const { return hashOf(c) & mask_; }
    // Both ids in one word.
    static uint64_t keyOf(int32_t smallerId, int32_t largerId) {
        return uint64_t(uint32_t(smallerId)) << 32 | uint32_t(largerId);
    }
    // A key word whose unsigned order is keyLess's order (both ids' sign bits flipped).
    static uint64_t orderWord(uint64_t key) { return key ^ 0x8000000080000000ull; }

private:
    // The radix path's words over the front of `scratch`, sorted: an entry's ids and slot in one
    // word whose order is the key order. They are written while the ids are gathered (one walk
    // over the slots) and fit only while every id is below 2^20 and the table has at most 2^24
    // slots, as nearly always. The number of words, or -1 when they do not fit.
    int32_t sortKeyWords(uint64_t* scratch) const {
        uint64_t ids = 0; // both ids of every entry ORed together
        uint64_t* end = scratch;
        for (uint32_t i = 0; i < capacity(); ++i)
            if (slots_[i]) {
                ids |= keys_[i];
                *end++ = (keys_[i] >> 32) << 44 | (keys_[i] & 0xfffff) << 24 | i;
            }
        if ((ids >> 32 | (ids & 0xffffffffu)) >= (1u << 20) || capacity() > (1u << 24)) return -1;
        const uint32_t n = uint32_t(end - scratch);
        radixSortBy(scratch, end, n, [](uint64_t word) { return word >> 24; });
        return int32_t(n);
    }
    void place(uint32_t s, C* c) {
        slots_[s] = c;
        keys_[s] = keyOf(c->smallerId(), c->largerId());
    }

    void fillHole(uint32_t hole) {
        // p must be the probe value at the hole; any value congruent to it modulo the capacity
        // walks the same slots, so start from the hole's own index.
        uint32_t p = hole;
        for (;;) {
            p += kProbeStride;
            uint32_t s = p & mask_;
            C* e = slots_[s];
            if (!e) break;
            uint32_t q = hashOf(e);
            while ((q & mask_) != hole && slots_[q & mask_] && (q & mask_) != s) q += kProbeStride;
            if ((q & mask_) == hole) {
                place(hole, e);
                hole = s;
            }
        }
        slots_[hole] = nullptr;
        keys_[hole] = 0;
    }

    bool rehash() {
        uint32_t c = capacity();
        if (count_ >= growThreshold_)
            c *= 2;
        else if (count_ < shrinkThreshold_)
            c /= 2;
        return resizeTo(c);
    }

    bool resizeTo(uint32_t newCapacity) {
        // One block: the slots, then their keys.
        const uint64_t bytes = uint64_t(newCapacity) * (sizeof(C*) + sizeof(uint64_t));
        auto** fresh = static_cast<C**>(engineAlloc(bytes, 8, nullptr));
        if (!fresh) {
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            return false;
        }
        std::memset(fresh, 0, bytes);
        C** old = slots_;
        uint32_t oldCapacity = capacity();
        slots_ = fresh;
        keys_ = reinterpret_cast<uint64_t*>(fresh + newCapacity);
        mask_ = newCapacity - 1;
        growThreshold_ = static_cast<int32_t>(newCapacity * 3 / 4);
        shrinkThreshold_ = newCapacity > 8 ? static_cast<int32_t>(newCapacity / 4) : 0;
        count_ = 0;
        for (uint32_t i = 0; i < oldCapacity; ++i)
            if (old[i]) insert(old[i]);
        engineFree(old);
        return true;
    }

    C** slots_ = nullptr;      // capacity() pointers, null = empty
    uint64_t* keys_ = nullptr; // keyOf() of each slot's entry (0 when empty), in slots_'s block
    int32_t count_ = 0;
    uint32_t mask_ = 3;
    int32_t growThreshold_ = 3;
    int32_t shrinkThreshold_ = 0;
};
