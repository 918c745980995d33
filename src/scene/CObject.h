// One simulated body: nodes and tetrahedra of fixed maximum counts in two blocks, with free
// lists, flags, collision settings and per-body tables.
//
// Ownership: the scene creates ("CObject") and destroys objects. The object owns its node and
// tetrahedron blocks ("CObject(CStaticNode)"/"CObject(CNode)", "CObject(CStaticTet)"), its
// pointer lists and tables. Element pointers stay valid until the element is removed or the
// object is cleared, compressed or released: blocks never move while they exist.
// Threads: host thread between steps; duplicateNode on the fracture pass's thread.
// Ids: a block takes a whole id range from the scene's counter when it is allocated; slot k
// keeps id first + k for the life of the block, so an element's id tells its slot.
#pragma once

#include <cstdint>

#include "core/Array.h"
#include "scene/AxisConstraintTable.h"
#include "scene/TaggedTetTable.h"
#include "scene/CBase.h"
#include "zel.h"

class CStaticNode;
class CNode;
class CStaticTet;
class CTet;
class CMaterial;
class CIsland;
struct FractureObjectData;

// Object flag bits (the CBase flag word).
enum : uint32_t {
    kObjectFracture = 0x80,
    kObjectDisabled = 0x100,
    kObjectGlued = 0x200,
    kObjectStatic = 0x800,
    kObjectDirty = 0x1000,
    kObjectSpeedContacts = 0x4000,
    kObjectWakeIslands = 0x8000,
    kObjectPartition = 0x10000,
    kObjectPartitionQueued = 0x20000,
    kObjectKickstand = 0x40000,
    kObjectSelfCollision = 0x80000,
    kObjectIslandFlag = 0x200000,
    kObjectDriven = 0x800000,
};

class CObject final : public Object, public CBase {
public:
    CObject(CScene* scene, int32_t nodeCapacity, int32_t tetCapacity);
    ~CObject() override;
    static void operator delete(void* p);

    uint64_t GetUserData() override { return userData; }
    void SetUserData(uint64_t value) override { userData = value; }
    int32_t GetId() override { return id; }
    Scene* GetScene() override;
    uint32_t GetFlags() override { return flags; }
    void SetFlags(uint32_t bits) override;
    void ClearFlags(uint32_t bits) override;
    void GetBounds(Vec3* minimum, Vec3* maximum) override;
    int32_t GetNumericFailureCount() override { return numericFailureCount; }
    void Clear() override;
    void PropagateTetGroups() override;
    int32_t GetMemoryUsage() override;
    int32_t Serialize(void* buffer, int32_t size, bool swap) override;
    uint16_t GetCollisionCategories() override { return collisionCategories; }
    void AddCollisionCategories(uint32_t bits) override;
    void RemoveCollisionCategories(uint32_t bits) override;
    int32_t GetCollisionGroup() override { return collisionGroup; }
    void SetCollisionGroup(int32_t group) override;
    uint16_t GetCollisionMask() override { return collisionMask; }
    void AddCollisionMask(uint32_t bits) override;
    void RemoveCollisionMask(uint32_t bits) override;
    int32_t GetTimeScaleGroup() override;
    void SetTimeScaleGroup(int32_t code) override;
    int32_t GetNumNodes() override { return static_cast<int32_t>(nodes.size()); }
    int32_t GetMaxNodes() override { return maxNodes; }
    Node** NodesBegin() override;
    Node** NodesEnd() override;
    Node* AddNode(const Vec3& position) override;
    void RemoveNode(Node* node) override;
    void RemoveNodes(Node** first, Node** last) override;
    Node* GetNode(int32_t index) override;
    Tet* GetTet(int32_t index) override;
    Vec3* GetPositionArray(int32_t* stride) override;
    void SetNodePositions(Node** first, Node** last, const Vec3* positions) override;
    void MoveNodesTo(Node** first, Node** last, const Vec3* targets, double dt) override;
    Vec3* GetVelocityArray(int32_t* stride) override;
    void SetNodeVelocities(Node** first, Node** last, const Vec3* velocities) override;
    void SetNodesVelocity(Node** first, Node** last, const Vec3& velocity) override;
    Vec3* GetForceArray(int32_t* stride) override;
    void AddNodeForces(Node** first, Node** last, const Vec3* forces) override;
    void AddNodesForce(Node** first, Node** last, const Vec3& force) override;
    void AddNodeAxisSprings(Node** first, Node** last, const Vec3* directions, const float* targets, float stiffness,
                            float damping) override;
    void AddNodeVelocityDrives(Node** first, Node** last, const Vec3* directions, const float* speeds,
                               float gain) override;
    void AddNodesVelocityDrive(Node** first, Node** last, const Vec3& direction, float speed, float gain) override;
    uint32_t* GetNodeFlagArray(int32_t* stride) override;
    void SetNodeFlags(Node** first, Node** last, const uint32_t* flagWords) override;
    void SetNodesFlags(Node** first, Node** last, uint32_t bits) override;
    void ClearNodeFlags(Node** first, Node** last, const uint32_t* flagWords) override;
    void ClearNodesFlags(Node** first, Node** last, uint32_t bits) override;
    int32_t GetNumTets() override { return static_cast<int32_t>(tets.size()); }
    int32_t GetMaxTets() override { return maxTets; }
    Tet** TetsBegin() override;
    Tet** TetsEnd() override;
    Tet* AddTet(Node* const* nodes) override;
    void RemoveTet(Tet* tet) override;
    void RemoveTets(Tet** first, Tet** last) override;
    void GetTetCornerPositions(Tet** first, Tet** last, TetCorners* out) override;
    void GetTetIslandIds(Tet** first, Tet** last, int32_t* out) override;
    void SetTagReportMode(int32_t mode) override;
    bool HasTaggedTets() override { return taggedTets.size() > 0; }
    int32_t GetNumTaggedTets() override;
    void GetTaggedTetData(void* buffer) override;
    void VisitTaggedTets(TaggedTetVisitor visitor) override;
    ChangedTetRecord* GetChangedTets(int32_t* count) override;
    void FreeArray(void* array) override;
    double GetMaxStrain(bool elastic) override;
    int32_t GetNumIslands() override { return static_cast<int32_t>(islandSet.size()); }
    Island** IslandsBegin() override;
    Island** IslandsEnd() override;
    Island** IslandsLowerBound(int32_t meshNumber) override;
    Island** IslandsUpperBound(int32_t meshNumber) override;

