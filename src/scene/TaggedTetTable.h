// Per object: for every island that has tagged tetrahedra (tag not 0x7fffffff), the list of them,
// so that a frame's report touches tagged tetrahedra only.
//
// Ownership: owned by its CObject; owns its slot array and every list (engine allocator, no
// label). The islands are borrowed: an island leaves the table (removeIsland) before it dies.
// Threads: insert/remove under the island registration lock (islands are initialised on
// worker threads); the reports read it on the host's thread between steps.
// Open addressing as IntHashSet (Wang hash, fixed odd stride, 4 slots to start, grow at 3/4,
// shrink below 1/4 past 8 slots, holes refilled on removal). The hash is taken of the island's
// id rather than its address, so the slot order the reports walk is the same on every run.
#pragma once

#include <cstdint>

class CIsland;
class CStaticTet;

class TaggedTetTable {
public:
    struct Entry {
        CIsland* island;   // null = empty slot
        int32_t islandId;  // the hashed key
        uint32_t count;    // tetrahedra in tets
        CStaticTet** tets; // owned copy of the island's tagged tetrahedra
    };

    TaggedTetTable() = default;
    ~TaggedTetTable() { release(); }
    TaggedTetTable(const TaggedTetTable&) = delete;
    TaggedTetTable& operator=(const TaggedTetTable&) = delete;

    // Enters a copy of the list under the island; nothing when the island is present already.
    // False when memory ran out (error 2 set; the table keeps what it had).
    bool insert(CIsland* island, int32_t islandId, CStaticTet* const* tets, uint32_t count);
    // Removes the island's entry and frees its list; false when it had none.
    bool remove(CIsland* island, int32_t islandId);
    // Frees every list and the slots.
    void release();

    int32_t size() const { return count_; }
    uint32_t capacity() const { return mask_ + 1; }
    // Slot i (walk in slot order); island null when empty. Valid while slots exist.
    const Entry& slot(uint32_t i) const { return slots_[i]; }
    bool hasSlots() const { return slots_ != nullptr; }

private:
    uint32_t find(CIsland* island, int32_t islandId) const; // capacity() when absent
    bool resizeTo(uint32_t newCapacity);
    void placeNoGrow(const Entry& e);
    void fillHole(uint32_t hole);

    Entry* slots_ = nullptr;
    int32_t count_ = 0;
    uint32_t mask_ = 3;
    int32_t growThreshold_ = 3;
    int32_t shrinkThreshold_ = 0;
};
