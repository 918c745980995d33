#include "ContactPass.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>

#include "CContact.h"
#include "CContactIsland.h"
#include "CNode.h"
#include "CIsland.h"
#include "CSolver.h"
#include "CScene.h"
#include "CStaticTet.h"
#include "CZEL.h"
#include "parallelSolve.h"

namespace {

// A contact against an immovable island whose normal lies within 45 degrees of its pair's summed
// normal presses on the same side of the pair as the sum and is pushed out along it; one further
// off presses on another face (the side of a pit or of a crack) and is pushed out along its own
// normal.
constexpr double kSupportCone = 0.70710678118654752; // cos 45 degrees

bool inactive(const CIsland* island) { return (island->flags & (ISLAND_FIXED | ISLAND_RESTING)) != 0; }

void setSortKey(CBase* item, uint64_t key) { item->link = reinterpret_cast<void*>(static_cast<uintptr_t>(key)); }

// Whether a solved contact also pushes its overlap out directly. The contact's damper alone
// lets a loaded body sink into whatever holds it at about g/981 for ever, so a body could only
// come to rest on an immovable one. The push is therefore applied to every contact, between two
// moving islands as well as against a fixed or a resting (frozen) one, except where an immovable
// island meets a body pinned by fixed nodes of its own that are not object-marked (flags masked
// with 0x80100000 equal 0x100000): the pins hold that body, and pushing it would fight them.
bool needsCorrection(const CContact& c, const CIsland* A, const CIsland* B) {
    if (c.flags & CONTACT_SPEED_DEPENDENT) return true;
    auto pinned = [](const CIsland* island) {
        return (island->flags & (ISLAND_OBJECT_MARK | ISLAND_HAS_FIXED_NODE)) == ISLAND_HAS_FIXED_NODE;
    };
    if (inactive(A)) return !pinned(B);
    if (inactive(B)) return !pinned(A);
    return true;
}

// Whether every corner a contact's position correction moves (those neither fixed nor frozen, as
// CContact::applyPositionCorrection chooses them) is simulated by a member of K. When this holds
// for every corrected contact, the corrections of different contact islands move different nodes.
bool correctsOnlyMembersOf(const CContact& c, const CContactIsland* K) {
    for (const CStaticTet* t : {c.tet0, c.tet1})
        for (const CStaticNode* n : t->nodes)
            if (!(n->flags & kNodeNotFree) && (!n->island || n->island->contactIsland != K)) return false;
    return true;
}

// Classifying is read in parallel only from this many times the fewest contacts of the
// parallel assignment.
constexpr uint32_t kClassifyFactor = 8;

// Contacts per chunk of the parallel reading.
constexpr uint32_t kContactChunk = 256;

// Runs fn(begin, end) over [0, count) in chunks of `chunk` on the calling thread and the host's
// worker pool (on the calling thread alone when `parallel` is false). Every participant takes
// chunks from one cursor until none is left, so the work is done even where the host runs a
// task only once the caller waits for the group.
template <class Fn>
struct ChunkedRun {
    Fn& fn;
    uint32_t count;
    uint32_t chunk;
    std::atomic<uint32_t> next{0};

    void takeChunks() {
        for (;;) {
            const uint32_t begin = next.fetch_add(chunk, std::memory_order_relaxed);
            if (begin >= count) return;
            fn(begin, std::min(begin + chunk, count));
        }
    }
    static void task(void* data, int32_t) { static_cast<ChunkedRun*>(data)->takeChunks(); }
};

// before() runs on the calling thread once the helpers have been started, before it takes
// chunks itself: serial work that may overlap the chunks.
template <class Fn, class Before>
void forEachChunk(uint32_t count, uint32_t chunk, bool parallel, Fn fn, Before before) {
    ChunkedRun<Fn> run{fn, count, chunk};
    const TaskPool pool = rootTaskPool();
    const uint32_t chunks = (count + chunk - 1) / chunk;
    const int32_t helpers = std::min(pool.threads, int32_t(chunks)) - 1;
    if (!parallel || helpers < 1 || !pool.newGroup || !pool.runTask || !pool.waitGroup) {
        before();
        run.takeChunks();
        return;
    }
    const int32_t group = pool.newGroup();
    for (int32_t i = 0; i < helpers; ++i) pool.runTask(ChunkedRun<Fn>::task, &run, i);
    before();
    run.takeChunks();
    pool.waitGroup(group);
}

template <class Fn>
void forEachChunk(uint32_t count, uint32_t chunk, bool parallel, Fn fn) {
    forEachChunk(count, chunk, parallel, fn, [] {});
}

} // namespace

