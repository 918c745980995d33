// An island: the nodes of one object connected through tetrahedra, with those tetrahedra,
// integrated as one implicit system and carrying one collision mesh. Fixed islands (only fixed
// nodes) and resting islands (only frozen nodes) build no system and are never solved; they
// keep their mass and collider so that moving islands collide with them.
//
// Ownership: the solver creates ("CIsland", alignment 16) and deletes islands. An island owns
// its system block (one engine block: node pointers, sparsity pattern, tet records) and its
// collider; dissolve() frees both, the destructor neither.
// Threads: islandInitialize runs for different islands at once on worker threads and touches
// only its own island, nodes and tetrahedra plus shared tables under the island module's locks.
// The flag word may be written by two solving threads at once (rest detection queues
// neighbours): use setFlagsAtomic/clearFlagsAtomic there.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Array.h"
#include "scene/CBase.h"
#include "CriticalSection.h"
#include "zel.h"

class CCollider;
class CMaterial;
class CObject;
class CSolver;
class CStaticNode;
class CStaticTet;
class CTet;

// Island flag bits (the CBase flag word). Bits 0x1 and 0x2 are scratch marks of the solver's
// grouping passes.
constexpr uint32_t ISLAND_ROOT_MARK = 0x1;
constexpr uint32_t ISLAND_ACTIVE_CONTACT = 0x2;
constexpr uint32_t ISLAND_QUEUED = 0x8;
constexpr uint32_t ISLAND_DEAD = 0x10;
constexpr uint32_t ISLAND_FIXED = 0x20;
constexpr uint32_t ISLAND_RESTING = 0x40;
constexpr uint32_t ISLAND_STIFFNESS_CHANGED = 0x80000;
constexpr uint32_t ISLAND_HAS_FIXED_NODE = 0x100000;
constexpr uint32_t ISLAND_TOUCHES_RESTING = 0x200000;
constexpr uint32_t ISLAND_ANCHORED = 0x400000;
constexpr uint32_t ISLAND_STATIC_CONTACT = 0x800000;
constexpr uint32_t ISLAND_KEEP_AWAKE = 0x1000000;
constexpr uint32_t ISLAND_OUT_OF_WORLD = 0x2000000;
constexpr uint32_t ISLAND_REBUILD_COLLIDER = 0x4000000;
constexpr uint32_t ISLAND_AXIS_SPRINGS = 0x8000000;
constexpr uint32_t ISLAND_MOVING_STATIC = 0x10000000;
constexpr uint32_t ISLAND_COASTING = 0x20000000;
constexpr uint32_t ISLAND_BOX_STALE = 0x40000000;
constexpr uint32_t ISLAND_OBJECT_MARK = 0x80000000;

// Bytes of one 3x3 block of an island system's row and of the row's header (SystemBlock and
// SystemRow, islandSystem.h).
constexpr uint32_t kSystemBlockBytes = 96;
constexpr uint32_t kSystemRowHeaderBytes = 32;

// One tetrahedron of a dynamic island's system: for corner i and column j, which 3x3 block of
// the matrix row of corner i's node belongs to corner j's node. The system stores the diagonal
// block and the blocks of columns after the row in system order only (islandSystem.h), so the
// slot is 1 + m for the m-th movable entry of corner i's neighbour list at or after the node
// itself in system order (the node is entry 0, the diagonal), kTransposedSlot when corner j's
// node comes before corner i's (the block is the transpose of block (j, i), stored in corner j's
// row), and 0 when either node is fixed or frozen (no row or no column). A list holds at most
// 65534 entries, so 16 bits hold every slot: 40 bytes a tetrahedron where byte offsets took 72.
struct IslandTetRecord {
    static constexpr uint16_t kTransposedSlot = 0xffff;

    CTet* tet;
    uint16_t blockSlot[4][4];

    // The block's byte offset inside the row: 32 + 96 m (32 on the diagonal); 0 for none or for
    // a block stored transposed in the other corner's row.
    int32_t blockOffset(int i, int j) const {
        const uint16_t slot = blockSlot[i][j];
        return slot && slot != kTransposedSlot ? int32_t(kSystemRowHeaderBytes + kSystemBlockBytes * (slot - 1u)) : 0;
    }
};
static_assert(sizeof(IslandTetRecord) == 40);
static_assert(offsetof(IslandTetRecord, blockSlot) == 8);

