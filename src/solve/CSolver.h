// The per-scene dynamics solver: owns the scene's islands, finds them for dirty static objects
// (one per partition part) and dirty nodes (one per connected piece, fixed and frozen regions cut
// by part), queues and dissolves them, keeps the island pair tables, mesh numbers and rest
// anchoring, and hands the step's short-lived workspaces out of its temp-memory pool.
//
// Ownership: the scene creates one ("CSolver") in its constructor and deletes it in its
// destructor. The solver owns every island in its island list (deleted through their deleting
// destructor) and the pool's overflow blocks until the next reset.
// Threads: every entry point runs on the stepping thread. Worker threads call only the pool
// (get/release), addIslandPair (under islandPairLock) and queueIslandRebuildLocked.
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "contact/ContactPass.h"
#include "CriticalSection.h"
#include "fracture/FractureManager.h"
#include "solve/IslandPairTable.h"
#include "core/TempMemoryPool.h"
#include "solve/parallelSolve.h"

class CScene;
class CIsland;
class CObject;
class CStaticNode;
class CStaticTet;
class CContactIsland;

// Solver flag bits.
constexpr uint32_t SOLVER_REBUILD_COLLIDERS = 0x4000000; // some island carries ISLAND_REBUILD_COLLIDER
constexpr uint32_t SOLVER_OUT_OF_WORLD = 0x2000000;      // some island carries ISLAND_OUT_OF_WORLD

class CSolver {
public:
    explicit CSolver(CScene* scene);
    ~CSolver();
    CSolver(const CSolver&) = delete;
    CSolver& operator=(const CSolver&) = delete;
    static void operator delete(void* p);

    // Per-step entry points (stepping thread, in the scene's phase order).
    void preStep();
    void computeMeshNumbers();
    void step(double dt);
    void updateIslands();
    void rebuildIslandsForFrame();
    void flushIslandQueue();

    // Queueing: nothing for null or already queued/dead islands; keeps the active-tet count.
    void queueIslandRebuild(CIsland* island);
    // The same under islandRebuildLock, for solving threads.
    void queueIslandRebuildLocked(CIsland* island);
    void queueTetIslandRebuild(CStaticTet* tet);
    // A node just unfrozen: queues the islands of its free neighbours, which it now joins.
    void queueIslandsAround(CNode* woken);

    // Appends every island of island's object with island's mesh number (island included).
    template <class List>
    void collectIslandsOfMesh(CIsland* island, List& out);
    // Sub-step length to integrate island with (time-scale groups).
    double timeScaledStep(CIsland* island, double dt) const;

    // Pair tables and union-find over islands (contactIsland link).
    void addIslandPair(CIsland* a, CIsland* b);
    bool hasIslandPair(CIsland* a, CIsland* b) const;
    void purgeIslandPairs();
    void linkIslands(CIsland* a, CIsland* b);
    static CIsland* findIslandRoot(CIsland* island);

    // Temp-memory pool.
    void resetTempMemory(void* buffer, int64_t size) { pool_.reset(buffer, size); }
    void* getTempMemory(uint64_t size) { return pool_.get(size); }
    void releaseTempMemory(void* block) { pool_.release(block); }
    void shrinkTempMemory(void* block, uint64_t size) { pool_.shrink(block, size); }
    // A block of the pool held for one scope (null when refused), given back when the holder goes.
    struct TempBlock {
        TempBlock(CSolver& solver, uint64_t bytes)
            : solver(solver), block(static_cast<uint8_t*>(solver.getTempMemory(bytes))) {}
        ~TempBlock() { solver.releaseTempMemory(block); }
        TempBlock(const TempBlock&) = delete;
        TempBlock& operator=(const TempBlock&) = delete;
        CSolver& solver;
        uint8_t* const block;
    };
    void checkTempMemory();
    TempMemoryPool& tempPool() { return pool_; }

