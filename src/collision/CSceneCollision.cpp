// The scene's collision pass: collider lists, the world broad phase, the pair filter, the
// per-worker records, and (below) the work shared by the worker tasks.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "collision/CCollider.h"
#include "solve/CIsland.h"
#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "solve/CSolver.h"
#include "scene/CStaticTet.h"
#include "core/CZEL.h"
#include "core/Heap.h"
#include "collision/collisionFilter.h"
#include "contact/contactForceModel.h"
#include "contact/contactThresholds.h"
#include "core/engineMemory.h"
#include "contact/restingHold.h"
#include "collision/fastSweep.h"
#include "core/sortWithSortedTail.h"
#include "core/vec3Ops.h"

namespace {

// Contact updates handed out at once: enough that the few at the start of a share, which come
// without their records fetched ahead, are a small part of it, and the lock is taken rarely.
constexpr uint32_t kContactsPerTake = 48;

// Island flags are read atomically: the fast pass may mark an island while other workers read.
uint32_t islandFlags(const CIsland* island) {
    return island ? std::atomic_ref<uint32_t>(const_cast<CIsland*>(island)->flags).load(std::memory_order_relaxed) : 0;
}

bool islandIsFixed(const CIsland* island) { return (islandFlags(island) & ISLAND_FIXED) != 0; }

// A tetrahedron of a fixed island takes part in an impact only when the host moves it.
bool islandTakesImpacts(const CIsland* island) {
    const uint32_t f = islandFlags(island);
    return !(f & ISLAND_FIXED) || (f & ISLAND_MOVING_STATIC);
}

// One side moving (solved this sub-step), the other resting (frozen, not fixed).
bool movingMeetsResting(const CIsland* a, const CIsland* b) {
    const uint32_t fa = islandFlags(a), fb = islandFlags(b);
    auto moving = [](uint32_t f) { return !(f & (ISLAND_FIXED | ISLAND_RESTING | ISLAND_DEAD)); };
    auto resting = [](uint32_t f) { return (f & (ISLAND_FIXED | ISLAND_RESTING | ISLAND_DEAD)) == ISLAND_RESTING; };
    return a && b && ((moving(fa) && resting(fb)) || (resting(fa) && moving(fb)));
}

// The island's box left the world: the solver freezes it at the end of the step. Called from the
// fast pass too, hence the atomic flag updates.
void markIslandOutOfWorld(CScene& scene, CIsland* island) {
    if (CSolver* solver = scene.solver()) solver->freezeAtStepEnd(island);
}

void collisionTask(void* data, int32_t) { static_cast<CScene*>(data)->collisionWorker(); }

// Processing order of candidates: the most triangles first, so that the longest queries start
// early and the tail of the pass is made of cheap pairs; then the larger first id, then (for a
// total order) the larger second id.
bool pairBefore(const ColliderPair& p, const ColliderPair& q) {
    const int64_t tp = int64_t(p.a->triangleCount) + p.b->triangleCount;
    const int64_t tq = int64_t(q.a->triangleCount) + q.b->triangleCount;
    if (tp != tq) return tp > tq;
    if (p.a->id != q.a->id) return p.a->id > q.a->id;
    return p.b->id > q.b->id;
}

// Self-collision of a collider is tested when it was refit in this step, else one step in eight.
bool selfCollisionDue(const CCollider* c, int32_t stepCount) {
    return (c->flags & COLLIDER_SELF_COLLISION) && !islandIsFixed(c->island) &&
           (c->refitStamp == stepCount || c->id % 8 == stepCount % 8);
}

// Float bits of the sweep slot: the low word holds the rate, later the time of impact; the high
// word the period in intervals.
float slotFloat(const CCollider* c) {
    const uint32_t bits = uint32_t(c->sweepSlot);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
void setSlotFloat(CCollider* c, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    c->sweepSlot = (c->sweepSlot & 0xFFFFFFFF00000000ull) | bits;
}
int32_t slotPeriod(const CCollider* c) { return int32_t(c->sweepSlot >> 32); }
void setSlotPeriod(CCollider* c, int32_t period) {
    c->sweepSlot = (uint64_t(uint32_t(period)) << 32) | (c->sweepSlot & 0xFFFFFFFFull);
}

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
        clamped = clamped || !(lo[a] >= 0.0) || lo[a] > Sap::kMaxScaled || !(hi[a] >= 0.0) || hi[a] > Sap::kMaxScaled;
    uint16_t qlo[3], qhi[3];
    Sap::quantizeBox(lo, hi, qlo, qhi);
    out = SapAabb{handle, qlo[0], qlo[1], qlo[2], qhi[0], qhi[1], qhi[2]};
    return clamped;
}

// The two colliders of a world pair key: a is the client of the larger handle, b of the smaller.
ColliderPair pairOfKey(const Sap& sap, uint32_t key) {
    return {static_cast<CCollider*>(sap.client(uint16_t(key & 0xFFFF))),
            static_cast<CCollider*>(sap.client(uint16_t(key >> 16)))};
}

// A pair of a box whose removal a refused world update left pending: its collider is destroyed
// already, and the pair leaves the sets at the next update that goes through.
bool pairOfRemovedBox(const Sap& sap, uint32_t key) {
    return sap.removalsPending() &&
           (sap.state(uint16_t(key & 0xFFFF)) == SAP_BOX_MARKED || sap.state(uint16_t(key >> 16)) == SAP_BOX_MARKED);
}

// Keeps colliderPairs and fastPairs in step with the last world update. A pair of two fixed
// islands never needs a narrow phase. The regular update keeps a pair when a collider is
// refittable (two colliders that never move cannot start touching); the sweep keeps every pair
// it meets, since it only boxes fast colliders.
// Which of the scene's pair sets a broad-phase pair belongs in (none when both are fixed).
void enterPair(CollisionBlock& cb, uint32_t key, bool sweep) {
    if (pairOfRemovedBox(cb.worldSap, key)) return;
    const ColliderPair p = pairOfKey(cb.worldSap, key);
    if (islandIsFixed(p.a->island) && islandIsFixed(p.b->island)) return;
    const uint32_t flags = p.a->flags | p.b->flags;
    bool ok = true;
    if (sweep) {
        ok = cb.fastPairs.insert(key) || cb.fastPairs.contains(key);
        ok = (cb.colliderPairs.insert(key) || cb.colliderPairs.contains(key)) && ok;
        if (!ok) cb.pairsNeedResync = true;
        return;
    }
    if (flags & COLLIDER_REFITTABLE) ok = cb.colliderPairs.insert(key) || cb.colliderPairs.contains(key);
    if (flags & COLLIDER_FAST) ok = (cb.fastPairs.insert(key) || cb.fastPairs.contains(key)) && ok;
    if (!ok) cb.pairsNeedResync = true;
}

// After a lost pair change (memory refused): every mirrored pair the broad phase no longer
// holds goes, and every pair it holds is entered again.
void resyncPairs(CollisionBlock& cb) {
    cb.pairsNeedResync = false;
    const IntHashSet& current = cb.worldSap.currentPairs();
    for (IntHashSet* mirror : {&cb.colliderPairs, &cb.fastPairs}) {
        InlineArray<uint32_t, 4096> stale;
        for (uint32_t i = 0; i < mirror->capacity(); ++i)
            if (mirror->slot(i) && !current.contains(mirror->slot(i)) && !stale.pushBack(mirror->slot(i)))
                cb.pairsNeedResync = true; // the rest goes at the next update
        for (uint32_t key : stale) mirror->remove(key);
    }
    for (uint32_t i = 0; i < current.capacity(); ++i)
        if (current.slot(i)) enterPair(cb, current.slot(i), false);
}

void applyPairChanges(CollisionBlock& cb, bool sweep) {
    if (cb.worldSap.takePairChangesLost() || cb.pairsNeedResync) {
        resyncPairs(cb);
        return;
    }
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
    s.meshNumber = c->island ? c->island->meshNumber : -1;
    return s;
}

} // namespace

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
    // A collider rebuilt in place is listed already; a second entry would destroy it twice.
    if (collider->flags & COLLIDER_LISTED) return true;
    if (!collision_.newColliders.pushBack(collider)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return false;
    }
    collider->flags |= COLLIDER_LISTED;
    return true;
}

