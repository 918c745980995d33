#include "solve/CSolver.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "collision/CCollider.h"
#include "scene/CNode.h"
#include "scene/CScene.h"
#include "scene/CTet.h"
#include "core/CZEL.h"
#include "core/engineMemory.h"
#include "solve/islandSceneSeam.h"

namespace {

constexpr uint32_t kTetIdBatch = 1024;
constexpr uint32_t kNodeRootMark = 0x1;     // transient: the node roots a group of this pass
constexpr uint32_t kNodeOutsiderMark = 0x4; // transient: a non-dirty node joined a group

CStaticNode* findRoot(CStaticNode* n) {
    CStaticNode* root = n;
    while (root->link) root = static_cast<CStaticNode*>(root->link);
    while (n != root) {
        auto* next = static_cast<CStaticNode*>(n->link);
        n->link = root;
        n = next;
    }
    return root;
}

CIsland* newIsland(CScene* scene, CStaticNode* root) {
    void* block = engineAlloc(sizeof(CIsland), 16, "CIsland");
    if (!block) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
    return new (block) CIsland(scene, root);
}

} // namespace

CSolver::CSolver(CScene* scene) : fractureManager(scene), scene_(scene) {
    pool_.setAppliedLimit(scene->appliedTempMemoryLimitField());
}

CSolver::~CSolver() {
    // Islands still listed are deleted without a dissolve (their nodes go with the scene), but
    // their system blocks and colliders are theirs alone and are returned here.
    for (CIsland* island : islands) {
        if (!island) continue;
        engineFree(island->nodes);
        island->nodes = nullptr;
        if (island->collider) {
            giveUpIslandCollider(scene_, island->collider);
            island->collider = nullptr;
        }
        delete island;
    }
    islands.clearAndFree();
    rebuildQueue.clearAndFree();
    rootList.clearAndFree();
}

void CSolver::operator delete(void* p) { engineFree(p); }

// ---- queueing -------------------------------------------------------------------------------

void CSolver::queueIslandRebuild(CIsland* island) {
    if (!island || (island->loadFlags() & (ISLAND_QUEUED | ISLAND_DEAD))) return;
    if (!rebuildQueue.pushBack(island)) {
        // Queued all the same: left alive, it would go on listing nodes that later islands take.
        rebuildQueueOverflow = true;
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    }
    island->setFlagsAtomic(ISLAND_QUEUED);
    if (island->isActive()) scene_->addActiveTets(-int32_t(island->tets.size()));
}

void CSolver::queueIslandRebuildLocked(CIsland* island) {
    CriticalSectionLock guard(islandRebuildLock());
    queueIslandRebuild(island);
}

void CSolver::queueTetIslandRebuild(CStaticTet* tet) {
    if (tet) queueIslandRebuild(tet->island);
}

void CSolver::queueIslandsAround(CNode* woken) {
    if (woken->flags & kNodeNeighboursStale) woken->rebuildNeighbours();
    for (Node* m : woken->neighbours) {
        auto* other = static_cast<CStaticNode*>(m);
        if (!(other->flags & kNodeFixed)) queueIslandRebuild(other->island);
    }
}

void CSolver::flushIslandQueue() {
    std::sort(rebuildQueue.begin(), rebuildQueue.end(),
              [](const CIsland* a, const CIsland* b) { return a->id < b->id; });
    for (CIsland* island : rebuildQueue) island->dissolve();
    rebuildQueue.clear();
    if (!rebuildQueueOverflow) return;
    rebuildQueueOverflow = false;
    for (CIsland* island : islands)
        if (island && (island->flags & ISLAND_QUEUED)) island->dissolve();
}

double CSolver::timeScaledStep(CIsland* island, double dt) const {
    if (island->flags & ISLAND_COASTING) return dt;
    if (!scene_->IsGroupTimeScaleEnabled()) return dt;
    const int32_t g = island->object->timeScaleGroup;
    int32_t factor = 1;
    if (g < 0 && !(island->object->flags & kObjectDriven)) factor = int8_t((-int64_t(g)) % 32);
    return factor * dt;
}

void CSolver::invalidateIslands() {
    meshNumbersStale = 1;
    lastFrameStamp = -1;
}

void CSolver::islandRemoved() {
    meshNumbersStale = 1;
    adjacency.purge = 1;
    restingContacts.purge = 1;
    lastFrameStamp = -1;
}