    bool isStatic() const { return (flags & kObjectStatic) != 0; }
    int32_t firstNodeId() const { return firstNodeId_; }
    int32_t firstTetId() const { return firstTetId_; }
    uint32_t nodeRecordSize() const;
    uint32_t tetRecordSize() const;
    CStaticNode* nodeSlot(int32_t slot) const;
    CStaticTet* tetSlot(int32_t slot) const;

    // The next free node slot (a free marker, taken off the free list or made in the first
    // untouched slot), or null when every slot is in use. The block must exist.
    CStaticNode* takeFreeNodeSlot();
    // For the fracture manager: a copy of node in a free slot (null when full).
    CNode* duplicateNode(CNode* node, bool notify);
    // For the object readers: place an element in a given free slot; the caller rebuilds the
    // free lists once all elements are placed.
    CStaticNode* addNodeAtSlot(const Vec3& restPosition, int32_t slot);
    // material null: the scene's default material.
    CStaticTet* addTetAtSlot(CStaticNode* const* corners, int32_t slot, CMaterial* material = nullptr);
    void rebuildNodeFreeList();
    void rebuildTetFreeList();
    // RemoveTets / RemoveNodes without the capture record (elements of other objects and
    // elements no longer live are skipped; a tetrahedron using a removed node goes first).
    void removeTetsQuiet(CStaticTet* const* first, CStaticTet* const* last);
    void removeNodesQuiet(CStaticNode* const* first, CStaticNode* const* last);
    // Removes every element and frees both blocks (the scene's destroy paths).
    void releaseStorage();

    // The island code: an island of this object was initialised (tagged: its tetrahedra whose
    // tag is set; the caller holds islandRegistrationLock), or dissolved or destroyed (stepping
    // thread). An island is entered once.
    void addIsland(CIsland* island, CStaticTet* const* tagged, uint32_t taggedCount);
    void removeIsland(CIsland* island);

    // The serialized form: a new object of scene from one record of at most size bytes, or null
    // (then consumed = 0). Everything is validated before anything is placed.
    static CObject* readSerializedObject(CScene* scene, const void* data, int32_t size, int32_t* consumed);
    // Disabling: compress keeps the state in one block and frees the elements and storage;
    // uncompress rebuilds them (new ids, same slots). Both false with error 2 when memory is
    // refused, leaving the object as it was.
    bool compress();
    bool uncompress();
    // Frees the compressed state and the material uses it held.
    void dropCompressed();
    // Moves the given nodes and tetrahedra of other objects into this empty one (the scene's
    // CreateObjectFromElements). Nothing happens for an empty node range, too small capacities,
    // or elements that do not form a closed set (a tetrahedron with a corner outside the range).
    void createFromElements(CStaticNode* const* firstNode, CStaticNode* const* lastNode, CStaticTet* const* firstTet,
                            CStaticTet* const* lastTet);

