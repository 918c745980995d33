// Per island pair, the sum of overlapVolume x normal over the pair's current non-glued contacts:
// the contact pass solves a contact only when its own normal does not point against its pair's
// sum (beyond a few degrees past square to it), so a contact found on the far side of a thin body
// does not push the pair through each other.
//
// Ownership: the map owns its slot array (engine allocator) and its vector list; both are kept
// between passes and only emptied, so a steady step allocates nothing. Threads: the stepping
// thread only. Keys are ordered (first island id, second island id) as the contact's
// tetrahedra give them, not sorted. Hash, probe stride and growth follow the island pair
// tables: Wang hash of the id sum, odd stride, 4 slots to start, growth at 3/4.
// A refused growth keeps the old slots; an add that then finds no room is dropped (its
// contacts are neither solved nor released in this sub-step).
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "zel.h"

class PairNormalMap {
public:
    PairNormalMap() = default;
    ~PairNormalMap();
    PairNormalMap(const PairNormalMap&) = delete;
    PairNormalMap& operator=(const PairNormalMap&) = delete;

    static constexpr uint32_t kNoRoom = 0xffffffffu;

    // Adds v to the pair's vector (a new pair starts at v) and returns the pair's index, or
    // kNoRoom when the pair had no room. Pairs are numbered 0, 1, ... in the order they were
    // first added.
    uint32_t add(int32_t idA, int32_t idB, const Vec3& v);
    // The pair's accumulated vector, or null.
    const Vec3* find(int32_t idA, int32_t idB) const;
    // The vector of the pair with this index (below size()).
    const Vec3& vector(uint32_t index) const { return vectors_[index]; }
    // Forgets every pair; the storage stays for the next pass.
    void clear();
    uint32_t size() const { return count_; }

private:
    struct Slot {
        int32_t idA;
        int32_t idB;
        uint32_t index; // into vectors_; kEmpty for a free slot
    };
    static constexpr uint32_t kEmpty = 0xffffffffu;

    uint32_t home(int32_t idA, int32_t idB) const;
    bool grow();

    Slot* slots_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
    Array<Vec3> vectors_;
};