void CScene::giveUpCollider(CCollider* collider) {
    if (!collider) return;
    collider->island = nullptr;
    if (collider->flags & COLLIDER_LISTED) {
        markColliderDead(collider);
        return;
    }
    // Never handed to the pass, so no task can hold it: its box (not yet in the lists) goes now.
    destroyCollider(collider);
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
            markIslandOutOfWorld(*this, c->island);
        ++count;
    }
    cb.worldSap.updateBoxes(count, out);
    applyPairChanges(cb, false);
    return changed;
}

namespace {

// The narrow phase of one candidate, on one worker. Pairs are looked up by their tetrahedron ids;
// only a new pair gets a record (the spare, which then becomes the new contact).
class PairProcessor {
public:
    PairProcessor(CScene& scene, OpcodeThreadData& record, Array<ColliderTrianglePair>& selfPairs)
        : scene_(scene), record_(record), selfPairs_(selfPairs), limit_(uint32_t(scene.contactLimit())) {}
    ~PairProcessor() { engineFree(spare_); }
    PairProcessor(const PairProcessor&) = delete;
    PairProcessor& operator=(const PairProcessor&) = delete;

    void process(const ColliderPair& pair) {
        if (uint32_t(scene_.contactTable().size()) >= limit_ || uint32_t(record_.newContacts.size()) >= limit_) {
            CZEL::instance().setError(ZEL_ERROR_CONTACT_LIMIT);
            return;
        }
        if (pair.a == pair.b) {
            CCollider* c = pair.a;
            c->updateSelfSap();
            if (!c->findSelfContacts(selfPairs_)) return;
            for (const ColliderTrianglePair& t : selfPairs_)
                if (!tetPairs(t.t1->tets, t.t2->tets)) return;
            return;
        }
        pair.a->refreshTree();
        pair.b->refreshTree();
        record_.cache.model0 = &pair.a->model;
        record_.cache.model1 = &pair.b->model;
        // Only triangle pairs that add a tetrahedron pair come back, each tetrahedron pair once,
        // in an order of the query's own. No result depends on it: the new contacts are entered
        // in key order at the merge, the found marks and the impact table (which keeps its probe
        // runs in key order) come out the same in any order, and the event samples are sorted.
        if (!record_.collider.collideOwnerPairs(record_.cache) || !record_.collider.contactStatus()) return;
        const aabbkit::TrianglePair* hits = record_.collider.pairs();
        const uint32_t n = record_.collider.pairCount();
        // The ids of the tetrahedra decide the lookups: their records are fetched a few hits ahead.
        // The contact table's slots are not: fetching them in stages as well only moved the misses
        // into this loop (docs/collision.md).
        constexpr uint32_t kAhead = 4;
        for (uint32_t k = 0; k < n; ++k) {
            if (k + kAhead < n) {
                for (CStaticTet* t : pair.a->triangles[hits[k + kAhead].first].tets) __builtin_prefetch(t);
                for (CStaticTet* t : pair.b->triangles[hits[k + kAhead].second].tets) __builtin_prefetch(t);
            }
            if (!tetPairs(pair.a->triangles[hits[k].first].tets, pair.b->triangles[hits[k].second].tets)) return;
        }
    }

private:
    // The four tetrahedron pairs of two triangles; false when no spare record could be had.
    bool tetPairs(CStaticTet* const first[2], CStaticTet* const second[2]) {
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                CStaticTet* a = first[i];
                CStaticTet* b = second[j];
                if (!a || !b || a == b) continue;
                const TetPairResult result = tetPairStep(a, b);
                if (result == kNoRecord) return false;
                if (result == kTableFull) break; // newContacts is full: the rest of this i
            }
        return true;
    }

    enum TetPairResult { kDone, kTableFull, kNoRecord };

    // Marks a known pair as seen again, or enters a new one (the ids as CContact orders them).
    TetPairResult tetPairStep(CStaticTet* a, CStaticTet* b) {
        const bool aFirst = a->id < b->id;
        const int32_t smaller = aFirst ? a->id : b->id;
        const int32_t larger = aFirst ? b->id : a->id;
        ContactTable<CContact>& table = scene_.contactTable();
        const uint32_t found = table.findPair(smaller, larger);
        if (found != table.capacity()) {
            std::atomic_ref<uint8_t>(table.slot(found)->isNew).store(1, std::memory_order_relaxed);
            return kDone;
        }
        if (record_.newContacts.findPair(smaller, larger) != record_.newContacts.capacity()) return kDone;
        if (uint32_t(record_.newContacts.size()) >= limit_) return kTableFull;
        if (!spare_) {
            spare_ = static_cast<CContact*>(engineAlloc(sizeof(CContact), 16, "CContact"));
            if (!spare_) {
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                return kNoRecord;
            }
        }
        new (spare_) CContact(a, b);
        if (!record_.newContacts.insertFromCollision(spare_).inserted) return kDone; // out of memory
        CContact* contact = spare_;
        spare_ = nullptr;
        if (contact->update(scene_.frameNumber(), true)) scene_.recordContactEvent(record_, contact);
        return kDone;
    }

    CScene& scene_;
    OpcodeThreadData& record_;
    Array<ColliderTrianglePair>& selfPairs_;
    uint32_t limit_; // contactLimit, compared unsigned (-1: none)
    CContact* spare_ = nullptr;
};

// A pair of signed ids as one word whose unsigned order is the pairs' order (first id, then
// second): the flipped sign bits keep negative ids first.
uint64_t orderWord(int32_t first, int32_t second) {
    return (uint64_t(uint32_t(first) ^ 0x80000000u) << 32) | (uint32_t(second) ^ 0x80000000u);
}

// The order of a pass's event samples: by tetrahedron pair, compared as one word (fewer branches
// than ids compared one by one, whose outcomes the predictor cannot learn). It is the order in
// which the contact updates hand the contacts out (the table's key order), so a worker's samples
// are in order but for the head its pair queries made. Each material pair's sums take its own
// samples in this order, which is their order by (material pair, tetrahedron pair) too: the
// sums are those of that order. Sorted by material pair first, the samples of a pile struck by a
// body of another material lost their order at every contact with that body, and the whole list
// was sorted in every pass (a twentieth of the collision pass of the struck, broken pile).
constexpr auto eventSampleBefore = [](const CollisionEventSample& a, const CollisionEventSample& b) {
    return orderWord(a.tetId0, a.tetId1) < orderWord(b.tetId0, b.tetId1);
};

} // namespace