void ContactPass::run(CSolver& solver, Array<CBase*>& workList) {
    CScene& scene = *solver.scene();
    const int32_t stamp = scene.frameNumber();
    snapshot_.clear();
    resting_.clear();
    current_.clear();
    release_.clear();
    pairNormals_.clear();
    roots_.clear();
    movingRecent_.clear();
    movingOld_.clear();
    fallback_.clear();
    discard_.clear();
    built_.clear();
    correctionsDeferred_ = false;
    // Every list below gets at most one entry per island: sized first, so that no island is
    // lost from the schedule half way. Refused: nothing is solved this sub-step.
    // The per-contact records likewise, one per contact of the table.
    const uint32_t n = solver.islands.size();
    ContactTable<CContact>& table = scene.contactTable();
    const uint32_t contacts = table.size();
    if (!roots_.reserve(n) || !movingRecent_.reserve(n) || !movingOld_.reserve(n) || !fallback_.reserve(n) ||
        !discard_.reserve(n) || !built_.reserve(n) || !workList.reserve(n) || !snapshot_.reserve(contacts) ||
        !work_.reserve(contacts)) {
        CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
        workList.clear();
        return;
    }

    // 1. Snapshot in slot order: parking and releasing change the table while we walk.
    work_.clear();
    for (uint32_t s = 0; s < table.capacity(); ++s)
        if (CContact* c = table.slot(s)) {
            snapshot_.pushBack(c);
            work_.pushBack(ContactWork{});
        }

    // Classifying costs a few hundredths of a microsecond a contact: in a pile of 8,000 contacts
    // the pool's threads started later than the stepping thread finished alone.
    const bool classifyInParallel = snapshot_.size() >= uint64_t(kClassifyFactor) * parallelContacts_;
    forEachChunk(snapshot_.size(), kContactChunk, classifyInParallel,
                 [this, stamp](uint32_t begin, uint32_t end) { classifyContacts(begin, end, stamp); });
    sortContacts(solver);
    parkRestingContacts(solver);
    findRoots(solver);
    workList.clear();
    schedule(solver, workList, stamp);
    buildContactIslands(solver, workList);
    assignContacts();
    for (CIsland* island : fallback_) island->flags &= ~(ISLAND_ROOT_MARK | ISLAND_ACTIVE_CONTACT);
}

// 2a. Ages and classifies the snapshot's contacts [begin, end) into their records (any thread;
// each contact and record is written by one chunk only, islands are only read).
void ContactPass::classifyContacts(uint32_t begin, uint32_t end, int32_t stamp) {
    for (uint32_t i = begin; i < end; ++i) {
        CContact* c = snapshot_[i];
        ContactRecord& r = work_[i].record;
        CIsland* A = c->tet0->island;
        CIsland* B = c->tet1->island;
        r.A = A;
        r.B = B;
        r.flags = c->flags;
        if (c->isNew) {
            c->isNew = 0;
            c->stepStamp = stamp;
        }
        // chosen: a tetrahedron without an island (its object is being rebuilt) takes part in
        // nothing this sub-step; the contact only ages.
        const bool islanded = A && B;
        if (islanded && inactive(A) && inactive(B)) {
            r.kind = kResting;
            continue;
        }
        if (!islanded || c->stepStamp != stamp || !(c->overlapVolume > 0)) {
            const bool glueKept = (c->flags & CONTACT_GLUED) && c->overlapVolume != 0;
            r.kind = stamp - c->stepStamp > kContactMaxAge && !glueKept ? kReleased : kAgeing;
            continue;
        }
        r.kind = kCurrent;
        const double v = c->overlapVolume;
        r.weighted[0] = v * c->normal.x;
        r.weighted[1] = v * c->normal.y;
        r.weighted[2] = v * c->normal.z;
    }
}

// 2b. Lists the contacts by kind and marks, in snapshot order.
void ContactPass::sortContacts(CSolver& solver) {
    for (uint32_t i = 0; i < snapshot_.size(); ++i) {
        const ContactRecord& r = work_[i].record;
        CContact* c = snapshot_[i];
        if (r.kind == kResting) {
            resting_.pushBack(c);
            continue;
        }
        if (r.kind == kReleased) release_.pushBack(c);
        if (r.kind != kCurrent) continue;
        CIsland* A = r.A;
        CIsland* B = r.B;
        current_.pushBack(c);
        if (!(r.flags & CONTACT_GLUED))
            pairNormals_.add(A->id, B->id, Vec3(r.weighted[0], r.weighted[1], r.weighted[2]));
        if (!inactive(A)) {
            A->flags |= ISLAND_ACTIVE_CONTACT;
            if (!inactive(B)) {
                B->flags |= ISLAND_ACTIVE_CONTACT;
                if (!(r.flags & CONTACT_NO_LINK)) solver.linkIslands(A, B);
            } else {
                A->flags |= ISLAND_ANCHORED | ISLAND_STATIC_CONTACT;
            }
        } else if (!inactive(B)) {
            B->flags |= ISLAND_ANCHORED | ISLAND_STATIC_CONTACT | ISLAND_ACTIVE_CONTACT;
        }
    }
}

