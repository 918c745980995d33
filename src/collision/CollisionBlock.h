// The scene's collision block: the world broad phase over the island colliders, the three
// collider lists, the overlapping collider pairs, the bookkeeping that the collision pass's
// workers share under one lock, the per-worker records and the fast sweep's own query.
//
// Ownership: one per scene, a member of CScene. It owns the colliders in its three lists
// (destroyed by CScene::purgeDeadColliders or with the scene), the per-worker records and its
// tables; candidate pairs and contact lists point at colliders and contacts owned elsewhere.
// Threads: the stepping thread, except during the parallel part of the pass, where the fields
// marked "lock" are read and written only under collisionLock.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "contact/CContact.h"
#include "contact/ContactTable.h"
#include "CriticalSection.h"
#include "core/Heap.h"
#include "core/IntHashSet.h"
#include "ManualResetEvent.h"
#include "collision/OpcodeThreadData.h"
#include "collision/Sap.h"
#include "aabbkit/AABBTreeCollider.h"

class CCollider;

// Collider flag kept by the scene: the collider is in one of the three lists, so it is destroyed
// by the pass that purges it rather than at once.
constexpr uint32_t COLLIDER_LISTED = 0x2;

// A candidate of the narrow phase; a == b asks for self-collision.
struct ColliderPair {
    CCollider* a;
    CCollider* b;
};

struct CollisionBlock {
    CollisionBlock(const Vec3& worldMin, const Vec3& worldMax) : worldSap(worldMin, worldMax) {}
    ~CollisionBlock() { OpcodeThreadData::destroyArray(threadData); }
    CollisionBlock(const CollisionBlock&) = delete;
    CollisionBlock& operator=(const CollisionBlock&) = delete;

    Sap worldSap;                       // clients are CCollider pointers
    Array<CCollider*> newColliders;     // built since the last pass (appended by the solver)
    Array<CCollider*> staticColliders;  // boxed once, never re-boxed
    Array<CCollider*> dynamicColliders; // refittable: re-boxed every pass
    int32_t deadColliderCount = 0;      // colliders marked dead since the last purge
    IntHashSet colliderPairs;           // world pair keys that may need a narrow phase
    IntHashSet fastPairs;               // the keys of colliderPairs with a fast collider
    bool pairsNeedResync = false;       // a pair could not be mirrored: compare with the Sap's

    // Per pass; shared by the workers under collisionLock.
    CriticalSection collisionLock;      // guards the counters below marked "lock"
    Array<ColliderPair> candidatePairs; // lock: this pass's pairs in processing order
    int32_t pairsQueued = 0;            // lock: candidates published
    int32_t nextPair = 0;               // lock: next candidate to take
    int32_t pairsDone = 0;              // lock: candidates finished (+1 once merged)
    // The contact table at the start of the pass, in key order: written over the sort words in
    // the step's temporary memory (updateListBlock, released when the workers are done), or in
    // contactUpdates when those cannot be had or used.
    CContact* const* updateList = nullptr;
    void* updateListBlock = nullptr;
    Array<CContact*> contactUpdates;
    int32_t contactsToUpdate = -1;              // lock: length of updateList, -1 until built
    int32_t nextContactUpdate = 0;              // lock
    int32_t workStage = 0;                      // lock: 0 nothing started, 1 updateList being built, 2 built
    Array<CCollider*>* fastColliders = nullptr; // this pass's fast colliders (the pass's own list)
    // The pass's fast list and the fast sweep's interval heap keep their storage between passes
    // (emptied at the end of each), so that a steady pass with fast bodies allocates nothing.
    Array<CCollider*> fastList;
    Array<HeapEntry> sweepHeap;   // fast-pass worker only
    bool fastPassClaimed = false; // lock
    bool fastPassDone = false;    // lock
    ManualResetEvent workSignal;  // raised once per pass when the fast pass has published
    // The fast pairs that already touch when the sweep starts and slide along a fixed side,
    // sorted: their touch is the contacts' to resolve, and the sweep goes on looking for what the
    // body meets next. Fast-pass worker only; kept between passes like sweepHeap.
    Array<uint32_t> sweepStartTouches;
    // New contacts the merge left out (the contact limit, or a table that could not grow),
    // chained through parkLinks[0] (such a contact is in no table and never parked) so that
    // keeping one never needs memory; freed at the end of the pass (impacts may name them).
    CContact* leftOutContacts = nullptr;

    Array<CContact*> mergeScratch; // the workers' new contacts, sorted by key at the merge

    OpcodeThreadData* threadData = nullptr; // one record per worker thread
    int32_t threadCount = 0;
    int32_t nextThreadData = 0; // lock: cursor handing the records out in turn

    ContactTable<CContact> impactTable;      // contacts of this pass that hit hard; empty between passes
    ContactTable<CContact> pressTable;       // slower contacts of a moving body closing on a resting one; likewise
    aabbkit::AABBTreeCollider sweepCollider; // the fast sweep's own query
    aabbkit::PairCache sweepCache;
};
