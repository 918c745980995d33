#include "solve/CIsland.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cstring>

#include "collision/CCollider.h"
#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "core/assertion.h"
#include "collision/colliderSurface.h"
#include "core/engineMemory.h"
#include "core/finiteValues.h"
#include "solve/islandSceneSeam.h"
#include "solve/islandSystem.h"
#include "scene/tetModel.h"
#include "core/vec3Ops.h"

CriticalSection& islandPairLock() {
    static CriticalSection lock;
    return lock;
}
CriticalSection& islandRegistrationLock() {
    static CriticalSection lock;
    return lock;
}
CriticalSection& islandRebuildLock() {
    static CriticalSection lock;
    return lock;
}

bool islandMemoryTest(double baseBytes, const char* label) {
    const CZEL& root = CZEL::instance();
    const double size = baseBytes * double(root.mallocTestFactor()) + double(root.mallocTestExtra());
    if (!(size > 0.0) || engineMallocTest(uint64_t(size), 16, label)) return true;
    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    return false;
}

namespace {

bool isMovable(const CStaticNode* n) { return (n->flags & kNodeNotFree) == 0; }

// Orders the nodes by their rest positions along the longest extent of the rest shape, those of
// equal coordinate by id; false (order unchanged) when a rest position is not finite. An island
// this large is solved by the one-reduction runs (kOneReductionRows), which cut the rows into one
// contiguous run per thread. The rows next to a cut are read by the neighbouring run's products
// as well, and their entries of the iterate move between the two cores' caches every iteration
// (written by the owner's update, read by the neighbour, invalidated by the next update). Along
// the longest axis the cuts cross the body where it is narrowest: the 21 x 11 x 11-node block
// in id order is cut across planes of 231 nodes (253 rows within a product's reach of each cut),
// along its long axis across planes of 121 (133 rows).
bool sortAlongLongestAxis(CStaticNode** begin, CStaticNode** end) {
    Vec3 low = (*begin)->restPosition, high = low;
    for (CStaticNode** n = begin; n != end; ++n) {
        const Vec3& r = (*n)->restPosition;
        if (!isFinite(r)) return false;
        expandBounds(low, high, r);
    }
    const double ex = high.x - low.x, ey = high.y - low.y, ez = high.z - low.z;
    const int axis = ex >= ey && ex >= ez ? 0 : ey >= ez ? 1 : 2;
    const auto along = [axis](const CStaticNode* n) {
        return axis == 0 ? n->restPosition.x : axis == 1 ? n->restPosition.y : n->restPosition.z;
    };
    std::sort(begin, end, [&](const CStaticNode* a, const CStaticNode* b) {
        const double ka = along(a), kb = along(b);
        return ka != kb ? ka < kb : a->id < b->id;
    });
    return true;
}

// Orders the tet records of an island whose nodes lie along its longest axis by the first row
// their movable corners reach (ties by tetrahedron id) and points each tetrahedron at its record.
// The fill then walks the rows in order (in the order the tetrahedra were gathered it would jump
// between distant planes of rows), and each group of records spans a short range of rows, so
// that a part of the shared fill passes over the groups of the other parts' rows.
void sortRecordsByFirstRow(IslandTetRecord* begin, IslandTetRecord* end) {
    const auto firstRow = [](const IslandTetRecord& r) {
        uintptr_t first = UINTPTR_MAX;
        for (const CStaticNode* n : r.tet->nodes)
            if (isMovable(n)) first = std::min(first, reinterpret_cast<uintptr_t>(n->link));
        return first;
    };
    std::sort(begin, end, [&](const IslandTetRecord& a, const IslandTetRecord& b) {
        const uintptr_t ka = firstRow(a), kb = firstRow(b);
        return ka != kb ? ka < kb : a.tet->id < b.tet->id;
    });
    for (IslandTetRecord* r = begin; r != end; ++r)
        if (r->tet->solverData) static_cast<TetSolverData*>(r->tet->solverData)->tetRecordIndex = int32_t(r - begin);
}

// The i-th movable entry of node's neighbour list that is n, counting from 0; -1 when absent.
// Index of n among node's movable neighbours in this island at or after node in system order
// (the node itself first), while the nodes' links hold their vector offsets; -1 when n is not
// one of them.
int32_t movableIndex(const CNode* node, const CStaticNode* n, const CIsland* island) {
    int32_t m = 0;
    for (Node* entry : node->neighbours) {
        auto* e = static_cast<CStaticNode*>(entry);
        if (!isMovable(e) || e->island != island || uintptr_t(e->link) < uintptr_t(node->link)) continue;
        if (e == n) return m;
        ++m;
    }
    return -1;
}

void cornerPositions(const CStaticTet* t, Vec3 current[4]) {
    for (int c = 0; c < 4; ++c) current[c] = t->nodes[c]->position;
}

// Stiffness, plasticity and strain-driven set-up of one tetrahedron of a dynamic island.
void prepareSolverData(CTet* tet) {
    const CMaterial* m = tet->material;
    const bool strainDriven = m->strainYoungsRate != 0.0 || m->strainToughnessRate != 0.0;
    // Plastic and strain-driven tetrahedra keep their state in a block of their own; without
    // one (the allocator refused, error 2 set) they are treated as neither.
    TetMaterialState* state = (m->creep != 0.0 || strainDriven) ? tet->ensureMaterialState() : nullptr;
    tet->flags = m->creep != 0.0 && state ? tet->flags | kTetPlastic : tet->flags & ~uint32_t(kTetPlastic);
    if (strainDriven && state) {
        tet->flags |= kTetStrainDriven;
        if (tet->flags & kTetMaterialChanged) {
            if (m->strainYoungsRate != 0.0) state->ownYoungs = m->youngs;
            if (m->strainToughnessRate != 0.0) state->ownToughness = m->toughness;
            SymTensor total;
            tet->computeStrain(total);
            const StrainDrivenProperty youngs{m->youngs, m->strainYoungs, m->strainYoungsStart, m->strainYoungsEnd,
                                              m->strainYoungsRate};
            const StrainDrivenProperty toughness{m->toughness, m->strainToughness, m->strainToughnessStart,
                                                 m->strainToughnessEnd, m->strainToughnessRate};
            updateYoungsAndToughness(total, state->plasticStrain, 0.0, youngs, toughness, state->ownYoungs,
                                     state->ownToughness, tet->flags);
        }
    } else {
        tet->flags &= ~uint32_t(kTetStrainDriven);
    }
    if (tet->solverData) {
        if (tet->flags & kTetRestStale) tet->computeRestInverse();
        const double e = (tet->flags & kTetStrainDriven) ? tet->materialState().ownYoungs : m->youngs;
        computeStiffness(e, m->poissons, *static_cast<TetSolverData*>(tet->solverData));
    }
    tet->flags &= ~uint32_t(kTetMaterialChanged | kTetStiffnessStale);
}

} // namespace

