// One simulation world: materials, objects, glue, contacts and the step loop.
//
// Ownership: the root lists scenes, the host owns their lifetime (ZEL::DestroyScene). A scene
// owns everything created in it; its own block comes from the engine allocator ("CScene") and
// the deleting destructor gives it back.
// Threads: every slot runs on the host's thread; nothing else may be called on a scene while
// Step, PreStep or BuildIslands runs.
#pragma once

#include <cstdint>
#include <map>

#include "core/Array.h"
#include "collision/CollisionBlock.h"
#include "contact/CContact.h"
#include "collision/CollisionEventMap.h"
#include "contact/ContactTable.h"
#include "core/EngineAllocator.h"
#include "fracture/FractureCandidates.h"
#include "core/Heap.h"
#include "core/StepPhaseTimes.h"
#include "zel.h"

class CIsland;
class CMaterial;
class CObject;
class CSolver;
class CStaticNode;
class CNode;
class CStaticTet;
class CCollider;
class CContact;

class CScene final : public Scene {
public:
    CScene();
    ~CScene() override;
    static void operator delete(void* p) { engineFree(p); }

    uint64_t GetUserData() override { return userData_; }
    void SetUserData(uint64_t value) override { userData_ = value; }
    int32_t GetId() override { return id_; }
    Vec3 GetGravity() override { return gravity_; }
    void SetGravity(const Vec3& gravity) override;
    bool SetBounds(const Vec3& minimum, const Vec3& maximum) override;
    int32_t GetNumericFailureCount(bool reset) override;
    int32_t GetTempMemoryLimit() override { return tempMemoryLimit_; }
    void SetTempMemoryLimit(int32_t bytes) override;
    int32_t GetAppliedTempMemoryLimit() override { return appliedTempMemoryLimit_; }
    void ApplyTempMemoryLimit() override;
    void SetLimits(int32_t pairLimit, int32_t contactLimit, int32_t islandContactLimit) override;
    void SetMallocTestSizes(int32_t preStep, int32_t collision, int32_t solverStep) override;
    void Reserve(int32_t nodes, int32_t tets, int32_t islands, int32_t objects) override;
    int32_t GetNumMaterials() override { return static_cast<int32_t>(materials_.size()); }
    Material** MaterialsBegin() override { return materials_.begin(); }
    Material** MaterialsEnd() override { return materials_.end(); }
    Material* CreateMaterial() override;
    void DestroyMaterial(Material* material) override;
    void DestroyMaterials(Material** first, Material** last) override;
    Material* GetDefaultMaterial() override { return defaultMaterial_; }
    void SetDefaultMaterial(Material* material) override;
    int32_t GetNumObjects() override { return static_cast<int32_t>(objects_.size()); }
    Object** ObjectsBegin() override { return objects_.begin(); }
    Object** ObjectsEnd() override { return objects_.end(); }
    Object* CreateObject(int32_t nodeCapacity, int32_t tetCapacity) override;
    Object* CreateObjectFromData(const void* data, int32_t size) override;
    Object* CreateObjectFromElements(int32_t nodeCapacity, int32_t tetCapacity, Node** firstNode, Node** lastNode,
                                     Tet** firstTet, Tet** lastTet) override;
    void DestroyObject(Object* object) override;
    void DestroyObjects(Object** first, Object** last) override;
    bool GlueTets(Tet* a, Tet* b, double strength, double value, uint64_t user) override;
    void UnglueTets(Tet* a, Tet* b) override;
    void SetGlueStrength(Tet* a, Tet* b, double strength, double value, uint64_t user) override;
    void BuildIslands(void* tempBuffer, int32_t size) override;
    // The solver's island list (dead islands until purged, see CSolver::islands).
    int32_t GetNumIslands() override;
    Island** IslandsBegin() override;
    Island** IslandsEnd() override;
    double GetCollisionEventThreshold() override { return collisionEventThreshold_; }
    void SetCollisionEventThreshold(double threshold) override;
    CollisionEvent* GetCollisionEvents(int32_t* count) override;
    void FreeCollisionEvents(CollisionEvent* events) override;
    ContactReport* GetContacts(int32_t* count) override;
    void FreeContacts(ContactReport* reports) override;
    bool PreStep(void* tempBuffer, int32_t size) override;
    void SetSubStepParams(double budgetSeconds, int32_t divisor) override;
    int32_t GetSubSteps(double* out, uint32_t max) override;
    void Step(double dt, void* tempBuffer, int32_t size) override;
    void UpdateIslands() override;
    bool IsGroupTimeScaleEnabled() override { return groupTimeScale_; }
    void EnableGroupTimeScale() override;
    void DisableGroupTimeScale() override;