// 3. Contacts between two inactive islands are put away until one of them wakes.
void ContactPass::parkRestingContacts(CSolver& solver) {
    CScene& scene = *solver.scene();
    for (CContact* c : resting_) {
        CIsland* A = c->tet0->island;
        CIsland* B = c->tet1->island;
        const uint32_t either = A->flags | B->flags;
        if (either & ISLAND_MOVING_STATIC) continue; // stays in the table: it moves
        if (!(either & ISLAND_DEAD)) solver.restingContacts.insert(IslandPairTable::makeEntry(A, B));
        scene.storeIslandContact(c);
    }
}

// 4. Dead islands go; every island touched by an active contact marks its group's root.
void ContactPass::findRoots(CSolver& solver) {
    Array<CIsland*>& list = solver.islands;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < list.size(); ++i) {
        CIsland* island = list[i];
        if (island->flags & ISLAND_DEAD) {
            delete island;
            continue;
        }
        list[kept++] = island;
        if (island->flags & ISLAND_ACTIVE_CONTACT) {
            CIsland* root = CSolver::findIslandRoot(island);
            root->flags |= ISLAND_ROOT_MARK;
            if (island->flags & (ISLAND_HAS_FIXED_NODE | ISLAND_ANCHORED)) root->flags |= ISLAND_ANCHORED;
        }
    }
    while (list.size() > kept) list.popBack();
}

// 6. Roots are collected, other grouped islands chained behind their root, the rest scheduled
// on their own.
void ContactPass::schedule(CSolver& solver, Array<CBase*>& workList, int32_t stamp) {
    const bool timeScaled = solver.scene()->IsGroupTimeScaleEnabled();
    for (CIsland* island : solver.islands) {
        if (island->flags & ISLAND_ACTIVE_CONTACT) {
            if (island->flags & ISLAND_ROOT_MARK) {
                roots_.pushBack(island);
            } else {
                // After findRoots every grouped island's link points straight at its root.
                auto* root = static_cast<CIsland*>(island->contactIsland);
                island->contactIsland = root->contactIsland;
                root->contactIsland = island;
                if (root->flags & ISLAND_ANCHORED) island->flags |= ISLAND_ANCHORED;
            }
            continue;
        }
        setSortKey(island, island->numNodes);
        if (inactive(island) || island->numNodes == 0) {
            if (island->flags & ISLAND_MOVING_STATIC) {
                if (stamp - island->motionStamp < 2)
                    movingRecent_.pushBack(island);
                else
                    movingOld_.pushBack(island);
            }
            continue;
        }
        if (timeScaled && island->skipCounter > 0 && !(island->flags & (ISLAND_HAS_FIXED_NODE | ISLAND_COASTING))) {
            --island->skipCounter;
            continue;
        }
        workList.pushBack(island);
    }
}

// 7. One contact island per root, over the root's chain.
void ContactPass::buildContactIslands(CSolver& solver, Array<CBase*>& workList) {
    CScene* scene = solver.scene();
    for (CIsland* root : roots_) {
        void* block = CContactIsland::allocate();
        auto* k = block ? new (block) CContactIsland(scene) : nullptr;
        uint32_t members = 0;
        for (CIsland* m = root; m; m = static_cast<CIsland*>(m->contactIsland)) ++members;
        if (k && !k->islands.reserveExact(members)) {
            delete k;
            k = nullptr;
        }
        if (!k) {
            // The members are solved as plain islands this sub-step; their contacts stay for the
            // next one (neither solved nor released).
            CZEL::instance().setError(ZEL_ERROR_OUT_OF_MEMORY);
            for (CIsland* m = root; m;) {
                CIsland* next = static_cast<CIsland*>(m->contactIsland);
                m->contactIsland = nullptr;
                setSortKey(m, m->numNodes);
                fallback_.pushBack(m);
                if (m->numNodes) workList.pushBack(m);
                m = next;
            }
            continue;
        }
        for (CIsland* m = root; m;) {
            CIsland* next = static_cast<CIsland*>(m->contactIsland);
            if (m->flags & ISLAND_STIFFNESS_CHANGED) m->updateStiffnessMeasure();
            k->islands.pushBack(m);
            k->nodeTotal += static_cast<int32_t>(m->numNodes);
            m->contactIsland = k;
            m->flags &= ~(ISLAND_ROOT_MARK | ISLAND_ACTIVE_CONTACT);
            m = next;
        }
        k->flags |= CONTACT_ISLAND_ITEM;
        k->passIndex = built_.size();
        built_.pushBack(k);
        k->setSortKey(static_cast<uint64_t>(k->nodeTotal));
        k->setupSubSteps();
        if (k->subStepCount > 0 || (k->flags & CONTACT_ISLAND_COASTING)) {
            workList.pushBack(k);
        } else {
            k->countDownSkips();
            discard_.pushBack(k);
        }
    }
}

