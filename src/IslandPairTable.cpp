/*
 * Builds island-pair entries whose ids are in ascending order, and returns the bucket block to the
 * engine allocator on release.
 */
#include "IslandPairTable.h"

#include "CIsland.h"
#include "engineMemory.h"

IslandPairTable::IslandPairTable() {}
IslandPairTable::~IslandPairTable() { release(); }
IslandPairTable::Entry IslandPairTable::makeEntry(CIsland* a, CIsland* b) {
    // Ids 7 and 3 give {3, 7, b, a}, the same entry as 3 and 7.
    if (b->id < a->id) return Entry{b->id, a->id, b, a};
    return Entry{a->id, b->id, a, b};
}
IslandPairTable::InsertResult IslandPairTable::insert(const Entry&) { return InsertResult::Refused; }
int32_t IslandPairTable::find(int32_t, int32_t) const { return -1; }
void IslandPairTable::erase(uint32_t) {}
bool IslandPairTable::erasePair(int32_t, int32_t) { return false; }
void IslandPairTable::release() {
    engineFree(buckets_);
    // Cleared so the destructor cannot free the block again after an explicit release.
    buckets_ = nullptr;
    count_ = mask_ = growLimit_ = shrinkLimit_ = 0;
}
uint32_t IslandPairTable::home(const Entry&) const { return 0; }
void IslandPairTable::rehash() {}
void IslandPairTable::placeDisplacing(Entry) {}