    // The scene-scoped capture writer: record kCaptureSceneSwitch first when another scene logged last.
    void captureRecord(uint16_t type, uint32_t payloadSize, const void* payload, bool flush = false);
    // Rebuilds the per-thread collision data for the root's thread count and callbacks.
    void rebuildThreadData();
    // False when a part of the scene could not be allocated; the root then destroys it.
    bool constructedWhole() const { return whole_; }

    // Id counters: each constructor takes the next id of its kind; blocks take whole ranges.
    int32_t takeMaterialId() { return nextMaterialId_++; }
    int32_t takeObjectId() { return nextObjectId_++; }
    int32_t allocateNodeIds(int32_t n);
    int32_t allocateTetIds(int32_t n);
    int32_t peekNodeId() const { return nextNodeId_; }
    int32_t peekTetId() const { return nextTetId_; }
    int32_t frameNumber() const { return stepCount_; }

    // The first live material (nodes' initial strongest material), or null.
    CMaterial* firstMaterial() const;
    // Material of new tetrahedra: the default one, or the first live one when it was destroyed.
    CMaterial* defaultMaterialRecord() const;
    void materialUsed(CMaterial* material, int32_t delta);

    // Work lists and removal paths.
    void queuePartition(CObject* object);
    void addDirtyNode(CStaticNode* node);
    void clearDirtyNodes();
    void clearDirtyObjects();
    void queueFixNeighbors(CNode* node);
    // After a dirty node or object could not be listed (memory refused): lists every island-less
    // node of the enabled objects again. The island pass calls it first.
    void requeueLostDirtyNodes();
    // Queues a node that addTet or removeTet just reported newly stale (they set the stale mark
    // themselves, which alone would keep queueFixNeighbors from listing it).
    void queueStaleNode(CNode* node);
    void fixNeighbors();
    void removeTet(CStaticTet* tet);
    void removeNode(CStaticNode* node);
    void removeNodes(CStaticNode* const* first, CStaticNode* const* last);
    // The fracture-candidate key a node is erased under when it is removed.
    static double candidateKeyOf(const CNode* node);
    void removeObject(CObject* object);
    void removeObjects(CObject* const* first, CObject* const* last);
    void disableObject(CObject* object);
    void enableObject(CObject* object);
    void objectReleased(CObject* object);
    // Object services: creation without a record (the readers), removal of an object that was
    // never handed out, and the numeric-failure counter (any thread).
    CObject* createObjectQuiet(int32_t nodeCapacity, int32_t tetCapacity);
    void discardObject(CObject* object);
    // Forgets the object's changed-tetrahedron entry while its tetrahedra still exist.
    void dropChangedTets(CObject* object) { eraseChangedEntry(object); }
    void countNumericFailure();
    // Partitions every queued object (flag 0x10000) into parts of about 50 nodes.
    void partitionMeshes();
    // Drops contacts still registered under a tetrahedron id whose slot is about to be reused.
    void dropPendingTetContacts(int32_t tetId);
    void lazyDelete();

    // Waking and the fracture report.
    void wakeAroundNode(CNode* node);
    void wakeRegion(CStaticTet* tet, const Vec3& point, InlineArray<CStaticTet*, 8192>& visitList);
    // After a solve of sub-step h, in bodies held by fixed nodes: the frozen corners of moving
    // islands wake when the change of their load (weight and their tetrahedra's elastic forces)
    // since a neighbour woke would move them, were they free, faster than the rest rule's speed
    // (forceMovesFrozenNode) for longer than their material's damping time.
    void wakePulledFrozenNodes(double h);
    // The frozen neighbours of a node just woken keep their present load (CNode::restLoad), against
    // which the pass above judges them; a frozen corner the pass meets without one keeps it then.
    void keepRestLoadsAround(CNode* woken);
    // Whether the island's body (its mesh) holds fixed nodes.
    bool anchoredByFixedNodes(CIsland* island) const;
    void queueChangedTet(CStaticTet* tet);
    ChangedTetRecord* takeChangedTets(CObject* object, int32_t* count);
    int32_t gluedTetsOf(CStaticTet* tet, Tet** buffer, int32_t capacity);

    // Step sequence (CSceneStep.cpp): the phases of Step, PreStep and BuildIslands. Each phase
    // that may need much memory runs its memory test first; a refusal sets error 2.
    void beginStep(void* tempBuffer, int32_t tempSize);
    void setupTempMemory(void* tempBuffer, int32_t tempSize);
    bool preparePhases();
    bool collisionPhase(double t);
    bool solverStep(double s);
    void endStep();
    int32_t solverPhase() const { return solverPhase_; }
    // Wall time of the last Step's phases (cleared when a Step starts).
    const StepPhaseTimes& phaseTimes() const { return phaseTimes_; }
    StepPhaseTimes& phaseTimes() { return phaseTimes_; }
    bool isLastSubStep() const { return lastSubStep_; }
    int32_t ownTempMemorySize() const { return ownTempMemorySize_; }