// The contact island a current contact is solved in: its glue always, any other contact only
// while its normal agrees with the sum over its island pair. Null otherwise; *release then says
// whether the contact is released instead (its islands belong to no contact island and are not
// members that fell back to plain islands). *pairSum is the pair's summed normal (null for glue).
CContactIsland* ContactPass::assignee(const CContact* c, bool* release, const Vec3** pairSum) const {
    const CIsland* A = c->tet0->island;
    const CIsland* B = c->tet1->island;
    auto* K = static_cast<CContactIsland*>(A->contactIsland ? A->contactIsland : B->contactIsland);
    *release = false;
    *pairSum = nullptr;
    if (c->flags & CONTACT_GLUED) return K;
    const Vec3* sum = pairNormals_.find(A->id, B->id);
    *pairSum = sum;
    if (!sum || c->normal.x * sum->x + c->normal.y * sum->y + c->normal.z * sum->z <= 0) return nullptr;
    if (!K) *release = !((A->flags | B->flags) & ISLAND_ACTIVE_CONTACT);
    return K;
}

// 8a. Decides for the current contacts [begin, end) where each is solved and how it is pushed
// out (any thread; only the contact's assignment is written).
void ContactPass::assignRange(uint32_t begin, uint32_t end) {
    for (uint32_t j = begin; j < end; ++j) {
        const CContact* c = current_[j];
        Assignment& a = work_[j].assignment;
        bool release = false;
        const Vec3* pairSum = nullptr;
        a.K = assignee(c, &release, &pairSum);
        a.release = release;
        a.flags = c->flags;
        a.correct = a.K && !(c->flags & CONTACT_GLUED) && needsCorrection(*c, c->tet0->island, c->tet1->island);
        a.local = 1;
        if (a.correct) {
            const Vec3 along = supportNormal(*c, pairSum);
            a.along[0] = along.x;
            a.along[1] = along.y;
            a.along[2] = along.z;
            a.local = correctsOnlyMembersOf(*c, a.K);
        }
    }
}

// 8b. Every current contact goes to its contact island when its normal agrees with its pair's,
// in contact order, and the corrected ones push their overlap out. When the corrections can be
// grouped by contact island, each group is applied by the thread that solves its contact island
// (the solving threads then add them side by side, each next to the rows it fills from the same
// nodes); the groups of contact islands not solved this sub-step are applied here.
void ContactPass::assignContacts() {
    const uint32_t count = current_.size();
    const bool parallel = count >= parallelContacts_;
    forEachChunk(count, kContactChunk, parallel, [this](uint32_t begin, uint32_t end) { assignRange(begin, end); });
    listAssigned();
    if (parallel && groupCorrections()) {
        correctionsDeferred_ = true;
        for (const CContactIsland* k : discard_) applyGroup(k->passIndex);
        return;
    }
    for (uint32_t j = 0; j < count; ++j) applyCorrection(j);
}

void ContactPass::applyGroup(uint32_t group) {
    for (uint32_t i = group ? groupStart_[group - 1] : 0; i < groupStart_[group]; ++i)
        applyCorrection(correctionOrder_[i]);
}

void ContactPass::applyCorrections(const CContactIsland& K) {
    if (correctionsDeferred_ && K.passIndex < built_.size() && built_[K.passIndex] == &K) applyGroup(K.passIndex);
}

