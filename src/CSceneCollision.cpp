// The scene's collision pass: collider lists, the world broad phase, the pair filter, the
// per-worker records, and (below) the work shared by the worker tasks.
#include <new>

#include "CCollider.h"
#include "CObject.h"
#include "CScene.h"
#include "CZEL.h"
#include "collisionFilter.h"
#include "engineMemory.h"
#include "islandSeam.h"

namespace {

// Island seams until the island unit lands.
bool islandIsFixed(const CIsland*) { return false; }
void markIslandOutOfWorld(CIsland*) {}

// Broad-phase records of one update: in place up to 1024, one heap block beyond.
class SapRecords {
public:
    explicit SapRecords(uint32_t count) {
        if (count > kInline) {
            heap_ = static_cast<SapAabb*>(engineAlloc(uint64_t(count) * sizeof(SapAabb), 2, "SapAabb"));
            if (!heap_) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        }
    }
    ~SapRecords() { engineFree(heap_); }
    SapRecords(const SapRecords&) = delete;
    SapRecords& operator=(const SapRecords&) = delete;
    bool ok(uint32_t count) const { return count <= kInline || heap_ != nullptr; }
    SapAabb* data() { return heap_ ? heap_ : inline_; }

private:
    static constexpr uint32_t kInline = 1024;
    SapAabb inline_[kInline];
    SapAabb* heap_ = nullptr;
};

// The world record of a box moved by `offset`; true when a corner had to be clamped into the
// world box (the island has then left the world).
bool worldRecord(const Sap& sap, uint16_t handle, const Vec3& boxMin, const Vec3& boxMax, const Vec3& offset,
                 SapAabb& out) {
    const Vec3& w = sap.worldMin();
    const double* scale = sap.scale();
    const double lo[3] = {(boxMin.x + offset.x - w.x) * scale[0], (boxMin.y + offset.y - w.y) * scale[1],
                          (boxMin.z + offset.z - w.z) * scale[2]};
    const double hi[3] = {(boxMax.x + offset.x - w.x) * scale[0], (boxMax.y + offset.y - w.y) * scale[1],
                          (boxMax.z + offset.z - w.z) * scale[2]};
    bool clamped = false;
    for (int a = 0; a < 3; ++a)
        clamped = clamped || !(lo[a] >= 0.0) || lo[a] > 65532.0 || !(hi[a] >= 0.0) || hi[a] > 65532.0;
    uint16_t qlo[3], qhi[3];
    Sap::quantize(lo, qlo, 0);
    Sap::quantize(hi, qhi, 1);
    out = SapAabb{handle, qlo[0], qlo[1], qlo[2], qhi[0], qhi[1], qhi[2]};
    return clamped;
}

// The two colliders of a world pair key: a is the client of the larger handle, b of the smaller.
ColliderPair pairOfKey(const Sap& sap, uint32_t key) {
    return {static_cast<CCollider*>(sap.client(uint16_t(key & 0xFFFF))),
            static_cast<CCollider*>(sap.client(uint16_t(key >> 16)))};
}

// Keeps colliderPairs and fastPairs in step with the last world update. A pair of two fixed
// islands never needs a narrow phase. The regular update keeps a pair when a collider is
// refittable (two colliders that never move cannot start touching); the sweep keeps every pair
// it meets, since it only boxes fast colliders.
void applyPairChanges(CollisionBlock& cb, bool sweep) {
    const IntHashSet& added = cb.worldSap.addedPairs();
    for (uint32_t i = 0; i < added.capacity(); ++i) {
        const uint32_t key = added.slot(i);
        if (!key) continue;
        const ColliderPair p = pairOfKey(cb.worldSap, key);
        if (islandIsFixed(p.a->island) && islandIsFixed(p.b->island)) continue;
        const uint32_t flags = p.a->flags | p.b->flags;
        if (sweep) {
            cb.fastPairs.insert(key);
            cb.colliderPairs.insert(key);
            continue;
        }
        if (flags & COLLIDER_REFITTABLE) cb.colliderPairs.insert(key);
        if (flags & COLLIDER_FAST) cb.fastPairs.insert(key);
    }
    const IntHashSet& removed = cb.worldSap.removedPairs();
    for (uint32_t i = 0; i < removed.capacity(); ++i) {
        const uint32_t key = removed.slot(i);
        if (!key) continue;
        cb.colliderPairs.remove(key);
        cb.fastPairs.remove(key);
    }
}

void destroyCollider(CCollider* c) {
    c->~CCollider();
    engineFree(c);
}

CollisionFilterSide filterSide(const CCollider* c) {
    CollisionFilterSide s{};
    s.id = c->id;
    s.refitStamp = c->refitStamp;
    if (c->object) {
        s.categories = c->object->collisionCategories;
        s.mask = c->object->collisionMask;
        s.group = c->object->collisionGroup;
    }
    s.hasIsland = c->island != nullptr;
    s.meshNumber = islandMeshNumber(c->island);
    return s;
}

}  // namespace