// ---- per-step entry points --------------------------------------------------------------------

void CSolver::preStep() {
    flushIslandQueue();
    findIslands();
    if (flags & SOLVER_REBUILD_COLLIDERS) {
        flags &= ~SOLVER_REBUILD_COLLIDERS;
        rebuildColliders();
    }
}

void CSolver::rebuildColliders() {
    for (CIsland* island : islands) {
        if (!island || !(island->flags & ISLAND_REBUILD_COLLIDER)) continue;
        if (!islandMemoryTest(kMemoryTestBuildCollider, "MallocTest_Scene_buildCollider")) {
            flags |= SOLVER_REBUILD_COLLIDERS; // the next pre-step tries again
            continue;
        }
        if (island->buildCollider()) handOverBuiltCollider(scene_, island->collider);
    }
}

void CSolver::step(double dt) {
    StepPhaseTimes& times = scene_->phaseTimes();
    PhaseClock clock;
    flushIslandQueue();
    findIslands();
    purgeIslandPairs();
    clock.lap(times.islands);
    solveIslands(dt);
    clock = PhaseClock();
    processFracture();
    clock.lap(times.fracture);
    if (flags & SOLVER_OUT_OF_WORLD) {
        flags &= ~SOLVER_OUT_OF_WORLD;
        freezeOutOfWorld();
    }
}

void CSolver::freezeAtStepEnd(CIsland* island) {
    if (!island) return;
    island->setFlagsAtomic(ISLAND_OUT_OF_WORLD);
    std::atomic_ref<uint32_t>(flags).fetch_or(SOLVER_OUT_OF_WORLD);
}

void CSolver::freezeOutOfWorld() {
    // freeze() queues islands, which never changes the island list itself.
    for (CIsland* island : islands) {
        if (!island || !(island->flags & ISLAND_OUT_OF_WORLD)) continue;
        if (island->flags & (ISLAND_QUEUED | ISLAND_DEAD | ISLAND_FIXED | ISLAND_RESTING)) continue;
        island->clearFlagsAtomic(ISLAND_OUT_OF_WORLD);
        island->freeze();
    }
}

void CSolver::rebuildIslandsForFrame() {
    if (scene_->frameNumber() == lastFrameStamp) return;
    lastFrameStamp = scene_->frameNumber();
    flushIslandQueue();
    findIslands();
    purgeIslandPairs();
    islands.removeIf([](CIsland* island) {
        if (!island || !(island->flags & ISLAND_DEAD)) return false;
        delete island;
        return true;
    });
}

void CSolver::checkTempMemory() { pool_.check(scene_->GetTempMemoryLimit()); }

// ---- island finding ---------------------------------------------------------------------------

void CSolver::findIslands() {
    // A failed pass keeps the dirty lists; this pass is the retry.
    islandBuildFailed = 0;
    scene_->requeueLostDirtyNodes();
    if (!findDirtyObjectIslands()) return;
    const Array<CStaticNode*>& dirtyNodes = scene_->dirtyNodes();
    if (dirtyNodes.empty()) return;
    groupDirtyNodes(dirtyNodes);
    buildRootIslands();
    rootList.clear();
}