// The nodes with rows among the corners of kTetRecordGroup consecutive tet records, as the lowest
// and the highest of their indices in the island's node list (system order); lowNode > highNode
// when no corner of the group has a row. They follow the records, one per group (the last group
// may be short). The shared fill, whose parts each take the rows of a range of nodes, passes over
// the groups whose corners all lie outside its range: a block's records follow its nodes closely
// enough that each part then reads a little more than its own records instead of all of them.
struct TetRecordSpan {
    uint32_t lowNode;
    uint32_t highNode;
};
static_assert(sizeof(TetRecordSpan) == 8);
constexpr uint32_t kTetRecordGroup = 32;

// Spans of `records` tet records.
constexpr uint64_t tetRecordSpanCount(uint64_t records) { return (records + kTetRecordGroup - 1) / kTetRecordGroup; }

// The span of the records [first, end): nodeIndex(node) gives a corner's index in system order,
// asked only of corners that have rows (a diagonal block). (Record is IslandTetRecord; a template
// so that this header needs no complete CTet.)
template <class Record, class NodeIndex>
TetRecordSpan tetRecordSpan(const Record* first, const Record* end, NodeIndex nodeIndex) {
    TetRecordSpan span{0xffffffffu, 0};
    for (const Record* r = first; r != end; ++r)
        for (int i = 0; i < 4; ++i) {
            if (r->blockSlot[i][i] == 0) continue;
            const uint32_t node = nodeIndex(r->tet->nodes[i]);
            span.lowNode = node < span.lowNode ? node : span.lowNode;
            span.highNode = node > span.highNode ? node : span.highNode;
        }
    return span;
}

class CIsland final : public Island, public CBase {
public:
    // Takes the scene's next island id; fixed/resting from the seed node; creates the collider
    // (stepping thread only: the collider enters the world broad phase).
    CIsland(CScene* scene, CStaticNode* seed);
    ~CIsland() override;
    static void operator delete(void* p);

    // Island interface.
    uint64_t GetUserData() override { return userData; }
    void SetUserData(uint64_t value) override { userData = value; }
    int32_t GetId() override { return id; }
    Object* GetObject() override;
    uint32_t GetFlags() override { return flags; }
    void GetBounds(Vec3* minimum, Vec3* maximum) override;
    double GetMass() override { return mass; }
    int32_t GetNumNodes() override { return static_cast<int32_t>(numNodes); }
    Node** NodesBegin() override;
    Node** NodesEnd() override;
    int32_t GetNumTets() override { return static_cast<int32_t>(tets.size()); }
    Tet** TetsBegin() override;
    Tet** TetsEnd() override;

    // Builds the system block from the node chain (linked through the nodes' CBase link) and,
    // for a static object, the given tetrahedra. False when the island's block could not be had
    // (the island is then held as a resting island without node list).
    bool initialize(CStaticNode* firstNode, CStaticTet* const* staticTets, uint32_t staticTetCount);
    void dissolve();
    void freeze();
    void invalidateCollider();
    void translate(const Vec3& offset);
    void updateStiffnessMeasure();
    // Collision mesh from the island's tetrahedra; false when none results (collider dropped).
    // onWorker: called from the parallel initialisation, where no collider may be created or
    // destroyed (the world broad phase is not locked); the work is then left to the pre-step.
    bool buildCollider(bool onWorker = false);
    void refitCollider();
    // Drops the collider for a rebuild at the next pre-step (island and solver take
    // ISLAND_REBUILD_COLLIDER).
    void dropColliderForRebuild();
    // A node of the island was moved by the host (MoveTo): the collider is invalidated unless
    // the island already moves, and a fixed island becomes a moving static island.
    void markMovedByHost();
    // The serial end of an initialisation, in batch order on the stepping thread: the effects on
    // shared state (frozen marks of a demoted island, lumped node masses, adjacency pairs, the
    // object's island set, dropped colliders) that the parallel part leaves, so that the result
    // does not depend on the thread count.
    void finishInitialize(CSolver* solver);
    // The initialisation could not build the island's block (or node list): the solver takes
    // its recovery path.
    bool initializationFailed() const { return (initState_ & kInitFailed) != 0; }

    bool isActive() const { return (flags & (ISLAND_FIXED | ISLAND_RESTING)) == 0; }
    bool isFixed() const { return (flags & ISLAND_FIXED) != 0; }
    bool isResting() const { return (flags & ISLAND_RESTING) != 0; }
    uint32_t tetCount() const { return tets.size(); }
    CStaticNode** nodesBegin() const { return nodes; }
    CStaticNode** nodesEnd() const { return nodes ? nodes + numNodes : nodes; }
    void setFlagsAtomic(uint32_t bits) { std::atomic_ref<uint32_t>(flags).fetch_or(bits); }
    void clearFlagsAtomic(uint32_t bits) { std::atomic_ref<uint32_t>(flags).fetch_and(~bits); }
    uint32_t loadFlags() { return std::atomic_ref<uint32_t>(flags).load(); }