    // Collision pass and world broad phase (CSceneCollision.cpp).
    // Colliders: the island builds one with takeColliderId() and worldSap(), the solver hands it
    // over with addNewCollider(); from then on the scene owns it and only markColliderDead() ends
    // it (destroyed at the start of the next pass, or by releaseColliders()).
    Sap& worldSap() { return collision_.worldSap; }
    CollisionBlock& collisionBlock() { return collision_; }
    int32_t takeColliderId() { return nextColliderId_++; }
    double collisionHorizon() const { return collisionHorizon_; }
    void setCollisionHorizon(double seconds) { collisionHorizon_ = seconds; }
    bool addNewCollider(CCollider* collider);
    void markColliderDead(CCollider* collider);
    // The island lets go of its collider: a listed one is marked dead (the next pass destroys
    // it), one never handed over is destroyed at once.
    void giveUpCollider(CCollider* collider);
    void purgeDeadColliders();
    // Destroys every collider of the three lists; for the scene's destructor, after the solver.
    void releaseColliders();
    // The pass, once per sub-step after the solver's pre-step and mesh numbering.
    void collisionDetection();
    bool updateBroadPhase(Array<CCollider*>& list, Array<CCollider*>* fastList);
    bool mayCollide(const CCollider* a, const CCollider* b) const;
    void collisionWorker();
    void recordContactEvent(OpcodeThreadData& record, CContact* contact);
    void runFastPass();
    void sweepFastColliders(Array<CCollider*>& fastList);
    // After the join: the workers' event samples and impacts into the scene (public for tests).
    void mergeWorkerFindings();
    // Wakes the islands of the island's mesh (frozen nodes thawed, islands queued for rebuild);
    // the collecting form also lists their tetrahedra as visited (tet flag 0x1).
    void wakeMeshIslands(CIsland* island);
    void wakeMeshIslandsCollect(CIsland* island, InlineArray<CStaticTet*, 8192>& visitList);

    // Contact registry. Contacts live in contactTable() keyed by their tetrahedron pair; contacts
    // of resting islands are parked under both islands' ids; glued ones are also entered in the
    // glue index under both tetrahedra's ids. Every contact is the scene's and is freed exactly
    // once, by destroyContact, dropTetContacts, a refused limit or the scene's destructor.
    using ContactIndex =
        std::multimap<int32_t, CContact*, std::less<int32_t>, EngineAllocator<std::pair<const int32_t, CContact*>>>;
    ContactTable<CContact>& contactTable() { return contactTable_; }
    int32_t contactLimit() const { return contactLimit_; }
    int32_t islandContactLimit() const { return islandContactLimit_; }
    // The table holds contactLimit contacts or more (unsigned compare, so -1 never fills).
    bool contactTableFull() const { return uint32_t(contactTable_.size()) >= uint32_t(contactLimit_); }
    // A contact record on the pair ("CContact", alignment 16), not yet listed anywhere; null and
    // the allocator's text when memory ran out.
    CContact* newContact(CStaticTet* a, CStaticTet* b);
    // Releases the record; the caller has unlisted it from the table and the indexes. It also
    // leaves the solved-contact list, which the host reads after the Step (GetContacts).
    void freeContact(CContact* contact);
    // Unglue, unlist (table or parking) and free.
    void destroyContact(CContact* contact);
    // Parks a contact when either tetrahedron's island rests; error 12 and free at the limit
    // (glued contacts exempt).
    void storeIslandContact(CContact* contact);
    // Moves every contact parked under the island's id back into the table; error 11 and free
    // at contactLimit (glued contacts exempt).
    void restoreIslandContacts(CIsland* island);
    // The id-keyed bodies of the two above (islandIdA/B: the islands of the two tetrahedra).
    void parkContact(CContact* contact, int32_t islandIdA, int32_t islandIdB);
    void restoreParkedContacts(int32_t islandId);
    int32_t parkedContactCount() const { return static_cast<int32_t>(islandContacts_.size() / 2); }
    // Drops glue and contacts of the listed tetrahedra; sorts ids in place.
    void dropTetContacts(int32_t* ids, uint32_t count);
    // The same for a list the caller keeps unsorted (the solver's batches of up to 1024 ids).
    void releaseTetContacts(const int32_t* ids, uint32_t count);
    // Contacts the contact-island solve handled in the current sub-step.
    Array<CContact*>& solvedContacts() { return solvedContacts_; }
    CollisionEventMap& collisionEvents() { return collisionEvents_; }
    CollisionEvent* buildCollisionEvents(int32_t* count);
    ContactReport* buildContactReports(int32_t* count);

