/*
 * Ties the solver's lifetime to its islands and engine memory, runs the passes of one step in a
 * fixed order and marks mesh numbers stale when islands change. A step handles queued rebuilds
 * first, then the island search, the pair purge, solving and last fracture. The scene's
 * notifications end in invalidateIslands and islandRemoved, which only set marks.
 */
#include "CSolver.h"

#include "CNode.h"
#include "CScene.h"
#include "CTet.h"
#include "engineMemory.h"

CSolver::CSolver(CScene* scene) : fractureManager(scene), scene_(scene) {
    pool_.setAppliedLimit(scene->appliedTempMemoryLimitField());
}

CSolver::~CSolver() {
    // The solver owns its islands, so they are deleted before the array that lists them is freed.
    for (CIsland* island : islands) delete island;
    islands.clearAndFree();
    rebuildQueue.clearAndFree();
    rootList.clearAndFree();
}

// createSolver builds the solver by placement new in an engineAlloc block, so delete must return
// it to the same allocator.
void CSolver::operator delete(void* p) { engineFree(p); }

void CSolver::preStep() {}
void CSolver::computeMeshNumbers() {}
void CSolver::step(double dt) {
    flushIslandQueue();
    findIslands();
    purgeIslandPairs();
    solveIslands(dt);
    processFracture();
}
void CSolver::updateIslands() {}
void CSolver::rebuildIslandsForFrame() {}
void CSolver::flushIslandQueue() {}
void CSolver::queueIslandRebuild(CIsland*) {}
void CSolver::queueIslandRebuildLocked(CIsland* island) {
    CriticalSectionLock guard(islandRebuildLock());
    queueIslandRebuild(island);
}
void CSolver::queueTetIslandRebuild(CStaticTet* tet) {
    if (tet) queueIslandRebuild(tet->island);
}
double CSolver::timeScaledStep(CIsland*, double dt) const { return dt; }
void CSolver::addIslandPair(CIsland*, CIsland*) {}
bool CSolver::hasIslandPair(CIsland*, CIsland*) const { return false; }
void CSolver::purgeIslandPairs() {}
void CSolver::linkIslands(CIsland*, CIsland*) {}
CIsland* CSolver::findIslandRoot(CIsland* island) { return island; }
void CSolver::checkTempMemory() {}
void CSolver::findIslands() {}
void CSolver::findIslandsObject(CObject*) {}
void CSolver::initializeIslandsWorker(void*, int32_t) {}
void CSolver::recoverObjectIslands() {}
void CSolver::recoverNodeIslands() {}
void CSolver::invalidateIslands() {
    meshNumbersStale = 1;
    lastFrameStamp = -1;
}
void CSolver::islandRemoved() {
    meshNumbersStale = 1;
    // A removal also marks both tables for purging; restingContacts has entries made from island
    // pairs, which may still name the removed island.
    adjacency.purge = 1;
    restingContacts.purge = 1;
    lastFrameStamp = -1;
}
void CSolver::linkNodes(CStaticNode*, CStaticNode*) {}
void CSolver::initializeBatch() {}
void CSolver::releaseTetContacts(Array<int32_t>&, bool) {}
void CSolver::rebuildColliders() {}
void CSolver::freezeOutOfWorld() {}