void CScene::collisionDetection() {
    CollisionBlock& cb = collision_;
    if (cb.deadColliderCount != 0) purgeDeadColliders();
    if (solver_ && solver_->islandBuildFailed) return;
    if (!cb.threadData) {
        rebuildThreadData(); // a failed rebuild earlier; error 2 is set again if it fails now
        if (!cb.threadData) return;
    }
    cb.candidatePairs.clear();
    Array<CCollider*>& fastList = cb.fastList;
    fastList.clear();
    bool changed = updateBroadPhase(cb.dynamicColliders, &fastList);

    if (!cb.newColliders.empty()) {
        const uint32_t fresh = cb.newColliders.size();
        // Room first, so that a collider is never lost between the lists.
        if (!cb.dynamicColliders.reserve(cb.dynamicColliders.size() + fresh) ||
            !cb.staticColliders.reserve(cb.staticColliders.size() + fresh)) {
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        } else {
            for (CCollider* c : cb.newColliders) {
                if (!(c->flags & COLLIDER_REFITTABLE)) {
                    cb.staticColliders.pushBack(c);
                    continue;
                }
                cb.dynamicColliders.pushBack(c);
                // A new fast collider gets its first world box from the sweep.
                if (isFastMoving(*c, collisionHorizon_, c->velocity) && fastList.pushBack(c)) {
                    c->flags |= COLLIDER_FAST;
                    changed = true;
                }
            }
            cb.newColliders.removeIf([](CCollider* c) { return (c->flags & COLLIDER_FAST) != 0; });
            updateBroadPhase(cb.newColliders, nullptr);
            cb.newColliders.clear();
        }
    }

    if (changed) {
        cb.fastPairs.clear();
        for (uint32_t i = 0; i < cb.colliderPairs.capacity(); ++i) {
            const uint32_t key = cb.colliderPairs.slot(i);
            if (!key || pairOfRemovedBox(cb.worldSap, key)) continue;
            const ColliderPair p = pairOfKey(cb.worldSap, key);
            if ((p.a->flags | p.b->flags) & COLLIDER_FAST) cb.fastPairs.insert(key);
        }
    }
    for (uint32_t i = 0; i < cb.colliderPairs.capacity(); ++i) {
        const uint32_t key = cb.colliderPairs.slot(i);
        if (!key || pairOfRemovedBox(cb.worldSap, key)) continue;
        const ColliderPair p = pairOfKey(cb.worldSap, key);
        if ((p.a->flags | p.b->flags) & COLLIDER_FAST) continue; // the fast pass takes it
        if (!mayCollide(p.a, p.b)) continue;
        if (!cb.candidatePairs.pushBack(p)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    }
    // Chosen: a fast collider's self-collision waits for the fast pass, which may still move it.
    for (CCollider* c : cb.dynamicColliders)
        if (!(c->flags & COLLIDER_FAST) && selfCollisionDue(c, stepCount_) &&
            !cb.candidatePairs.pushBack(ColliderPair{c, c}))
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);

    if (!cb.candidatePairs.empty() || contactTable().size() != 0 || !fastList.empty() || cb.fastPairs.size() != 0) {
        std::sort(cb.candidatePairs.begin(), cb.candidatePairs.end(), pairBefore);
        cb.pairsQueued = int32_t(cb.candidatePairs.size());
        cb.nextPair = 0;
        cb.pairsDone = 0;
        cb.contactUpdates.clear();
        cb.nextContactUpdate = 0;
        cb.contactsToUpdate = -1;
        cb.workStage = 0;
        cb.fastColliders = &fastList;
        cb.fastPassClaimed = false;
        cb.fastPassDone = false;
        cb.workSignal.reset();

        CZEL& root = CZEL::instance();
        const int32_t group = root.newGroup()();
        for (int32_t i = 1; i < cb.threadCount; ++i) root.runTask()(collisionTask, this, 0);
        collisionWorker();
        root.waitGroup()(group);
        cb.fastColliders = nullptr;
        cb.updateList = nullptr;
        if (cb.updateListBlock) solver_->releaseTempMemory(cb.updateListBlock);
        cb.updateListBlock = nullptr;
        mergeWorkerFindings();
    }
    wakeAroundImpacts();
    cb.impactTable.reset();
    cb.pressTable.reset();
    // Released colliders are destroyed at the next pass: no pointer to one may stay behind.
    fastList.clear();
}

void CScene::collisionWorker() {
    CollisionBlock& cb = collision_;
    OpcodeThreadData* record;
    {
        CriticalSectionLock guard(cb.collisionLock);
        record = &cb.threadData[cb.nextThreadData];
        if (++cb.nextThreadData >= cb.threadCount) cb.nextThreadData = 0;
    }
    Array<ColliderTrianglePair> selfPairs;
    PairProcessor pairs(*this, *record, selfPairs);
    for (;;) {
        cb.collisionLock.enter();
        if (cb.workStage == 0) {
            cb.workStage = 1;
            cb.collisionLock.leave();
            const int32_t count = buildContactUpdates();
            cb.collisionLock.enter();
            cb.workStage = 2;
            cb.nextContactUpdate = 0;
            cb.contactsToUpdate = count;
            cb.collisionLock.leave();
        } else if (!cb.fastPassClaimed) {
            cb.fastPassClaimed = true;
            cb.collisionLock.leave();
            runFastPass();
        } else if (cb.nextPair < cb.pairsQueued) {
            const ColliderPair pair = cb.candidatePairs[uint32_t(cb.nextPair++)];
            cb.collisionLock.leave();
            pairs.process(pair);
            cb.collisionLock.enter();
            ++cb.pairsDone;
            cb.collisionLock.leave();
        } else if (cb.pairsDone == cb.pairsQueued && cb.contactsToUpdate >= 0 && cb.fastPassDone) {
            ++cb.pairsDone; // no other worker merges
            cb.collisionLock.leave();
            mergeNewContacts();
        } else if (cb.contactsToUpdate - cb.nextContactUpdate > 0 && cb.fastPassDone) {
            const uint32_t first = uint32_t(cb.nextContactUpdate);
            const uint32_t end = first + std::min(kContactsPerTake, uint32_t(cb.contactsToUpdate) - first);
            cb.nextContactUpdate = int32_t(end);
            cb.collisionLock.leave();
            for (uint32_t i = first; i < first + 6 && i < end; ++i) cb.updateList[i]->prefetchRecord();
            for (uint32_t i = first; i < end; ++i) {
                // The records of this worker's next contacts start arriving meanwhile. Only its
                // own: the contacts past its share go to other workers, and fetching them here
                // would only pull their lines away from the processors that update them.
                if (i + 6 < end) cb.updateList[i + 6]->prefetchRecord();
                if (i + 4 < end) cb.updateList[i + 4]->prefetchTets();
                if (i + 2 < end) cb.updateList[i + 2]->prefetchCorners();
                CContact* c = cb.updateList[i];
                // Read, and cleared only when set: a locked exchange waited here for every store
                // of the previous update to drain. A pair processor may still set the mark
                // meanwhile (pairs and updates overlap at the end of the pairs); a mark it sets
                // again just after the load can be lost, which changes nothing: the update stamps
                // a found contact with this step whichever way it goes, as the contact pass does
                // for a contact it finds marked.
                std::atomic_ref<uint8_t> mark(c->isNew);
                const bool found = mark.load(std::memory_order_relaxed) != 0;
                if (found) mark.store(0, std::memory_order_relaxed);
                if (c->update(stepCount_, found)) recordContactEvent(*record, c);
            }
        } else if (cb.fastPassDone && cb.workStage == 2) {
            cb.collisionLock.leave();
            // No more samples come to this worker: sorted here, they are only merged at the end.
            // The contact updates' samples came in key order after those of the pair queries.
            sortWithSortedTail(record->events.begin(), record->events.size(), eventSampleBefore);
            break;
        } else {
            cb.collisionLock.leave();
            cb.workSignal.wait();
        }
    }
    selfPairs.clearAndFree();
    // With several workers each one's scratch goes back to its thread's heap now, where the same
    // thread's blocks of the solve that follows can reuse it; kept to the next pass, each worker's
    // heap held its own largest query beside them, raising the peak (docs/collision.md). A lone
    // worker is the stepping thread: its scratch is kept, not grown again each pass.
    if (cb.threadCount > 1) record->collider.releasePairs();
}

