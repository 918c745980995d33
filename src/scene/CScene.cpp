#include "scene/CScene.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "core/captureLog.h"
#include "core/engineMemory.h"
#include "core/finiteValues.h"
#include "contact/restingHold.h"
#include "scene/tetModel.h"
#include "core/vec3Ops.h"
#include "solve/CIsland.h"
#include "solve/CSolver.h"

namespace {

struct SceneIdPayload {
    uint32_t sceneId;
};

} // namespace

CScene::CScene() : id_(CZEL::instance().takeNextSceneId()) {
    rebuildThreadData();
    if (!collision_.threadData) {
        whole_ = false;
        return;
    }
    if (!createSolver()) {
        whole_ = false;
        return;
    }
    // The default material takes id 1 and writes no record.
    void* block = engineAlloc(sizeof(CMaterial), 8, "CMaterial");
    if (!block) {
        whole_ = false;
        return;
    }
    auto* material = new (block) CMaterial(this);
    if (!materials_.pushBack(material)) {
        delete material;
        whole_ = false;
        return;
    }
    defaultMaterial_ = material;
}

CScene::~CScene() {
    if (!objects_.empty()) {
        CObject* const* first = reinterpret_cast<CObject* const*>(objects_.begin());
        removeObjects(first, first + objects_.size());
    }
    // The live materials stay listed (marked deleted) until everything that names them is gone;
    // moving them to the release list could fail and lose them.
    for (Material* m : materials_) static_cast<CMaterial*>(m)->flags |= kFlagDeleted;
    lazyDelete();
    engineFree(ownTempMemory_);
    ownTempMemory_ = nullptr;
    ownTempMemorySize_ = 0;
    destroySolver();
    releaseContacts();
    // Anything a failed append left behind is still released here.
    for (CMaterial* m : removedMaterials_) delete m;
    removedMaterials_.clearAndFree();
    for (Material* m : materials_) delete static_cast<CMaterial*>(m);
    materials_.clear();
    for (ChangedTets& e : changedTets_) {
        e.tets->clearAndFree();
        engineFree(e.tets);
    }
    changedTets_.clearAndFree();
    candidates_.release();
    dirtyNodes_.clearAndFree();
    dirtyObjects_.clearAndFree();
    partitionQueue_.clearAndFree();
    neighborFixList_.clearAndFree();
    deletedTetIds_.clearAndFree();
    removedObjects_.clearAndFree();
    objects_.clearAndFree();
    materials_.clearAndFree();
    subSteps_.clearAndFree();
    releaseColliders();
}

void CScene::captureRecord(uint16_t type, uint32_t payloadSize, const void* payload, bool flush) {
    captureSceneRecord(id_, type, payloadSize, payload, flush);
}

void CScene::SetGravity(const Vec3& gravity) {
    struct {
        double x, y, z;
        uint8_t pad0[8];
        uint32_t sceneId;
        uint8_t pad1[4];
    } rec{gravity.x, gravity.y, gravity.z, {}, static_cast<uint32_t>(id_), {}};
    static_assert(sizeof(rec) == 40);
    ::captureRecord(kCaptureSceneSetGravity, sizeof rec, &rec);
    const double length = std::sqrt(dot(gravity, gravity));
    // Every free body would take it on: the scene keeps its gravity and counts the failure.
    if (!isFinite(gravity) || !std::isfinite(length)) {
        countNumericFailure();
        return;
    }
    gravity_ = Vec3(gravity.x, gravity.y, gravity.z);
    gravityLength_ = length;
}

bool CScene::SetBounds(const Vec3& minimum, const Vec3& maximum) {
    struct {
        double min[3];
        uint8_t pad0[8];
        double max[3];
        uint8_t pad1[8];
        uint32_t sceneId;
        uint8_t pad2[4];
    } rec{{minimum.x, minimum.y, minimum.z}, {}, {maximum.x, maximum.y, maximum.z}, {}, static_cast<uint32_t>(id_), {}};
    static_assert(sizeof(rec) == 72);
    ::captureRecord(kCaptureSceneSetBounds, sizeof rec, &rec);
    // Endpoints already in the lists would keep values quantised for the old box.
    if (collision_.worldSap.boxesInLists() != 0) return false;
    const Vec3 lo(minimum.x, minimum.y, minimum.z), hi(maximum.x, maximum.y, maximum.z);
    if (!collision_.worldSap.setBounds(lo, hi)) return false;
    boundsMin_ = lo;
    boundsMax_ = hi;
    return true;
}

void CScene::SetTempMemoryLimit(int32_t bytes) {
    struct {
        int32_t limit;
        uint32_t sceneId;
    } rec{bytes, static_cast<uint32_t>(id_)};
    ::captureRecord(kCaptureSceneSetTempMemoryLimit, sizeof rec, &rec);
    tempMemoryLimit_ = bytes;
}

