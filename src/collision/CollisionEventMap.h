// Collision events per material pair: the scene's map of accumulators that the collision pass
// fills from the workers' samples of active, non-glued contacts whose approach speed reaches the
// scene's threshold, and which GetCollisionEvents turns into host records.
//
// Ownership: the map holds pointers to materials and tetrahedra it does not own; they outlive the
// collision pass that fills it (the scene empties its map at the start of every collision
// phase). Nodes come from the engine allocator. Threads: the stepping thread only.
#pragma once

#include <cstdint>
#include <map>

#include "core/EngineAllocator.h"

class CMaterial;
class CStaticTet;

// Material pair, the smaller material id first; ordered by first id, then second id.
struct CollisionEventKey {
    int32_t id0;
    int32_t id1;
    CMaterial* material0;
    CMaterial* material1; // the same as material0 when both tetrahedra share it
    bool operator<(const CollisionEventKey& o) const { return id0 != o.id0 ? id0 < o.id0 : id1 < o.id1; }
};

struct CollisionEventAccumulator {
    double point[3] = {0, 0, 0}; // point of the fastest contact so far
    CStaticTet* tet0 = nullptr;  // the fastest contact's tetrahedra, smaller id first
    CStaticTet* tet1 = nullptr;
    int32_t count = 0;     // qualifying contacts
    double speedSum = 0;   // sum of |approach speed|, length units / s
    double largest = -1.0; // largest |approach speed|; -1 while empty
};

using CollisionEventMap = std::map<CollisionEventKey, CollisionEventAccumulator, std::less<CollisionEventKey>,
                                   EngineAllocator<std::pair<const CollisionEventKey, CollisionEventAccumulator>>>;