int32_t CScene::buildContactUpdates() {
    CollisionBlock& cb = collision_;
    ContactTable<CContact>& table = contactTable();
    cb.contactUpdates.clear();
    int32_t count = 0;
    // In tetrahedron order rather than the table's hash order: neighbouring updates then read the
    // same and neighbouring tetrahedra and corner nodes while they are still in the cache. Each
    // update writes only its own contact, so their order changes no result. The sort words come
    // from the step's temporary memory, whose low end is resident from the solves anyway, and the
    // list is written over them (kept until the workers are done): in an impact the table holds
    // thousands of contacts, and a list of its own stayed resident at its largest.
    auto* words = solver_ && table.size() > 0
                      ? static_cast<uint64_t*>(solver_->getTempMemory(16 * uint64_t(table.size())))
                      : nullptr;
    const int32_t listedOver = words ? table.listInKeyOrderOver(words) : -1;
    if (listedOver >= 0) {
        cb.updateList = reinterpret_cast<CContact* const*>(words);
        cb.updateListBlock = words;
        count = listedOver;
    } else {
        const bool listed = table.appendInKeyOrder(cb.contactUpdates, words);
        if (words) solver_->releaseTempMemory(words);
        cb.updateList = cb.contactUpdates.begin();
        if (listed) {
            count = int32_t(cb.contactUpdates.size());
        } else {
            // Chosen: without room for the list the existing contacts skip one update.
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        }
    }
    for (Material* m : materials_) static_cast<CMaterial*>(m)->splitCount = 0;
    return count;
}