    int32_t meshNumber; // connected-piece index of the island's body; id until numbered
    Array<CStaticTet*> tets;
    CObject* object;
    int32_t partNumber = -1;   // seed node's partition (fixed and resting islands)
    int32_t motionStamp = -99; // scene step of the last host move (moving static); -99 none
    // Moving static island: the sum of the offsets by which the collision pass's fast sweep
    // advanced it (translate) since its last host move, taken back by that move.
    Vec3 colliderAdvance = Vec3(0, 0, 0);
    double stiffnessMeasure = 0.0; // max over tets of youngs and youngs x damping ratio, Pa
    // System block: nodes is the start of the one heap block, pattern its end of node pointers.
    CStaticNode** nodes = nullptr;
    uint32_t entryCount = 0;     // pattern entries over all nodes
    uint32_t* pattern = nullptr; // per node: byte length (4 + 4 n), then n vector offsets
    IslandTetRecord* tetRecords = nullptr;
    IslandTetRecord* tetRecordsEnd = nullptr;
    TetRecordSpan* tetRecordSpans = nullptr; // tetRecordSpanCount of the records, right after them
    uint32_t numNodes = 0;
    int32_t firstRow = 0;             // first row in the system being assembled
    void* contactIsland = nullptr;    // contact-island grouping link / union-find parent
    CCollider* collider = nullptr;    // owned
    Array<CStaticNode*> surfaceNodes; // collider vertex i is surfaceNodes[i]
    double inverseVertexCount = 0.0;  // 1 / collider vertices
    CMaterial* material = nullptr;    // of the first tetrahedron; scene's first without tets
    double mass = 0.0;
    double residualRatio = 0.0; // contact-island residual / relError; 0 after own solve
    int8_t restCounter = 0;
    int8_t skipCounter = 0;

private:
    friend void islandInitialize(CIsland*, CStaticNode*, CStaticTet* const*, uint32_t, bool);
    struct MassTransfer {
        CTet* tet;
        double oldMass; // mass before the update; the new one is tet->mass
    };
    static constexpr uint8_t kInitFreezeNodes = 0x1; // demoted to resting: nodes to freeze
    static constexpr uint8_t kInitRefused = 0x2;     // memory test refused after the system
    static constexpr uint8_t kInitFailed = 0x4;      // no node list or block

    bool addTet(CStaticTet* tet);
    void releaseCollider();

    // The steps of initialize, in order. The node list is the island's nodes in chain order,
    // then in system order once the pattern is written: by partition, then id, above 50 nodes;
    // along the longest extent of the rest shape above kOneReductionRows, whose tet records then
    // follow the rows (writePattern, writeTetRecords).
    using NodeList = InlineArray<CStaticNode*, 8192>;
    void markInitFailed(); // error 2 and kInitFailed
    // False when the list could not hold every node of the chain.
    bool listNodes(CStaticNode* firstNode, NodeList& list);
    // False when a tetrahedron could not be listed.
    bool gatherTets(const NodeList& list, CStaticTet* const* staticTets, uint32_t staticTetCount, bool staticObject);
    // Temporary memory for the pattern and the tet records, at least estBytes (set here); null
    // when refused, and the island is then held at rest unless fixed.
    uint8_t* takeScratch(const NodeList& list, uint64_t& estBytes);
    void ensureSolverBlocks();
    uint8_t* writePattern(NodeList& list, uint8_t* scratch);
    void keepTetsWithoutSystem(bool staticObject);
    uint8_t* writeTetRecords(uint8_t* next);
    bool storeSystemBlock(const NodeList& list, const uint8_t* scratch, uint64_t patternEnd, uint64_t written);

    uint8_t initState_ = 0;
    Array<CIsland*> neighbourIslands_;  // islands of neighbour nodes, paired after the batch
    Array<MassTransfer> massTransfers_; // tetrahedra whose lumped masses move after the batch
};

// Full initialisation of a new island: system block, then (memory test permitting) node marks
// cleared, adjacency pairs, object registration and the collision mesh. onWorker as for
// buildCollider.
void islandInitialize(CIsland* island, CStaticNode* firstNode, CStaticTet* const* staticTets, uint32_t staticTetCount,
                      bool onWorker);

// The island module's memory tests: base bytes scaled by the root's test margin (factor, extra);
// a size of 0 passes untested. A refusal sets error 2.
bool islandMemoryTest(double baseBytes, const char* label);

// The island module's process-wide locks. Never hold two at once.
CriticalSection& islandPairLock();
CriticalSection& islandRegistrationLock();
CriticalSection& islandRebuildLock();