    // One sub-step's solve (CSolverContacts.cpp): the contact pass fills work.list, the dispatch
    // solves it, then moving static islands move or stop.
    void solveIslands(double dt);
    // Releases the contact pass's stale contacts (stepping thread, before any worker starts).
    void releaseStaleContacts();
    // The work list on this thread, every contact island solved whole (no slots to share with).
    void solveWorkSerially(double dt);
    // Solves work.list on the root's worker pool (CSolverDispatch.cpp). releaseContacts runs on
    // this thread before any worker starts. False when the slots could not be allocated.
    bool dispatchSolve(double dt, void (*releaseContacts)(CSolver&));
    // One sub-step of a plain island (CSolverIsland.cpp).
    void solveIsland(CIsland* island, double dt);
    // A contact island solved by one thread, or by its owner with help through its slot
    // (CSolverContactSolve.cpp).
    void solveContactIsland(CContactIsland* contactIsland, double dt);
    void solveContactIslandParallel(ParData& slot, JobScratch& scratch, CContactIsland* contactIsland, double dt);
    // The fracture pass after the solves (the fracture manager's unit).
    void processFracture();

    // Island finding (internal; public for the tests).
    void findIslands();
    void findIslandsObject(CObject* object);
    static void initializeIslandsWorker(void* data, int32_t arg);
    void recoverObjectIslands();
    void recoverNodeIslands();

    CScene* scene() const { return scene_; }
    // Marks mesh numbers stale and the next rebuildIslandsForFrame due (an island was made).
    void invalidateIslands();
    // Island-removal bookkeeping: mesh numbers stale, both pair tables to purge, frame due.
    void islandRemoved();
    // Freezes the island at the end of the solver's step (from any thread): used for an island
    // that left the world or whose nodes lost their finite place.
    void freezeAtStepEnd(CIsland* island);

    uint32_t flags = 0;
    Array<CIsland*> islands; // creation order; dead ones until purged
    Array<CIsland*> rebuildQueue;
    // An island could not be listed in rebuildQueue: it carries ISLAND_QUEUED all the same, and
    // the next flush looks for such islands in the island list.
    bool rebuildQueueOverflow = false;
    FractureManager fractureManager; // splits candidates after the solves (processFracture)
    CriticalSection workLock;        // parallel-solve state follows (dispatch unit)
    WorkRecord work;                 // the sub-step's work list and slots (parallelSolve.h)
    ContactPass contactPass;         // lists the sub-step's work (CSolverContacts.cpp)
    CriticalSection initLock;        // guards initCursor
    Array<CStaticNode*> rootList;    // roots of the current dirty-node pass
    uint32_t initBatchStart = 0;     // first island-list index of the batch
    int32_t initCount = 0;
    int32_t initCursor = 0;
    int32_t lastFrameStamp = -1; // scene stepCount at the last rebuildIslandsForFrame
    IslandPairTable adjacency;   // islands touching through shared tetrahedra
    uint8_t meshNumbersStale = 1;
    uint8_t islandBuildFailed = 0;   // an island record could not be made; recovery pending
    IslandPairTable restingContacts; // resting islands touching through put-away contacts

private:
    // The steps of findIslands, in order. findDirtyObjectIslands rebuilds the dirty objects'
    // islands (false: a record failed and the objects' islands were recovered, the pass ends);
    // groupDirtyNodes fills rootList with one root per group of linked dirty nodes, largest
    // group first; buildRootIslands makes, initializes and counts one island per root.
    bool findDirtyObjectIslands();
    void groupDirtyNodes(const Array<CStaticNode*>& dirtyNodes);
    void buildRootIslands();
    void linkNodes(CStaticNode* a, CStaticNode* b);
    void chainUnderRoot(CStaticNode* node);
    void discardIsland(CIsland* island);
    void initializeBatch();
    void releaseTetContacts(Array<int32_t>& ids, bool final);
    void rebuildColliders();
    void freezeOutOfWorld();

    CScene* scene_;
    TempMemoryPool pool_;
};

#include "solve/CIsland.h"
#include "scene/CObject.h"

template <class List>
void CSolver::collectIslandsOfMesh(CIsland* island, List& out) {
    if (!island) return;
    for (CIsland* other : islands)
        if (other && other->object == island->object && !(other->flags & ISLAND_DEAD) &&
            other->meshNumber == island->meshNumber)
            out.pushBack(other);
}