void CScene::recordContactEvent(OpcodeThreadData& record, CContact* contact) {
    if (contact->flags & CONTACT_GLUED) return;
    const double speed = -contact->normalSpeed;
    CStaticTet* t0 = contact->tet0;
    CStaticTet* t1 = contact->tet1;
    if (speed >= collisionEventThreshold_ && t0->material && t1->material) {
        const bool firstSmaller = t0->material->id <= t1->material->id;
        CollisionEventSample s{};
        s.materialId0 = firstSmaller ? t0->material->id : t1->material->id;
        s.materialId1 = firstSmaller ? t1->material->id : t0->material->id;
        s.tetId0 = contact->smallerId();
        s.tetId1 = contact->largerId();
        s.contact = contact;
        s.speed = std::fabs(speed);
        if (!record.events.pushBack(s)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    }
    if (speed >= kImpactSpeed && islandTakesImpacts(t0->island) && islandTakesImpacts(t1->island) &&
        !record.impacts.pushBack(contact))
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    else if (speed > 0.0 && speed < kImpactSpeed && movingMeetsResting(t0->island, t1->island) &&
             !record.presses.pushBack(contact))
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
}

namespace {

// A new contact the merge could not enter: marked dead (impacts skip it) and kept until the
// pass ends.
void leaveOut(CollisionBlock& cb, CContact* c) {
    c->flags |= CONTACT_DEAD;
    c->parkLinks[0] = reinterpret_cast<uint64_t>(cb.leftOutContacts);
    cb.leftOutContacts = c;
}

} // namespace

void CScene::mergeNewContacts() {
    CollisionBlock& cb = collision_;
    ContactTable<CContact>& table = contactTable();
    // Every worker's new contacts in key order: which worker met which pair must change neither
    // the table's layout nor, at the contact limit, which contacts are left out.
    Array<CContact*>& fresh = cb.mergeScratch;
    fresh.clear();
    uint32_t total = 0;
    for (int32_t r = 0; r < cb.threadCount; ++r) total += uint32_t(cb.threadData[r].newContacts.size());
    if (!fresh.reserve(total)) {
        // Chosen: without room to order them, every new contact is entered (the limit is then not
        // applied in this pass) rather than lost or freed while an impact may name it.
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        for (int32_t r = 0; r < cb.threadCount; ++r) {
            ContactTable<CContact>& own = cb.threadData[r].newContacts;
            for (uint32_t i = 0; i < own.capacity(); ++i)
                if (CContact* c = own.slot(i); c && !table.insertFromCollision(c).inserted) leaveOut(cb, c);
            own.reset();
        }
        return;
    }
    for (int32_t r = 0; r < cb.threadCount; ++r) {
        ContactTable<CContact>& own = cb.threadData[r].newContacts;
        for (uint32_t i = 0; i < own.capacity(); ++i)
            if (CContact* c = own.slot(i)) fresh.pushBack(c);
        own.reset();
    }
    std::sort(fresh.begin(), fresh.end(),
              [](const CContact* a, const CContact* b) { return ContactTable<CContact>::keyLess(a, b); });
    bool full = false;
    for (CContact* c : fresh) {
        if (!full && uint32_t(table.size()) >= uint32_t(contactLimit())) {
            CZEL::instance().setError(ZEL_ERROR_CONTACT_LIMIT);
            full = true;
        }
        if (!full) {
            const auto entered = table.insertFromCollision(c);
            if (entered.inserted) continue;
            if (entered.slot == table.capacity()) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        }
        leaveOut(cb, c);
    }
    fresh.clear();
}

namespace {

// Empties a worker's merged list; frees it when the pass has several workers (see the end of
// collisionWorker).
template <class T>
void emptyWorkerList(const CollisionBlock& cb, Array<T>& list) {
    if (cb.threadCount > 1)
        list.clearAndFree();
    else
        list.clear();
}

// Events: every worker's samples in one order that does not depend on the workers, so that
// sums and the choice of the fastest contact are the same for any thread count. Each worker
// sorted its own samples; they are merged here. Every key is met once in a pass (a
// tetrahedron pair is one contact), so the merge gives the order of a sort of all of them.
// A run keeps its next sample's order word at hand; a run that ends leaves the list.
struct EventRun {
    const CollisionEventSample* next;
    const CollisionEventSample* end;
    uint64_t tets;

    void loadKey() { tets = orderWord(next->tetId0, next->tetId1); }
    bool before(const EventRun& other) const { return tets < other.tets; }
};
using EventRuns = InlineArray<EventRun, 16 * sizeof(EventRun)>;

// One run per worker that has samples, its first key loaded.
void gatherEventRuns(const CollisionBlock& cb, EventRuns& runs) {
    for (int32_t r = 0; r < cb.threadCount; ++r) {
        const Array<CollisionEventSample>& own = cb.threadData[r].events;
        if (own.empty()) continue;
        if (runs.pushBack(EventRun{own.begin(), own.end(), 0}))
            runs[runs.size() - 1].loadKey();
        else
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    }
}

// The sample that comes first among the runs' next ones (keys are distinct: a tetrahedron pair
// is one contact); its run moves on or leaves the list.
const CollisionEventSample& takeFirstSample(EventRuns& runs) {
    uint32_t first = 0;
    for (uint32_t r = 1; r < runs.size(); ++r)
        if (runs[r].before(runs[first])) first = r;
    EventRun& run = runs[first];
    const CollisionEventSample& e = *run.next++;
    if (run.next != run.end) {
        run.loadKey();
    } else {
        run = runs[runs.size() - 1];
        runs.popBack();
    }
    return e;
}

// The sample's speed into its material pair's sums; the fastest one gives the pair's point.
void addEventSample(CollisionEventAccumulator& acc, const CollisionEventSample& e) {
    acc.count += 1;
    acc.speedSum += e.speed;
    if (e.speed > acc.largest) {
        acc.largest = e.speed;
        acc.point[0] = e.contact->point.x;
        acc.point[1] = e.contact->point.y;
        acc.point[2] = e.contact->point.z;
        acc.tet0 = e.contact->tet0;
        acc.tet1 = e.contact->tet1;
    }
}

// The accumulator of the sample's material pair in the map, entered when new; null (error 2 set)
// when the map could not grow.
CollisionEventAccumulator* accumulatorOf(CollisionEventMap& events, const CollisionEventSample& e) {
    // The materials in the sample's order: the tetrahedra's are the ones it was made from.
    const bool firstSmaller = e.contact->tet0->material->id <= e.contact->tet1->material->id;
    CMaterial* material0 = firstSmaller ? e.contact->tet0->material : e.contact->tet1->material;
    CMaterial* material1 = firstSmaller ? e.contact->tet1->material : e.contact->tet0->material;
    try {
        return &events.try_emplace(CollisionEventKey{e.materialId0, e.materialId1, material0, material1}).first->second;
    } catch (const std::bad_alloc&) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return nullptr;
    }
}

void mergeEventSamples(CollisionBlock& cb, CollisionEventMap& events) {
    EventRuns runs;
    gatherEventRuns(cb, runs);
    // The material pairs met so far and their accumulators (the map's nodes stay in place): a
    // scene has few, and in tetrahedron order they alternate, so the map is searched once per
    // pair rather than at every change. The pairs past the list's room are searched in the map.
    struct KnownPair {
        uint64_t materials;
        CollisionEventAccumulator* acc;
    };
    InlineArray<KnownPair, 16 * sizeof(KnownPair)> known;
    while (runs.size() != 0) {
        const CollisionEventSample& e = takeFirstSample(runs);
        const uint64_t materials = orderWord(e.materialId0, e.materialId1);
        CollisionEventAccumulator* acc = nullptr;
        for (const KnownPair& k : known)
            if (k.materials == materials) acc = k.acc;
        if (!acc) {
            acc = accumulatorOf(events, e);
            if (!acc) continue;
            if (known.size() < known.capacity()) known.pushBack(KnownPair{materials, acc});
        }
        addEventSample(*acc, e);
    }
    for (int32_t r = 0; r < cb.threadCount; ++r) emptyWorkerList(cb, cb.threadData[r].events);
}

// Impacts: every worker's into the impact table, marked speed-dependent where an object asks
// for it.
void enterImpacts(CollisionBlock& cb) {
    for (int32_t r = 0; r < cb.threadCount; ++r) {
        Array<CContact*>& impacts = cb.threadData[r].impacts;
        for (CContact* c : impacts) {
            if (c->flags & CONTACT_DEAD) continue; // left out at the contact limit
            if ((c->tet0->object && (c->tet0->object->flags & kObjectSpeedContacts)) ||
                (c->tet1->object && (c->tet1->object->flags & kObjectSpeedContacts)))
                c->flags |= CONTACT_SPEED_DEPENDENT;
            cb.impactTable.insert(c);
        }
        emptyWorkerList(cb, impacts);
        Array<CContact*>& presses = cb.threadData[r].presses;
        for (CContact* c : presses)
            if (!(c->flags & CONTACT_DEAD) && cb.pressTable.insert(c).slot == cb.pressTable.capacity())
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        emptyWorkerList(cb, presses);
    }
}

} // namespace

void CScene::mergeWorkerFindings() {
    mergeEventSamples(collision_, collisionEvents());
    enterImpacts(collision_);
}

namespace {

// The impulse a blow hands a resting body of mass bodyMass: a body of mass moverMass (the largest
// double: one the host moves) meets it at the contact c, closing at the contact's approach speed
// along `into` (the unit normal into the resting body) and sliding along the contact's plane at
// its tangential speed. Shared as by a plastic collision of the two, the resting body takes
// m M / (m + M) x (the approach along `into`, plus the slide, up to the pair's friction times the
// approach). Bodies lying on each other at rest close at no speed and hand over nothing.
Vec3 blowImpulse(const CContact& c, const Vec3& into, double moverMass, double bodyMass) {
    const double approach = -c.normalSpeed;
    if (!(approach > 0)) return Vec3(0, 0, 0);
    const double share = moverMass == DBL_MAX ? bodyMass : moverMass * bodyMass / (moverMass + bodyMass);
    // The mover's slide relative to the resting side: the contact's tangent is tet0's relative to
    // tet1, and `into` points out of the mover.
    const double slide = std::min(c.tangentialSpeed, pairFriction(c) * approach);
    const double turn = dot(Vec3(c.normal.x, c.normal.y, c.normal.z), into) < 0 ? 1.0 : -1.0;
    return Vec3(share * (approach * into.x + turn * slide * c.tangent.x),
                share * (approach * into.y + turn * slide * c.tangent.y),
                share * (approach * into.z + turn * slide * c.tangent.z));
}

} // namespace

// Whether another resting body touches the island's body (a resting pair of the solver's with a
// resting island of another object or another piece of its own): a body lying in a pile of
// resting bodies is held by them as well as by its own friction, which the blow's judgement does
// not count; it wakes around the blow only. A body lying alone on fixed ones (a slab) is not.
bool CScene::heldByRestingNeighbours(const CIsland* island) const {
    const IslandPairTable& pairs = solver_->restingContacts;
    for (uint32_t s = 0; s < pairs.capacity(); ++s) {
        const IslandPairTable::Entry& e = pairs.slot(s);
        if (IslandPairTable::isEmpty(e)) continue;
        const CIsland* a = e.island0;
        const CIsland* b = e.island1;
        if (a->object != island->object && b->object != island->object) continue;
        const CIsland* other = a->object == island->object && a->meshNumber == island->meshNumber ? b : a;
        if (other->object == island->object && other->meshNumber == island->meshNumber) continue;
        if ((other->flags & (ISLAND_RESTING | ISLAND_FIXED | ISLAND_DEAD)) == ISLAND_RESTING) return true;
    }
    return false;
}