bool CSolver::findDirtyObjectIslands() {
    Array<CObject*>& dirtyObjects = scene_->dirtyObjects();
    if (!dirtyObjects.empty()) {
        InlineArray<CObject*, 256 * sizeof(CObject*)> skipped;
        for (CObject* object : dirtyObjects) {
            const double probe =
                (double(object->nodes.size()) + kMemoryTestFindIslandsSlack) * kMemoryTestFindIslandsPerNode;
            if (!islandMemoryTest(probe, "MallocTest_Scene_findIslandsObject")) {
                if (!skipped.pushBack(object)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                continue;
            }
            findIslandsObject(object);
        }
        if (islandBuildFailed) {
            recoverObjectIslands();
            return false;
        }
        // Chosen: an object skipped for a refused probe stays dirty, so that the next pass
        // builds its islands instead of leaving it without any.
        for (CObject* object : dirtyObjects) {
            bool keep = false;
            for (CObject* o : skipped) keep |= o == object;
            if (!keep) object->flags &= ~uint32_t(kObjectDirty);
        }
        dirtyObjects.removeIf([](CObject* o) { return !(o->flags & kObjectDirty); });
    }
    return true;
}

void CSolver::groupDirtyNodes(const Array<CStaticNode*>& dirtyNodes) {
    // Group the dirty nodes (union-find through the nodes' link fields). Neighbours that are not
    // dirty themselves may join a group; their links are reset afterwards.
    InlineArray<CStaticNode*, 2048> outsiders;
    auto join = [&](CStaticNode* a, CStaticNode* b) {
        if (!(b->flags & kNodeDirty) && !(b->flags & kNodeOutsiderMark)) {
            b->flags |= kNodeOutsiderMark;
            if (!outsiders.pushBack(b)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        }
        linkNodes(a, b);
    };
    for (CStaticNode* sn : dirtyNodes) {
        if (sn->isStatic()) continue;
        auto* node = static_cast<CNode*>(sn);
        const uint32_t kind = node->flags & kNodeNotFree;
        for (Node* e : node->neighbours) {
            auto* other = static_cast<CStaticNode*>(e);
            if (other == sn) continue;
            if (kind & kNodeFixed) {
                if ((other->flags & (kNodeDirty | kNodeFixed)) == (kNodeDirty | kNodeFixed) &&
                    other->partNumber == node->partNumber)
                    linkNodes(node, other);
            } else if (kind & kNodeFrozen) {
                if ((other->flags & (kNodeDirty | kNodeFrozen)) == (kNodeDirty | kNodeFrozen) &&
                    other->partNumber == node->partNumber)
                    linkNodes(node, other);
            } else if (!(other->flags & kNodeNotFree)) {
                join(node, other);
            }
        }
    }
    for (CStaticNode* node : dirtyNodes) {
        CStaticNode* root = findRoot(node);
        root->islandGroupSize = 1;
        root->flags |= kNodeRootMark;
    }
    rootList.clear();
    for (CStaticNode* node : dirtyNodes) {
        if (node->flags & kNodeRootMark) {
            if (!rootList.pushBack(node)) islandBuildFailed = 1;
            continue;
        }
        ++static_cast<CStaticNode*>(node->link)->islandGroupSize;
        chainUnderRoot(node);
    }
    for (CStaticNode* n : outsiders) {
        n->link = nullptr;
        n->flags &= ~kNodeOutsiderMark;
    }
    std::stable_sort(rootList.begin(), rootList.end(), [](const CStaticNode* a, const CStaticNode* b) {
        return a->islandGroupSize > b->islandGroupSize;
    });
}

void CSolver::buildRootIslands() {
    initBatchStart = islands.size();
    initCount = int32_t(rootList.size());
    initCursor = 0;
    for (CStaticNode* root : rootList) {
        root->flags &= ~kNodeRootMark;
        CIsland* island = newIsland(scene_, root);
        if (!island) islandBuildFailed = 1;
        if (!islands.pushBack(island)) {
            // The batch must stay the list's tail: this root's nodes go to the recovery.
            islandBuildFailed = 1;
            discardIsland(island);
            initCount = int32_t(islands.size() - initBatchStart);
            break;
        }
    }
    initializeBatch();

    // Counted first: finishing may queue a refused island, which takes its count off again.
    for (int32_t i = 0; i < initCount; ++i) {
        CIsland* island = islands[initBatchStart + uint32_t(i)];
        if (island && island->isActive()) scene_->addActiveTets(int32_t(island->tets.size()));
    }
    for (int32_t i = 0; i < initCount; ++i) {
        CIsland* island = islands[initBatchStart + uint32_t(i)];
        if (!island) continue;
        island->finishInitialize(this);
        if (island->initializationFailed()) islandBuildFailed = 1;
        if (island->collider && !island->surfaceNodes.empty()) handOverBuiltCollider(scene_, island->collider);
    }
    if (islandBuildFailed) {
        recoverNodeIslands();
    } else {
        scene_->clearDirtyNodes();
    }
}

// After the compressing finds every member links straight to its root; the root's own link
// (null while it is a root) then becomes the head of its member chain.
void CSolver::chainUnderRoot(CStaticNode* node) {
    auto* root = static_cast<CStaticNode*>(node->link);
    node->link = root->link;
    root->link = node;
}

void CSolver::discardIsland(CIsland* island) {
    if (!island) return;
    if (island->collider) giveUpIslandCollider(scene_, island->collider);
    island->collider = nullptr;
    delete island;
}

void CSolver::linkNodes(CStaticNode* a, CStaticNode* b) {
    CStaticNode* ra = findRoot(a);
    CStaticNode* rb = findRoot(b);
    if (ra == rb) return;
    // A group's root must be one of the dirty nodes, which alone reach the root list.
    if (!(rb->flags & kNodeDirty) && (ra->flags & kNodeDirty)) std::swap(ra, rb);
    ra->link = rb;
}

void CSolver::initializeBatch() {
    if (initCount <= 0) return;
    // Node-to-island pointers are set here, before any worker reads them, so that the parallel
    // part only reads what other workers might otherwise be writing. So are frozen nodes' velocities
    // cleared: a frozen region's nodes are corners of the moving island's tetrahedra around it,
    // whose collider another worker builds from their velocities meanwhile.
    for (int32_t i = 0; i < initCount; ++i) {
        CIsland* island = islands[initBatchStart + uint32_t(i)];
        if (!island) continue;
        for (CStaticNode* n = rootList[uint32_t(i)]; n; n = static_cast<CStaticNode*>(n->link)) {
            n->island = island;
            n->flags &= ~uint32_t(kNodeMarkMask);
            if (n->flags & kNodeFrozen) n->velocity = Vec3(0, 0, 0);
        }
    }
    const CZEL& root = CZEL::instance();
    int32_t threads = std::min(initCount, std::max(root.numThreads(), 1));
    if (threads > 1) {
        const int32_t group = root.newGroup()();
        (void)group;
        for (int32_t t = 1; t < threads; ++t) root.runTask()(initializeIslandsWorker, this, 0);
        initializeIslandsWorker(this, 0);
        root.waitGroup()(group);
    } else {
        initializeIslandsWorker(this, 0);
    }
}

void CSolver::initializeIslandsWorker(void* data, int32_t) {
    auto* solver = static_cast<CSolver*>(data);
    for (;;) {
        int32_t index;
        {
            CriticalSectionLock guard(solver->initLock);
            if (solver->initCursor >= solver->initCount) return;
            index = solver->initCursor++;
        }
        CIsland* island = solver->islands[solver->initBatchStart + uint32_t(index)];
        CStaticNode* first = solver->rootList[uint32_t(index)];
        if (island) islandInitialize(island, first, nullptr, 0, true);
    }
}

void CSolver::findIslandsObject(CObject* object) {
    // Chosen: a dirty static object is rebuilt whole, so the islands it still has go first;
    // otherwise the parts that did not change would be found a second time.
    for (CIsland* island : islands)
        if (island && island->object == object && !(island->flags & (ISLAND_QUEUED | ISLAND_DEAD)))
            queueIslandRebuild(island);
    flushIslandQueue();
    // Parts in ascending order of the part number taken as unsigned, so part -1 comes last.
    struct Part {
        uint32_t key;
        CStaticNode* root;
        Array<CStaticTet*>* tets;
    };
    Array<Part> parts;
    auto findPart = [&parts](int32_t partNumber) -> Part* {
        const uint32_t key = uint32_t(partNumber);
        Part* it =
            std::lower_bound(parts.begin(), parts.end(), key, [](const Part& p, uint32_t k) { return p.key < k; });
        return it != parts.end() && it->key == key ? it : nullptr;
    };
    for (CStaticNode* node : object->nodes) node->link = nullptr;
    for (CStaticNode* node : object->nodes) {
        if (Part* p = findPart(node->partNumber)) {
            linkNodes(p->root, node);
            continue;
        }
        const uint32_t key = uint32_t(int32_t(node->partNumber));
        if (!parts.pushBack(Part{key, node, nullptr})) {
            // Its nodes stay unchained and island-less: the object recovery resets them.
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            islandBuildFailed = 1;
            continue;
        }
        // Keep the list ordered: move the new part down to its place.
        for (uint32_t i = parts.size() - 1; i > 0 && parts[i - 1].key > parts[i].key; --i)
            std::swap(parts[i - 1], parts[i]);
    }
    // The root of each part is its last node: every later node was linked under it.
    for (CStaticNode* node : object->nodes) findRoot(node);
    for (Part& p : parts) {
        p.root = findRoot(p.root);
        p.root->flags |= kNodeRootMark;
    }
    // A node whose part could not be listed is linked to nothing: it stays out of every chain.
    for (CStaticNode* node : object->nodes)
        if (!(node->flags & kNodeRootMark) && node->link) chainUnderRoot(node);
    for (CStaticTet* t : object->tets) {
        if (t->flags & kTetVisited) continue;
        t->flags |= kTetVisited;
        Part* p = findPart(t->nodes[0]->partNumber);
        if (!p) continue;
        if (!p->tets) {
            void* block = engineAlloc(sizeof(Array<CStaticTet*>), 8, "Array");
            if (!block) {
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                continue;
            }
            p->tets = new (block) Array<CStaticTet*>();
        }
        if (!p->tets->pushBack(t)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    }
    for (CStaticTet* t : object->tets) t->flags &= ~uint32_t(kTetVisited);

    for (Part& p : parts) {
        p.root->flags &= ~kNodeRootMark;
        CIsland* island = newIsland(scene_, p.root);
        if (!island || !islands.pushBack(island)) {
            // Chosen: the part's nodes are left to the object recovery, which resets them all.
            discardIsland(island);
            islandBuildFailed = 1;
            continue;
        }
        Array<CStaticTet*>* list = p.tets;
        islandInitialize(island, p.root, list ? list->begin() : nullptr, list ? list->size() : 0, false);
        island->finishInitialize(this);
        if (island->initializationFailed()) islandBuildFailed = 1;
        if (island->collider && !island->surfaceNodes.empty()) handOverBuiltCollider(scene_, island->collider);
    }
    for (Part& p : parts) {
        if (!p.tets) continue;
        p.tets->~Array<CStaticTet*>();
        engineFree(p.tets);
    }
    // Nodes left chained by a part that got no island.
    for (CStaticNode* node : object->nodes) node->link = nullptr;
}

void CSolver::releaseTetContacts(Array<int32_t>& ids, bool final) {
    if (ids.empty() || (!final && ids.size() < kTetIdBatch)) return;
    releaseContactsOfTets(scene_, ids.begin(), ids.size());
    ids.clear();
}

void CSolver::recoverObjectIslands() {
    Array<CObject*>& dirtyObjects = scene_->dirtyObjects();
    for (CObject* object : dirtyObjects) {
        for (CStaticTet* t : object->tets) t->flags &= ~uint32_t(kTetVisited);
        for (CIsland* island : islands)
            if (island && island->object == object && !(island->flags & (ISLAND_QUEUED | ISLAND_DEAD)))
                queueIslandRebuild(island);
    }
    flushIslandQueue();
    Array<int32_t> ids;
    for (CObject* object : dirtyObjects) {
        for (CStaticNode* node : object->nodes) {
            node->island = nullptr;
            node->flags &= ~uint32_t(kNodeMarkMask);
            node->link = nullptr;
        }
        for (CStaticTet* t : object->tets) {
            t->island = nullptr;
            if (!ids.pushBack(t->id)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            releaseTetContacts(ids, false);
        }
    }
    releaseTetContacts(ids, true);
    islands.removeIf([](CIsland* island) { return island == nullptr; });
}

void CSolver::recoverNodeIslands() {
    for (int32_t i = 0; i < initCount; ++i) {
        CIsland* island = islands[initBatchStart + uint32_t(i)];
        if (!island) continue;
        for (CStaticTet* t : island->tets) t->flags &= ~uint32_t(kTetVisited);
        if (!(island->flags & (ISLAND_QUEUED | ISLAND_DEAD))) queueIslandRebuild(island);
    }
    flushIslandQueue();
    Array<int32_t> ids;
    for (CStaticNode* sn : scene_->dirtyNodes()) {
        sn->island = nullptr;
        sn->flags &= ~uint32_t(kNodeMarkMask);
        sn->link = nullptr;
        if (sn->isStatic()) continue;
        for (CStaticTet* t : static_cast<CNode*>(sn)->tets) {
            if (t->flags & kTetVisited) continue;
            t->flags |= kTetVisited;
            if (!ids.pushBack(t->id)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            releaseTetContacts(ids, false);
        }
    }
    for (CStaticNode* sn : scene_->dirtyNodes()) {
        if (sn->isStatic()) continue;
        for (CStaticTet* t : static_cast<CNode*>(sn)->tets) t->flags &= ~uint32_t(kTetVisited);
    }
    releaseTetContacts(ids, true);
    islands.removeIf([](CIsland* island) { return island == nullptr; });
    initCount = 0;
}
