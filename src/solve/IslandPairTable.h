// Open-addressed set of island pairs: which islands touch through shared tetrahedra (the
// solver's adjacency table) or through contacts put away while both rested (its resting-contact
// table). Entries are ordered within their probe run (smaller key first), so a lookup stops at
// the first empty slot and an erase shifts later entries back instead of leaving tombstones.
//
// Ownership: the table owns its bucket array (engine allocator, no label); it only names
// islands. Threads: one thread at a time; the solver serialises the concurrent adds of the
// island initialisation with its island pair lock.
// A failed resize keeps the old array, so the table stays usable (only fuller than planned);
// an insert into a completely full table is refused.
#pragma once

#include <cstdint>

class CIsland;

class IslandPairTable {
public:
    struct Entry {
        int32_t id0; // smaller island id; 0 together with id1 == 0 marks an empty slot
        int32_t id1; // the other id (== id0 for a pair of one island with itself)
        CIsland* island0;
        CIsland* island1;
    };
    static_assert(sizeof(Entry) == 24);

    enum class InsertResult { Inserted, Present, Refused };

    IslandPairTable(); // four empty buckets (none when even those cannot be allocated)
    ~IslandPairTable();
    IslandPairTable(const IslandPairTable&) = delete;
    IslandPairTable& operator=(const IslandPairTable&) = delete;

    // Entry for (a, b) keyed smaller id first.
    static Entry makeEntry(CIsland* a, CIsland* b);

    InsertResult insert(const Entry& entry);
    // Slot index of the pair, or -1.
    int32_t find(int32_t idA, int32_t idB) const;
    // Erases the occupied slot (found by find or a walk of slot()).
    void erase(uint32_t slotIndex);
    // Erases the pair when present; returns whether it was.
    bool erasePair(int32_t idA, int32_t idB);

    uint32_t capacity() const { return mask_ + (buckets_ ? 1 : 0); }
    uint32_t count() const { return count_; }
    const Entry& slot(uint32_t i) const { return buckets_[i]; }
    static bool isEmpty(const Entry& e) { return e.id0 == 0 && e.id1 == 0; }
    void release(); // frees the buckets (the destructor's work)

    uint8_t purge = 0; // an island was dissolved since the last purge

private:
    uint32_t home(const Entry& e) const;
    void rehash();
    void placeDisplacing(Entry entry); // insert into a table known to have room

    Entry* buckets_ = nullptr;
    uint32_t count_ = 0;
    uint32_t mask_ = 0;        // capacity - 1
    uint32_t growLimit_ = 0;   // capacity * 3 / 4
    uint32_t shrinkLimit_ = 0; // capacity / 4 above 8 buckets, else 0
};