bool CScene::wakeStruck(CStaticTet* t, const CContact& c, const CIsland* mover, bool impact,
                        InlineArray<CStaticTet*, 8192>& visitList) {
    const uint32_t objectFlags = t->object ? t->object->flags : 0;
    if ((objectFlags & kObjectWakeIslands) && !(objectFlags & kObjectGlued) && t->island) {
        wakeMeshIslandsCollect(t->island, visitList);
        return true;
    }
    CIsland* island = t->island;
    const bool resting = island && island->isResting() && mover && solver_;
    if (!resting && !impact) return false;
    bool regionMoves = impact;
    if (resting) {
        const double moverMass = mover->isFixed() ? DBL_MAX : mover->mass;
        const double mu = t->material ? t->material->friction : 0.0;
        const double sign = t == c.tet1 ? -1.0 : 1.0; // the normal points out of tet1 into tet0
        const Vec3 into(sign * c.normal.x, sign * c.normal.y, sign * c.normal.z);
        auto moves = [&](double mass) {
            const Vec3 impulse = blowImpulse(c, into, moverMass, mass);
            return dot(impulse, impulse) > 0 &&
                   impulseMovesRestingBody(impulse, mass, mu, gravity_, collisionHorizon_ > 0 ? collisionHorizon_ : 0);
        };
        // The struck island first: the whole body is heavier and held at least as well, so when
        // the island alone does not move the body does not either.
        if (moves(island->mass)) {
            regionMoves = true;
            if (!(objectFlags & kObjectGlued) && !heldByRestingNeighbours(island)) {
                InlineArray<CIsland*, 256 * sizeof(CIsland*)> mesh;
                solver_->collectIslandsOfMesh(island, mesh);
                double bodyMass = 0;
                bool listed = false;
                for (CIsland* i : mesh) {
                    bodyMass += i->mass;
                    listed = listed || i == island;
                }
                if (!listed) bodyMass += island->mass;
                if (moves(bodyMass)) {
                    wakeMeshIslandsCollect(island, visitList);
                    return true;
                }
            }
        }
    }
    if (regionMoves) wakeRegion(t, c.point, visitList);
    return regionMoves;
}

void CScene::wakeAroundImpacts() {
    CollisionBlock& cb = collision_;
    InlineArray<CStaticTet*, 8192> visitList;
    for (uint32_t i = 0; i < cb.impactTable.capacity(); ++i) {
        CContact* c = cb.impactTable.slot(i);
        if (!c) continue;
        for (CStaticTet* t : {c->tet0, c->tet1}) {
            if (islandIsFixed(t->island) || (t->flags & kTetVisited)) continue;
            const CIsland* other = (t == c->tet0 ? c->tet1 : c->tet0)->island;
            const bool otherMoves = other && (other->isActive() || (other->flags & ISLAND_MOVING_STATIC));
            wakeStruck(t, *c, otherMoves ? other : nullptr, true, visitList);
        }
    }
    // Slower contacts of a moving body closing on a resting one, in table order after the impacts:
    // they wake what their blow moves (blowImpulse, impulseMovesRestingBody).
    for (uint32_t i = 0; i < cb.pressTable.capacity(); ++i) {
        CContact* c = cb.pressTable.slot(i);
        if (!c) continue;
        const bool restingIsTet1 = (islandFlags(c->tet1->island) & ISLAND_RESTING) != 0;
        CStaticTet* const t = restingIsTet1 ? c->tet1 : c->tet0;
        const CIsland* mover = (restingIsTet1 ? c->tet0 : c->tet1)->island;
        if ((t->flags & kTetVisited) || !mover || !mover->isActive()) continue;
        wakeStruck(t, *c, mover, false, visitList);
    }
    for (CStaticTet* t : visitList) t->flags &= ~kTetVisited;
    visitList.release();
    while (CContact* c = cb.leftOutContacts) {
        cb.leftOutContacts = reinterpret_cast<CContact*>(c->parkLinks[0]);
        engineFree(c);
    }
}

void CScene::wakeMeshIslands(CIsland* island) { wakeMesh(island, nullptr); }

void CScene::wakeMeshIslandsCollect(CIsland* island, InlineArray<CStaticTet*, 8192>& visitList) {
    wakeMesh(island, &visitList);
}

void CScene::wakeMesh(CIsland* island, InlineArray<CStaticTet*, 8192>* visitList) {
    if (!island || !solver_) return;
    InlineArray<CIsland*, 256 * sizeof(CIsland*)> mesh;
    solver_->collectIslandsOfMesh(island, mesh);
    bool listed = false;
    for (CIsland* i : mesh) listed = listed || i == island;
    if (!listed) mesh.pushBack(island);
    for (CIsland* i : mesh) {
        for (CStaticNode** n = i->nodesBegin(); n != i->nodesEnd(); ++n) (*n)->flags &= ~kNodeFrozen;
        if (visitList)
            for (CStaticTet* t : i->tets)
                if (!(t->flags & kTetVisited)) {
                    t->flags |= kTetVisited;
                    if (!visitList->pushBack(t)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                }
        solver_->queueIslandRebuild(i);
    }
}

void CScene::runFastPass() {
    CollisionBlock& cb = collision_;
    if (cb.fastColliders && !cb.fastColliders->empty()) sweepFastColliders(*cb.fastColliders);

    Array<ColliderPair> fast;
    bool complete = true;
    for (uint32_t i = 0; i < cb.fastPairs.capacity(); ++i) {
        const uint32_t key = cb.fastPairs.slot(i);
        if (!key || pairOfRemovedBox(cb.worldSap, key)) continue;
        const ColliderPair p = pairOfKey(cb.worldSap, key);
        if (mayCollide(p.a, p.b)) complete = fast.pushBack(p) && complete;
    }
    // Self-collision of the fast colliders, now that the sweep no longer moves them.
    if (cb.fastColliders)
        for (CCollider* c : *cb.fastColliders)
            if (selfCollisionDue(c, stepCount_)) complete = fast.pushBack(ColliderPair{c, c}) && complete;
    if (!complete) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
    std::sort(fast.begin(), fast.end(), pairBefore);

    Array<ColliderPair> remaining;
    {
        CriticalSectionLock guard(cb.collisionLock);
        if (!fast.empty()) {
            const uint32_t taken = uint32_t(cb.nextPair);
            const uint32_t rest = cb.candidatePairs.size() - taken;
            if (remaining.reserve(rest) && cb.candidatePairs.reserve(taken + rest + fast.size())) {
                for (uint32_t i = taken; i < taken + rest; ++i) remaining.pushBack(cb.candidatePairs[i]);
                while (cb.candidatePairs.size() > taken) cb.candidatePairs.popBack();
                // Both runs are sorted; a fast pair goes first only when it sorts strictly before.
                uint32_t f = 0, r = 0;
                while (f < fast.size() || r < remaining.size()) {
                    const bool takeFast =
                        r == remaining.size() || (f < fast.size() && pairBefore(fast[f], remaining[r]));
                    cb.candidatePairs.pushBack(takeFast ? fast[f++] : remaining[r++]);
                }
                cb.pairsQueued += int32_t(fast.size());
            } else {
                CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            }
        }
        cb.fastPassDone = true;
    }
    // Raised on every path: workers may be waiting for it.
    cb.workSignal.set();
}

namespace {

// The outward unit normal of a fixed collider's boundary triangle: away from its owner
// tetrahedron's centroid. Zero for an inner face or a degenerate triangle.
Vec3 outwardNormal(const CCollider& c, uint32_t index) {
    if (index >= uint32_t(c.triangleCount)) return Vec3(0, 0, 0);
    const ColliderTriangle& tri = c.triangles[index];
    const float* p[3] = {c.vertex(tri.vertexIndex[0]), c.vertex(tri.vertexIndex[1]), c.vertex(tri.vertexIndex[2])};
    const Vec3 e1(p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]);
    const Vec3 e2(p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]);
    const Vec3 n = cross(e1, e2);
    const double length = std::sqrt(dot(n, n));
    const CStaticTet* owner = tri.tets[0];
    if (!(length > 0) || !owner) return Vec3(0, 0, 0);
    Vec3 inside(0, 0, 0);
    for (const CStaticNode* q : owner->nodes)
        if (q)
            inside =
                Vec3(inside.x + 0.25 * q->position.x, inside.y + 0.25 * q->position.y, inside.z + 0.25 * q->position.z);
    const double side = n.x * (inside.x - p[0][0]) + n.y * (inside.y - p[0][1]) + n.z * (inside.z - p[0][2]);
    const double scale = (side > 0 ? -1.0 : 1.0) / length;
    return Vec3(n.x * scale, n.y * scale, n.z * scale);
}

