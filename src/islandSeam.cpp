/*
 * Answers the island queries with null and -1 and leaves the other operations empty.
 */
#include "islandSeam.h"

Island* islandInterface(CIsland*) { return nullptr; }
int32_t islandMeshNumber(CIsland*) { return -1; }
void queueIslandRebuild(CIsland*) {}
void dissolveIsland(CIsland*) {}
void invalidateIslandCollider(CIsland*) {}
void markIslandMovedByHost(CIsland*) {}