void CScene::ApplyTempMemoryLimit() {
    SceneIdPayload rec{static_cast<uint32_t>(id_)};
    ::captureRecord(kCaptureSceneApplyTempMemoryLimit, sizeof rec, &rec);
    appliedTempMemoryLimit_ = tempMemoryLimit_;
}

void CScene::SetLimits(int32_t pairLimit, int32_t contactLimit, int32_t islandContactLimit) {
    struct {
        int32_t pairs, contacts, islandContacts;
        uint32_t sceneId;
    } rec{pairLimit, contactLimit, islandContactLimit, static_cast<uint32_t>(id_)};
    ::captureRecord(kCaptureSceneSetLimits, sizeof rec, &rec);
    pairLimit_ = pairLimit;
    collision_.worldSap.setPairLimit(static_cast<uint32_t>(pairLimit));
    contactLimit_ = contactLimit;
    islandContactLimit_ = islandContactLimit;
}

void CScene::SetMallocTestSizes(int32_t preStep, int32_t collision, int32_t solverStep) {
    mallocTestSizes_[0] = preStep;
    mallocTestSizes_[1] = collision;
    mallocTestSizes_[2] = solverStep;
}

void CScene::SetCollisionEventThreshold(double threshold) {
    struct {
        uint32_t sceneId;
        uint8_t pad[4];
        double threshold;
    } rec{static_cast<uint32_t>(id_), {}, threshold};
    ::captureRecord(kCaptureSceneSetCollisionEventThreshold, sizeof rec, &rec);
    collisionEventThreshold_ = threshold;
}

void CScene::SetSubStepParams(double budgetSeconds, int32_t divisor) {
    // The divisor bounds the sub-steps of one Step; with an unbounded budget a Step would take
    // that many, and a count in the millions would not end in any useful time.
    if (divisor > ZEL_MAX_SUB_STEP_DIVISOR) {
        CZEL::instance().refuseArgument("SetSubStepParams of scene %d refused: divisor %d above %d", id_, divisor,
                                        ZEL_MAX_SUB_STEP_DIVISOR);
        return;
    }
    subStepBudget_ = static_cast<float>(budgetSeconds);
    subStepDivisor_ = divisor;
}

int32_t CScene::GetSubSteps(double* out, uint32_t max) {
    uint32_t n = subSteps_.size();
    for (uint32_t i = 0; i < n && i < max && out; ++i) out[i] = subSteps_[i];
    return static_cast<int32_t>(n);
}

void CScene::EnableGroupTimeScale() {
    SceneIdPayload rec{static_cast<uint32_t>(id_)};
    ::captureRecord(kCaptureSceneEnableGroupTimeScale, sizeof rec, &rec);
    groupTimeScale_ = true;
}

void CScene::DisableGroupTimeScale() {
    SceneIdPayload rec{static_cast<uint32_t>(id_)};
    ::captureRecord(kCaptureSceneDisableGroupTimeScale, sizeof rec, &rec);
    groupTimeScale_ = false;
}

int32_t CScene::allocateNodeIds(int32_t n) {
    int32_t first = nextNodeId_;
    nextNodeId_ += n;
    return first;
}

int32_t CScene::allocateTetIds(int32_t n) {
    int32_t first = nextTetId_;
    nextTetId_ += n;
    return first;
}

CMaterial* CScene::firstMaterial() const {
    for (Material* m : materials_)
        if (!(static_cast<CMaterial*>(m)->flags & kFlagDeleted)) return static_cast<CMaterial*>(m);
    return nullptr;
}

CMaterial* CScene::defaultMaterialRecord() const {
    auto* m = static_cast<CMaterial*>(defaultMaterial_);
    if (m && !(m->flags & kFlagDeleted)) return m;
    return firstMaterial();
}

void CScene::materialUsed(CMaterial* material, int32_t delta) {
    if (material) material->useCount += delta;
}

Material* CScene::CreateMaterial() {
    uint32_t rec[2] = {static_cast<uint32_t>(id_), static_cast<uint32_t>(nextMaterialId_)};
    captureRecord(kCaptureSceneCreateMaterial, sizeof rec, rec);
    lazyDelete();
    if (!materials_.reserve(materials_.size() + 1)) return nullptr;
    void* block = engineAlloc(sizeof(CMaterial), 8, "CMaterial");
    if (!block) return nullptr;
    auto* material = new (block) CMaterial(this);
    materials_.pushBack(material);
    return material;
}