// Takes out the island's approach towards a fixed side it was stopped at: its mass-weighted mean
// velocity's part against the unit normal n (out of the side) beyond the side's own, so the body
// stops at the face instead of being carried into it by the rest of the Step; and, as Coulomb
// friction would over that impact, its slip along the face by at most mu times the approach taken
// out. The change is the same for every node, so the body's spin and vibration stay and its
// kinetic energy relative to the side does not rise.
void stopApproach(CIsland& island, CCollider& c, const Vec3& n, const Vec3& wallVelocity, double mu) {
    double mass = 0;
    Vec3 momentum(0, 0, 0);
    for (CStaticNode** q = island.nodesBegin(); q != island.nodesEnd(); ++q) {
        const double m = (*q)->GetMass();
        const Vec3& v = (*q)->velocity;
        mass += m;
        momentum = Vec3(momentum.x + m * v.x, momentum.y + m * v.y, momentum.z + m * v.z);
    }
    if (!(mass > 0)) return;
    const Vec3 r(momentum.x / mass - wallVelocity.x, momentum.y / mass - wallVelocity.y,
                 momentum.z / mass - wallVelocity.z);
    const double approach = dot(r, n);
    if (!(approach < 0)) return;
    const Vec3 slip(r.x - approach * n.x, r.y - approach * n.y, r.z - approach * n.z);
    const double slipSpeed = std::sqrt(dot(slip, slip));
    const double held = slipSpeed > 0 ? std::min(1.0, -mu * approach / slipSpeed) : 0.0;
    const Vec3 d(-approach * n.x - held * slip.x, -approach * n.y - held * slip.y, -approach * n.z - held * slip.z);
    for (CStaticNode** q = island.nodesBegin(); q != island.nodesEnd(); ++q) {
        Vec3& v = (*q)->velocity;
        v = v + d;
    }
    c.velocity = c.velocity + d;
}

// The friction coefficient of two tetrahedra: the lesser of their materials' (0 without one).
double tetFriction(const CStaticTet* a, const CStaticTet* b) {
    const double fa = a && a->material ? a->material->friction : 0.0;
    const double fb = b && b->material ? b->material->friction : 0.0;
    return std::min(fa, fb);
}

// Sets each fast collider's sweep rate and check period and clears what the last sweep left;
// returns the number of check intervals the horizon h is cut into.
int32_t planSweep(Array<CCollider*>& fastList, double h) {
    double largest = 0;
    for (CCollider* c : fastList) {
        const float rate = sweepRate(h, c->velocity, c->boxMin, c->boxMax);
        c->sweepSlot = 0;
        c->sweepNormal = Vec3(0, 0, 0);
        c->sweepFriction = DBL_MAX;
        setSlotFloat(c, rate);
        if (double(rate) > largest) largest = rate;
    }
    const int32_t n = sweepIntervalCount(largest);
    for (CCollider* c : fastList) setSlotPeriod(c, sweepPeriod(slotFloat(c), largest, n));
    return n;
}

// Whether the pair's meshes overlap with each fast side moved on by `when` (a side already hit
// stays where it was hit). The query's triangle pairs stay in the sweep's collider.
bool sweptPairOverlaps(CollisionBlock& cb, const ColliderPair& p, double when) {
    float offset[2][3];
    const float* translation[2] = {nullptr, nullptr};
    CCollider* side[2] = {p.a, p.b};
    for (int s = 0; s < 2; ++s) {
        if (!(side[s]->flags & COLLIDER_FAST)) continue;
        const float w = (side[s]->flags & COLLIDER_HIT) ? slotFloat(side[s]) : float(when);
        offset[s][0] = float(double(w) * side[s]->velocity.x);
        offset[s][1] = float(double(w) * side[s]->velocity.y);
        offset[s][2] = float(double(w) * side[s]->velocity.z);
        translation[s] = offset[s];
    }
    cb.sweepCache.model0 = &p.a->model;
    cb.sweepCache.model1 = &p.b->model;
    return cb.sweepCollider.collide(cb.sweepCache, translation[0], translation[1]) && cb.sweepCollider.contactStatus();
}

// The pair overlaps at check time t (s) of check k but did not at its last check: the time of
// impact lies after that check. Both sides are placed there, touching, instead of up to a check
// interval deep. relativeVelocity is a's velocity less b's, m/s; checkInterval in s.
double pairTimeOfImpact(CollisionBlock& cb, const ColliderPair& p, const Vec3& relativeVelocity, double t, int32_t k,
                        double checkInterval) {
    if (k == 0) return t;
    int32_t period = 1;
    for (const CCollider* c : {p.a, p.b})
        if ((c->flags & COLLIDER_FAST) && !(c->flags & COLLIDER_HIT)) period = std::max(period, slotPeriod(c));
    const double last = std::max(0.0, t - period * checkInterval);
    const double speed = std::sqrt(dot(relativeVelocity, relativeVelocity));
    const double when = sweepTimeOfImpact(last, t, speed, [&](double w) { return sweptPairOverlaps(cb, p, w); });
    // The search's last query may have been a miss: the touching faces are those at the time of
    // impact.
    sweptPairOverlaps(cb, p, when);
    return when;
}

// Marks each fast side of the pair not hit yet as hit at `when` (s). A side that met a fixed
// one sums the normals of the faces it touches (its approach is taken out along them once it is
// placed) and keeps the least friction of the touching tetrahedra.
void recordImpact(CollisionBlock& cb, const ColliderPair& p, double when) {
    CCollider* side[2] = {p.a, p.b};
    for (int s = 0; s < 2; ++s) {
        CCollider* c = side[s];
        if (!(c->flags & COLLIDER_FAST) || (c->flags & COLLIDER_HIT)) continue;
        c->flags |= COLLIDER_HIT;
        setSlotFloat(c, float(when));
        const CCollider* other = side[1 - s];
        if (!islandIsFixed(other->island) || islandIsFixed(c->island)) continue;
        const aabbkit::TrianglePair* hits = cb.sweepCollider.pairs();
        for (uint32_t j = 0; j < cb.sweepCollider.pairCount(); ++j) {
            const uint32_t own = s == 0 ? hits[j].first : hits[j].second;
            const uint32_t across = s == 0 ? hits[j].second : hits[j].first;
            c->sweepNormal = c->sweepNormal + outwardNormal(*other, across);
            c->sweepFriction =
                std::min(c->sweepFriction, tetFriction(c->triangles[own].tets[0], other->triangles[across].tets[0]));
        }
        c->sweepWallVelocity = other->velocity;
    }
}