CIsland::CIsland(CScene* sceneIn, CStaticNode* seed) : object(seed->object) {
    scene = sceneIn;
    id = sceneIn->takeIslandId();
    meshNumber = id;
    sceneIn->invalidateSolverIslands();
    if (seed->flags & kNodeFixed) {
        flags |= ISLAND_FIXED;
        partNumber = seed->partNumber;
    } else if (seed->flags & kNodeFrozen) {
        flags |= ISLAND_RESTING;
        partNumber = seed->partNumber;
    } else {
        object->flags &= ~uint32_t(kObjectKickstand);
    }
    if (!(flags & ISLAND_FIXED) && (object->flags & kObjectIslandFlag)) flags |= ISLAND_OBJECT_MARK;
    flags |= ISLAND_STIFFNESS_CHANGED;
    collider = createIslandCollider(sceneIn, this, isActive());
}

CIsland::~CIsland() {
    surfaceNodes.clearAndFree();
    tets.clearAndFree();
    neighbourIslands_.clearAndFree();
    massTransfers_.clearAndFree();
}

void CIsland::operator delete(void* p) { engineFree(p); }

Object* CIsland::GetObject() { return object; }

void CIsland::GetBounds(Vec3* minimum, Vec3* maximum) {
    Vec3 lo(DBL_MAX, DBL_MAX, DBL_MAX), hi(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    for (CStaticNode** n = nodesBegin(); n != nodesEnd(); ++n) {
        const Vec3& p = (*n)->position;
        lo = Vec3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vec3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    }
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
}

Node** CIsland::NodesBegin() { return reinterpret_cast<Node**>(nodesBegin()); }
Node** CIsland::NodesEnd() { return reinterpret_cast<Node**>(nodesEnd()); }
Tet** CIsland::TetsBegin() { return reinterpret_cast<Tet**>(tets.begin()); }
Tet** CIsland::TetsEnd() { return reinterpret_cast<Tet**>(tets.end()); }

bool CIsland::addTet(CStaticTet* tet) {
    if (!tets.pushBack(tet)) return false;
    tet->flags |= kTetVisited;
    for (CStaticNode* c : tet->nodes) {
        if (c->flags & kNodeFixed) flags |= ISLAND_HAS_FIXED_NODE;
        if (c->flags & kNodeMarker) flags |= ISLAND_KEEP_AWAKE;
    }
    return true;
}

bool CIsland::initialize(CStaticNode* firstNode, CStaticTet* const* staticTets, uint32_t staticTetCount) {
    NodeList list;
    if (!listNodes(firstNode, list)) {
        markInitFailed();
        return false;
    }
    const bool staticObject = object->isStatic();
    if (!gatherTets(list, staticTets, staticTetCount, staticObject)) {
        // A tetrahedron left out would belong to no island while its corners do: the pass fails
        // and its recovery builds the island again.
        markInitFailed();
        return false;
    }
    uint64_t estBytes = 0;
    uint8_t* scratch = takeScratch(list, estBytes);
    if (isActive() && !staticObject) ensureSolverBlocks();
    uint8_t* next = scratch;
    if (isActive()) next = writePattern(list, scratch);
    const uint64_t patternEnd = uint64_t(next - scratch);
    if (!isActive())
        keepTetsWithoutSystem(staticObject);
    else
        next = writeTetRecords(next);
    const int64_t written = next - scratch;
    ZEL_ASSERT(uint64_t(written) <= estBytes, "initialize0 alloc - actual=%d est=%d\n", int(written), int(estBytes));
    const bool stored = storeSystemBlock(list, scratch, patternEnd, uint64_t(written));
    scene->solver()->releaseTempMemory(scratch);
    return stored;
}

void CIsland::markInitFailed() {
    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    initState_ |= kInitFailed;
}

bool CIsland::listNodes(CStaticNode* firstNode, NodeList& list) {
    bool listWhole = true;
    for (CStaticNode* n = firstNode; n; n = static_cast<CStaticNode*>(n->link)) {
        if (!list.pushBack(n)) listWhole = false;
        // The solver assigns the pointers before a parallel batch; only a serial caller writes.
        if (n->island != this) n->island = this;
    }
    numNodes = list.size();
    tetRecords = tetRecordsEnd = nullptr;
    tetRecordSpans = nullptr;
    return listWhole;
}

// Each tetrahedron is taken by one island only: a dynamic island's have a movable corner of its
// own, a fixed or resting island's are decided by one corner. The corner tests come first so
// that an island never reads a tetrahedron another worker takes.
bool CIsland::gatherTets(const NodeList& list, CStaticTet* const* staticTets, uint32_t staticTetCount,
                         bool staticObject) {
    bool tetsWhole = true;
    if (staticObject) {
        for (uint32_t i = 0; i < staticTetCount; ++i) tetsWhole = addTet(staticTets[i]) && tetsWhole;
        return tetsWhole;
    }
    const uint32_t cornerMask = isFixed() ? kNodeFixed : kNodeNotFree;
    const uint32_t decideMask = isFixed() ? kNodeDirty : (kNodeDirty | kNodeFrozen);
    for (CStaticNode* sn : list) {
        auto* node = static_cast<CNode*>(sn);
        for (CStaticTet* t : node->tets) {
            if (isActive()) {
                for (CStaticNode* c : t->nodes)
                    if (c->flags & kNodeFrozen) flags |= ISLAND_TOUCHES_RESTING;
                if (!(t->flags & kTetVisited)) tetsWhole = addTet(t) && tetsWhole;
                continue;
            }
            bool allCorners = true;
            const CStaticNode* decider = nullptr;
            for (CStaticNode* c : t->nodes) {
                if (!(c->flags & cornerMask)) allCorners = false;
                if ((c->flags & decideMask) == decideMask && (!decider || c->id < decider->id)) decider = c;
            }
            if (!allCorners || !decider || decider->island != this) continue;
            if ((t->flags & kTetVisited) || t->island) continue;
            tetsWhole = addTet(t) && tetsWhole;
        }
    }
    return tetsWhole;
}

// Scratch for the pattern and the tet records. The estimate assumes neighbour lists of about
// 20; the block is sized to what is written so that longer lists never overrun it.
uint8_t* CIsland::takeScratch(const NodeList& list, uint64_t& estBytes) {
    const uint64_t tetCount = tets.size();
    const uint64_t spanBytes = tetRecordSpanCount(tetCount) * sizeof(TetRecordSpan);
    estBytes = tetCount == 0 ? 16 : uint64_t(numNodes) * 84 + tetCount * 72 + spanBytes + 16;
    uint64_t patternBytes = 0;
    if (isActive()) {
        for (CStaticNode* sn : list) {
            patternBytes += 4;
            for (Node* e : static_cast<CNode*>(sn)->neighbours) {
                auto* n = static_cast<CStaticNode*>(e);
                if (isMovable(n) && n->island == this) patternBytes += 4;
            }
        }
    }
    // The tet records that follow the pattern hold pointers: the pattern is padded to 8 bytes.
    patternBytes = (patternBytes + 7) & ~uint64_t(7);
    const uint64_t neededBytes = isActive() ? patternBytes + tetCount * sizeof(IslandTetRecord) + spanBytes : 0;
    CSolver* solver = scene->solver();
    auto* scratch = static_cast<uint8_t*>(solver->getTempMemory(std::max(estBytes, neededBytes)));
    if (!scratch && !isFixed()) {
        // No room to describe the system: held at rest (never solved) until it is woken.
        flags |= ISLAND_RESTING;
        initState_ |= kInitFreezeNodes;
    }
    return scratch;
}

// Every tetrahedron of an active island needs its solver block; without one the island is
// held at rest like an island without scratch.
void CIsland::ensureSolverBlocks() {
    for (CStaticTet* t : tets) {
        auto* tet = static_cast<CTet*>(t);
        if (tet->solverData) continue;
        tet->solverData = engineAlloc(sizeof(TetSolverData), 16, "TetSolverData");
        if (!tet->solverData) {
            flags |= ISLAND_RESTING;
            initState_ |= kInitFreezeNodes;
            break;
        }
        tet->flags |= kTetStiffnessStale;
    }
}

// The sparsity pattern from `scratch` on, in system order; returns the end, padded to 8 bytes.
// Each node's link holds its vector offset from here on.
uint8_t* CIsland::writePattern(NodeList& list, uint8_t* scratch) {
    uint8_t* next = scratch;
    const bool alongAxis = numNodes > kOneReductionRows && sortAlongLongestAxis(list.begin(), list.end());
    if (!alongAxis && numNodes > 50) {
        // Nodes of one partition next to each other in the system.
        auto key = [](const CStaticNode* n) { return int32_t(uint32_t(int32_t(n->partNumber)) << 16) | n->id; };
        std::sort(list.begin(), list.end(), [&](const CStaticNode* a, const CStaticNode* b) {
            const int32_t ka = key(a), kb = key(b);
            return ka != kb ? ka < kb : a->id < b->id;
        });
    }
    for (uint32_t i = 0; i < numNodes; ++i) list[i]->link = reinterpret_cast<void*>(uintptr_t(32) * i);
    entryCount = 0;
    for (CStaticNode* sn : list) {
        auto* lengthField = reinterpret_cast<uint32_t*>(next);
        uint32_t* entry = lengthField + 1;
        for (Node* e : static_cast<CNode*>(sn)->neighbours) {
            auto* n = static_cast<CStaticNode*>(e);
            if (isMovable(n) && n->island == this) *entry++ = uint32_t(reinterpret_cast<uintptr_t>(n->link));
        }
        const uint32_t count = uint32_t(entry - (lengthField + 1));
        *lengthField = 4 + 4 * count;
        entryCount += count;
        next = reinterpret_cast<uint8_t*>(entry);
    }
    if (uint64_t(next - scratch) & 7) {
        *reinterpret_cast<uint32_t*>(next) = 0;
        next += 4;
    }
    return next;
}

// A fixed or resting island's tetrahedra: no solver blocks, mass from the rest volumes.
void CIsland::keepTetsWithoutSystem(bool staticObject) {
    for (CStaticTet* t : tets) {
        if (!staticObject) {
            auto* tet = static_cast<CTet*>(t);
            engineFree(tet->solverData);
            tet->solverData = nullptr;
        }
        t->island = this;
        if (t->material) mass += t->material->density * t->computeRestVolume();
    }
}

// An active island's tetrahedra: stale ones brought up to date, then one record each from
// `next` on and the records' spans after them; returns the end of the spans.
uint8_t* CIsland::writeTetRecords(uint8_t* next) {
    auto* records = reinterpret_cast<IslandTetRecord*>(next);
    // One mass transfer per stale tetrahedron, in an array of that size (growth by doubling
    // left up to half of it unused while every island of the batch held its array). A
    // refusal leaves the growth to pushBack, which reports it.
    uint32_t stale = 0;
    for (CStaticTet* t : tets) stale += (t->flags & kTetStiffnessStale) != 0;
    massTransfers_.reserveExact(massTransfers_.size() + stale);
    for (uint32_t index = 0; index < tets.size(); ++index) {
        auto* tet = static_cast<CTet*>(tets[index]);
        if (tet->flags & kTetRestStale) {
            tet->computeRestInverse();
            Vec3 current[4];
            cornerPositions(tet, current);
            tet->updateRotation(current);
        }
        if (tet->flags & kTetStiffnessStale) {
            const double oldMass = tet->mass;
            tet->mass = tet->material->density * tet->restVolume;
            if (!massTransfers_.pushBack(MassTransfer{tet, oldMass}))
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            bool breakable = false;
            for (CStaticNode* c : tet->nodes) breakable |= (c->flags & kNodeBreakable) != 0;
            tet->flags = breakable ? tet->flags | kTetBreakable : tet->flags & ~uint32_t(kTetBreakable);
            // The stress block is taken here rather than in the step's solve; a refusal
            // leaves it to the first solve that computes the stress.
            if (breakable) tet->ensureStressBlock();
            prepareSolverData(tet);
            flags |= ISLAND_STIFFNESS_CHANGED;
        }
        mass += tet->mass;
        auto* record = reinterpret_cast<IslandTetRecord*>(next);
        record->tet = tet;
        for (int i = 0; i < 4; ++i) {
            auto* ci = static_cast<CNode*>(tet->nodes[i]);
            for (int j = 0; j < 4; ++j) {
                const CStaticNode* cj = tet->nodes[j];
                uint16_t slot = 0;
                if (isMovable(ci) && isMovable(cj)) {
                    // The diagonal block too is looked up (the node itself is its list's
                    // first entry): a node whose list is missing gets no block rather than
                    // one written past its row. A column before the row is stored in the
                    // column's row, transposed.
                    if (uintptr_t(cj->link) < uintptr_t(ci->link)) {
                        slot = movableIndex(static_cast<const CNode*>(cj), ci, this) < 0
                                   ? 0
                                   : IslandTetRecord::kTransposedSlot;
                    } else {
                        const int32_t m = movableIndex(ci, cj, this);
                        slot = m < 0 || m + 1 >= IslandTetRecord::kTransposedSlot ? 0 : uint16_t(m + 1);
                    }
                }
                record->blockSlot[i][j] = slot;
            }
        }
        next += sizeof(IslandTetRecord);
        if (tet->solverData) static_cast<TetSolverData*>(tet->solverData)->tetRecordIndex = int32_t(index);
        tet->island = this;
    }
    // Each node's link still holds its vector offset, 32 x its index in system order.
    const uint32_t recordCount = tets.size();
    if (numNodes > kOneReductionRows) sortRecordsByFirstRow(records, records + recordCount);
    for (uint32_t first = 0; first < recordCount; first += kTetRecordGroup) {
        const TetRecordSpan span =
            tetRecordSpan(records + first, records + std::min(first + kTetRecordGroup, recordCount),
                          [](const CStaticNode* n) { return uint32_t(reinterpret_cast<uintptr_t>(n->link) / 32); });
        std::memcpy(next, &span, sizeof(span));
        next += sizeof(span);
    }
    return next;
}

// The island's one block: the node list, then the `written` bytes of scratch (the pattern up to
// patternEnd, the tet records and their spans after it). False, with the island failed, when refused.
bool CIsland::storeSystemBlock(const NodeList& list, const uint8_t* scratch, uint64_t patternEnd, uint64_t written) {
    auto* block = static_cast<uint8_t*>(engineAlloc(uint64_t(numNodes) * sizeof(CStaticNode*) + written, 16, nullptr));
    if (!block) {
        nodes = nullptr;
        pattern = nullptr;
        tetRecords = tetRecordsEnd = nullptr;
        tetRecordSpans = nullptr;
        markInitFailed();
        return false;
    }
    if (numNodes) std::memcpy(block, list.begin(), uint64_t(numNodes) * sizeof(CStaticNode*));
    if (written) std::memcpy(block + uint64_t(numNodes) * sizeof(CStaticNode*), scratch, written);
    nodes = reinterpret_cast<CStaticNode**>(block);
    pattern = reinterpret_cast<uint32_t*>(block + uint64_t(numNodes) * sizeof(CStaticNode*));
    tetRecords = reinterpret_cast<IslandTetRecord*>(reinterpret_cast<uint8_t*>(pattern) + patternEnd);
    tetRecordsEnd = tetRecords + tets.size();
    tetRecordSpans = reinterpret_cast<TetRecordSpan*>(tetRecordsEnd);
    if (!isActive()) {
        tetRecords = tetRecordsEnd = nullptr;
        tetRecordSpans = nullptr;
    }
    return true;
}

// All three components +0.0, bit for bit.
static bool isPositiveZero(const Vec3& v) {
    return (std::bit_cast<uint64_t>(v.x) | std::bit_cast<uint64_t>(v.y) | std::bit_cast<uint64_t>(v.z)) == 0;
}

void islandInitialize(CIsland* island, CStaticNode* firstNode, CStaticTet* const* staticTets, uint32_t staticTetCount,
                      bool onWorker) {
    if (!island->initialize(firstNode, staticTets, staticTetCount)) return;
    const double probe =
        (double(island->tets.size()) + double(island->numNodes)) * kMemoryTestIslandPerElement + kMemoryTestIslandBase;
    if (!islandMemoryTest(probe, "MallocTest_Scene_islandInitialize")) {
        island->initState_ |= CIsland::kInitRefused;
        return;
    }
    const bool staticObject = island->object->isStatic();
    for (CStaticNode** p = island->nodesBegin(); p != island->nodesEnd(); ++p) {
        CStaticNode* node = *p;
        // Written only where needed: on a worker the batch's frozen nodes were cleared before the
        // workers started, and other workers read them.
        if ((node->flags & kNodeFrozen) && !isPositiveZero(node->velocity)) node->velocity = Vec3(0, 0, 0);
        if (node->flags & kNodeAxisConstraint) island->flags |= ISLAND_AXIS_SPRINGS;
        if (island->isFixed() && (node->flags & kNodeMoved)) {
            if (island->collider) island->collider->flags |= COLLIDER_REFITTABLE;
            island->flags |= ISLAND_MOVING_STATIC;
            island->motionStamp = island->scene->frameNumber();
        }
        if (staticObject) continue;
        for (Node* e : static_cast<CNode*>(node)->neighbours) {
            CIsland* other = static_cast<CStaticNode*>(e)->island;
            if (other && other != island && !island->neighbourIslands_.pushBack(other))
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        }
    }
    if (!island->tets.empty()) {
        island->buildCollider(onWorker);
        island->material = island->tets[0]->material;
    } else {
        island->material = island->scene->firstMaterial();
        island->surfaceNodes.clear();
        if (!onWorker) island->releaseCollider();
    }
}

void CIsland::finishInitialize(CSolver* solver) {
    if (initState_ & kInitFreezeNodes)
        for (CStaticNode** p = nodesBegin(); p != nodesEnd(); ++p) {
            (*p)->flags = ((*p)->flags | kNodeFrozen) & ~uint32_t(kNodeRestLoadKept);
            (*p)->velocity = Vec3(0, 0, 0);
        }
    // Lumped masses move last and in a fixed order: a fixed corner may be shared by islands
    // initialised on different threads.
    for (const MassTransfer& m : massTransfers_) {
        for (CStaticNode* c : m.tet->nodes) {
            auto* n = static_cast<CNode*>(c);
            n->mass = n->mass - m.oldMass * 0.25 + m.tet->mass * 0.25;
        }
    }
    massTransfers_.clearAndFree();
    for (CStaticNode** p = nodesBegin(); p != nodesEnd(); ++p) {
        (*p)->flags &= ~uint32_t(kNodeMarkMask);
        (*p)->link = nullptr;
    }
    // The gathered marks go whatever happened above, or the next pass would skip these tetrahedra.
    for (CStaticTet* t : tets) t->flags &= ~uint32_t(kTetVisited | kTetSplitMark);
    if (!(initState_ & (kInitRefused | kInitFailed))) {
        for (CIsland* other : neighbourIslands_) solver->addIslandPair(other, this);
        if (isActive() && !tets.empty()) {
            InlineArray<CStaticTet*, 8192> tagged;
            for (CStaticTet* t : tets)
                if (static_cast<CTet*>(t)->tag != TET_UNTAGGED && !tagged.pushBack(t))
                    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            registerIslandWithObject(object, this, tagged.begin(), tagged.size());
        } else {
            registerIslandWithObject(object, this, nullptr, 0);
        }
    }
    neighbourIslands_.clearAndFree();
    if (collider && surfaceNodes.empty()) releaseCollider();
    // Chosen: an island whose initialisation was refused is rebuilt by the next pass instead of
    // living on without collider, pairs and registration.
    if (initState_ & kInitRefused) solver->queueIslandRebuild(this);
    if (flags & ISLAND_REBUILD_COLLIDER) solver->flags |= SOLVER_REBUILD_COLLIDERS;
    initState_ &= kInitFailed;
}

bool CIsland::buildCollider(bool onWorker) {
    clearFlagsAtomic(ISLAND_REBUILD_COLLIDER);
    if (tets.empty()) return false;
    if (!collider) {
        if (onWorker) {
            // Creating a collider enters the world broad phase: left to the next pre-step.
            setFlagsAtomic(ISLAND_REBUILD_COLLIDER);
            return false;
        }
        collider = createIslandCollider(scene, this, isActive() || (flags & ISLAND_MOVING_STATIC));
        if (!collider) return false;
    }
    surfaceNodes.clear();
    float inverse = 0.0f;
    if (!buildColliderSurface(*collider, tets.begin(), tets.size(), object->isStatic(), surfaceNodes, inverse)) {
        surfaceNodes.clear();
        if (!onWorker) releaseCollider();
        return false;
    }
    inverseVertexCount = inverse;
    return true;
}

void CIsland::refitCollider() {
    if (!collider) return;
    refitColliderSurface(*collider, surfaceNodes, float(inverseVertexCount), colliderRefitStamp(scene));
    clearFlagsAtomic(ISLAND_BOX_STALE);
}

void CIsland::releaseCollider() {
    if (!collider) return;
    giveUpIslandCollider(scene, collider);
    collider = nullptr;
}

void CIsland::dropColliderForRebuild() {
    setFlagsAtomic(ISLAND_REBUILD_COLLIDER);
    if (CSolver* solver = scene->solver()) solver->flags |= SOLVER_REBUILD_COLLIDERS;
    releaseCollider();
    surfaceNodes.clear();
}

void CIsland::dissolve() {
    if (flags & ISLAND_DEAD) return;
    if (isActive() && !(flags & ISLAND_QUEUED)) scene->addActiveTets(-int32_t(tets.size()));
    restoreParkedContacts(scene, this);
    flags = ISLAND_DEAD;
    releaseCollider();
    surfaceNodes.clear();
    for (CStaticNode** p = nodesBegin(); p != nodesEnd(); ++p) {
        CStaticNode* node = *p;
        if (node->island == this) node->island = nullptr;
        scene->addDirtyNode(node);
    }
    for (CStaticTet* t : tets)
        if (t->island == this) t->island = nullptr;
    unregisterIslandFromObject(object, this);
    engineFree(nodes);
    nodes = nullptr;
    pattern = nullptr;
    tetRecords = tetRecordsEnd = nullptr;
    tetRecordSpans = nullptr;
    numNodes = 0;
    entryCount = 0;
    scene->islandDissolved(this);
}

void CIsland::invalidateCollider() {
    if (!collider || (collider->flags & COLLIDER_REFITTABLE)) {
        setFlagsAtomic(ISLAND_BOX_STALE);
        return;
    }
    dropColliderForRebuild();
}

void CIsland::translate(const Vec3& offset) {
    for (CStaticNode** p = nodesBegin(); p != nodesEnd(); ++p) {
        Vec3& x = (*p)->position;
        x = x + offset;
    }
    // The host, not the sweep, decides where a moving static island is: its next move starts
    // from the positions before the advance.
    if (flags & ISLAND_MOVING_STATIC) colliderAdvance = colliderAdvance + offset;
    invalidateCollider();
}

void CIsland::markMovedByHost() {
    if (!(flags & ISLAND_MOVING_STATIC)) invalidateCollider();
    if (isFixed()) {
        flags |= ISLAND_MOVING_STATIC;
        motionStamp = scene->frameNumber();
    }
}

void CIsland::freeze() {
    if (isFixed()) return;
    CSolver* solver = scene->solver();
    for (CStaticNode** p = nodesBegin(); p != nodesEnd(); ++p) {
        if (object->isStatic()) break;
        for (Node* e : static_cast<CNode*>(*p)->neighbours) {
            auto* n = static_cast<CStaticNode*>(e);
            if (!(n->flags & kNodeFixed) && n->island != this) solver->queueIslandRebuild(n->island);
        }
    }
    for (CStaticNode** p = nodesBegin(); p != nodesEnd(); ++p)
        if (!((*p)->flags & kNodeFixed)) (*p)->flags = ((*p)->flags | kNodeFixed) & ~uint32_t(kNodeFrozen);
    solver->queueIslandRebuild(this);
}

void CIsland::updateStiffnessMeasure() {
    if (!isActive()) return;
    double measure = 0.0;
    for (CStaticTet* t : tets) {
        const CMaterial* m = t->material;
        if (!m) continue;
        measure = std::max(measure, std::max(m->youngs, m->youngs * m->youngsDampRatio));
    }
    stiffnessMeasure = measure;
    clearFlagsAtomic(ISLAND_STIFFNESS_CHANGED);
}