void CScene::rebuildThreadData() {
    CollisionBlock& cb = collision_;
    OpcodeThreadData::destroyArray(cb.threadData);
    cb.threadData = nullptr;
    cb.threadCount = 0;
    const int32_t n = CZEL::instance().numThreads();
    cb.threadData = OpcodeThreadData::createArray(n);
    cb.threadCount = OpcodeThreadData::countOf(cb.threadData);
    cb.nextThreadData = 0;
}

bool CScene::addNewCollider(CCollider* collider) {
    if (!collision_.newColliders.pushBack(collider)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    return true;
}

void CScene::markColliderDead(CCollider* collider) {
    if (collider->flags & COLLIDER_RELEASED) return;
    collider->flags |= COLLIDER_RELEASED;
    ++collision_.deadColliderCount;
}

void CScene::purgeDeadColliders() {
    CollisionBlock& cb = collision_;
    Array<CCollider*>* lists[3] = {&cb.newColliders, &cb.staticColliders, &cb.dynamicColliders};
    for (Array<CCollider*>* list : lists)
        list->removeIf([](CCollider* c) {
            if (!(c->flags & COLLIDER_RELEASED)) return false;
            destroyCollider(c);
            return true;
        });
    cb.deadColliderCount = 0;
}

void CScene::releaseColliders() {
    CollisionBlock& cb = collision_;
    Array<CCollider*>* lists[3] = {&cb.newColliders, &cb.staticColliders, &cb.dynamicColliders};
    for (Array<CCollider*>* list : lists) {
        for (CCollider* c : *list) destroyCollider(c);
        list->clearAndFree();
    }
    cb.deadColliderCount = 0;
}

bool CScene::mayCollide(const CCollider* a, const CCollider* b) const {
    return collisionFilterAllows(filterSide(a), filterSide(b), stepCount_);
}

bool CScene::updateBroadPhase(Array<CCollider*>& list, Array<CCollider*>* fastList) {
    CollisionBlock& cb = collision_;
    bool changed = false;
    SapRecords records(list.size());
    if (!records.ok(list.size())) {
        // Still let removed boxes leave, so that no pair key outlives its collider.
        cb.worldSap.updateBoxes(0, records.data());
        applyPairChanges(cb, false);
        return false;
    }
    SapAabb* out = records.data();
    uint32_t count = 0;
    const Vec3 noOffset(0, 0, 0);
    for (CCollider* c : list) {
        if (fastList && isFastMoving(*c, collisionHorizon_, c->velocity)) {
            if (!(c->flags & COLLIDER_FAST)) {
                c->flags |= COLLIDER_FAST;
                changed = true;
            }
            if (!fastList->pushBack(c)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            continue;
        }
        if (c->flags & COLLIDER_FAST) {
            c->flags &= ~COLLIDER_FAST;
            changed = true;
        }
        // Handle 0 is the Sap's sentinel: a collider whose box could not be added stays unboxed.
        if (c->worldHandle == 0) continue;
        if (worldRecord(cb.worldSap, c->worldHandle, c->boxMin, c->boxMax, noOffset, out[count]))
            markIslandOutOfWorld(c->island);
        ++count;
    }
    cb.worldSap.updateBoxes(count, out);
    applyPairChanges(cb, false);
    return changed;
}

void CScene::collisionDetection() {
    // Filled in with the worker protocol.
}
void CScene::collisionWorker() {}
void CScene::recordContactEvent(OpcodeThreadData&, CContact*) {}
void CScene::runFastPass() {}
void CScene::sweepFastColliders(Array<CCollider*>&) {}