// The lists are sized first so that each grows once per sub-step instead of doubling its way up.
void ContactPass::listAssigned() {
    const uint32_t count = current_.size();
    auto listed = [](const Assignment& a) { return (a.flags & (CONTACT_GLUED | CONTACT_ACTIVE)) != 0; };
    for (uint32_t j = 0; j < count; ++j)
        if (const Assignment& a = work_[j].assignment; a.K && listed(a)) ++a.K->assignedCount;
    for (uint32_t j = 0; j < count; ++j)
        if (const Assignment& a = work_[j].assignment; a.K && a.K->assignedCount) {
            a.K->contacts.reserveExact(a.K->assignedCount); // refused: the appends below grow it
            a.K->assignedCount = 0;
        }
    for (uint32_t j = 0; j < count; ++j) {
        const Assignment& a = work_[j].assignment;
        CContact* c = current_[j];
        if (!a.K) {
            if (a.release) release_.pushBack(c);
            continue;
        }
        if (listed(a)) a.K->contacts.pushBack(c);
    }
}

void ContactPass::applyCorrection(uint32_t j) {
    const Assignment& a = work_[j].assignment;
    if (a.correct) current_[j]->applyPositionCorrection(Vec3(a.along[0], a.along[1], a.along[2]));
}

// A node's correction is a sum over its contacts, so each node must take them in contact order.
// When every corrected contact moves only nodes of its own contact island, the contact islands'
// corrections can be applied side by side, each walking its own contacts in order: this groups
// them by contact island (groupStart_[g] is the end of group g, correctionOrder_ the contacts;
// once applied, group g is the range before groupStart_[g]).
// False when a contact moves another's nodes or the grouping's lists could not be had.
bool ContactPass::groupCorrections() {
    const uint32_t groups = built_.size();
    if (groups < 2) return false;
    const uint32_t count = current_.size();
    uint32_t corrected = 0;
    for (uint32_t j = 0; j < count; ++j) {
        const Assignment& a = work_[j].assignment;
        if (!a.correct) continue;
        if (!a.local) return false;
        ++corrected;
    }
    groupStart_.clear();
    correctionOrder_.clear();
    if (!groupStart_.reserve(groups + 1) || !correctionOrder_.reserve(corrected)) return false;
    for (uint32_t g = 0; g <= groups; ++g) groupStart_.pushBack(0);
    for (uint32_t j = 0; j < count; ++j)
        if (const Assignment& a = work_[j].assignment; a.correct) ++groupStart_[a.K->passIndex + 1];
    for (uint32_t g = 0; g < groups; ++g) groupStart_[g + 1] += groupStart_[g];
    for (uint32_t i = 0; i < corrected; ++i) correctionOrder_.pushBack(0);
    for (uint32_t j = 0; j < count; ++j)
        if (const Assignment& a = work_[j].assignment; a.correct) correctionOrder_[groupStart_[a.K->passIndex]++] = j;
    return true;
}

// The direction in which a contact's island pair supports each other: their contacts' normals
// summed by overlap volume (assignee() only hands on contacts whose normal agrees with it). Each
// contact's own normal tilts with the clipping: a tetrahedron lying on a face dips its side faces
// into the support by the contact depth, and their areas tilt the normal by about depth / cell
// size, so pushing along it shoves the corners sideways every sub-step and fine bodies never come
// to rest (a cube of 4 x 4 x 4 cells of 0.125 on a slab jittered at 0.002-0.003 units/s for good).
// The sum over the pair cancels the tilts. It does so only for contacts on the faces that carry
// the pair, though: a block lying in a pit or a fragment in a crack of its parent also touches
// side faces, nearly square to the sum, and pushing their overlap out along the sum lifts the
// block by the side faces' depth every sub-step (a block in a pit with slanted sides of a fixed
// body was lifted and dropped back for good). Against a fixed or resting island those contacts are
// pushed out along their own normals. Between two moving islands they keep the pair's normal: a
// projectile lying on the cube it had cracked, the crack tilting the normals under it, was
// pushed sideways to and fro and kept both awake for good (the demo's default shot).
Vec3 ContactPass::supportNormal(const CContact& c, const Vec3* sum) const {
    // A body touching itself has no one direction of support.
    if (c.tet0->island == c.tet1->island) return c.normal;
    if (!sum) return c.normal;
    const double length = std::sqrt(sum->x * sum->x + sum->y * sum->y + sum->z * sum->z);
    if (!(length > 0)) return c.normal;
    const Vec3 n(sum->x / length, sum->y / length, sum->z / length);
    const bool againstImmovable = inactive(c.tet0->island) || inactive(c.tet1->island);
    if (againstImmovable && c.normal.x * n.x + c.normal.y * n.y + c.normal.z * n.z < kSupportCone) return c.normal;
    return n;
}

void ContactPass::releaseContacts(CScene& scene) {
    for (CContact* c : release_) scene.destroyContact(c);
    release_.clear();
}

void ContactPass::finish() {
    correctionsDeferred_ = false;
    for (CContactIsland* k : discard_) delete k;
    discard_.clear();
}