    // Glue (a glued contact carries CONTACT_GLUED and two glue-index entries).
    bool createGlue(CStaticTet* a, CStaticTet* b, double strength, double value, uint64_t user);
    void setGlue(CStaticTet* a, CStaticTet* b, double strength, double value, uint64_t user);
    // Enters the contact under whichever of its two ids lacks it; false when memory ran out
    // (nothing is then entered).
    bool registerGlue(CContact* contact);
    void unglueContact(const CContact& key);
    void unglue(CStaticTet* a, CStaticTet* b);
    // Unglues every glue of a tetrahedron that is being removed. Its contacts wait for the
    // deferred deletion, but no glue entry may outlive the tetrahedron: a partner woken before
    // then would walk into the removed one.
    void dropGlueOf(CStaticTet* tet);
    uint32_t glueIndexSize() const { return static_cast<uint32_t>(glueIndex_.size()); }
    // wakeRegion's glue step: the unvisited glued partners of t whose island is not fixed.
    void visitGluePartners(CStaticTet* t, InlineArray<CStaticTet*, 8192>& visitList);

    // Nodes waiting to be split by the fracture pass; a removed node leaves it at once.
    FractureCandidates& fractureCandidates() { return candidates_; }

    // Islands: the solver and the scene's island bookkeeping (CSceneIslands.cpp).
    CSolver* solver() const { return solver_; }
    int32_t takeIslandId() { return nextIslandId_++; }
    int32_t islandIdMark2() const { return islandIdMark2_; }
    // The end of a Step: the marks follow the island id counter, two steps behind.
    void advanceIslandIdMarks() {
        islandIdMark2_ = islandIdMark1_;
        islandIdMark1_ = nextIslandId_;
    }
    int32_t activeTetCount() const { return activeTetCount_; }
    void addActiveTets(int32_t delta) { activeTetCount_ += delta; }
    int32_t* appliedTempMemoryLimitField() { return &appliedTempMemoryLimit_; }
    // An island was made: mesh numbers stale, the next BuildIslands runs again.
    void invalidateSolverIslands();
    // An island was dissolved: pair tables to purge, mesh numbers stale, BuildIslands due.
    void islandDissolved(CIsland* island);
    Array<CStaticNode*>& dirtyNodes() { return dirtyNodes_; }
    Array<CObject*>& dirtyObjects() { return dirtyObjects_; }
    bool createSolver();
    void destroySolver();

    // For tests and the step sequence.
    uint32_t dirtyNodeCount() const { return dirtyNodes_.size(); }
    uint32_t neighborFixCount() const { return neighborFixList_.size(); }
    uint32_t deletedTetIdCount() const { return deletedTetIds_.size(); }
    uint32_t removedObjectCount() const { return removedObjects_.size(); }
    uint32_t removedMaterialCount() const { return removedMaterials_.size(); }
    uint32_t partitionQueueCount() const { return partitionQueue_.size(); }

    // Internal consistency of the scene's structures (CSceneConsistency.cpp): element lists of
    // objects and nodes agree, island members point back at their island, contacts and glue
    // entries name live tetrahedra (or ones awaiting the deferred deletion), and the solved-contact
    // list holds registered contacts only. Writes the first broken rule into `message` and returns
    // false. Debug and sanitizer builds run it after every Step and stop the process on a
    // broken rule; release builds never call it themselves.
    bool checkConsistency(char* message, uint32_t size) const;

private:
    struct ChangedTets {
        CObject* object;
        Array<CStaticTet*>* tets; // owned; engine-allocated
    };
    void releaseMaterial(CMaterial* material);
    // Collision pass steps (CSceneCollision.cpp).
    int32_t buildContactUpdates();
    void mergeNewContacts();
    void wakeAroundImpacts();
    // Wakes the side t of a contact that a body strikes or pushes (mover: its island, null when it
    // is not moving): the region around the contact point when t's resting body is moved by the
    // blow or when the contact is an impact, the whole body when the blow moves all of it
    // (impulseMovesRestingBody). Whether anything woke.
    bool wakeStruck(CStaticTet* t, const CContact& c, const CIsland* mover, bool impact,
                    InlineArray<CStaticTet*, 8192>& visitList);
    bool heldByRestingNeighbours(const CIsland* island) const;
    void wakeMesh(CIsland* island, InlineArray<CStaticTet*, 8192>* visitList);
    void boxSweptCollider(CCollider* collider, double t, int32_t k, SapAabb* records, uint32_t& count,
                          Array<HeapEntry>& heap);
    void updateSweptBoxes(uint32_t count, const SapAabb* records);
    // Contact registry internals (CSceneContacts.cpp).
    void unparkContact(CContact* contact);
    void eraseGlueEntriesOf(CContact* contact);
    void releaseContacts();
    Object* createObjectInternal(int32_t nodeCapacity, int32_t tetCapacity);
    ChangedTets* changedEntry(CObject* object);
    void eraseChangedEntry(CObject* object);

