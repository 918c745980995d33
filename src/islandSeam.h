// The few island operations the bodies and the scene need, behind free functions so that the
// island unit can land on its own. Until it does, no CIsland exists and every function is
// only ever called with null (each accepts null and then does nothing).
//
// Threads: as the callers (host thread or single-threaded step phases).
#pragma once

#include <cstdint>

class CIsland;
class Island;

Island* islandInterface(CIsland* island);
int32_t islandMeshNumber(CIsland* island);   // -1 for null
// CSolver::queueIslandRebuild: unless null or already queued (ISLAND_QUEUED).
void queueIslandRebuild(CIsland* island);
void dissolveIsland(CIsland* island);
void invalidateIslandCollider(CIsland* island);
// Island flag 0x20 (fixed island) test and the MoveTo stamp on fixed islands.
void markIslandMovedByHost(CIsland* island);