void CScene::DestroyMaterial(Material* material) {
    auto* m = static_cast<CMaterial*>(material);
    uint32_t rec[2] = {static_cast<uint32_t>(id_), m ? static_cast<uint32_t>(m->id) : 0u};
    captureRecord(kCaptureSceneDestroyMaterial, sizeof rec, rec);
    if (!m || m->scene != this || (m->flags & kFlagDeleted)) return;
    m->flags |= kFlagDeleted;
    for (uint32_t i = 0; i < materials_.size(); ++i)
        if (materials_[i] == material) {
            materials_.eraseAt(i);
            break;
        }
    if (!removedMaterials_.pushBack(m)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
}

void CScene::DestroyMaterials(Material** first, Material** last) {
    CapturePayload rec;
    for (Material** p = first; first && p < last; ++p)
        rec.u32(*p ? static_cast<uint32_t>(static_cast<CMaterial*>(*p)->id) : 0u);
    rec.u32(static_cast<uint32_t>(id_));
    rec.writeForScene(id_, kCaptureSceneDestroyMaterials);
    if (!first || !last || last <= first) return;
    // The range may be our own list: mark first, then compact.
    for (Material** p = first; p < last; ++p) {
        auto* m = static_cast<CMaterial*>(*p);
        if (!m || m->scene != this || (m->flags & kFlagDeleted)) continue;
        m->flags |= kFlagDeleted;
        if (!removedMaterials_.pushBack(m)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    }
    materials_.removeIf([](Material* m) { return (static_cast<CMaterial*>(m)->flags & kFlagDeleted) != 0; });
}

void CScene::SetDefaultMaterial(Material* material) {
    auto* m = static_cast<CMaterial*>(material);
    uint32_t rec[2] = {static_cast<uint32_t>(id_), m ? static_cast<uint32_t>(m->id) : 0u};
    captureRecord(kCaptureSceneSetDefaultMaterial, sizeof rec, rec);
    // chosen: only a live material of this scene can become the default.
    if (!m || m->scene != this || (m->flags & kFlagDeleted)) return;
    defaultMaterial_ = material;
}

void CScene::releaseMaterial(CMaterial* material) {
    // Nodes without tetrahedra may still name it as their strongest material.
    CMaterial* replacement = firstMaterial();
    for (Object* o : objects_) {
        auto* object = static_cast<CObject*>(o);
        if (object->isStatic()) continue;
        for (CStaticNode* n : object->nodes) {
            auto* node = static_cast<CNode*>(n);
            if (node->strongestMaterial == material) node->strongestMaterial = replacement;
        }
    }
    if (defaultMaterial_ == material) defaultMaterial_ = replacement;
    delete material;
}

Object* CScene::createObjectInternal(int32_t nodeCapacity, int32_t tetCapacity) {
    if (!engineMallocTest(kMemoryTestCreateObject, 16, "MallocTest_Scene_CreateObject")) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    lazyDelete();
    if (!objects_.reserve(objects_.size() + 1)) return nullptr;
    void* block = engineAlloc(sizeof(CObject), 8, "CObject");
    if (!block) return nullptr;
    auto* object = new (block) CObject(this, nodeCapacity, tetCapacity);
    objects_.pushBack(object);
    return object;
}

Object* CScene::CreateObject(int32_t nodeCapacity, int32_t tetCapacity) {
    struct {
        uint32_t sceneId, objectId;
        int32_t nodes, tets;
    } rec{static_cast<uint32_t>(id_), static_cast<uint32_t>(nextObjectId_), nodeCapacity, tetCapacity};
    static_assert(sizeof(rec) == 16);
    captureRecord(kCaptureSceneCreateObject, sizeof rec, &rec);
    return createObjectInternal(nodeCapacity, tetCapacity);
}

void CScene::DestroyObject(Object* object) {
    auto* o = static_cast<CObject*>(object);
    uint32_t rec[2] = {static_cast<uint32_t>(id_), o ? static_cast<uint32_t>(o->id) : 0u};
    captureRecord(kCaptureSceneDestroyObject, sizeof rec, rec);
    if (o && o->scene == this) removeObject(o);
}

void CScene::DestroyObjects(Object** first, Object** last) {
    CapturePayload rec;
    for (Object** p = first; first && p < last; ++p)
        rec.u32(*p ? static_cast<uint32_t>(static_cast<CObject*>(*p)->id) : 0u);
    rec.u32(static_cast<uint32_t>(id_));
    rec.writeForScene(id_, kCaptureSceneDestroyObjects);
    if (!first || !last || last <= first) return;
    // Copy the range: it may be our own object list, which removeObjects compacts.
    InlineArray<CObject*, 2048> list;
    for (Object** p = first; p < last; ++p)
        if (*p && static_cast<CObject*>(*p)->scene == this) list.pushBack(static_cast<CObject*>(*p));
    removeObjects(list.begin(), list.end());
}

void CScene::removeObject(CObject* object) {
    if (object->flags & kFlagDeleted) return;
    object->flags |= kFlagDeleted;
    object->releaseStorage();
    for (uint32_t i = 0; i < objects_.size(); ++i)
        if (objects_[i] == static_cast<Object*>(object)) {
            objects_.eraseAt(i);
            break;
        }
    dirtyObjects_.removeIf([object](CObject* o) { return o == object; });
    partitionQueue_.removeIf([object](CObject* o) { return o == object; });
    if (!removedObjects_.pushBack(object)) {
        // Without room in the list the object is released at once: nothing refers to it now.
        delete object;
    }
}

void CScene::removeObjects(CObject* const* first, CObject* const* last) {
    InlineArray<CObject*, 2048> released;
    for (CObject* const* p = first; p < last; ++p) {
        CObject* object = *p;
        if (object->flags & kFlagDeleted) continue;
        object->flags |= kFlagDeleted;
        object->releaseStorage();
        released.pushBack(object);
    }
    objects_.removeIf([](Object* o) { return (static_cast<CObject*>(o)->flags & kFlagDeleted) != 0; });
    dirtyObjects_.removeIf([](CObject* o) { return (o->flags & kFlagDeleted) != 0; });
    partitionQueue_.removeIf([](CObject* o) { return (o->flags & kFlagDeleted) != 0; });
    for (CObject* object : released)
        if (!removedObjects_.pushBack(object)) delete object;
}

void CScene::queuePartition(CObject* object) {
    object->flags |= kObjectPartition;
    if (object->flags & kObjectPartitionQueued) return;
    object->flags |= kObjectPartitionQueued;
    partitionQueue_.pushBack(object);
}

void CScene::addDirtyNode(CStaticNode* node) {
    if (node->flags & (kNodeDirty | kFlagDeleted)) return;
    CObject* object = node->object;
    if (object->flags & kObjectDisabled) return;
    if (object->flags & kObjectStatic) {
        if (object->flags & kObjectDirty) return;
        if (dirtyObjects_.pushBack(object))
            object->flags |= kObjectDirty;
        else
            dirtyListsOverflow_ = true;
        return;
    }
    if (dirtyNodes_.pushBack(node))
        node->flags |= kNodeDirty;
    else
        dirtyListsOverflow_ = true;
}

void CScene::requeueLostDirtyNodes() {
    if (!dirtyListsOverflow_) return;
    // An element that could not be listed has no island: every such one is listed now (or the
    // next island pass tries again).
    bool complete = true;
    for (Object* o : objects_) {
        auto* object = static_cast<CObject*>(o);
        if (object->flags & (kObjectDisabled | kFlagDeleted)) continue;
        for (CStaticNode* n : object->nodes) {
            if (n->island || (n->flags & kNodeDirty)) continue;
            if (object->flags & kObjectStatic) {
                if (!(object->flags & kObjectDirty) && dirtyObjects_.pushBack(object)) object->flags |= kObjectDirty;
                complete = complete && (object->flags & kObjectDirty) != 0;
                break;
            }
            if (dirtyNodes_.pushBack(n))
                n->flags |= kNodeDirty;
            else
                complete = false;
        }
    }
    dirtyListsOverflow_ = !complete;
}

void CScene::clearDirtyNodes() {
    for (CStaticNode* n : dirtyNodes_) n->flags &= ~kNodeDirty;
    dirtyNodes_.clear();
}

void CScene::clearDirtyObjects() {
    for (CObject* o : dirtyObjects_) o->flags &= ~kObjectDirty;
    dirtyObjects_.clear();
}

void CScene::queueFixNeighbors(CNode* node) {
    if (node->flags & (kNodeNeighboursStale | kFlagDeleted)) return;
    node->flags |= kNodeNeighboursStale;
    if (neighborFixList_.pushBack(node)) return;
    // The node keeps its stale mark; the next neighbour fixing looks for such nodes itself.
    neighborFixOverflow_ = true;
    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
}

void CScene::queueStaleNode(CNode* node) {
    // addTet and removeTet have just marked the node stale (and emptied its list): the mark is
    // taken back so that the queueing rule lists it.
    node->flags &= ~kNodeNeighboursStale;
    queueFixNeighbors(node);
}

void CScene::fixNeighbors() {
    for (CNode* n : neighborFixList_)
        if (n->flags & kNodeNeighboursStale) n->rebuildNeighbours();
    neighborFixList_.clear();
    if (!neighborFixOverflow_) return;
    // Some node could not be listed: every stale node of the scene is rebuilt now.
    bool rebuilt = true;
    for (Object* o : objects_) {
        auto* object = static_cast<CObject*>(o);
        if (object->isStatic()) continue;
        for (CStaticNode* sn : object->nodes) {
            auto* n = static_cast<CNode*>(sn);
            if ((n->flags & kNodeNeighboursStale) && !n->rebuildNeighbours()) rebuilt = false;
        }
    }
    neighborFixOverflow_ = !rebuilt;
}

void CScene::removeTet(CStaticTet* tet) {
    // A listed tetrahedron leaves the changed list now: its record becomes a free slot.
    if ((tet->flags & kTetChangedListed) && tet->object)
        if (ChangedTets* entry = changedEntry(tet->object))
            entry->tets->removeIf([tet](CStaticTet* t) { return t == tet; });
    tet->flags &= ~kTetChangedListed;
    dropGlueOf(tet);
    tet->flags |= kFlagDeleted;
    if (tet->island) tet->island->dissolve();
    // An island's collider names the tetrahedron across each of its inner faces, also one of
    // another island; the face becomes a boundary face now, so those islands are rebuilt before
    // the next collision pass.
    if (!tet->isStatic() && solver_)
        for (CTet* f : static_cast<CTet*>(tet)->faceNeighbours)
            if (f && f->island && f->island != tet->island) solver_->queueIslandRebuild(f->island);
    if (deletedTetIds_.pushBack(tet->id)) return;
    // The id could not be listed for the deferred deletion: its contacts and glue go now.
    CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    int32_t one = tet->id;
    dropTetContacts(&one, 1);
}

double CScene::candidateKeyOf(const CNode* node) {
    // The stored record, never the tetrahedra: Clear and the object's release destroy a node's
    // tetrahedra before the node. Entries are inserted under this key; one whose stress has moved
    // on since is still found by eraseCandidate's scan for the node.
    return resolvedSeparationStress(node->fracture());
}

void CScene::removeNode(CStaticNode* node) {
    if (node->flags & kFlagDeleted) return;
    if (node->island) node->island->dissolve();
    node->flags |= kFlagDeleted;
    dirtyNodes_.removeIf([](CStaticNode* n) { return (n->flags & kFlagDeleted) != 0; });
    neighborFixList_.removeIf([](CNode* n) { return (n->flags & kFlagDeleted) != 0; });
    if (!node->isStatic()) {
        auto* dyn = static_cast<CNode*>(node);
        candidates_.eraseCandidate(dyn, candidateKeyOf(dyn), dyn->id);
    }
    node->~CStaticNode();
}

void CScene::removeNodes(CStaticNode* const* first, CStaticNode* const* last) {
    for (CStaticNode* const* p = first; p < last; ++p) {
        CStaticNode* node = *p;
        if (node->island) node->island->dissolve();
        if (node->flags & kFlagDeleted) continue;
        node->flags |= kFlagDeleted;
        if (!node->isStatic() && !candidates_.empty()) {
            auto* dyn = static_cast<CNode*>(node);
            candidates_.eraseCandidate(dyn, candidateKeyOf(dyn), dyn->id);
        }
    }
    dirtyNodes_.removeIf([](CStaticNode* n) { return (n->flags & kFlagDeleted) != 0; });
    neighborFixList_.removeIf([](CNode* n) { return (n->flags & kFlagDeleted) != 0; });
    for (CStaticNode* const* p = first; p < last; ++p) (*p)->~CStaticNode();
}

void CScene::objectReleased(CObject* object) {
    eraseChangedEntry(object);
    if (object->flags & kObjectPartition) queuePartition(object);
}

void CScene::dropPendingTetContacts(int32_t tetId) {
    // The new tetrahedron in the slot takes the same id: the old one's contacts go now.
    bool pending = false;
    for (int32_t id : deletedTetIds_) pending |= id == tetId;
    if (!pending) return;
    int32_t one = tetId;
    dropTetContacts(&one, 1);
    deletedTetIds_.removeIf([tetId](int32_t id) { return id == tetId; });
}

void CScene::lazyDelete() {
    // Islands queued for rebuild go first: a queued island may still list a removed element.
    if (solver_) solver_->flushIslandQueue();
    dropTetContacts(deletedTetIds_.begin(), deletedTetIds_.size());
    deletedTetIds_.clear();
    for (CObject* o : removedObjects_) delete o;
    removedObjects_.clear();
    // A destroyed material stays until no tetrahedron refers to it any more.
    removedMaterials_.removeIf([this](CMaterial* m) {
        if (m->useCount > 0) return false;
        releaseMaterial(m);
        return true;
    });
}

void CScene::Reserve(int32_t nodes, int32_t tets, int32_t islands, int32_t objects) {
    // A refused request leaves the list as it was (error 2 from the allocator).
    auto fit = [](auto& list, int32_t n) {
        if (n >= 0 && static_cast<uint32_t>(n) >= list.size()) list.reserveExact(static_cast<uint32_t>(n));
    };
    fit(dirtyNodes_, nodes);
    fit(neighborFixList_, nodes);
    fit(deletedTetIds_, tets);
    fit(dirtyObjects_, objects);
    fit(objects_, objects);
    fit(removedObjects_, objects);
    fit(partitionQueue_, objects);
    fit(collision_.newColliders, islands);
    fit(collision_.staticColliders, islands);
    fit(collision_.dynamicColliders, islands);
    if (solver_) fit(solver_->islands, islands);
}

void CScene::wakeAroundNode(CNode* node) {
    InlineArray<CStaticTet*, 8192> visited;
    // By index: the region woken may hold the node itself, and rebuilding its stale neighbours
    // trims (moves) the very list walked here.
    for (uint32_t i = 0; i < node->tets.size(); ++i) {
        CStaticTet* t = node->tets[i];
        if (t->flags & kTetVisited) continue;
        wakeRegion(t, node->position, visited);
    }
    for (CStaticTet* t : visited) t->flags &= ~kTetVisited;
}

namespace {

// Whether one of the tetrahedron's corners lies closer than sqrt(r2) to point.
bool tetNear(const CStaticTet* t, const Vec3& point, double r2) {
    for (const CStaticNode* n : t->nodes) {
        const Vec3 d = n->position - point;
        if (dot(d, d) < r2) return true;
    }
    return false;
}

// The wake-up walk's step across contacts: the unvisited tetrahedra near the point of the
// resting bodies that touch the islands of the nodes woken since `scanned` (resting pairs of the
// solver's) join the walk. A blow reaches a resting wall of bricks as it reaches one body, and as
// it reaches an awake wall: left asleep for the Step, the bricks around the struck one held it as
// fixed sides do and took the momentum they were pushed with out of the scene. True when any
// joined.
bool addTouchingRestingBodies(const IslandPairTable& pairs, const InlineArray<CNode*, 8192>& woken, uint32_t& scanned,
                              const Vec3& point, double r2, InlineArray<CStaticTet*, 8192>& visitList) {
    InlineArray<const CIsland*, 64 * sizeof(const CIsland*)> islands;
    for (; scanned < woken.size(); ++scanned) {
        const CIsland* island = woken.begin()[scanned]->island;
        if (island && std::find(islands.begin(), islands.end(), island) == islands.end()) islands.pushBack(island);
    }
    if (islands.size() == 0) return false;
    bool added = false;
    for (uint32_t i = 0; i < pairs.capacity(); ++i) {
        const IslandPairTable::Entry& e = pairs.slot(i);
        if (IslandPairTable::isEmpty(e) || e.island0 == e.island1) continue;
        const bool first = std::find(islands.begin(), islands.end(), e.island0) != islands.end();
        if (!first && std::find(islands.begin(), islands.end(), e.island1) == islands.end()) continue;
        CIsland* other = first ? e.island1 : e.island0;
        if ((other->flags & (ISLAND_RESTING | ISLAND_FIXED | ISLAND_DEAD)) != ISLAND_RESTING) continue;
        for (CStaticTet* t : other->tets)
            if (!(t->flags & kTetVisited) && tetNear(t, point, r2) && visitList.pushBack(t)) {
                t->flags |= kTetVisited;
                added = true;
            }
    }
    return added;
}

} // namespace

void CScene::wakeRegion(CStaticTet* tet, const Vec3& point, InlineArray<CStaticTet*, 8192>& visitList) {
    const double radius = tet->material->solver.wakeUpRadius;
    const double r2 = radius * radius;
    const uint32_t start = visitList.size();
    InlineArray<CNode*, 8192> woken;
    uint32_t scanned = 0; // woken nodes whose islands' resting neighbours were looked at
    CStaticTet* t = tet;
    uint32_t next = start;
    for (;;) {
        if (!(t->object->flags & kFlagDeleted)) visitGluePartners(t, visitList);
        if (!(t->object->flags & kFlagDeleted) && !t->isStatic()) {
            bool near = false;
            for (CStaticNode* sn : t->nodes) {
                const double dx = sn->position.x - point.x, dy = sn->position.y - point.y,
                             dz = sn->position.z - point.z;
                if (dx * dx + dy * dy + dz * dz < r2) {
                    near = true;
                    if (sn->flags & kNodeFrozen) {
                        sn->flags &= ~kNodeFrozen;
                        woken.pushBack(static_cast<CNode*>(sn));
                    }
                }
            }
            if (near) {
                for (CTet* f : static_cast<CTet*>(t)->faceNeighbours) {
                    if (!f || (f->flags & kTetVisited)) continue;
                    if (visitList.pushBack(f)) f->flags |= kTetVisited;
                }
            }
        }
        if (next >= visitList.size() &&
            !(solver_ && addTouchingRestingBodies(solver_->restingContacts, woken, scanned, point, r2, visitList)))
            break;
        t = visitList[next++];
    }
    for (CNode* n : woken) solver_->queueIslandsAround(n);
}

namespace {

// The elastic force of tetrahedron t on its corner c from the corners' present places, added to
// `force`, and the corner's own stiffness along a normal, (lambda + 2 mu) |g_c|^2 V, added to
// `stiffness`. Worked out here rather than read from the stress block: a resting tetrahedron has no
// solver data, and an unbreakable one's stored stress is not kept up to date.
void addCornerForce(const CTet& t, int c, Vec3& force, double& stiffness) {
    const CMaterial* m = t.material;
    if (!m) return;
    const TetMaterialState& state = t.materialState();
    TetSolverData sd;
    computeStiffness((t.flags & kTetStrainDriven) ? state.ownYoungs : m->youngs, m->poissons, sd);
    const Vec3 current[4] = {t.nodes[0]->position, t.nodes[1]->position, t.nodes[2]->position, t.nodes[3]->position};
    const Vec3 rest[4] = {t.nodes[0]->restPosition, t.nodes[1]->restPosition, t.nodes[2]->restPosition,
                          t.nodes[3]->restPosition};
    Vec3 g[4];
    t.restGradients(g);
    SymTensor stress;
    const SymTensor plastic = state.plasticStrain;
    computeStress(t.rotation, current, rest, g, sd, (t.flags & kTetPlastic) ? &plastic : nullptr, stress);
    addElasticForce(t.rotation, stress, g[c], t.restVolume, force);
    stiffness += sd.lambda2mu * dot(g[c], g[c]) * t.restVolume;
}

// What holds a frozen node: the force on it (its weight and its tetrahedra's elastic forces), its
// own stiffness, the largest damping time and the smallest friction of its materials.
struct FrozenNodeLoad {
    Vec3 force;
    double stiffness = 0;
    double dampTime = 0;
    double mu = DBL_MAX; // stays so for a node of no dynamic tetrahedron
};

FrozenNodeLoad frozenNodeLoad(const CNode& n, const Vec3& gravity) {
    FrozenNodeLoad load;
    load.force = Vec3(n.mass * gravity.x, n.mass * gravity.y, n.mass * gravity.z);
    for (CStaticTet* st : n.tets) {
        if (st->isStatic() || !st->material) continue;
        const auto* t = static_cast<const CTet*>(st);
        for (int c = 0; c < 4; ++c)
            if (t->nodes[c] == &n) addCornerForce(*t, c, load.force, load.stiffness);
        load.dampTime = std::max(load.dampTime, t->material->youngsDampRatio);
        load.mu = std::min(load.mu, t->material->friction);
    }
    return load;
}

} // namespace

void CScene::keepRestLoadsAround(CNode* woken) {
    for (Node* m : woken->neighbours) {
        auto* other = static_cast<CStaticNode*>(m);
        if ((other->flags & (kNodeFrozen | kNodeFixed | kNodeRestLoadKept)) != kNodeFrozen || other->isStatic())
            continue;
        auto* n = static_cast<CNode*>(other);
        n->restLoad = frozenNodeLoad(*n, gravity_).force;
        n->pulledTime = 0;
        n->flags |= kNodeRestLoadKept;
    }
}

bool CScene::anchoredByFixedNodes(CIsland* island) const {
    InlineArray<CIsland*, 256 * sizeof(CIsland*)> mesh;
    solver_->collectIslandsOfMesh(island, mesh);
    for (const CIsland* i : mesh)
        if (i->flags & (ISLAND_FIXED | ISLAND_HAS_FIXED_NODE)) return true;
    return false;
}

void CScene::wakePulledFrozenNodes(double h) {
    if (!solver_ || !(h > 0)) return;
    // The front: frozen corners of moving islands' tetrahedra, in island and tetrahedron order.
    InlineArray<CNode*, 4096> front;
    for (uint32_t i = 0; i < solver_->islands.size(); ++i) {
        CIsland* island = solver_->islands[i];
        if (!island || !island->isActive() || (island->flags & ISLAND_DEAD) ||
            !(island->flags & ISLAND_TOUCHES_RESTING) || !anchoredByFixedNodes(island))
            continue;
        for (CStaticTet* t : island->tets)
            for (CStaticNode* sn : t->nodes)
                if ((sn->flags & (kNodeFrozen | kNodeFixed | kNodeFrontListed)) == kNodeFrozen && !sn->isStatic()) {
                    sn->flags |= kNodeFrontListed;
                    if (!front.pushBack(static_cast<CNode*>(sn))) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                }
    }
    if (front.size() == 0) return;
    // Judged by the change since a neighbour woke (what the node's supports and the frozen body
    // around it held then stays held), all before any wakes: a node's load reads only places.
    uint32_t kept = 0;
    for (CNode* n : front) {
        n->flags &= ~uint32_t(kNodeFrontListed);
        const FrozenNodeLoad load = frozenNodeLoad(*n, gravity_);
        if (!(n->flags & kNodeRestLoadKept)) {
            n->restLoad = load.force;
            n->pulledTime = 0;
            n->flags |= kNodeRestLoadKept;
            continue;
        }
        const Vec3 change = load.force - n->restLoad;
        if (load.mu == DBL_MAX ||
            !forceMovesFrozenNode(change, n->mass, load.stiffness, load.dampTime, load.mu, gravity_, h, kStillSpeed)) {
            n->pulledTime = 0;
            continue;
        }
        n->pulledTime += h;
        if (n->pulledTime > load.dampTime) front[kept++] = n;
    }
    for (uint32_t k = 0; k < kept; ++k) {
        CNode* n = front[k];
        n->flags &= ~uint32_t(kNodeFrozen | kNodeRestLoadKept);
        solver_->queueIslandsAround(n);
    }
    for (uint32_t k = 0; k < kept; ++k) keepRestLoadsAround(front[k]);
}

CScene::ChangedTets* CScene::changedEntry(CObject* object) {
    for (ChangedTets& e : changedTets_)
        if (e.object == object) return &e;
    return nullptr;
}

void CScene::eraseChangedEntry(CObject* object) {
    for (uint32_t i = 0; i < changedTets_.size(); ++i)
        if (changedTets_[i].object == object) {
            for (CStaticTet* t : *changedTets_[i].tets) t->flags &= ~kTetChangedListed;
            changedTets_[i].tets->clearAndFree();
            engineFree(changedTets_[i].tets);
            changedTets_.eraseAt(i);
            return;
        }
}

void CScene::queueChangedTet(CStaticTet* tet) {
    if (!(tet->flags & kTetChangedListed) && tet->object) {
        ChangedTets* entry = changedEntry(tet->object);
        if (!entry) {
            auto* list = static_cast<Array<CStaticTet*>*>(engineAlloc(sizeof(Array<CStaticTet*>), 8, nullptr));
            if (list) {
                new (list) Array<CStaticTet*>();
                if (changedTets_.pushBack({tet->object, list}))
                    entry = &changedTets_.back();
                else
                    engineFree(list);
            }
        }
        if (entry && entry->tets->pushBack(tet))
            tet->flags |= kTetChangedListed;
        else
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    }
    solver_->queueTetIslandRebuild(tet);
}

ChangedTetRecord* CScene::takeChangedTets(CObject* object, int32_t* count) {
    fixNeighbors();
    if (count) *count = 0;
    ChangedTets* entry = changedEntry(object);
    if (!entry) return nullptr;
    const uint32_t n = entry->tets->size();
    ChangedTetRecord* out =
        n ? static_cast<ChangedTetRecord*>(engineAlloc(uint64_t(n) * sizeof(ChangedTetRecord), 16, nullptr)) : nullptr;
    if (n && !out) {
        // Nothing is lost: the entry stays for the next call.
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    uint32_t k = 0;
    for (CStaticTet* t : *entry->tets) {
        t->flags &= ~kTetChangedListed;
        uint32_t mask = 15;
        if (!t->isStatic()) {
            for (CStaticNode* sn : t->nodes)
                for (CStaticTet* u : static_cast<CNode*>(sn)->tets) {
                    if (u == t) continue;
                    bool marked[4] = {false, false, false, false};
                    int shared = 0;
                    for (CStaticNode* un : u->nodes)
                        for (int c = 0; c < 4; ++c)
                            if (t->nodes[c] == un) {
                                marked[c] = true;
                                ++shared;
                            }
                    if (shared != 3) continue;
                    for (int f = 0; f < 4; ++f) {
                        const int* fc = kTetFaceCorners[f];
                        if (marked[fc[0]] && marked[fc[1]] && marked[fc[2]]) {
                            mask &= ~(1u << f);
                            break;
                        }
                    }
                }
        }
        out[k].userData = t->userData;
        out[k].freeFaces = mask;
        std::memset(out[k].unused, 0, sizeof out[k].unused);
        ++k;
    }
    eraseChangedEntry(object);
    if (count) *count = static_cast<int32_t>(k);
    return out;
}