    bool whole_ = true;
    int32_t nextIslandId_ = 1, nextMaterialId_ = 1, nextNodeId_ = 1, nextObjectId_ = 1, nextTetId_ = 1,
            nextColliderId_ = 1;
    int32_t islandIdMark1_ = 1, islandIdMark2_ = 1;
    Array<CStaticNode*> dirtyNodes_;     // nodes whose island must be recomputed (flag 0x1000)
    Array<CObject*> dirtyObjects_;       // static objects whose nodes changed (flag 0x1000)
    Array<CObject*> partitionQueue_;     // objects waiting for partitioning (flag 0x20000)
    Array<CNode*> neighborFixList_;      // nodes with a stale neighbour list (flag 0x400)
    bool neighborFixOverflow_ = false;   // a stale node could not be listed: fixNeighbors scans
    bool dirtyListsOverflow_ = false;    // a dirty node or object could not be listed
    Array<int32_t> deletedTetIds_;       // removed since the last deferred deletion
    Array<CObject*> removedObjects_;     // destroyed, released at the next deferred deletion
    Array<CMaterial*> removedMaterials_; // destroyed, released once unused
    Array<ChangedTets> changedTets_;     // per object, tetrahedra whose faces fracture changed
    FractureCandidates candidates_;
    CSolver* solver_ = nullptr;  // owned; created with the scene
    int32_t activeTetCount_ = 0; // tets of active islands not queued for rebuild
    int32_t solverPhase_ = 0;    // 0 collision phase, 1 solver phase
    StepPhaseTimes phaseTimes_;  // of the last Step, summed over its sub-steps

    int32_t id_; // from the root's nextSceneId
    uint64_t userData_ = 0;
    Vec3 boundsMin_{-1000, -1000, -1000}; // world box of the broad phase
    Vec3 boundsMax_{1000, 1000, 1000};
    int32_t stepCount_ = 0;          // frame number, +1 per Step
    double collisionHorizon_ = 0.01; // s
    float subStepBudget_ = 0.0f;     // real-time budget of one Step, s
    int32_t subStepDivisor_ = 1;     // shortest sub-step = step / divisor
    Array<double> subSteps_;         // lengths of the last Step's sub-steps, s
    Vec3 gravity_{0, -9.81, 0};      // acceleration, length units / s^2
    double gravityLength_ = 9.81;
    int32_t numericFailureCount_ = 0;
    Array<Material*> materials_; // live materials in creation order
    Material* defaultMaterial_ = nullptr;
    Array<Object*> objects_;                     // live objects in creation order
    int32_t tempMemoryLimit_ = 0x4000000;        // bytes requested
    int32_t appliedTempMemoryLimit_ = 0x4000000; // bytes in use
    int32_t mallocTestSizes_[3] = {0, 0, 0};     // pre-step, collision, solver step; 0 = no probe
    int32_t pairLimit_ = -1;                     // compared as unsigned: -1 = none
    int32_t contactLimit_ = -1;
    int32_t islandContactLimit_ = -1;
    double collisionEventThreshold_ = 0.0; // approach speed

    bool lastSubStep_ = true;       // the current sub-step is its step's last
    void* ownTempMemory_ = nullptr; // "TempMemory" block reused between steps
    int32_t ownTempMemorySize_ = 0; // bytes; 0 while there is no block

    ContactTable<CContact> contactTable_; // live contacts by tetrahedron pair
    ContactIndex islandContacts_;         // parked: island id -> contact, twice per contact
    ContactIndex glueIndex_;              // tetrahedron id -> glued contact, twice per glue
    Array<CContact*> solvedContacts_;     // this sub-step's solved contacts (not owned)
    CollisionEventMap collisionEvents_;   // material pair -> accumulator of the last pass
    bool groupTimeScale_ = false;
    CollisionBlock collision_{Vec3(-1000, -1000, -1000), Vec3(1000, 1000, 1000)};
};