// Whether a pair found touching at the sweep's start is a fast body sliding along (or leaving) a
// fixed side rather than striking it: over the horizon h it moves no deeper into the touched
// faces (their summed outward normal) than the sweep's own touch depth. Such a touch is left to
// the contacts and the body is swept on: stopped there, it would not be checked against what it
// meets later in the Step, and a cube shot along the floor would pass through a wall standing on
// it. The query's triangle pairs are those of the touch.
bool slidesAlongFixedSide(const CollisionBlock& cb, const ColliderPair& p, const Vec3& relativeVelocity, double h) {
    const bool fixedA = islandIsFixed(p.a->island), fixedB = islandIsFixed(p.b->island);
    if (fixedA == fixedB) return false;
    const CCollider& wall = fixedA ? *p.a : *p.b;
    const Vec3 moving = fixedA ? Vec3(0, 0, 0) - relativeVelocity : relativeVelocity; // relative to the wall
    const aabbkit::TrianglePair* hits = cb.sweepCollider.pairs();
    Vec3 normal(0, 0, 0);
    for (uint32_t j = 0; j < cb.sweepCollider.pairCount(); ++j)
        normal = normal + outwardNormal(wall, fixedA ? hits[j].first : hits[j].second);
    const double length = std::sqrt(dot(normal, normal));
    if (!(length > 0)) return false;
    return -dot(moving, normal) / length * h <= kSweepTouchDepth;
}

// Moves every hit collider's island to its time of impact and takes its approach out along the
// summed normal of the fixed faces it met; clears the hit marks.
void placeHitColliders(Array<CCollider*>& fastList) {
    for (CCollider* c : fastList) {
        if (!(c->flags & COLLIDER_HIT)) continue;
        const double when = slotFloat(c);
        if (when != 0 && c->island) {
            c->island->translate(c->velocity * when);
            c->island->refitCollider();
        }
        const Vec3& s = c->sweepNormal;
        const double length = std::sqrt(dot(s, s));
        if (length > 0 && c->island) stopApproach(*c->island, *c, s / length, c->sweepWallVelocity, c->sweepFriction);
        c->sweepNormal = Vec3(0, 0, 0);
        c->flags &= ~COLLIDER_HIT;
    }
}

} // namespace

void CScene::sweepFastColliders(Array<CCollider*>& fastList) {
    CollisionBlock& cb = collision_;
    const double h = collisionHorizon_;
    const int32_t n = planSweep(fastList, h);
    const double checkInterval = h / n; // s

    SapRecords records(fastList.size());
    Array<HeapEntry>& heap = cb.sweepHeap;
    heap.clear();
    Array<uint32_t>& startTouches = cb.sweepStartTouches;
    startTouches.clear();
    if (!records.ok(fastList.size()) || !heap.reserve(fastList.size())) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        return;
    }
    // The checks run at the start of every interval and at the end of the horizon, which the
    // solve reaches: a body that meets something in the last interval is stopped in this pass,
    // not found already inside it by the next.
    double t = 0;
    for (int32_t k = 0; k <= n; ++k) {
        uint32_t count = 0;
        if (k == 0) {
            for (CCollider* c : fastList) boxSweptCollider(c, 0.0, 0, records.data(), count, heap);
        } else if (k == n) {
            t = h;
            heap.clear();
            for (CCollider* c : fastList)
                if (!(c->flags & COLLIDER_HIT)) boxSweptCollider(c, t, k, records.data(), count, heap);
        } else {
            while (heap.size() != 0 && heap[0].key <= k) {
                auto* c = static_cast<CCollider*>(heapPop(heap).item);
                if (!(c->flags & COLLIDER_HIT)) boxSweptCollider(c, t, k, records.data(), count, heap);
            }
        }
        updateSweptBoxes(count, records.data());

        for (uint32_t i = 0; i < cb.fastPairs.capacity(); ++i) {
            const uint32_t key = cb.fastPairs.slot(i);
            if (!key || pairOfRemovedBox(cb.worldSap, key)) continue;
            const ColliderPair p = pairOfKey(cb.worldSap, key);
            if (!mayCollide(p.a, p.b)) continue;
            const Vec3 relativeVelocity = p.a->velocity - p.b->velocity;
            if (!isFastMoving(*p.a, h, relativeVelocity) && !isFastMoving(*p.b, h, relativeVelocity)) continue;
            if ((p.a->flags & COLLIDER_HIT) && (p.b->flags & COLLIDER_HIT)) continue;
            if (!((p.a->flags | p.b->flags) & COLLIDER_BOXED)) continue;
            if (k != 0 && std::binary_search(startTouches.begin(), startTouches.end(), key)) continue;
            p.a->refreshTree();
            p.b->refreshTree();
            if (!sweptPairOverlaps(cb, p, t)) continue;
            if (k == 0 && slidesAlongFixedSide(cb, p, relativeVelocity, h)) {
                if (!startTouches.pushBack(key)) CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
                continue;
            }
            recordImpact(cb, p, pairTimeOfImpact(cb, p, relativeVelocity, t, k, checkInterval));
        }
        if (k == 0) std::sort(startTouches.begin(), startTouches.end());
        for (CCollider* c : fastList) c->flags &= ~COLLIDER_BOXED;
        t += checkInterval;
    }

    // Colliders that met nothing end the sweep in their present box.
    uint32_t count = 0;
    const Vec3 noOffset(0, 0, 0);
    for (CCollider* c : fastList) {
        if ((c->flags & COLLIDER_HIT) || c->worldHandle == 0) continue;
        if (worldRecord(cb.worldSap, c->worldHandle, c->boxMin, c->boxMax, noOffset, records.data()[count]))
            markIslandOutOfWorld(*this, c->island);
        ++count;
    }
    updateSweptBoxes(count, records.data());
    placeHitColliders(fastList);
}

void CScene::boxSweptCollider(CCollider* collider, double t, int32_t k, SapAabb* records, uint32_t& count,
                              Array<HeapEntry>& heap) {
    if (collider->worldHandle != 0) {
        const Vec3 offset(t * collider->velocity.x, t * collider->velocity.y, t * collider->velocity.z);
        if (worldRecord(collision_.worldSap, collider->worldHandle, collider->boxMin, collider->boxMax, offset,
                        records[count]))
            markIslandOutOfWorld(*this, collider->island);
        ++count;
    }
    // The heap was reserved for every fast collider and holds each at most once.
    heapPush(heap, HeapEntry{collider, k + slotPeriod(collider)});
    collider->flags |= COLLIDER_BOXED;
}

void CScene::updateSweptBoxes(uint32_t count, const SapAabb* records) {
    collision_.worldSap.updateBoxes(count, records);
    applyPairChanges(collision_, true);
}
