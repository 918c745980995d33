// Collision events per material pair: the accumulator that the collision workers fill for each
// active, non-glued contact whose approach speed reaches the scene's threshold, and the merge of
// the workers' maps into the scene's map, which GetCollisionEvents turns into host records.
//
// Ownership: a map holds pointers to materials and tetrahedra it does not own; they outlive the
// collision pass that fills it (the scene empties its map at the start of every collision
// phase). Nodes come from the engine allocator. Threads: one thread per map (each collision
// worker has its own, the scene merges them on the stepping thread).
#pragma once

#include <cstdint>
#include <map>

#include "EngineAllocator.h"

class CContact;
class CMaterial;
class CStaticTet;

// Material pair, the smaller material id first; ordered by first id, then second id.
struct CollisionEventKey {
    int32_t id0;
    int32_t id1;
    CMaterial* material0;
    CMaterial* material1;   // the same as material0 when both tetrahedra share it
    bool operator<(const CollisionEventKey& o) const { return id0 != o.id0 ? id0 < o.id0 : id1 < o.id1; }
};

struct CollisionEventAccumulator {
    double point[3] = {0, 0, 0};   // point of the fastest contact so far
    CStaticTet* tet0 = nullptr;    // the fastest contact's tetrahedra, smaller id first
    CStaticTet* tet1 = nullptr;
    int32_t count = 0;             // qualifying contacts
    double speedSum = 0;           // sum of |approach speed|, length units / s
    double largest = -1.0;         // largest |approach speed|; -1 while empty
};

using CollisionEventMap =
    std::map<CollisionEventKey, CollisionEventAccumulator, std::less<CollisionEventKey>,
             EngineAllocator<std::pair<const CollisionEventKey, CollisionEventAccumulator>>>;

// Counts one contact in its material pair's entry when it is not glued and its approach speed
// (-normalSpeed) is at least threshold. False only when the entry could not be allocated (the
// caller decides whether that is error 2; the map is unchanged then).
bool collisionEventAdd(CollisionEventMap& events, const CContact& contact, double threshold);

// Adds every entry of `from` into `into` in key order (counts and sums add; the strictly larger
// largest speed brings its point and tetrahedra) and empties `from`. False when an entry could
// not be allocated; that entry is then lost and the rest are still merged.
bool collisionEventMerge(CollisionEventMap& into, CollisionEventMap& from);