    // Applies the object flag bits this object lacks as SetFlags does, without a record.
    void applyFlags(uint32_t bits);
    // The flags this object lacks, then categories, mask, group and time-scale group of other
    // (an object built from another's elements).
    void copySettings(const CObject& other);
    // A failed eigen decomposition of one of our nodes or tetrahedra; any thread.
    void countNumericFailure();
    // The packed time-scale value the solver reads (GetTimeScaleGroup gives only the code).
    int32_t timeScaleGroupValue() const { return timeScaleGroup; }
    // Per-step spring along an axis on one node (the node's addAxisSpring); dropped when memory
    // runs out. The step's end calls clearAxisConstraints.
    void addAxisConstraint(CStaticNode* node, const Vec3& direction, double target, double stiffness, double damping);
    void clearAxisConstraints();
    AxisConstraintTable axisConstraints;

    uint16_t collisionCategories = 1;
    uint16_t collisionMask = 1;
    int32_t collisionGroup = 0;
    int32_t maxNodes; // capacities given at creation; never change
    int32_t maxTets;
    int32_t numericFailureCount = 0; // failed decompositions since creation or Clear
    int32_t tagReportMode = 1;       // bits: 1 positions, 2 velocities, 4 stresses, 8 thresholds
    TaggedTetTable taggedTets;       // per island with tagged tetrahedra: their list
    Array<CIsland*> islandSet;       // our islands, ascending island id
    Array<Island*> islandCache;      // IslandsBegin..End; valid while islandCacheValid
    bool islandCacheValid = false;   // dropped when an island comes or goes
    Array<CStaticNode*> nodes;       // live nodes in insertion order
    Array<CStaticTet*> tets;         // live tetrahedra in insertion order
    // Room for maxNodes records, or null. Only the first nodeSlotsMade slots hold records (live
    // nodes or free markers); the rest are untouched memory that counts as free, taken in
    // ascending slot order once the free list is empty. Room reserved for nodes that fracture
    // may add so costs no resident memory until it is used.
    uint8_t* nodeBlock = nullptr;
    CStaticNode* nodeFreeHead = nullptr; // free markers below nodeSlotsMade, lowest slot first
    int32_t nodeSlotsMade = 0;
    uint8_t* tetBlock = nullptr; // maxTets records, or null
    CStaticTet* tetFreeHead = nullptr;
    // Group base (a multiple of 64) with a code in its low part; negative values with the codes
    // -1, -2, -3 scale the islands' time step when the scene's group time scaling is on.
    int32_t timeScaleGroup = 0;
    // While disabled (flag 0x100): the compressed state, one "Disabled Object" block of
    // compressedSize bytes; null otherwise. It holds one use of every material it names.
    uint8_t* compressed = nullptr;
    uint32_t compressedSize = 0;
    FractureObjectData* fractureData = nullptr; // the fracture pass's record, only during a pass

private:
    // Sets or clears flag bits on a range of nodes: one word per node (flagWords) or one word for all
    // (bits); journalled as recordType.
    void changeNodeFlags(Node** first, Node** last, const uint32_t* flagWords, uint32_t bits, bool set,
                         uint16_t recordType);
    bool ensureNodeBlock();
    bool ensureTetBlock();
    void freeBlocks();
    // The id the next AddNode/AddTet would take: free head's, the scene's next, 0 when full or
    // disabled (refused).
    int32_t nextNodeId() const;
    int32_t nextTetId() const;
    void destroyTetInSlot(CStaticTet* tet, bool unlink);
    // Removes every element without unlinking, frees both lists' storage and both blocks.
    void dropElementsAndStorage();
    // The body of a validated serialized record into this fresh object; false when memory ran
    // out (the caller discards the object).
    bool deserialize(const uint8_t* body, uint32_t length);
    bool copyElements(CStaticNode* const* firstNode, CStaticNode* const* lastNode, CStaticTet* const* firstTet,
                      CStaticTet* const* lastTet);
    void journalIds(uint16_t type, void* const* first, void* const* last, bool tetsRange);
    void buildIslandCache();
    void sortIslandCacheByMeshNumber();

    int32_t firstNodeId_ = 0; // id of node slot 0 (valid while the block exists)
    int32_t firstTetId_ = 0;
};
